/*
 * Splits text into lines on CR LF, a lone CR or a lone LF, joins lines back with CR LF after each
 * one, and turns file bytes that start with a UTF-8 or UTF-16 byte-order mark into Windows-1252,
 * leaving unmarked bytes as they are.
 */
#include "manager/TextLines.h"

#include "system/Cp1252.h"

namespace varlisk {

TLines SplitLines(std::string_view text) {
    TLines lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = start;
        while (end < text.size() && text[end] != '\r' && text[end] != '\n')
            ++end;
        lines.emplace_back(text.substr(start, end - start));
        // A CR directly followed by LF is taken as one break, so "a\r\nb" gives "a","b" while
        // "a\n\nb" gives "a","","b"; after a final break start equals the size and the loop ends,
        // so "a\n" gives only "a".
        if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n')
            end += 2;
        else if (end < text.size())
            end += 1;
        start = end;
    }
    return lines;
}

std::string JoinLinesCrLf(const TLines& lines) {
    std::string out;
    for (const auto& line : lines) {
        out += line;
        out += "\r\n";
    }
    return out;
}

namespace {

std::string Utf16ToCp1252(std::string_view bytes, bool bigEndian) {
    std::string out;
    out.reserve(bytes.size() / 2);
    auto unit = [&](size_t i) -> char32_t {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        return bigEndian ? (a << 8 | b) : (b << 8 | a);
    };
    const size_t n = bytes.size() & ~size_t{1}; // an odd last byte is not a character
    for (size_t i = 0; i < n; i += 2) {
        char32_t cp = unit(i);
        // A high surrogate joins the next unit only when that unit is a low surrogate: D83D DE00
        // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and i skips the low unit.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 2 < n) {
            const char32_t low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        // Unpaired surrogates and code points the conversion rejects with a negative result both
        // become "?".
        const int b = (cp >= 0xD800 && cp <= 0xDFFF) ? -1 : UnicodeToCp1252(cp);
        out += b < 0 ? '?' : static_cast<char>(b);
    }
    return out;
}

} // namespace

std::string DecodeTextFileBytes(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF"))
        return Utf8ToCp1252(bytes.substr(3));
    if (bytes.starts_with("\xFF\xFE"))
        return Utf16ToCp1252(bytes.substr(2), false);
    if (bytes.starts_with("\xFE\xFF"))
        return Utf16ToCp1252(bytes.substr(2), true);
    return std::string(bytes);
}

} // namespace varlisk
