// The kernel keyboard backend against a fake device (a memory file that
// receives the struct input_event records a /dev/uinput device would), and
// the keymap the Wayland virtual keyboard uploads. The records are played
// back through libxkbcommon with the same layout a desktop would use, so the
// test reads the text the focused window would get.

#include "keys/KeyboardEmulator.h"
#include "platform/Keysyms.h"
#include "platform/uinput/EvdevKeys.h"
#include "platform/uinput/UinputKeyPlatform.h"
#include "platform/wayland/WaylandKeyPlatform.h"
#include "system/Cp1252.h"
#include "system/Log.h"

#include <gtest/gtest.h>

#include <linux/input.h>
#include <map>
#include <set>
#include <sys/mman.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

using namespace varlisk;

namespace {

struct Played {
    std::string text; // UTF-8
    std::set<int> keysDown;
    bool everyKeyReported = true; // each key event followed by SYN_REPORT
};

Played PlayBack(int fd, const std::string& layout, uint32_t activeLayout) {
    Played p;
    xkb_context* ctx = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    xkb_rule_names names{};
    names.layout = layout.c_str();
    xkb_keymap* km = xkb_keymap_new_from_names(ctx, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    xkb_state* st = xkb_state_new(km);
    xkb_state_update_mask(st, 0, 0, 0, 0, 0, activeLayout);
    lseek(fd, 0, SEEK_SET);
    input_event ev{};
    bool pendingSyn = false;
    while (read(fd, &ev, sizeof ev) == static_cast<ssize_t>(sizeof ev)) {
        if (ev.type == EV_SYN && ev.code == SYN_REPORT) {
            pendingSyn = false;
            continue;
        }
        if (ev.type != EV_KEY)
            continue;
        if (pendingSyn)
            p.everyKeyReported = false;
        pendingSyn = true;
        const xkb_keycode_t kc = ev.code + 8;
        if (ev.value == 1) {
            char buf[16] = {};
            xkb_state_key_get_utf8(st, kc, buf, sizeof buf);
            p.text += buf;
            p.keysDown.insert(ev.code);
            xkb_state_update_key(st, kc, XKB_KEY_DOWN);
        } else {
            p.keysDown.erase(ev.code);
            xkb_state_update_key(st, kc, XKB_KEY_UP);
        }
    }
    if (pendingSyn)
        p.everyKeyReported = false;
    xkb_state_unref(st);
    xkb_keymap_unref(km);
    xkb_context_unref(ctx);
    return p;
}

struct Case {
    const char* layout;
    uint32_t activeLayout;
    const char* keyText;              // Windows-1252
    const char* typed;                // UTF-8
    std::vector<std::string> missing; // UTF-8 characters named in the log
};

TEST(UinputBackend, keyCodesFromTheDesktopKeymapTypeTheTextOrNameWhatIsMissing) {
    const Case cases[] = {
        {"it",
         0,
         "Perch\xE9 \xE8 gi\xE0 l\xE0, pi\xF9: @#[]{{}{}}\x80 5\xA7\xB0",
         "Perché è già là, più: @#[]{}€ 5§°",
         {}},
        {"it", 0, "+(abc) +abc{TAB}x{ENTER}", "ABC Abc\tx\r", {}},
        {"it",
         0,
         "NICOL\xD2 M\xFC"
         "ller",
         "NICOL Mller",
         {"Ò", "ü"}},
        {"us", 0, "caf\xE8 50\x80 a@b[c]", "caf 50 a@b[c]", {"è", "€"}},
        {"de",
         0,
         "M\xFC"
         "ller Stra\xDF"
         "e \xC4",
         "Müller Straße Ä",
         {}},
        // The second group of a two-layout keymap.
        {"us,it", 1, "\xE8 \xE0", "è à", {}},
        {"us,it", 0, "\xE8", "", {"è"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.layout) + " " + c.keyText);
        CreateProgramLog();
        const int fd = memfd_create("uinput-fake", 0);
        ASSERT_GE(fd, 0);
        {
            auto platform =
                std::make_shared<TUinputKeyPlatform>(fd, false, MakeNamedKeymapSource(c.layout, c.activeLayout));
            TKeyboardEmulator emulator(platform, [](const std::string& m) { ADD_FAILURE() << m; });
            EXPECT_TRUE(emulator.SendKeyString(c.keyText, false, false));
        }
        const Played p = PlayBack(fd, c.layout, c.activeLayout);
        close(fd);
        EXPECT_EQ(p.text, c.typed);
        EXPECT_TRUE(p.keysDown.empty()) << "keys left down";
        EXPECT_TRUE(p.everyKeyReported);
        std::vector<std::string> logs;
        TSGetLogs(logs);
        DestroyProgramLog();
        ASSERT_EQ(logs.size(), c.missing.size());
        for (size_t i = 0; i < logs.size(); ++i)
            EXPECT_NE(Cp1252ToUtf8(logs[i]).find("'" + c.missing[i] + "'"), std::string::npos) << logs[i];
    }
}

TEST(UinputBackend, noAccessIsExplainedInItalianWithTheUdevRule) {
    if (access("/dev/uinput", F_OK) == 0 && access("/dev/uinput", W_OK) == 0)
        GTEST_SKIP() << "this machine gives access to /dev/uinput";
    try {
        close(OpenUinputDevice());
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        const std::string m = e.what();
        EXPECT_NE(m.find("Tastiera virtuale del kernel non disponibile"), std::string::npos) << m;
        if (access("/dev/uinput", F_OK) == 0) {
            EXPECT_NE(m.find("70-varlisk3-uinput.rules"), std::string::npos) << m;
        }
    }
}

// The keymaps the virtual keyboard uploads: every character of the text on
// the level the backend presses it with, and no character on a key whose
// kernel meaning a client may act on (a browser reloads on KEY_REFRESH,
// sleeps on KEY_SLEEP, whatever keysym the key carries).
TEST(WaylandVirtualKeymap, holdsTheTextOnTypingKeysOnly) {
    std::string everyCharBackwards;
    for (int ch = 255; ch >= 1; --ch)
        everyCharBackwards += static_cast<char>(ch);
    std::string ascii;
    for (int ch = 0x20; ch < 0x7F; ++ch)
        ascii += static_cast<char>(ch);
    struct Case {
        std::string text;
        size_t mustHold; // distinct leading characters of the text that get a key; 0: all
    };
    const Case cases[] = {
        {"", 0},
        {ascii + "\t\r\n\x1B\b", 0},
        {"Mos\xE8 No\xE8 NICOL\xD2 SAVOI\xC0 PERCH\xC9 \xC8 \xD9 \xCC \xC1 \xC2 \xCA \xCB \xCD \xCE \xCF \xD3 \xD4 "
         "\xDA "
         "\xDB \xDF \xE7 \xC7 \xF1 \xD1 \xA9 \xB9 \xBA \xB3 \x80 lL]}{|~^",
         0},
        // More characters than the typing keys have room for.
        {everyCharBackwards, 150},
    };
    std::set<uint16_t> typing(VirtualKeymapTypingKeys().begin(), VirtualKeymapTypingKeys().end());
    std::map<uint16_t, xkb_keysym_t> virtualKeyOf;
    for (int code = 1; code < 256; ++code) {
        const auto syms = KeysymsForVirtualKey(static_cast<uint8_t>(code));
        if (!syms.empty())
            virtualKeyOf[code == vk::Clear ? KEY_KP5 : EvdevCodeForVirtualKey(static_cast<uint8_t>(code))] =
                syms.front();
    }
    virtualKeyOf[KEY_RIGHTALT] = XKB_KEY_ISO_Level3_Shift;
    xkb_context* ctx = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    for (const auto& c : cases) {
        SCOPED_TRACE(Cp1252ToUtf8(c.text));
        const TVirtualKeymap km = VirtualKeymapFor(c.text);
        xkb_keymap* keymap =
            xkb_keymap_new_from_string(ctx, km.text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
        ASSERT_NE(keymap, nullptr) << km.text;
        EXPECT_LE(xkb_keymap_max_keycode(keymap), 255u) << "X11 clients under XWayland see keycodes up to 255 only";
        for (xkb_keycode_t kc = xkb_keymap_min_keycode(keymap); kc <= xkb_keymap_max_keycode(keymap); ++kc) {
            if (xkb_keymap_num_layouts_for_key(keymap, kc) == 0)
                continue;
            const uint16_t evdev = static_cast<uint16_t>(kc - 8);
            if (typing.count(evdev))
                continue;
            const xkb_keysym_t* syms = nullptr;
            ASSERT_EQ(xkb_keymap_key_get_syms_by_level(keymap, kc, 0, 0, &syms), 1) << "evdev " << evdev;
            ASSERT_TRUE(virtualKeyOf.count(evdev)) << "keysym on evdev key " << evdev;
            EXPECT_EQ(syms[0], virtualKeyOf[evdev]) << "evdev key " << evdev << " gives another keysym";
        }
        xkb_state* st = xkb_state_new(keymap);
        const xkb_mod_mask_t shift = 1u << xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_SHIFT);
        const xkb_mod_mask_t level3 = 1u << xkb_keymap_mod_get_index(keymap, "Mod5");
        size_t held = 0;
        bool gap = false;
        std::set<unsigned char> seen;
        for (char ch8 : c.text) {
            const auto ch = static_cast<unsigned char>(ch8);
            const auto syms = KeysymsForCp1252(ch);
            if (syms.empty() || !seen.insert(ch).second)
                continue;
            const auto& k = km.chars[ch];
            if (k.keycode == 0) {
                gap = true;
                continue;
            }
            if (!gap)
                ++held;
            xkb_state_update_mask(st, (k.shift ? shift : 0) | (k.level3 ? level3 : 0), 0, 0, 0, 0, 0);
            EXPECT_EQ(xkb_state_key_get_one_sym(st, k.keycode), syms.front()) << "character " << int(ch);
        }
        if (c.mustHold == 0) {
            EXPECT_FALSE(gap) << "a character of the text has no key";
        }
        EXPECT_GE(held, c.mustHold);
        // With room to spare, the map also holds every ASCII character.
        if (c.text.size() < 100) {
            for (char a : ascii)
                EXPECT_NE(km.chars[static_cast<unsigned char>(a)].keycode, 0u) << a;
        }
        xkb_state_update_mask(st, 0, 0, 0, 0, 0, 0);
        for (const auto& k : KeyNameTable()) {
            if (KeysymsForVirtualKey(k.code).empty())
                continue; // keys the emulation never sends (PRTSC)
            ASSERT_NE(km.virtualKeys[k.code], 0u) << k.name;
            EXPECT_EQ(xkb_state_key_get_one_sym(st, km.virtualKeys[k.code]), KeysymsForVirtualKey(k.code).front())
                << k.name;
        }
        // Holding the Shift and AltGr keys gives their modifiers.
        const unsigned char lower = c.mustHold ? 0xFE : 'a', upper = c.mustHold ? 0xDE : 'A';
        xkb_state_update_key(st, km.virtualKeys[vk::LShift], XKB_KEY_DOWN);
        EXPECT_EQ(xkb_state_key_get_one_sym(st, km.chars[lower].keycode), KeysymsForCp1252(upper).front());
        xkb_state_update_key(st, km.virtualKeys[vk::LShift], XKB_KEY_UP);
        EXPECT_EQ(xkb_state_serialize_mods(st, XKB_STATE_MODS_EFFECTIVE), 0u);
        xkb_state_update_key(st, km.level3Keycode, XKB_KEY_DOWN);
        EXPECT_EQ(xkb_state_serialize_mods(st, XKB_STATE_MODS_EFFECTIVE), level3);
        xkb_state_unref(st);
        xkb_keymap_unref(keymap);
    }
    xkb_context_unref(ctx);
}

} // namespace
