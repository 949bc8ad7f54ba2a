/*
 * Maps the names of the key language to virtual-key codes through a fixed table searched in order,
 * and marks which codes are sent as extended keys.
 */
#include "keys/KeyCodes.h"

namespace varlisk {

const std::vector<TKeyName>& KeyNameTable() {
    // Some codes have several names, such as BACKSPACE, BKSP and BS. The entries are sorted as
    // strings, so F10 comes before F2.
    static const std::vector<TKeyName> table = {
        {"BACKSPACE", vk::Back},
        {"BKSP", vk::Back},
        {"BS", vk::Back},
        {"BREAK", vk::Cancel},
        {"CAPSLOCK", vk::Capital},
        {"CLEAR", vk::Clear},
        {"DEL", vk::Delete},
        {"DELETE", vk::Delete},
        {"DOWN", vk::Down},
        {"END", vk::End},
        {"ENTER", vk::Return},
        {"ESC", vk::Escape},
        {"ESCAPE", vk::Escape},
        {"F1", 0x70},
        {"F10", 0x79},
        {"F11", 0x7A},
        {"F12", 0x7B},
        {"F13", 0x7C},
        {"F14", 0x7D},
        {"F15", 0x7E},
        {"F16", 0x7F},
        {"F2", 0x71},
        {"F3", 0x72},
        {"F4", 0x73},
        {"F5", 0x74},
        {"F6", 0x75},
        {"F7", 0x76},
        {"F8", 0x77},
        {"F9", 0x78},
        {"HELP", vk::Help},
        {"HOME", vk::Home},
        {"INS", vk::Insert},
        {"LEFT", vk::Left},
        {"NUMLOCK", vk::NumLock},
        {"PGDN", vk::Next},
        {"PGUP", vk::Prior},
        {"PRTSC", vk::Print},
        {"RIGHT", vk::Right},
        {"SCROLLLOCK", vk::Scroll},
        {"TAB", vk::Tab},
        {"UP", vk::Up},
    };
    return table;
}

// The search is linear and case-sensitive. The uint16_t return lets kNoKey (0xFFFF) stay apart
// from every 8-bit code.
uint16_t LookupKeyName(std::string_view name) {
    for (const auto& k : KeyNameTable())
        if (name == k.name)
            return k.code;
    return kNoKey;
}

bool IsExtendedKey(uint8_t code) {
    // Prior..Down covers 0x21 to 0x28: Page Up, Page Down, End, Home and the arrow keys. For
    // example vk::Home (0x24) gives true and vk::Print (0x2A) gives false.
    return (code >= vk::Prior && code <= vk::Down) || code == vk::Insert || code == vk::Delete;
}

} // namespace varlisk
