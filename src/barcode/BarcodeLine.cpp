/*
 * Splits a scanner's byte stream into lines at CR, LF or TAB, trimming blanks and an AIM prefix
 * from each. A line is capped at kMaxLine bytes. Feed keeps the partial line and the skipping flag
 * between calls, so a scan split across reads yields the same lines.
 */
#include "barcode/BarcodeLine.h"

namespace varlisk {

namespace {

bool IsSuffix(char c) {
    return c == '\r' || c == '\n' || c == '\t';
}

// The cast makes bytes above 0x7F count as non-blank, while every control byte and the space count
// as blank.
bool IsBlank(char c) {
    return static_cast<unsigned char>(c) <= 0x20;
}

bool IsAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsAsciiAlnum(char c) {
    return IsAsciiLetter(c) || (c >= '0' && c <= '9');
}

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

} // namespace

std::string CleanScannedLine(std::string_view line) {
    std::string_view s = TrimBlanks(line);
    // "]" + symbology letter + modifier: the scanner's, not the code's.
    if (s.size() >= 3 && s[0] == ']' && IsAsciiLetter(s[1]) && IsAsciiAlnum(s[2]))
        s = TrimBlanks(s.substr(3));
    return std::string(s);
}

void TBarcodeFramer::Feed(std::string_view bytes, Lines& lines) {
    for (const char c : bytes) {
        if (IsSuffix(c)) {
            if (!fSkipping) {
                std::string text = CleanScannedLine(fBuffer);
                if (!text.empty())
                    lines.push_back({std::move(text), false});
            }
            fBuffer.clear();
            fSkipping = false;
            continue;
        }
        if (fSkipping)
            continue;
        // With 128 bytes already buffered, the next byte reports one overlong line with empty
        // text. All later bytes are dropped until a suffix clears fSkipping.
        if (fBuffer.size() == kMaxLine) {
            lines.push_back({{}, true});
            fBuffer.clear();
            fSkipping = true;
            continue;
        }
        fBuffer += c;
    }
}

void TBarcodeFramer::Reset() {
    fBuffer.clear();
    fSkipping = false;
}

} // namespace varlisk
