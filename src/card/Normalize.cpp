/*
 * Builds display forms of name-like values: ProperCase lowers ASCII capitals and then capitalises
 * the first ASCII letter after each separator, and KBTSValue strips braces from a record value
 * before optionally passing it through ProperCase.
 */
#include "card/Normalize.h"

namespace varlisk {

std::string ProperCase(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    // Trace: "o'neil, anna" becomes "O'Neil, Anna"; a letter after a digit stays lower, so "2nd"
    // is kept as it is.
    bool capitalize = true;
    for (char& c : out) {
        if (capitalize && c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
        switch (static_cast<unsigned char>(c)) {
        case '\t':
        case ' ':
        case '"':
        case '\'':
        case ',':
        case '.':
        case ';':
        case '`':
        case 146: // right single quotation mark, common in names typed on Windows
            capitalize = true;
            break;
        default:
            capitalize = false;
        }
    }
    return out;
}

std::string KBTSValue(const TCardValues& record, std::string_view key, bool klowercase) {
    std::string v;
    for (char c : record.Value(key))
        if (c != '{' && c != '}')
            v += c;
    return klowercase ? ProperCase(v) : v;
}

} // namespace varlisk
