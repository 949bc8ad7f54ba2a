#pragma once

// Small helpers on 8-bit text, shared by every layer. Texts are Windows-1252
// bytes; the case helpers touch the ASCII letters only, so a name with
// accented letters keeps them as they are.

#include <optional>
#include <string>
#include <string_view>

namespace varlisk {

// Removes leading and trailing characters with codes 0 to 32.
std::string_view TrimView(std::string_view text);
std::string Trim(std::string_view text);

// A whole text read as a signed 32-bit decimal integer ("+5", "-12", "007");
// nothing for anything else, an empty text or a value out of range included.
std::optional<int> ParseInteger(std::string_view text);

std::string UpperAscii(std::string text);
std::string LowerAscii(std::string text);

// Case-insensitive (ASCII letters only) three-way comparison and equality.
int CompareTextAscii(std::string_view a, std::string_view b);
bool SameTextAscii(std::string_view a, std::string_view b);

} // namespace varlisk
