#pragma once

// Text helpers of the card record and the fiscal-code decoder. Texts are
// Windows-1252 bytes; the helpers every layer shares are in system/Text.h.

#include "system/Text.h"

#include <string>
#include <string_view>

namespace varlisk {

// Upper case of Windows-1252 text, accented letters included.
std::string UpperCaseCp1252(std::string_view text);

// Characters from the 1-based position on, at most count of them; positions
// outside the text give what is left (possibly nothing), never an error.
std::string_view CopyFrom(std::string_view text, size_t position, size_t count = std::string_view::npos);

} // namespace varlisk
