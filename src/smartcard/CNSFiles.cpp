/*
 * Builds the APDUs that select and read the health card's files and turns their answers into
 * key=value lines. Personal data is a text record of hex-length fields mapped in order onto
 * kPersonalKeys; extended data is a BER tree that ParseExtendedData walks with ReadBerItem,
 * keeping a stack of open constructed items, each with a state from NextAsnState, while
 * StoreAsnValue names the primitive values met in known states. FciFileSize reads a file's size
 * from a selection answer.
 */
#include "smartcard/CNSFiles.h"

#include <algorithm>
#include <array>

namespace varlisk {

TKeyValueList ToKeyValueList(const TKeyValueLines& lines) {
    TKeyValueList list;
    // Lines are scanned in order and a key already present is skipped, so a repeated key keeps its
    // first value.
    for (const auto& [key, value] : lines)
        if (!list.Has(key))
            list.SetValue(key, value);
    return list;
}

namespace {

// The field order of the personal record: the n-th length-prefixed value gets the n-th key, and
// nothing past the sixteenth field is read.
constexpr std::array<const char*, 16> kPersonalKeys = {"ENTE_EMETTITORE",
                                                       "DATA_EMISSIONE",
                                                       "DATA_SCADENZA",
                                                       "COGNOME",
                                                       "NOME",
                                                       "DATA_NASCITA",
                                                       "SESSO",
                                                       "STATURA",
                                                       "CODICE_FISCALE",
                                                       "CITTADINANZA",
                                                       "COMUNE_NASCITA",
                                                       "STATO_ESTERO_NASCITA",
                                                       "ESTREMI_ATTO_NASCITA",
                                                       "COMUNE_RESIDENZA",
                                                       "INDIRIZZO_RESIDENZA",
                                                       "VALIDITA_ESPATRIO"};

// Characters from a 1-based position, cut short at the end of the text.
std::string_view Copy(std::string_view s, size_t pos, size_t count) {
    // Position 0 or any position past the end gives an empty view; a count past the end is cut,
    // e.g. Copy("ABC", 2, 5) is "BC".
    if (pos < 1 || pos > s.size())
        return {};
    return s.substr(pos - 1, count);
}

// Accepts either letter case; empty or non-hex input throws, which is also what a record cut short
// leads to in ParsePersonalData.
int64_t HexValue(std::string_view digits) {
    if (digits.empty())
        throw ESmartCardException("'' non \xE8 un numero esadecimale valido");
    int64_t v = 0;
    for (char c : digits) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else
            throw ESmartCardException("'" + std::string(digits) + "' non \xE8 un numero esadecimale valido");
        v = v * 16 + d;
    }
    return v;
}

} // namespace

void ParsePersonalData(std::string_view buffer, TKeyValueLines& lines) {
    lines.clear();
    // Only the bytes before the first zero count; find gives npos when there is none, which min
    // turns into the full size.
    const std::string_view text = buffer.substr(0, std::min(buffer.find('\0'), buffer.size()));
    if (text.empty())
        return;
    // Example: a record starting "000190" has total 0x190 = 400, and fields are read while their
    // length position is below 400. A value running past the text is cut, and the next length read
    // past the end then throws.
    const int64_t total = HexValue(Copy(text, 1, 6));
    size_t p = 7;
    for (size_t field = 0; field < kPersonalKeys.size() && static_cast<int64_t>(p) < total; ++field) {
        const auto n = static_cast<size_t>(HexValue(Copy(text, p, 2)));
        p += 2;
        lines.emplace_back(kPersonalKeys[field], std::string(Copy(text, p, n)));
        p += n;
    }
}

TBerItem ReadBerItem(std::string_view data, int64_t& p) {
    const auto size = static_cast<int64_t>(data.size());
    // p is 1-based; byteAt maps it onto the 0-based view.
    const auto byteAt = [&](int64_t pos) { return static_cast<uint8_t>(data[static_cast<size_t>(pos - 1)]); };
    TBerItem item;
    // A position outside the data yields tag 0 with no value and parks p one past the end, which
    // ends the caller's loop.
    if (p < 1 || p > size) {
        p = size + 1;
        return item;
    }
    item.tag = byteAt(p++);
    if (p > size)
        return item;
    const uint8_t first = byteAt(p++);
    int64_t length = first;
    // Long form: the low bits of the first byte count the length bytes, e.g. 82 01 00 means 256; a
    // first byte of 80 gives no length bytes and length 0.
    if (first >= 0x80) {
        const int64_t k = first - 0x80;
        if (p + k - 1 > size) {
            p = size + 1;
            return item;
        }
        length = 0;
        for (int64_t i = 0; i < k; ++i) {
            // Anything longer than the data is as good as infinite; stop
            // growing before the number overflows.
            if (length <= size)
                length = length * 256 + byteAt(p);
            ++p;
        }
    }
    if (length > size - p + 1)
        return item;
    item.value = data.substr(static_cast<size_t>(p - 1), static_cast<size_t>(length));
    // A constructed item keeps p on its first child, so the caller gets past it only by reading
    // its children.
    if (!item.Constructed())
        p += length;
    return item;
}

int NextAsnState(int state, int tag) {
    struct Transition {
        int state, tag, next;
    };
    // Rows are searched linearly and no row starts from state 255, so once a path is unknown every
    // item beneath it stays unknown.
    static constexpr Transition kTable[] = {
        {0, 0xA0, 1},   {0, 0xA1, 4},   {0, 0xA2, 7},   {0, 0xA3, 9},   {0, 0xA4, 10},  {0, 0xA5, 16},  {0, 0xA6, 22},
        {0, 0xA7, 50},  {0, 0xA8, 51},  {0, 0xA9, 52},  {0, 0xB1, 53},  {1, 0x31, 2},   {2, 0xA0, 3},   {4, 0xA3, 5},
        {4, 0xA5, 6},   {7, 0x31, 8},   {10, 0x31, 11}, {11, 0xA1, 12}, {11, 0xA2, 14}, {12, 0xA0, 13}, {14, 0xA0, 15},
        {16, 0x31, 17}, {17, 0xA2, 18}, {17, 0xA3, 20}, {18, 0xA0, 19}, {20, 0xA0, 21}, {22, 0x31, 23}, {23, 0xA3, 29},
        {23, 0xA4, 30}, {23, 0xA5, 31}, {23, 0xA6, 24}, {23, 0xA8, 26}, {26, 0x80, 27}, {26, 0x81, 28},
    };
    for (const auto& t : kTable)
        if (t.state == state && t.tag == tag)
            return t.next;
    return kAsnUnknownState;
}

void StoreAsnValue(int state, int tag, std::string_view value, TKeyValueLines& lines) {
    struct Key {
        int state, tag;
        const char* key;
        bool firstByte; // the value is the first content byte as a decimal number
    };
    // Only the first row matching state and tag is used. A firstByte value such as the byte 0x02
    // is stored as "2" and an empty one stores nothing, while other keys keep even empty values.
    static constexpr Key kTable[] = {
        {2, 0x81, "CODICE_FISCALE", false},      {3, 0x80, "ENTE_SETTORE", false},
        {3, 0x81, "ENTE_NAZIONE", false},        {3, 0x82, "ENTE_CODICE", false},
        {3, 0x83, "ENTE_CHECK", false},          {4, 0x82, "COGNOME_ACQUISITO", false},
        {4, 0x86, "NOME_PREFERITO", false},      {4, 0x87, "COGNOME", false},
        {5, 0x04, "COGNOME_ALTERNATIVO", false}, {6, 0x04, "NOME", false},
        {8, 0x80, "LINGUAGGIO", false},          {8, 0x81, "ABILITA_LINGUAGGIO", true},
        {9, 0x80, "DATA_NASCITA", false},        {9, 0x81, "SESSO", true},
        {9, 0x82, "NAZIONE_NASCITA", false},     {11, 0x80, "TIPO_INDIRIZZO", true},
        {12, 0x81, "CAP_INDIRIZZO", false},      {12, 0x82, "NAZIONE_INDIRIZZO", false},
        {13, 0x04, "INDIRIZZO", false},          {23, 0x80, "NAZIONE_AMM", false},
        {23, 0x81, "CODICE_ENTE_AMM", false},    {23, 0x82, "ENTE_AMM", false},
        {24, 0x80, "CODICE_SANITARIO", false},   {26, 0x80, "INIZIO_VALIDITA", false},
        {26, 0x81, "FINE_VALIDITA", false},
    };
    for (const auto& k : kTable) {
        if (k.state != state || k.tag != tag)
            continue;
        if (!k.firstByte)
            lines.emplace_back(k.key, std::string(value));
        else if (!value.empty())
            lines.emplace_back(k.key, std::to_string(static_cast<uint8_t>(value[0])));
        return;
    }
}

namespace cns {

std::vector<uint8_t> SelectRelative(const TCardFile& file) {
    // Sized once and copied into: GCC 12 reports a growing insert here as out of bounds.
    std::vector<uint8_t> apdu(5 + file.pathBytes.size());
    // Example: for kPersonalFile the result is 00 A4 09 00 04 11 00 11 02, with no trailing Le
    // byte.
    const uint8_t header[5] = {0x00, 0xA4, 0x09, 0x00, static_cast<uint8_t>(file.pathBytes.size())};
    std::copy(std::begin(header), std::end(header), apdu.begin());
    std::copy(file.pathBytes.begin(), file.pathBytes.end(), apdu.begin() + 5);
    return apdu;
}

std::vector<uint8_t> ReadBinary(size_t offset, uint8_t length) {
    // P1 carries bits 8 to 14 of the offset and P2 the low byte; higher bits are dropped. Example:
    // offset 510 gives 01 FE, as in kReadExtended[2].
    return {0x00, 0xB0, static_cast<uint8_t>((offset >> 8) & 0x7F), static_cast<uint8_t>(offset & 0xFF), length};
}

} // namespace cns

std::optional<size_t> FciFileSize(std::span<const uint8_t> answer) {
    // One BER length at pos; false when it does not fit in the answer.
    const auto length = [&](size_t& pos, size_t end, size_t& n) {
        // Short form, or a long form of one or two length bytes; the value must also fit between
        // pos and end, so every later read stays inside the answer.
        if (pos >= end)
            return false;
        const uint8_t first = answer[pos++];
        if (first < 0x80) {
            n = first;
        } else {
            const size_t k = first - 0x80u;
            if (k == 0 || k > 2 || pos + k > end)
                return false;
            n = 0;
            for (size_t i = 0; i < k; ++i)
                n = n * 256 + answer[pos++];
        }
        return n <= end - pos;
    };
    // Example: 62 04 80 02 01 91 gives 0x0191 = 401 bytes.
    if (answer.size() < 2 || (answer[0] != 0x62 && answer[0] != 0x6F))
        return std::nullopt;
    size_t pos = 1, total = 0;
    if (!length(pos, answer.size(), total))
        return std::nullopt;
    const size_t end = pos + total;
    std::optional<size_t> dataBytes, allBytes;
    while (pos < end) {
        const uint8_t tag = answer[pos++];
        size_t n = 0;
        if (!length(pos, end, n))
            return std::nullopt;
        // Tags are single bytes; tag 80 or 81 with one to four value bytes is read big-endian,
        // anything else is stepped over, and a repeated tag overwrites the earlier value.
        if ((tag == 0x80 || tag == 0x81) && n >= 1 && n <= 4) {
            size_t v = 0;
            for (size_t i = 0; i < n; ++i)
                v = v * 256 + answer[pos + i];
            (tag == 0x80 ? dataBytes : allBytes) = v;
        }
        pos += n;
    }
    // Tag 80 wins over 81 whichever comes first.
    return dataBytes ? dataBytes : allBytes;
}

TKeyValueLines ParseExtendedData(std::string_view buffer) {
    TKeyValueLines lines;
    const auto size = static_cast<int64_t>(buffer.size());
    int64_t p = 1;
    // The outer item must have tag 31; being constructed, it leaves p on its first child, and the
    // root frame ends at the end of the buffer rather than at the SET's declared length.
    if (ReadBerItem(buffer, p).tag != 0x31)
        return lines;
    std::vector<TMyAsnField> stack;
    stack.emplace_back(0x31, 0, size);
    while (p < size && !stack.empty()) {
        // Each item is read in the state of the innermost open frame.
        const int parentState = stack.back().MyTag;
        const TBerItem item = ReadBerItem(buffer, p);
        if (!item.Constructed()) {
            StoreAsnValue(parentState, item.tag, item.value, lines);
        } else {
            // An item whose declared content overruns the file has no content:
            // its frame closes at once and what follows belongs to the parent.
            stack.emplace_back(item.tag, NextAsnState(parentState, item.tag),
                               p + static_cast<int64_t>(item.value.size()) - 1);
        }
        // Closes every frame whose last content byte is at or before p; an item with no content
        // gets Len of p - 1 and closes right away, and the root closes once p reaches the buffer's
        // end.
        while (!stack.empty() && stack.back().Len <= p)
            stack.pop_back();
    }
    return lines;
}

} // namespace varlisk
