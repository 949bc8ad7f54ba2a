#pragma once

// The line rules shared by every settings file: lines end with CR LF, a lone
// CR or a lone LF; a line break at the very end does not start another line.

#include <string>
#include <string_view>
#include <vector>

namespace varlisk {

using TLines = std::vector<std::string>;

TLines SplitLines(std::string_view text);

// Every line followed by CR LF (an empty list gives an empty text).
std::string JoinLinesCrLf(const TLines& lines);

// Template and profile files are Windows-1252, but one saved by another
// editor may start with a UTF-8 or UTF-16 byte-order mark: such a file is
// decoded in that encoding and handed on as Windows-1252 ("?" for characters
// it cannot hold). Bytes without a mark are returned as they are.
std::string DecodeTextFileBytes(std::string_view bytes);

} // namespace varlisk
