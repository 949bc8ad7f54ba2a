#pragma once

// The X server's keyboard map in plain values, as XKB hands it out, and the
// search of the key that types a keysym in it: pure, so it is checked with
// tables of keymaps and needs no X server. The XKB calls, the borrowing of
// spare keycodes and its restoring thread stay in X11KeyPlatform.cpp.

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace varlisk {

// The real modifier bits of the core protocol (ShiftMask ... Mod5Mask).
namespace xmod {
constexpr unsigned Shift = 1u << 0;
constexpr unsigned Lock = 1u << 1;
constexpr unsigned Control = 1u << 2;
constexpr unsigned Mod1 = 1u << 3;
constexpr unsigned Mod2 = 1u << 4;
constexpr unsigned Mod3 = 1u << 5;
constexpr unsigned Mod4 = 1u << 6;
constexpr unsigned Mod5 = 1u << 7;
} // namespace xmod

// A key type: its levels and the modifiers that select each level above
// the first.
struct TXKeyType {
    struct Entry {
        unsigned mods = 0;
        int level = 0;
        bool active = true;
    };
    int levels = 1;
    std::vector<Entry> map;
};

// Where a key sends a group it does not have (XKB's out-of-range action).
enum class TXGroupRange { Wrap, Clamp, Redirect };

struct TXKeymapKey {
    struct Group {
        int type = 0;               // index into TXKeymap::types
        std::vector<uint32_t> syms; // one per level of the type, 0 for none
    };
    std::vector<Group> groups; // none: a keycode without keysyms
    TXGroupRange outOfRange = TXGroupRange::Wrap;
    int redirectGroup = 0;
    unsigned modmap = 0; // the real modifiers the key is bound to
};

struct TXKeymap {
    std::vector<TXKeyType> types;
    int minKeycode = 8;
    std::vector<TXKeymapKey> keys; // keys[i] is keycode minKeycode + i
    int group = 0;                 // the group the keyboard is in

    int MaxKeycode() const { return minKeycode + static_cast<int>(keys.size()) - 1; }
    // The key of a keycode; nullptr outside the map.
    const TXKeymapKey* Key(int keycode) const;
    // The keysym at a level of a group of the key (0 for none), as
    // XkbKeySymEntry reads it.
    uint32_t Sym(int keycode, int group, int level) const;
};

// A keycode and the modifier mask of the level that gives a keysym.
struct TXKey {
    uint8_t keycode = 0;
    unsigned mask = 0;
    bool operator==(const TXKey&) const = default;
};

// What typing reads from a keymap: the modifier keys it holds, and the
// easiest key for every keysym of the keyboard's group.
struct TXLayout {
    uint8_t shiftKey = 0, controlKey = 0, altKey = 0, level3Key = 0;
    unsigned altMask = xmod::Mod1, level3Mask = 0;
    // 0 when the map has no Num Lock key bound to a modifier.
    unsigned numLockMask = 0;
    std::unordered_map<uint32_t, TXKey> keys;

    // The key of the first keysym of syms that the layout has.
    std::optional<TXKey> Find(const std::vector<uint32_t>& syms) const;
    // The Windows shift state (TShiftState bits) of a modifier mask: the
    // third level's modifier counts as Control+Alt, as AltGr does there.
    uint8_t ShiftStateOf(unsigned mask) const;
};

TXLayout X11LayoutFor(const TXKeymap& keymap);

// How a Windows-1252 character is typed with a layout: a key of it; a spare
// keycode to borrow and bind to `sym` when the layout lacks the character;
// or nothing, for a character no keysym stands for.
struct TXCharKey {
    enum class Kind { Key, Borrow, None };
    Kind kind = Kind::None;
    TXKey key;
    uint32_t sym = 0;
};

TXCharKey X11KeyForChar(const TXLayout& layout, unsigned char ch);

// Keycodes that carry no keysym at all, from the highest down, at most count.
std::vector<uint8_t> X11SpareKeycodes(const TXKeymap& keymap, size_t count);

} // namespace varlisk
