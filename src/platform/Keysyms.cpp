#include "platform/Keysyms.h"

#include "keys/KeyCodes.h"
#include "system/Cp1252.h"

namespace varlisk {

namespace {

// Keysym values from the X protocol's keysym list (kept as numbers so that
// only the X11 backend includes X headers).
constexpr uint32_t kUnicodeKeysym = 0x1000000;
constexpr uint32_t XK_BackSpace = 0xff08, XK_Tab = 0xff09, XK_Clear = 0xff0b, XK_Return = 0xff0d,
                   XK_Scroll_Lock = 0xff14, XK_Escape = 0xff1b, XK_Delete = 0xffff, XK_Home = 0xff50, XK_Left = 0xff51,
                   XK_Up = 0xff52, XK_Right = 0xff53, XK_Down = 0xff54, XK_Prior = 0xff55, XK_Next = 0xff56,
                   XK_End = 0xff57, XK_Print = 0xff61, XK_Insert = 0xff63, XK_Cancel = 0xff69, XK_Help = 0xff6a,
                   XK_Break = 0xff6b, XK_Num_Lock = 0xff7f, XK_KP_Begin = 0xff9d, XK_F1 = 0xffbe, XK_Shift_L = 0xffe1,
                   XK_Control_L = 0xffe3, XK_Caps_Lock = 0xffe5, XK_Alt_L = 0xffe9;

// Legacy keysyms of the Windows-1252 characters outside Latin-1.
struct TLegacy {
    char32_t codePoint;
    uint32_t keysym;
};
constexpr TLegacy kLegacy[] = {
    {0x20AC, 0x20ac}, // EuroSign
    {0x201A, 0x0afd}, // singlelowquotemark
    {0x0192, 0x08f6}, // function
    {0x201E, 0x0afe}, // doublelowquotemark
    {0x2026, 0x0aae}, // ellipsis
    {0x2020, 0x0af1}, // dagger
    {0x2021, 0x0af2}, // doubledagger
    {0x2030, 0x0ad5}, // permille
    {0x0160, 0x01a9}, // Scaron
    {0x0152, 0x13bc}, // OE
    {0x017D, 0x01ae}, // Zcaron
    {0x2018, 0x0ad0}, // leftsinglequotemark
    {0x2019, 0x0ad1}, // rightsinglequotemark
    {0x201C, 0x0ad2}, // leftdoublequotemark
    {0x201D, 0x0ad3}, // rightdoublequotemark
    {0x2022, 0x0ae6}, // enfilledcircbullet
    {0x2013, 0x0aaa}, // endash
    {0x2014, 0x0aa9}, // emdash
    {0x2122, 0x0ac9}, // trademark
    {0x0161, 0x01b9}, // scaron
    {0x0153, 0x13bd}, // oe
    {0x017E, 0x01be}, // zcaron
    {0x0178, 0x13be}, // Ydiaeresis
    // U+02C6, U+2039, U+203A and U+02DC have only their Unicode keysyms.
};

} // namespace

std::vector<uint32_t> KeysymsForCp1252(unsigned char ch) {
    switch (ch) {
    case 8:
        return {XK_BackSpace};
    case 9:
        return {XK_Tab};
    case 10:
    case 13:
        // A line break in a text typed on Linux means a new line, whichever
        // of the two codes ends it.
        return {XK_Return};
    case 27:
        return {XK_Escape};
    default:
        break;
    }
    if (ch < 0x20 || ch == 0x7F)
        return {};
    if (ch < 0x7F || ch >= 0xA0)
        return {ch, kUnicodeKeysym | ch}; // ASCII and Latin-1 keysyms equal the code point
    const char32_t cp = Cp1252ToUnicode(ch);
    for (const auto& l : kLegacy)
        if (l.codePoint == cp)
            return {l.keysym, kUnicodeKeysym | static_cast<uint32_t>(cp)};
    if (cp >= 0x100)
        return {kUnicodeKeysym | static_cast<uint32_t>(cp)};
    return {}; // the five unassigned bytes, which stand for C1 control codes
}

std::vector<uint32_t> KeysymsForVirtualKey(uint8_t code) {
    if (code >= vk::F1 && code <= vk::F16) {
        // The standard layouts give the keys F13 to F16 the keysyms of the
        // media keys that share their key codes; pressing those keys is
        // what pressing F13 to F16 does on such a keyboard.
        static constexpr uint32_t kF13toF16[] = {0x1008ff81 /* XF86Tools */, 0x1008ff45 /* XF86Launch5 */,
                                                 0x1008ff46 /* XF86Launch6 */, 0x1008ff47 /* XF86Launch7 */};
        const uint32_t f = XK_F1 + (code - vk::F1);
        if (code >= vk::F1 + 12)
            return {f, kF13toF16[code - vk::F1 - 12]};
        return {f};
    }
    switch (code) {
    case vk::Back:
        return {XK_BackSpace};
    case vk::Cancel:
        return {XK_Break, XK_Cancel};
    case vk::Capital:
        return {XK_Caps_Lock};
    case vk::Clear:
        // Windows' Clear is the keypad's 5 without Num Lock.
        return {XK_Clear, XK_KP_Begin};
    case vk::Delete:
        return {XK_Delete};
    case vk::Down:
        return {XK_Down};
    case vk::End:
        return {XK_End};
    case vk::Return:
        return {XK_Return};
    case vk::Escape:
        return {XK_Escape};
    case vk::Help:
        return {XK_Help};
    case vk::Home:
        return {XK_Home};
    case vk::Insert:
        return {XK_Insert};
    case vk::Left:
        return {XK_Left};
    case vk::NumLock:
        return {XK_Num_Lock};
    case vk::Next:
        return {XK_Next};
    case vk::Prior:
        return {XK_Prior};
    case vk::Print:
        // The old Print key, not Print Screen: no keyboard has it any more, and
        // XK_Print would fire the desktop's screenshot instead.
        return {};
    case vk::Right:
        return {XK_Right};
    case vk::Scroll:
        return {XK_Scroll_Lock};
    case vk::Tab:
        return {XK_Tab};
    case vk::Up:
        return {XK_Up};
    case vk::Space:
        return {0x20};
    case vk::Shift:
    case vk::LShift:
        return {XK_Shift_L};
    case vk::Control:
    case vk::LControl:
        return {XK_Control_L};
    case vk::Menu:
    case vk::LMenu:
        return {XK_Alt_L};
    default:
        return {};
    }
}

} // namespace varlisk
