// Which X keysyms stand for the characters and keys of the key language.

#include "keys/KeyboardEmulator.h"
#include "platform/Keysyms.h"

#include <gtest/gtest.h>

using namespace varlisk;

namespace {

using Syms = std::vector<uint32_t>;

TEST(KeysymsForCp1252, legacyKeysymsComeFirstThenTheUnicodeOnes) {
    struct {
        unsigned char ch;
        Syms syms;
    } cases[] = {
        {'a', {0x61, 0x1000061}},
        {'~', {0x7E, 0x100007E}},
        {' ', {0x20, 0x1000020}},
        {0xE8, {0xE8, 0x10000E8}}, // è: Latin-1 keysyms equal the code point
        {0xA0, {0xA0, 0x10000A0}},
        {0xFF, {0xFF, 0x10000FF}},
        {0x80, {0x20AC, 0x10020AC}}, // euro: EuroSign, not only U+20AC's Unicode keysym
        {0x8A, {0x1A9, 0x1000160}},  // Š
        {0x9C, {0x13BD, 0x1000153}}, // œ
        {0x96, {0xAAA, 0x1002013}},  // en dash
        {0x97, {0xAA9, 0x1002014}},  // em dash
        {0x99, {0xAC9, 0x1002122}},  // ™
        {0x88, {0x10002C6}},         // ˆ has no legacy keysym
        {0x8B, {0x1002039}},
        {'\t', {0xFF09}},
        {'\r', {0xFF0D}},
        {'\n', {0xFF0D}},
        {0x1B, {0xFF1B}},
        {0x08, {0xFF08}},
        {0x00, {}},
        {0x07, {}},
        {0x7F, {}},
        {0x81, {}}, // unassigned in Windows-1252
        {0x9D, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KeysymsForCp1252(c.ch), c.syms) << "byte " << int(c.ch);
}

TEST(KeysymsForVirtualKey, everyKeyOfTheNameTableButTheOldPrintKeyHasAKeysym) {
    for (const auto& k : KeyNameTable())
        EXPECT_EQ(KeysymsForVirtualKey(k.code).empty(), std::string(k.name) == "PRTSC") << k.name;
}

TEST(KeysymsForVirtualKey, mapsWindowsKeysToTheirXNames) {
    struct {
        uint8_t code;
        Syms syms;
    } cases[] = {
        {vk::Return, {0xFF0D}},
        {vk::Tab, {0xFF09}},
        {vk::Back, {0xFF08}},
        {vk::Cancel, {0xFF6B, 0xFF69}},
        {vk::Clear, {0xFF0B, 0xFF9D}},
        {vk::Prior, {0xFF55}},
        {vk::Next, {0xFF56}},
        {vk::Insert, {0xFF63}},
        {vk::Delete, {0xFFFF}},
        {vk::Print, {}}, // the old Print key, never Print Screen
        {vk::F1, {0xFFBE}},
        {0x7B, {0xFFC9}}, // F12
        {vk::F16, {0xFFCD, 0x1008FF47}},
        {vk::LShift, {0xFFE1}},
        {vk::Control, {0xFFE3}},
        {vk::Menu, {0xFFE9}},
        {vk::Capital, {0xFFE5}},
        {vk::NumLock, {0xFF7F}},
        {vk::Scroll, {0xFF14}},
        {0xDB, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KeysymsForVirtualKey(c.code), c.syms) << "vk " << int(c.code);
}

} // namespace
