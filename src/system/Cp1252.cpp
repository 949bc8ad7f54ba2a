/*
 * Converts between Windows-1252 bytes and Unicode, in UTF-8 strings or in QString. Each direction
 * passes through one code point: bytes 0x80..0x9F are looked up in kHigh, and every other byte is
 * its own code point. The reverse search maps a code point back to its byte, or to -1, which the
 * converters write as '?'. UTF-8 is built by AppendUtf8 and read by NextUtf8, whose U+FFFD for a
 * malformed sequence also ends up as '?'.
 */
#include "system/Cp1252.h"

namespace varlisk {

namespace {

// 0x80..0x9F are where Windows-1252 differs from Latin-1. The five unassigned
// bytes keep the C1 code point, as Windows' own conversion does, so that no
// byte is lost in a round trip.
constexpr char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Encodes one code point as 1 to 4 UTF-8 bytes; e.g. U+00E9 (at least 0x80, below 0x800) gives
// 0xC0|3 = 0xC3, then 0x80|0x29 = 0xA9.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Decodes one UTF-8 sequence starting at i; a malformed sequence yields
// U+FFFD and consumes one byte, so garbage never stalls the loop.
char32_t NextUtf8(std::string_view s, size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    int len = 0;
    char32_t cp = 0;
    if (b0 < 0x80) {
        ++i;
        return b0;
    } else if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
    } else {
        ++i;
        return 0xFFFD;
    }
    // A lead byte whose continuation bytes would run past the end counts as one bad byte; the next
    // call resumes at the following byte.
    if (i + len > s.size()) {
        ++i;
        return 0xFFFD;
    }
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        // Six payload bits per continuation byte: 0xC3 0xA9 gives (0x03 << 6) | 0x29 = 0xE9.
        cp = (cp << 6) | (b & 0x3F);
    }
    i += len;
    return cp;
}

} // namespace

char32_t Cp1252ToUnicode(unsigned char byte) {
    // kHigh is indexed from 0x80, so byte 0x85 reads kHigh[5].
    if (byte >= 0x80 && byte < 0xA0)
        return kHigh[byte - 0x80];
    return byte;
}

int UnicodeToCp1252(char32_t cp) {
    // ASCII and 0xA0..0xFF are the same code point in both sets. Code points 0x80..0x9F map back
    // only if kHigh holds them, which the loop below checks.
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF))
        return static_cast<int>(cp);
    // Linear search over the 32 entries. A code point above 0xFF that is not among them yields -1.
    for (int k = 0; k < 32; ++k)
        if (kHigh[k] == cp)
            return 0x80 + k;
    return -1;
}

std::string Cp1252ToUtf8(std::string_view text) {
    std::string out;
    // Reserves a quarter more than the input, since bytes at 0x80 and above grow to 2 or 3 UTF-8
    // bytes.
    out.reserve(text.size() + text.size() / 4);
    for (char c : text)
        AppendUtf8(out, Cp1252ToUnicode(static_cast<unsigned char>(c)));
    return out;
}

std::string Utf8ToCp1252(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        // NextUtf8 always advances i by at least one byte, so the loop ends. U+FFFD has no
        // Windows-1252 byte and becomes '?'.
        const int b = UnicodeToCp1252(NextUtf8(text, i));
        out += b < 0 ? '?' : static_cast<char>(b);
    }
    return out;
}

QString FromCp1252(std::string_view text) {
    QString out;
    out.reserve(static_cast<qsizetype>(text.size()));
    for (char c : text)
        out.append(QChar(static_cast<char16_t>(Cp1252ToUnicode(static_cast<unsigned char>(c)))));
    return out;
}

std::string ToCp1252(const QString& text) {
    std::string out;
    out.reserve(static_cast<size_t>(text.size()));
    for (auto it = text.cbegin(); it != text.cend(); ++it) {
        char32_t cp = it->unicode();
        // A surrogate pair is combined into one code point, which then becomes a single '?'. A
        // lone surrogate is looked up as it is and also yields '?'.
        if (it->isHighSurrogate() && it + 1 != text.cend() && (it + 1)->isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(*it, *(it + 1));
            ++it;
        }
        const int b = UnicodeToCp1252(cp);
        out += b < 0 ? '?' : static_cast<char>(b);
    }
    return out;
}

} // namespace varlisk
