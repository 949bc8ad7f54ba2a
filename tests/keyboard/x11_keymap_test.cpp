// Which key of an X keyboard map types a character: the search over plain
// keymap tables, as XKB hands them out, with no X server.

#include "keys/KeyCodes.h"
#include "platform/x11/X11Keymap.h"

#include <gtest/gtest.h>

#include <string>

using namespace varlisk;

namespace {

// The key types the tables use, by index.
enum : int { kOneLevel, kTwoLevel, kAlphabetic, kFourLevel, kLockOnly };

std::vector<TXKeyType> Types() {
    return {
        {1, {}},
        {2, {{xmod::Shift, 1, true}}},
        {2, {{xmod::Shift, 1, true}, {xmod::Lock, 1, true}}},
        // The third and fourth levels on Mod5, where ISO_Level3_Shift sits.
        {4, {{xmod::Shift, 1, true}, {xmod::Mod5, 2, true}, {xmod::Shift | xmod::Mod5, 3, true}}},
        // A second level that only Caps Lock gives.
        {2, {{xmod::Lock, 1, true}}},
    };
}

TXKeymapKey::Group Group(int type, std::vector<uint32_t> syms) {
    TXKeymapKey::Group g;
    g.type = type;
    g.syms = std::move(syms);
    return g;
}

// Sets a keycode of the map, growing it up to that keycode.
void Put(TXKeymap& km, int keycode, std::vector<TXKeymapKey::Group> groups, unsigned modmap = 0,
         TXGroupRange range = TXGroupRange::Wrap, int redirectGroup = 0) {
    const size_t at = static_cast<size_t>(keycode - km.minKeycode);
    if (km.keys.size() <= at)
        km.keys.resize(at + 1);
    km.keys[at].groups = std::move(groups);
    km.keys[at].modmap = modmap;
    km.keys[at].outOfRange = range;
    km.keys[at].redirectGroup = redirectGroup;
}

// Shift, Control, Alt and Num Lock where a pc105 map has them, and free
// keycodes up to 255.
TXKeymap WithModifiers() {
    TXKeymap km;
    km.types = Types();
    Put(km, 37, {Group(kOneLevel, {0xFFE3})}, xmod::Control); // Control_L
    Put(km, 50, {Group(kOneLevel, {0xFFE1})}, xmod::Shift);   // Shift_L
    Put(km, 64, {Group(kOneLevel, {0xFFE9})}, xmod::Mod1);    // Alt_L
    Put(km, 77, {Group(kOneLevel, {0xFF7F})}, xmod::Mod2);    // Num_Lock
    Put(km, 36, {Group(kOneLevel, {0xFF0D})});                // Return
    Put(km, 65, {Group(kOneLevel, {0x20})});                  // space
    Put(km, 255, {});
    return km;
}

TXKeymap UsKeymap() {
    TXKeymap km = WithModifiers();
    Put(km, 10, {Group(kTwoLevel, {'1', '!'})});
    Put(km, 26, {Group(kAlphabetic, {'e', 'E'})});
    Put(km, 34, {Group(kTwoLevel, {'[', '{'})});
    Put(km, 38, {Group(kAlphabetic, {'a', 'A'})});
    return km;
}

// AltGr is ISO_Level3_Shift on altGrModifier: Mod5 as on every Italian
// desk, or Alt's own Mod1, which cannot give the third level.
TXKeymap ItalianKeymap(unsigned altGrModifier = xmod::Mod5) {
    TXKeymap km = WithModifiers();
    Put(km, 108, {Group(kOneLevel, {0xFE03})}, altGrModifier);
    Put(km, 10, {Group(kTwoLevel, {'1', '!'})});
    Put(km, 26, {Group(kFourLevel, {'e', 'E', 0x20AC, 0})});  // e E EuroSign
    Put(km, 34, {Group(kFourLevel, {0xE8, 0xE9, '[', '{'})}); // egrave eacute
    Put(km, 38, {Group(kAlphabetic, {'a', 'A'})});
    Put(km, 30, {Group(kLockOnly, {'u', 'U'})});
    return km;
}

// '[' and '{' both on an AltGr key and, at a higher keycode, on a plain one.
TXKeymap TwoBracketKeysKeymap() {
    TXKeymap km = ItalianKeymap();
    Put(km, 20, {Group(kFourLevel, {'x', 'X', '[', '{'})});
    Put(km, 60, {Group(kTwoLevel, {'[', '{'})});
    return km;
}

// The keyboard in its third group (2): keys with fewer groups send it where
// their out-of-range action says.
TXKeymap ThirdGroupKeymap() {
    TXKeymap km = WithModifiers();
    km.group = 2;
    Put(km, 24, {Group(kAlphabetic, {'q', 'Q'}), Group(kAlphabetic, {'x', 'X'})}, 0, TXGroupRange::Wrap);
    Put(km, 25, {Group(kAlphabetic, {'w', 'W'}), Group(kAlphabetic, {'y', 'Y'})}, 0, TXGroupRange::Clamp);
    Put(km, 27, {Group(kAlphabetic, {'r', 'R'}), Group(kAlphabetic, {'z', 'Z'})}, 0, TXGroupRange::Redirect, 1);
    Put(km, 38,
        {Group(kAlphabetic, {'a', 'A'}), Group(kAlphabetic, {0x6C6, 0x6E6}),
         Group(kAlphabetic, {0x6C1, 0x6E1})}); // Cyrillic a in the third group
    return km;
}

struct CharCase {
    const char* keymap;
    unsigned char ch;
    TXCharKey expected;
    uint8_t shiftState;
};

CharCase Key(const char* keymap, unsigned char ch, uint8_t keycode, unsigned mask, uint8_t shiftState) {
    return {keymap, ch, {TXCharKey::Kind::Key, {keycode, mask}, 0}, shiftState};
}
CharCase Borrow(const char* keymap, unsigned char ch, uint32_t sym) {
    return {keymap, ch, {TXCharKey::Kind::Borrow, {}, sym}, 0};
}
CharCase NoKey(const char* keymap, unsigned char ch) {
    return {keymap, ch, {TXCharKey::Kind::None, {}, 0}, 0};
}

TXKeymap KeymapNamed(const std::string& name) {
    if (name == "us")
        return UsKeymap();
    if (name == "it")
        return ItalianKeymap();
    if (name == "it, AltGr on Mod1")
        return ItalianKeymap(xmod::Mod1);
    if (name == "two bracket keys")
        return TwoBracketKeysKeymap();
    return ThirdGroupKeymap();
}

TEST(X11KeyForChar, findsTheEasiestKeyOrAsksToBorrowOne) {
    constexpr unsigned Shift = xmod::Shift, AltGr = xmod::Mod5;
    // clang-format off
    const CharCase cases[] = {
        Key("us", 'a', 38, 0, 0),
        Key("us", 'A', 38, Shift, ssShift),
        Key("us", '!', 10, Shift, ssShift),
        Key("us", '{', 34, Shift, ssShift),
        Key("us", '\r', 36, 0, 0),
        Key("us", ' ', 65, 0, 0),
        // Missing from the map: a spare keycode is bound to the first keysym,
        // for the euro sign EuroSign.
        Borrow("us", 0xE8, 0xE8),
        Borrow("us", 0x80, 0x20AC),
        // No keysym stands for a bell.
        NoKey("us", 0x07),
        Key("it", 0xE8, 34, 0, 0),
        Key("it", 0xE9, 34, Shift, ssShift),
        // The third level is AltGr, which Windows writes Control+Alt.
        Key("it", '[', 34, AltGr, ssControl | ssAlt),
        Key("it", '{', 34, Shift | AltGr, ssShift | ssControl | ssAlt),
        Key("it", 0x80, 26, AltGr, ssControl | ssAlt),
        Key("it", 'E', 26, Shift, ssShift),
        // A level only Caps Lock reaches is no level to type with.
        Key("it", 'u', 30, 0, 0),
        Borrow("it", 'U', 'U'),
        Borrow("it, AltGr on Mod1", '[', '['),
        Key("it, AltGr on Mod1", 0xE9, 34, Shift, ssShift),
        // The plain key beats the AltGr one, Shift beats Shift+AltGr.
        Key("two bracket keys", '[', 60, 0, 0),
        Key("two bracket keys", '{', 60, Shift, ssShift),
        Key("two bracket keys", 'x', 20, 0, 0),
        // Wrapped to the first group, clamped to the last, redirected to the
        // second; the third group has a Cyrillic letter where 'a' was.
        Key("third group", 'q', 24, 0, 0),
        Borrow("third group", 'x', 'x'),
        Key("third group", 'y', 25, 0, 0),
        Borrow("third group", 'w', 'w'),
        Key("third group", 'z', 27, 0, 0),
        Borrow("third group", 'r', 'r'),
        Borrow("third group", 'a', 'a'),
    };
    // clang-format on
    for (const CharCase& c : cases) {
        SCOPED_TRACE(std::string(c.keymap) + ", character " + std::to_string(c.ch));
        const TXLayout layout = X11LayoutFor(KeymapNamed(c.keymap));
        const TXCharKey key = X11KeyForChar(layout, c.ch);
        EXPECT_EQ(key.kind, c.expected.kind);
        EXPECT_EQ(key.key, c.expected.key);
        EXPECT_EQ(key.sym, c.expected.sym);
        if (key.kind == TXCharKey::Kind::Key) {
            EXPECT_EQ(layout.ShiftStateOf(key.key.mask), c.shiftState);
        }
    }
}

TEST(X11LayoutFor, findsTheModifierKeysAndTheirModifiers) {
    struct {
        const char* keymap;
        uint8_t level3Key;
        unsigned level3Mask;
    } cases[] = {
        {"it", 108, xmod::Mod5},
        // An AltGr on Alt's modifier is no third-level key.
        {"it, AltGr on Mod1", 0, xmod::Mod1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keymap);
        const TXLayout layout = X11LayoutFor(KeymapNamed(c.keymap));
        EXPECT_EQ(layout.shiftKey, 50);
        EXPECT_EQ(layout.controlKey, 37);
        EXPECT_EQ(layout.altKey, 64);
        EXPECT_EQ(layout.altMask, xmod::Mod1);
        EXPECT_EQ(layout.level3Key, c.level3Key);
        EXPECT_EQ(layout.level3Mask, c.level3Mask);
        EXPECT_EQ(layout.numLockMask, xmod::Mod2);
        // Virtual keys are found like characters, by their keysyms.
        EXPECT_EQ(layout.Find({0xFF0D}), (TXKey{36, 0}));
    }
    TXKeymap noNumLock = UsKeymap();
    Put(noNumLock, 77, {});
    EXPECT_EQ(X11LayoutFor(noNumLock).numLockMask, 0u);
    EXPECT_EQ(X11LayoutFor(noNumLock).level3Key, 0);
}

TEST(X11SpareKeycodes, areTheKeycodesWithoutAnyKeysymFromTheTop) {
    TXKeymap km;
    km.types = Types();
    Put(km, 8, {Group(kOneLevel, {'a'})});
    Put(km, 9, {Group(kTwoLevel, {0, 0})}); // bound to nothing
    Put(km, 10, {});
    Put(km, 11, {Group(kTwoLevel, {0, 'b'})});
    Put(km, 12, {});
    EXPECT_EQ(X11SpareKeycodes(km, 2), (std::vector<uint8_t>{12, 10}));
    EXPECT_EQ(X11SpareKeycodes(km, 10), (std::vector<uint8_t>{12, 10, 9}));
    EXPECT_EQ(X11SpareKeycodes(km, 0), std::vector<uint8_t>{});
}

} // namespace
