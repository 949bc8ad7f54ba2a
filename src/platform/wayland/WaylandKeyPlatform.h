#pragma once

// The keyboard emulation for wlroots compositors (sway, labwc, Hyprland,
// Wayfire): a virtual keyboard of the program's own through the
// zwp_virtual_keyboard_manager_v1 interface. It uploads a keymap holding
// every character the key language can type, so the text arrives whole
// whatever layout the user has.

#include "outputs/SendKeys.h"

#include <memory>

namespace varlisk {

// True in a Wayland session (WAYLAND_DISPLAY set).
bool WaylandSession();

// True when the compositor offers virtual keyboards.
bool WaylandOffersVirtualKeyboard();

// The keymap text uploaded to the compositor, and where each key-language
// key sits in it: exposed for the checks of the keymap itself.
struct TVirtualKeymap {
    std::string text;
    // Windows-1252 character -> keymap keycode and Shift.
    struct Char {
        uint32_t keycode = 0;
        bool shift = false;
    };
    Char chars[256];
    // Virtual-key code -> keymap keycode (0 when none).
    uint32_t virtualKeys[256] = {};
};
const TVirtualKeymap& VirtualKeymap();

class TWaylandKeyPlatform : public TKeyPlatform {
public:
    // Throws std::runtime_error (Italian message) without a compositor or
    // when it does not offer virtual keyboards.
    TWaylandKeyPlatform();
    ~TWaylandKeyPlatform() override;

    void BeginTyping() override;
    void EndTyping() override;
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
