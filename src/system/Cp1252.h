#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace varlisk {

// Every 8-bit text of the program is Windows-1252; these are the only places
// where it meets UTF-8 (terminal, widgets, HTTP). Characters Windows-1252
// cannot hold become "?".
std::string Cp1252ToUtf8(std::string_view text);
std::string Utf8ToCp1252(std::string_view text);
QString FromCp1252(std::string_view text);
std::string ToCp1252(const QString& text);

// Unicode code point of one Windows-1252 byte, and the reverse (-1 when the
// character has no Windows-1252 byte).
char32_t Cp1252ToUnicode(unsigned char byte);
int UnicodeToCp1252(char32_t codePoint);

} // namespace varlisk
