#pragma once

// The keyboard emulation for wlroots compositors (sway, labwc, Hyprland,
// Wayfire): a virtual keyboard of the program's own through the
// zwp_virtual_keyboard_manager_v1 interface. Every text uploads a keymap
// holding its characters, so the text arrives whole whatever layout the user
// has, and a keymap the compositor put on the keyboard in the meantime (it
// does on a layout change or a reload of its configuration) is replaced
// before the first key.

#include "keys/KeyPlatform.h"

#include <memory>
#include <string_view>
#include <vector>

namespace varlisk {

// True in a Wayland session (WAYLAND_DISPLAY set).
bool WaylandSession();

// True when the compositor offers virtual keyboards.
bool WaylandOffersVirtualKeyboard();

// A keymap the virtual keyboard uploads, and where each key-language key
// sits in it: exposed for the checks of the keymap itself.
struct TVirtualKeymap {
    std::string text;
    // Windows-1252 character -> keymap keycode and the modifiers of its level.
    struct Char {
        uint32_t keycode = 0;
        bool shift = false;
        bool level3 = false;
    };
    Char chars[256];
    // Virtual-key code -> keymap keycode (0 when none).
    uint32_t virtualKeys[256] = {};
    // The key that selects the third and fourth levels.
    uint32_t level3Keycode = 0;
};

// The keymap for one text. Clients act on the evdev meaning of a keycode
// (a browser reloads on KEY_REFRESH whatever keysym it carries), so
// characters only go on the keycodes of ordinary typing keys and the
// virtual keys on their own. There is room for fewer characters than
// Windows-1252 has: those of `text` come first, in order, then as many
// others as fit.
TVirtualKeymap VirtualKeymapFor(std::string_view text);

// The evdev codes (KEY_*) that may carry characters.
const std::vector<uint16_t>& VirtualKeymapTypingKeys();

class TWaylandKeyPlatform : public TKeyPlatform {
public:
    // Throws std::runtime_error (Italian message) without a compositor or
    // when it does not offer virtual keyboards.
    TWaylandKeyPlatform();
    ~TWaylandKeyPlatform() override;

    void BeginTyping() override;
    void EndTyping() override;
    void PrepareText(const std::string& text) override;
    std::optional<TKeyStroke> KeyForChar(unsigned char ch) override;
    void KeyDown(uint32_t key, bool extended) override;
    void KeyUp(uint32_t key, bool extended) override;
    bool CapsLockOn() override;
    void FlipNumLock() override;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace varlisk
