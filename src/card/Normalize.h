#pragma once

#include "card/CardValues.h"

#include <string>
#include <string_view>

namespace varlisk {

// Lower case with a capital after blanks, quotes, apostrophes and the other
// word separators; accented letters are left alone.
std::string ProperCase(std::string_view text);

// A name-like value as templates and the card page present it: braces
// removed, then ProperCase when the lower-case setting is on.
std::string KBTSValue(const TCardValues& record, std::string_view key, bool klowercase);

} // namespace varlisk
