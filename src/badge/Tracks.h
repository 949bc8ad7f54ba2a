#pragma once

// The tracks of one BRU-5x frame (the bytes after STX, start sentinel
// included), composed as the reader's Track setting asks: 1, 2 or 3 alone,
// 4 = 1+2, 5 = 2+3, 6 = 1+3, 7 = all three, joined by CR.

#include <optional>
#include <string>
#include <string_view>

namespace varlisk {

// nullopt for a Track value outside 1 to 7.
std::optional<std::string> DecodeTracks(std::string_view frame, int track);

} // namespace varlisk
