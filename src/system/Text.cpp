/*
 * Trims, parses and case-folds 8-bit text byte by byte, with no locale, so Windows-1252 bytes
 * above 127 pass through untouched. UpperAsciiChar is the one folding rule, shared by UpperAscii
 * and the case-insensitive comparisons, so sorting and equality always agree.
 */
#include "system/Text.h"

#include <charconv>

namespace varlisk {

namespace {

// Only 'a' to 'z' move, by 32 to 'A' to 'Z'; accented Windows-1252 letters and every other byte
// come back as given.
unsigned char UpperAsciiChar(unsigned char c) {
    return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c;
}

} // namespace

std::string_view TrimView(std::string_view text) {
    size_t b = 0, e = text.size();
    // The cast to unsigned keeps bytes 128 and up from reading as negative and being trimmed; "
    // ab\t" becomes "ab", and an all-blank text gives an empty view.
    while (b < e && static_cast<unsigned char>(text[b]) <= 32)
        ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= 32)
        --e;
    return text.substr(b, e - b);
}

std::string Trim(std::string_view text) {
    return std::string(TrimView(text));
}

std::optional<int> ParseInteger(std::string_view text) {
    // from_chars takes a minus sign but not a plus sign.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        // A plus followed by a sign or by nothing, such as "+-5" or "+", is refused here, since
        // from_chars would otherwise accept the minus.
        if (text.empty() || text.front() < '0' || text.front() > '9')
            return std::nullopt;
    }
    int value = 0;
    // from_chars skips no blanks, so " 5" fails; a value past the int range reports
    // result_out_of_range and so gives nothing.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Requiring the end pointer at the text's end refuses trailing bytes: "12a" reads 12 but is
    // rejected.
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::string UpperAscii(std::string text) {
    for (char& c : text)
        c = static_cast<char>(UpperAsciiChar(static_cast<unsigned char>(c)));
    return text;
}

std::string LowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return text;
}

// Both sides fold to upper case before comparing, so '_' (95) sorts after 'a' (folded to 65); when
// one text is a prefix of the other the shorter is smaller, so "ab" against "ABC" gives -1.
int CompareTextAscii(std::string_view a, std::string_view b) {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        const unsigned char x = UpperAsciiChar(static_cast<unsigned char>(a[i]));
        const unsigned char y = UpperAsciiChar(static_cast<unsigned char>(b[i]));
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool SameTextAscii(std::string_view a, std::string_view b) {
    // The size check comes first, so texts of different length never run the comparison loop.
    return a.size() == b.size() && CompareTextAscii(a, b) == 0;
}

} // namespace varlisk
