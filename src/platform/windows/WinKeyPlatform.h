#pragma once

// Typing on Windows with SendInput: characters as Unicode packets, so any
// character reaches the focused window whatever the keyboard layout; the
// template's special keys and modifiers as virtual keys. A character typed
// while the template holds a modifier ("^c", "+a") goes through the layout's
// own key instead, as a shortcut needs.

#include "keys/KeyPlatform.h"

namespace varlisk {

class TWinKeyPlatform : public TKeyPlatform {
public:
    void BeginTyping() override;
    void EndTyping() override;
    std::optional<TKeyStroke> KeyForChar(unsigned char ch) override;
    void KeyDown(uint32_t key, bool extended) override;
    void KeyUp(uint32_t key, bool extended) override;
    bool CapsLockOn() override;
    void FlipNumLock() override;

    // Keys from this value up carry a Unicode code point in their low bits.
    static constexpr uint32_t kUnicodeKey = 0x10000;

private:
    void Send(uint32_t key, bool extended, bool up);
    bool fShiftHeld = false, fControlHeld = false, fAltHeld = false;
};

} // namespace varlisk
