#pragma once

// The keys of the key language: the virtual-key codes the templates and the
// key-name table were written with, and a key with the modifiers it needs.
// Each backend translates these codes to its own keys.

#include <cstdint>
#include <string_view>
#include <vector>

namespace varlisk {

// Windows virtual-key codes: the key table and the templates were defined
// with them, and the backends translate them to their own keys.
namespace vk {
constexpr uint8_t Cancel = 0x03;
constexpr uint8_t Back = 0x08;
constexpr uint8_t Tab = 0x09;
constexpr uint8_t Clear = 0x0C;
constexpr uint8_t Return = 0x0D;
constexpr uint8_t Shift = 0x10;
constexpr uint8_t Control = 0x11;
constexpr uint8_t Menu = 0x12; // Alt
constexpr uint8_t Capital = 0x14;
constexpr uint8_t Escape = 0x1B;
constexpr uint8_t Space = 0x20;
constexpr uint8_t Prior = 0x21;
constexpr uint8_t Next = 0x22;
constexpr uint8_t End = 0x23;
constexpr uint8_t Home = 0x24;
constexpr uint8_t Left = 0x25;
constexpr uint8_t Up = 0x26;
constexpr uint8_t Right = 0x27;
constexpr uint8_t Down = 0x28;
constexpr uint8_t Print = 0x2A;
constexpr uint8_t Insert = 0x2D;
constexpr uint8_t Delete = 0x2E;
constexpr uint8_t Help = 0x2F;
constexpr uint8_t F1 = 0x70;
constexpr uint8_t F16 = 0x7F;
constexpr uint8_t NumLock = 0x90;
constexpr uint8_t Scroll = 0x91;
constexpr uint8_t LShift = 0xA0;
constexpr uint8_t LControl = 0xA2;
constexpr uint8_t LMenu = 0xA4;
} // namespace vk

// Bits of a shift state: what must be held for a key to give its character.
enum TShiftState : uint8_t { ssShift = 1, ssControl = 2, ssAlt = 4 };

// "No key": the layout cannot type the character, or the name is unknown.
constexpr uint16_t kNoKey = 0xFFFF;

struct TKeyName {
    const char* name;
    uint8_t code;
};

// The 41 key names in the order the template editor lists them.
const std::vector<TKeyName>& KeyNameTable();

// Exact comparison with an already upper-cased name; kNoKey when unknown.
uint16_t LookupKeyName(std::string_view name);

// Keys sent with the extended-key flag (the navigation block).
bool IsExtendedKey(uint8_t code);

// A key and the modifiers it needs. Keys below 0x100 are virtual-key codes;
// a backend may hand out keys of its own from 0x100 up for characters.
struct TKeyStroke {
    uint32_t key = 0;
    uint8_t shiftState = 0;
};

} // namespace varlisk
