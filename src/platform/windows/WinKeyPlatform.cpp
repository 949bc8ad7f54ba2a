#include "platform/windows/WinKeyPlatform.h"

#include "system/Cp1252.h"
#include "system/SystemErrors.h"

#include <windows.h>

#include <stdexcept>

namespace varlisk {

void TWinKeyPlatform::BeginTyping() {
    fShiftHeld = fControlHeld = fAltHeld = false;
}

void TWinKeyPlatform::EndTyping() {}

std::optional<TKeyStroke> TWinKeyPlatform::KeyForChar(unsigned char ch) {
    const char32_t cp = Cp1252ToUnicode(ch);
    if (cp == 0)
        return std::nullopt;
    // Control characters and shortcuts need the layout's key; the rest types
    // as the character itself.
    if (cp < 0x20 || fShiftHeld || fControlHeld || fAltHeld) {
        const SHORT scan = ::VkKeyScanW(static_cast<WCHAR>(cp));
        if (scan != -1 && (scan & 0xFF) != 0xFF) {
            TKeyStroke stroke;
            stroke.key = static_cast<uint8_t>(scan & 0xFF);
            const int shifts = (scan >> 8) & 0xFF;
            stroke.shiftState = static_cast<uint8_t>(((shifts & 1) ? ssShift : 0) | ((shifts & 2) ? ssControl : 0) |
                                                     ((shifts & 4) ? ssAlt : 0));
            return stroke;
        }
        if (cp < 0x20)
            return std::nullopt;
    }
    return TKeyStroke{kUnicodeKey | static_cast<uint32_t>(cp), 0};
}

void TWinKeyPlatform::Send(uint32_t key, bool extended, bool up) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    if (key >= kUnicodeKey) {
        in.ki.wVk = 0;
        in.ki.wScan = static_cast<WORD>(key & 0xFFFF);
        in.ki.dwFlags = KEYEVENTF_UNICODE | (up ? KEYEVENTF_KEYUP : 0);
    } else {
        in.ki.wVk = static_cast<WORD>(key);
        in.ki.wScan = static_cast<WORD>(::MapVirtualKeyW(key, MAPVK_VK_TO_VSC));
        in.ki.dwFlags = (extended ? KEYEVENTF_EXTENDEDKEY : 0) | (up ? KEYEVENTF_KEYUP : 0);
    }
    if (::SendInput(1, &in, sizeof in) != 1)
        throw std::runtime_error("Invio dei tasti non riuscito: " + WindowsErrorText(::GetLastError()));
    if (key >= kUnicodeKey)
        return;
    const bool down = !up;
    switch (key) {
    case vk::Shift:
    case vk::LShift:
        fShiftHeld = down;
        break;
    case vk::Control:
    case vk::LControl:
        fControlHeld = down;
        break;
    case vk::Menu:
    case vk::LMenu:
        fAltHeld = down;
        break;
    default:
        break;
    }
}

void TWinKeyPlatform::KeyDown(uint32_t key, bool extended) {
    Send(key, extended, false);
}

void TWinKeyPlatform::KeyUp(uint32_t key, bool extended) {
    Send(key, extended, true);
}

bool TWinKeyPlatform::CapsLockOn() {
    return (::GetKeyState(VK_CAPITAL) & 1) != 0;
}

void TWinKeyPlatform::FlipNumLock() {
    BYTE state[256];
    if (!::GetKeyboardState(state))
        return;
    state[VK_NUMLOCK] ^= 1;
    ::SetKeyboardState(state);
}

} // namespace varlisk
