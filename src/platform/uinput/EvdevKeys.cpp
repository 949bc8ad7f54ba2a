#include "platform/uinput/EvdevKeys.h"

#include "keys/KeyCodes.h"

#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon.h>

namespace varlisk {

uint16_t EvdevCodeForVirtualKey(uint8_t code) {
    if (code >= vk::F1 && code < vk::F1 + 10)
        return static_cast<uint16_t>(KEY_F1 + (code - vk::F1));
    if (code == vk::F1 + 10)
        return KEY_F11;
    if (code == vk::F1 + 11)
        return KEY_F12;
    if (code >= vk::F1 + 12 && code <= vk::F16)
        return static_cast<uint16_t>(KEY_F13 + (code - vk::F1 - 12));
    switch (code) {
    case vk::Cancel:
        return KEY_PAUSE;
    case vk::Back:
        return KEY_BACKSPACE;
    case vk::Tab:
        return KEY_TAB;
    case vk::Clear:
        return KEY_CLEAR;
    case vk::Return:
        return KEY_ENTER;
    case vk::Shift:
    case vk::LShift:
        return KEY_LEFTSHIFT;
    case vk::Control:
    case vk::LControl:
        return KEY_LEFTCTRL;
    case vk::Menu:
    case vk::LMenu:
        return KEY_LEFTALT;
    case vk::Capital:
        return KEY_CAPSLOCK;
    case vk::Escape:
        return KEY_ESC;
    case vk::Space:
        return KEY_SPACE;
    case vk::Prior:
        return KEY_PAGEUP;
    case vk::Next:
        return KEY_PAGEDOWN;
    case vk::End:
        return KEY_END;
    case vk::Home:
        return KEY_HOME;
    case vk::Left:
        return KEY_LEFT;
    case vk::Up:
        return KEY_UP;
    case vk::Right:
        return KEY_RIGHT;
    case vk::Down:
        return KEY_DOWN;
    case vk::Print:
        return KEY_SYSRQ;
    case vk::Insert:
        return KEY_INSERT;
    case vk::Delete:
        return KEY_DELETE;
    case vk::Help:
        return KEY_HELP;
    case vk::NumLock:
        return KEY_NUMLOCK;
    case vk::Scroll:
        return KEY_SCROLLLOCK;
    default:
        return 0;
    }
}

namespace {

int Cost(const TEvdevKey& k) {
    return (k.shift ? 1 : 0) + (k.level3 ? 2 : 0);
}

} // namespace

TXkbLayoutKeys::TXkbLayoutKeys(xkb_keymap* keymap, uint32_t layout) {
    if (!keymap)
        return;
    const xkb_mod_mask_t shiftMask = 1u << xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_SHIFT);
    // The third level is selected by Mod5 in the usual keymaps; newer ones
    // also name it LevelThree.
    xkb_mod_mask_t level3Mask = 0;
    for (const char* name : {"Mod5", "LevelThree"}) {
        const xkb_mod_index_t i = xkb_keymap_mod_get_index(keymap, name);
        if (i != XKB_MOD_INVALID)
            level3Mask |= 1u << i;
    }
    const xkb_keycode_t min = xkb_keymap_min_keycode(keymap), max = xkb_keymap_max_keycode(keymap);
    // Keys a kernel keyboard can send: evdev codes 1..255 (keycodes 9..263).
    for (xkb_keycode_t kc = min; kc <= max; ++kc) {
        if (kc < 9 || kc > 263)
            continue;
        const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap, kc);
        if (layouts == 0)
            continue;
        const xkb_layout_index_t l = layout < layouts ? layout : 0;
        const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap, kc, l);
        for (xkb_level_index_t level = 0; level < levels; ++level) {
            const xkb_keysym_t* syms = nullptr;
            if (xkb_keymap_key_get_syms_by_level(keymap, kc, l, level, &syms) != 1)
                continue;
            if (level == 0 && syms[0] == XKB_KEY_ISO_Level3_Shift && !fLevel3Key)
                fLevel3Key = static_cast<uint16_t>(kc - 8);
            xkb_mod_mask_t masks[16];
            const size_t n = xkb_keymap_key_get_mods_for_level(keymap, kc, l, level, masks, 16);
            std::optional<TEvdevKey> best;
            for (size_t i = 0; i < n; ++i) {
                if (masks[i] & ~(shiftMask | level3Mask))
                    continue; // needs Caps Lock, Num Lock or another modifier held
                TEvdevKey k{static_cast<uint16_t>(kc - 8), (masks[i] & shiftMask) != 0, (masks[i] & level3Mask) != 0};
                if (!best || Cost(k) < Cost(*best))
                    best = k;
            }
            if (!best)
                continue;
            auto it = fKeys.find(syms[0]);
            if (it == fKeys.end() || Cost(*best) < Cost(it->second))
                fKeys[syms[0]] = *best;
        }
    }
    if (!fLevel3Key) {
        // Without an AltGr key nothing on the third level can be typed.
        for (auto it = fKeys.begin(); it != fKeys.end();)
            it = it->second.level3 ? fKeys.erase(it) : std::next(it);
    }
}

std::optional<TEvdevKey> TXkbLayoutKeys::Find(const std::vector<uint32_t>& keysyms) const {
    for (uint32_t s : keysyms) {
        auto it = fKeys.find(s);
        if (it != fKeys.end())
            return it->second;
    }
    return std::nullopt;
}

} // namespace varlisk
