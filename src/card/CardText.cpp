/*
 * Byte-wise helpers for Windows-1252 text: upper-casing, and a 1-based substring whose position
 * and count are clamped.
 */
#include "card/CardText.h"

namespace varlisk {

// Shifts a-z and 0xE0-0xFE (except 0xF7) down by 32, and maps 0x9A, 0x9C, 0x9E and 0xFF to their
// capitals. All other bytes pass unchanged.
std::string UpperCaseCp1252(std::string_view text) {
    std::string out(text);
    for (char& ch : out) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7))
            ch = static_cast<char>(c - 32);
        else if (c == 0x9A || c == 0x9C || c == 0x9E) // š œ ž
            ch = static_cast<char>(c - 16);
        else if (c == 0xFF) // ÿ
            ch = static_cast<char>(0x9F);
    }
    return out;
}

std::string_view CopyFrom(std::string_view text, size_t position, size_t count) {
    if (position < 1 || position > text.size())
        return {};
    return text.substr(position - 1, count);
}

} // namespace varlisk
