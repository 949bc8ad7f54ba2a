#pragma once

// Small text helpers shared by the card record and the fiscal-code decoder.
// Texts are Windows-1252 bytes.

#include <optional>
#include <string>
#include <string_view>

namespace varlisk {

// Removes leading and trailing characters with codes 0 to 32.
std::string_view TrimView(std::string_view text);
std::string Trim(std::string_view text);

// A whole text read as a signed 32-bit decimal integer ("+5", "-12", "007").
std::optional<int> ParseInteger(std::string_view text);

// Case-insensitive (ASCII letters only) three-way comparison.
int CompareTextAscii(std::string_view a, std::string_view b);

// Upper case of Windows-1252 text, accented letters included.
std::string UpperCaseCp1252(std::string_view text);

// Characters from the 1-based position on, at most count of them; positions
// outside the text give what is left (possibly nothing), never an error.
std::string_view CopyFrom(std::string_view text, size_t position, size_t count = std::string_view::npos);

} // namespace varlisk
