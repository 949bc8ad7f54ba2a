/*
 * Reduces an XKB keymap held in plain values to a TXLayout. X11LayoutFor first finds the Shift,
 * Control, Alt, AltGr and Num Lock keys and their modifier bits, which decide the masks typing may
 * hold, then records for each keysym reachable with those masks the cheapest keycode and mask in
 * the keyboard's current group. X11KeyForChar looks a Windows-1252 character up in that layout,
 * and X11SpareKeycodes lists keycodes free to borrow when it is absent.
 */
#include "platform/x11/X11Keymap.h"

#include "keys/KeyCodes.h"
#include "platform/Keysyms.h"

#include <X11/X.h>
#include <X11/keysym.h>

namespace varlisk {

// The xmod values are checked against Xlib's masks, so values from either side can be mixed;
// compilation fails if they ever differ.
static_assert(xmod::Shift == ShiftMask && xmod::Lock == LockMask && xmod::Control == ControlMask &&
              xmod::Mod1 == Mod1Mask && xmod::Mod2 == Mod2Mask && xmod::Mod5 == Mod5Mask);

namespace {

int BitCount(unsigned v) {
    return __builtin_popcount(v);
}

// The group of the key that the keyboard's group selects.
int GroupOf(const TXKeymapKey& key, int group) {
    // A group the key has is used as is; otherwise Clamp takes the last group, Redirect the named
    // one (or 0 when that is missing too), and Wrap the remainder, e.g. group 3 on a two-group key
    // gives 1. n must be at least 1, which is why callers skip keys with no groups.
    const int n = static_cast<int>(key.groups.size());
    if (group < n)
        return group;
    switch (key.outOfRange) {
    case TXGroupRange::Clamp:
        return n - 1;
    case TXGroupRange::Redirect:
        return key.redirectGroup < n ? key.redirectGroup : 0;
    case TXGroupRange::Wrap:
        break;
    }
    return group % n;
}

// The key at level 0 of the group that carries the keysym, with the real
// modifiers it is bound to.
uint8_t FindPlainKey(const TXKeymap& km, uint32_t sym, unsigned* modmap) {
    // Scans keycodes upward and returns the lowest one whose level 0 in the active group is sym,
    // or 0 when none is; modmap is written only on a match.
    for (int kc = km.minKeycode; kc <= km.MaxKeycode(); ++kc) {
        const TXKeymapKey& key = *km.Key(kc);
        if (key.groups.empty())
            continue;
        if (km.Sym(kc, GroupOf(key, km.group), 0) == sym) {
            if (modmap)
                *modmap = key.modmap;
            return static_cast<uint8_t>(kc);
        }
    }
    return 0;
}

// The modifier mask that selects a level of a key type, or -1 when the
// level needs something the typing cannot hold (Lock, Num Lock, ...).
long MaskForLevel(const TXLayout& layout, const TXKeyType& type, int level) {
    if (level == 0)
        return 0;
    // Only modifiers whose keys the map has are allowed, so a level is kept only when typing can
    // press everything it needs.
    unsigned allowed = xmod::Shift;
    if (layout.controlKey)
        allowed |= xmod::Control;
    if (layout.altKey)
        allowed |= layout.altMask;
    if (layout.level3Key)
        allowed |= layout.level3Mask;
    long best = -1;
    // Among active entries for this level that use allowed bits only, the one with the fewest bits
    // wins and a tie keeps the earlier entry; an entry with no modifiers is skipped, as mask 0 is
    // how level 0 is typed.
    for (const TXKeyType::Entry& e : type.map) {
        if (!e.active || e.level != level || (e.mods & ~allowed) || e.mods == 0)
            continue;
        if (best < 0 || BitCount(e.mods) < BitCount(static_cast<unsigned>(best)))
            best = e.mods;
    }
    return best;
}

// Lower is easier to type: no modifier, Shift, AltGr, Shift+AltGr, others.
int Cost(const TXLayout& layout, unsigned mask) {
    // Example: Shift alone costs 1, AltGr 2, Shift+AltGr 3, and any other bit such as Control adds
    // 4, so Control+Shift costs 5.
    int c = 0;
    if (mask & xmod::Shift)
        c += 1;
    if (layout.level3Mask && (mask & layout.level3Mask))
        c += 2;
    if (mask & ~(xmod::Shift | layout.level3Mask))
        c += 4;
    return c;
}

} // namespace

// keys is indexed from minKeycode: with minKeycode 8, keycode 10 is keys[2].
const TXKeymapKey* TXKeymap::Key(int keycode) const {
    if (keycode < minKeycode || keycode > MaxKeycode())
        return nullptr;
    return &keys[static_cast<size_t>(keycode - minKeycode)];
}

// A keycode, group or level out of range gives 0 (NoSymbol) rather than failing.
uint32_t TXKeymap::Sym(int keycode, int group, int level) const {
    const TXKeymapKey* key = Key(keycode);
    if (!key || group < 0 || group >= static_cast<int>(key->groups.size()))
        return 0;
    const auto& syms = key->groups[static_cast<size_t>(group)].syms;
    return level >= 0 && level < static_cast<int>(syms.size()) ? syms[static_cast<size_t>(level)] : 0;
}

// Tries syms in the caller's order, so an earlier listed keysym the layout has wins over later
// ones.
std::optional<TXKey> TXLayout::Find(const std::vector<uint32_t>& syms) const {
    for (uint32_t s : syms) {
        auto it = keys.find(s);
        if (it != keys.end())
            return it->second;
    }
    return std::nullopt;
}

// Example: a mask holding Shift and level3Mask gives ssShift | ssControl | ssAlt.
uint8_t TXLayout::ShiftStateOf(unsigned mask) const {
    uint8_t s = 0;
    if (mask & xmod::Shift)
        s |= ssShift;
    if (mask & xmod::Control)
        s |= ssControl;
    if (mask & altMask)
        s |= ssAlt;
    if (level3Mask && (mask & level3Mask))
        s |= ssControl | ssAlt;
    return s;
}

TXLayout X11LayoutFor(const TXKeymap& km) {
    TXLayout layout;
    unsigned m = 0;
    // The modifier keys must be found before the loop below, because MaskForLevel allows only the
    // modifiers of keys found here.
    layout.shiftKey = FindPlainKey(km, XK_Shift_L, nullptr);
    layout.controlKey = FindPlainKey(km, XK_Control_L, nullptr);
    layout.altKey = FindPlainKey(km, XK_Alt_L, &m);
    // When no Alt_L key is found, or it is bound to no modifier, Mod1 is taken as Alt's bit.
    layout.altMask = m ? m : xmod::Mod1;
    layout.level3Key = FindPlainKey(km, XK_ISO_Level3_Shift, &m);
    layout.level3Mask = m;
    if (layout.level3Mask == 0 || layout.level3Mask == layout.altMask)
        layout.level3Key = 0; // an AltGr that is no modifier of its own cannot give the third level
    // numLockMask stays 0 unless a Num Lock key exists and is bound to a modifier.
    if (FindPlainKey(km, XK_Num_Lock, &m) && m)
        layout.numLockMask = m;

    for (int kc = km.minKeycode; kc <= km.MaxKeycode(); ++kc) {
        const TXKeymapKey& key = *km.Key(kc);
        if (key.groups.empty())
            continue;
        const int g = GroupOf(key, km.group);
        const TXKeyType& type = km.types[static_cast<size_t>(key.groups[static_cast<size_t>(g)].type)];
        for (int level = 0; level < type.levels; ++level) {
            const uint32_t sym = km.Sym(kc, g, level);
            if (sym == NoSymbol)
                continue;
            // A level whose mask needs an unreachable modifier is left out, so its keysym may come
            // from another key or not at all.
            const long mask = MaskForLevel(layout, type, level);
            if (mask < 0)
                continue;
            auto it = layout.keys.find(sym);
            // A keysym met again replaces the stored key only at a strictly lower cost, so on a
            // tie the lowest keycode stays.
            if (it == layout.keys.end() || Cost(layout, static_cast<unsigned>(mask)) < Cost(layout, it->second.mask))
                layout.keys[sym] = TXKey{static_cast<uint8_t>(kc), static_cast<unsigned>(mask)};
        }
    }
    return layout;
}

TXCharKey X11KeyForChar(const TXLayout& layout, unsigned char ch) {
    // No keysym for the character gives None; a keysym the layout has gives Key; otherwise Borrow
    // carries the first candidate keysym, to be bound to a spare keycode.
    const auto syms = KeysymsForCp1252(ch);
    if (syms.empty())
        return {};
    if (auto key = layout.Find(syms))
        return {TXCharKey::Kind::Key, *key, 0};
    return {TXCharKey::Kind::Borrow, {}, syms.front()};
}

std::vector<uint8_t> X11SpareKeycodes(const TXKeymap& km, size_t count) {
    std::vector<uint8_t> spare;
    // Walks down from the highest keycode and stops once count are found; a keycode with no
    // groups, or only NoSymbol entries, counts as free.
    for (int kc = km.MaxKeycode(); kc >= km.minKeycode && spare.size() < count; --kc) {
        const TXKeymapKey& key = *km.Key(kc);
        bool empty = true;
        for (const auto& group : key.groups)
            for (uint32_t sym : group.syms)
                empty = empty && sym == NoSymbol;
        if (empty)
            spare.push_back(static_cast<uint8_t>(kc));
    }
    return spare;
}

} // namespace varlisk
