#pragma once

// X keysyms for what the key language types: Windows-1252 characters and the
// virtual keys of the key table. Pure tables, kept apart from the X11 code so
// they can be checked without an X server.

#include <cstdint>
#include <vector>

namespace varlisk {

// Keysyms that may stand for the character in a layout, best first. Layouts
// use the legacy keysyms where one exists (EuroSign, not U+20AC's Unicode
// keysym), but some carry the Unicode form, so both are offered. Empty for
// characters that are no key (NUL and the other control codes but BS, TAB,
// LF, CR and ESC).
std::vector<uint32_t> KeysymsForCp1252(unsigned char ch);

// Keysyms for a virtual-key code of the key table (modifiers included),
// best first; empty for codes without one.
std::vector<uint32_t> KeysymsForVirtualKey(uint8_t code);

} // namespace varlisk
