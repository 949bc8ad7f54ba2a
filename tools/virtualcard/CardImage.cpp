/*
 * Builds the in-memory image of a virtual smart card from a text description and answers APDUs
 * against it. ParseCardDescription reads the [card], [personal] and [extended] sections and checks
 * every key and value. It turns personal fields into a length-prefixed hex-text record and
 * extended fields into a BER tree, and pads both with zeros to the sizes the reader reads, while
 * card settings go through ApplyCardSetting. TVirtualCard::Answer then serves the image: Select
 * sets the selection that ReadBinary reads from, and for T=0 cards Answer holds data back until a
 * matching GET RESPONSE. Errors are runtime_error with Italian messages, carrying the line number
 * while parsing and the path when loading a file.
 */
#include "CardImage.h"

#include "system/Cp1252.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace varlisk::vcard {

namespace {

// Card file paths, written as the upper-case hex text that Select builds from a path's bytes; for
// example, bytes 11 00 11 02 find kPersonalPath.
constexpr const char* kSerialPath = "10001003";
constexpr const char* kPersonalPath = "11001102";
constexpr const char* kExtendedPath = "D000D100D101";
// The reader reads 400 and 700 bytes of these files; a real card's files are
// at least that long, zero after their content.
constexpr size_t kPersonalFileSize = 400;
constexpr size_t kExtendedFileSize = 700;

// PersonalRecord writes the personal fields in exactly this order, and these are the only keys
// [personal] accepts.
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

// Where each extended field sits in the card's BER tree.
struct TNode {
    // tag is the BER tag written for the node. key is set only on leaves and names the [extended]
    // field whose value becomes the content. oneByte stores that value as a single number byte
    // instead of its text.
    uint8_t tag;
    const char* key = nullptr;
    bool oneByte = false;
    std::vector<TNode> children;
};

// Leaves carry a key and no children, branches the reverse, so EncodeNode tells them apart by key
// alone.
TNode Leaf(uint8_t tag, const char* key, bool oneByte = false) {
    return TNode{tag, key, oneByte, {}};
}
TNode Branch(uint8_t tag, std::vector<TNode> children) {
    return TNode{tag, nullptr, false, std::move(children)};
}

// Built once on first use and then shared. Its leaf keys are the only ones [extended] accepts, and
// the tree's order is the order fields are written.
const TNode& ExtendedTree() {
    static const TNode tree = Branch(
        0x31,
        {Branch(0xA0, {Branch(0x31, {Leaf(0x81, "CODICE_FISCALE"),
                                     Branch(0xA0, {Leaf(0x80, "ENTE_SETTORE"), Leaf(0x81, "ENTE_NAZIONE"),
                                                   Leaf(0x82, "ENTE_CODICE"), Leaf(0x83, "ENTE_CHECK")})})}),
         Branch(0xA1, {Leaf(0x82, "COGNOME_ACQUISITO"), Leaf(0x86, "NOME_PREFERITO"), Leaf(0x87, "COGNOME"),
                       Branch(0xA3, {Leaf(0x04, "COGNOME_ALTERNATIVO")}), Branch(0xA5, {Leaf(0x04, "NOME")})}),
         Branch(0xA2, {Branch(0x31, {Leaf(0x80, "LINGUAGGIO"), Leaf(0x81, "ABILITA_LINGUAGGIO", true)})}),
         Branch(0xA3, {Leaf(0x80, "DATA_NASCITA"), Leaf(0x81, "SESSO", true), Leaf(0x82, "NAZIONE_NASCITA")}),
         Branch(0xA4, {Branch(0x31, {Leaf(0x80, "TIPO_INDIRIZZO", true),
                                     Branch(0xA1, {Leaf(0x81, "CAP_INDIRIZZO"), Leaf(0x82, "NAZIONE_INDIRIZZO"),
                                                   Branch(0xA0, {Leaf(0x04, "INDIRIZZO")})})})}),
         Branch(0xA6, {Branch(0x31, {Leaf(0x80, "NAZIONE_AMM"), Leaf(0x81, "CODICE_ENTE_AMM"), Leaf(0x82, "ENTE_AMM"),
                                     Branch(0xA6, {Leaf(0x80, "CODICE_SANITARIO")}),
                                     Branch(0xA8, {Leaf(0x80, "INIZIO_VALIDITA"), Leaf(0x81, "FINE_VALIDITA")})})})});
    return tree;
}

// Walks the subtree depth first and adds every leaf key to keys.
void CollectKeys(const TNode& node, std::set<std::string>& keys) {
    if (node.key)
        keys.insert(node.key);
    for (const auto& c : node.children)
        CollectKeys(c, keys);
}

// Writes one BER item: the tag, a definite length, then the content. A length below 128 takes one
// byte. Up to 255 it is 81 followed by one byte, so 200 bytes give 81 C8. Larger lengths are 82
// followed by two bytes, high byte first, so 300 bytes give 82 01 2C.
void AppendItem(std::vector<uint8_t>& out, uint8_t tag, const std::vector<uint8_t>& content) {
    out.push_back(tag);
    const size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<uint8_t>(n));
    } else if (n <= 0xFF) {
        out.push_back(0x81);
        out.push_back(static_cast<uint8_t>(n));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<uint8_t>(n >> 8));
        out.push_back(static_cast<uint8_t>(n & 0xFF));
    }
    out.insert(out.end(), content.begin(), content.end());
}

using TFields = std::map<std::string, std::string>; // Windows-1252 values

// Copies the string's bytes unchanged; values reaching here are already Windows-1252.
std::vector<uint8_t> Bytes(std::string_view s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Appends the node when it or one of its children has a value.
bool EncodeNode(const TNode& node, const TFields& fields, std::vector<uint8_t>& out) {
    std::vector<uint8_t> content;
    if (node.key) {
        const auto it = fields.find(node.key);
        if (it == fields.end())
            return false;
        // A one-byte field must be a whole decimal number from 0 to 255. Trailing text or a failed
        // parse leaves v at -1, and the error names the key. For example, "3" gives the content
        // byte 03.
        if (node.oneByte) {
            int v = -1;
            try {
                size_t used = 0;
                v = std::stoi(it->second, &used);
                if (used != it->second.size())
                    v = -1;
            } catch (const std::exception&) {
            }
            if (v < 0 || v > 255)
                throw std::runtime_error(std::string(node.key) + " deve essere un numero da 0 a 255");
            content.push_back(static_cast<uint8_t>(v));
        } else {
            content = Bytes(it->second);
        }
    } else {
        bool any = false;
        for (const auto& child : node.children)
            any = EncodeNode(child, fields, content) || any;
        // A branch with no encoded child is left out entirely, so empty containers never appear in
        // the file.
        if (!any)
            return false;
    }
    AppendItem(out, node.tag, content);
    return true;
}

// Strips spaces, tabs and carriage returns at both ends, the last so that CRLF files parse like LF
// ones. Text that is all blanks becomes empty.
std::string Trim(std::string_view s) {
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string_view::npos)
        return {};
    const auto e = s.find_last_not_of(" \t\r");
    return std::string(s.substr(b, e - b + 1));
}

std::string Upper(std::string s) {
    // Each byte goes through unsigned char so that bytes above 127 are valid arguments to toupper.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

// The record is six hex digits giving the total length, those six included, then each field in
// kPersonalKeys order as two hex digits of length followed by the value; a missing field counts as
// empty. With only COGNOME=ROSSI, fifteen "00" and one "05ROSSI" make a 37-character body, so the
// total is 43 and the record starts "00002B".
std::vector<uint8_t> PersonalRecord(const TFields& fields) {
    std::string body;
    for (const char* key : kPersonalKeys) {
        const auto it = fields.find(key);
        const std::string value = it == fields.end() ? std::string() : it->second;
        // Two hex digits can hold at most 255, hence this limit on each value.
        if (value.size() > 0xFF)
            throw std::runtime_error(std::string(key) + " supera 255 caratteri");
        char length[3];
        std::snprintf(length, sizeof length, "%02X", static_cast<unsigned>(value.size()));
        body += length + value;
    }
    char total[8];
    std::snprintf(total, sizeof total, "%06X", static_cast<unsigned>(body.size() + 6));
    std::vector<uint8_t> file = Bytes(std::string(total) + body);
    // The record must fit the 400 bytes the reader reads; ParseCardDescription pads shorter
    // records with zeros.
    if (file.size() > kPersonalFileSize)
        throw std::runtime_error("I dati personali superano " + std::to_string(kPersonalFileSize) + " byte");
    return file;
}

std::vector<uint8_t> ExtendedFile(const TFields& fields) {
    std::vector<uint8_t> file;
    if (!EncodeNode(ExtendedTree(), fields, file))
        AppendItem(file, 0x31, {});
    if (file.size() > kExtendedFileSize)
        throw std::runtime_error("I dati personali estesi superano " + std::to_string(kExtendedFileSize) + " byte");
    return file;
}

} // namespace

// Accepts pairs of hex digits in either case and ignores spaces, colons and tabs anywhere, so
// "3B:80 80" gives 3B 80 80. Any other character, an odd number of digits or no digits at all
// throws with the whole text.
std::vector<uint8_t> ParseHexBytes(std::string_view text) {
    std::vector<uint8_t> bytes;
    int high = -1;
    for (char c : text) {
        if (c == ' ' || c == ':' || c == '\t')
            continue;
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else
            throw std::runtime_error("Byte esadecimali non validi: " + std::string(text));
        if (high < 0) {
            high = d;
        } else {
            bytes.push_back(static_cast<uint8_t>(high * 16 + d));
            high = -1;
        }
    }
    if (high >= 0 || bytes.empty())
        throw std::runtime_error("Byte esadecimali non validi: " + std::string(text));
    return bytes;
}

// Produces upper-case two-digit bytes joined by single spaces with none leading, so {0x3B, 0x80}
// gives "3B 80"; empty input gives "".
std::string HexBytes(const std::vector<uint8_t>& bytes) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", bytes[i]);
        s += b;
    }
    return s;
}

// Skips blank lines and lines starting with # or ;. A [name] line opens card, personal or extended
// in any case, each at most once, and key = value lines fill the open section.
TCardImage ParseCardDescription(std::string_view text) {
    std::set<std::string> extendedKeys;
    CollectKeys(ExtendedTree(), extendedKeys);
    const std::set<std::string> personalKeys(kPersonalKeys.begin(), kPersonalKeys.end());

    std::string section;
    // Keyed by upper-case section name. A section that appears but stays empty still has an entry,
    // and that entry is what makes its file be built.
    std::map<std::string, TFields> sections; // only the sections that appear
    std::istringstream in{std::string(text)};
    std::string line;
    // Counts every line read, skipped ones included, so error messages point at the real line of
    // the text.
    int number = 0;
    const auto fail = [&](const std::string& why) {
        throw std::runtime_error("Riga " + std::to_string(number) + ": " + why);
    };
    while (std::getline(in, line)) {
        ++number;
        const std::string t = Trim(line);
        if (t.empty() || t[0] == '#' || t[0] == ';')
            continue;
        if (t.front() == '[') {
            if (t.back() != ']')
                fail("sezione non chiusa");
            section = Upper(Trim(std::string_view(t).substr(1, t.size() - 2)));
            if (section != "CARD" && section != "PERSONAL" && section != "EXTENDED")
                fail("sezione sconosciuta [" + section + "]");
            if (sections.count(section))
                fail("sezione ripetuta [" + section + "]");
            // The entry is created here so that an empty section still counts as present and a
            // repeat of it is caught.
            sections[section];
            continue;
        }
        const auto eq = t.find('=');
        if (eq == std::string::npos)
            fail("manca '='");
        if (section.empty())
            fail("valore fuori da una sezione");
        // Keys are compared in upper case, so "cognome" and "COGNOME" are the same key. Below, one
        // pair of surrounding double quotes is stripped from the value, keeping any spaces inside
        // them.
        const std::string key = Upper(Trim(std::string_view(t).substr(0, eq)));
        std::string value = Trim(std::string_view(t).substr(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        const bool known = section == "CARD"       ? true // checked by ApplyCardSetting below
                           : section == "PERSONAL" ? personalKeys.count(key) > 0
                                                   : extendedKeys.count(key) > 0;
        if (!known)
            fail("chiave sconosciuta " + key + " in [" + section + "]");
        if (sections[section].count(key))
            fail("chiave ripetuta " + key);
        // Values are stored as Windows-1252. A value whose round trip back to UTF-8 differs is
        // rejected, so only characters with a Windows-1252 form reach the card.
        const std::string cp = Utf8ToCp1252(value);
        if (Cp1252ToUtf8(cp) != value)
            fail("il valore di " + key + " ha caratteri che la carta non pu\xC3\xB2 contenere");
        sections[section][key] = cp;
    }

    TCardImage image;
    // This default ATR is set before the [card] settings are applied, so an atr key replaces it.
    image.atr = {0x3B, 0x80, 0x80, 0x01, 0x01};
    // [card] keys were stored in upper case, and ApplyCardSetting expects lower case. If [card] is
    // absent, this lookup only adds an empty entry and nothing is applied.
    for (const auto& [key, value] : sections["CARD"]) {
        std::string lower = key;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        ApplyCardSetting(image, lower, value);
    }
    // contentSizes keeps each file's length before padding, which Select uses when short-files is
    // on. The stored file is zero-padded up to the size the reader reads; longer content never
    // gets here, because PersonalRecord and ExtendedFile throw first.
    const auto addFile = [&](const char* path, std::vector<uint8_t> content, size_t padded) {
        image.contentSizes[path] = content.size();
        if (content.size() < padded)
            content.resize(padded, 0);
        image.files[path] = std::move(content);
    };
    // A file is built only for a section that appeared, so a description without [personal] gives
    // a card without that file.
    if (sections.count("PERSONAL"))
        addFile(kPersonalPath, PersonalRecord(sections["PERSONAL"]), kPersonalFileSize);
    if (sections.count("EXTENDED"))
        addFile(kExtendedPath, ExtendedFile(sections["EXTENDED"]), kExtendedFileSize);
    return image;
}

// Takes a lower-case key: atr, serial, protocol, select, fci, short-files, read-delay-ms or
// leave-after. Any other key, or a value of the wrong form, throws with the key in the message.
void ApplyCardSetting(TCardImage& image, const std::string& key, const std::string& value) {
    // "yes", "si" and "1" mean true, "no" and "0" mean false; the match is case-sensitive.
    const auto yesNo = [&] {
        if (value == "yes" || value == "si" || value == "1")
            return true;
        if (value == "no" || value == "0")
            return false;
        throw std::runtime_error(key + " vuole yes o no, non \"" + value + "\"");
    };
    // Accepts a whole decimal number from 0 to most. Trailing characters or a failed parse fall
    // back to -1 and throw.
    const auto number = [&](int most) {
        int v = -1;
        try {
            size_t used = 0;
            v = std::stoi(value, &used);
            if (used != value.size())
                v = -1;
        } catch (const std::exception&) {
        }
        if (v < 0 || v > most)
            throw std::runtime_error(key + " vuole un numero da 0 a " + std::to_string(most));
        return v;
    };
    TCardBehaviour& b = image.behaviour;
    if (key == "atr") {
        image.atr = ParseHexBytes(value);
        if (image.atr.size() > 33)
            throw std::runtime_error("L'ATR supera 33 byte");
    } else if (key == "serial") {
        // The serial file holds the value's bytes with no padding, so its content size and stored
        // size are equal.
        image.files[kSerialPath] = Bytes(value);
        image.contentSizes[kSerialPath] = value.size();
    } else if (key == "protocol") {
        if (value != "t0" && value != "t1")
            throw std::runtime_error("protocol vuole t0 o t1");
        b.t0 = value == "t0";
    } else if (key == "select") {
        if (value != "path" && value != "by-name")
            throw std::runtime_error("select vuole path o by-name");
        // With by-name, a file can be selected by path only after the master file has been
        // selected by name.
        b.selectByName = value == "by-name";
    } else if (key == "fci") {
        b.fci = yesNo();
    } else if (key == "short-files") {
        b.shortFiles = yesNo();
    } else if (key == "read-delay-ms") {
        b.readDelayMs = number(10000);
    } else if (key == "leave-after") {
        b.leaveAfter = number(100000);
    } else {
        throw std::runtime_error("chiave sconosciuta " + key + " in [card]");
    }
}

// Reads the whole file in binary, so line endings reach the parser unchanged for Trim to handle.
// Any parse error is rethrown with the path in front.
TCardImage LoadCardDescription(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("Impossibile leggere il file " + path);
    std::ostringstream ss;
    ss << in.rdbuf();
    try {
        return ParseCardDescription(ss.str());
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(path + ": " + e.what());
    }
}

namespace {
std::vector<uint8_t> Status(uint8_t sw1, uint8_t sw2) {
    return {sw1, sw2};
}
// The name the master file answers to (the national services card's).
const std::vector<uint8_t> kMasterName{0xA0, 0x00, 0x00, 0x05, 0x30, 0x00, 0x0B, 0x10, 0x40, 0x01, 0x02, 0x1A};
} // namespace

// For T=1 the plain answer is returned as is. For T=0, a successful reply carrying data is kept in
// fPending and replaced by 61 xx, where xx is the kept length. A GET RESPONSE with Le equal to
// that length receives the data and 90 00, a wrong Le gets 6C with the right length, and nothing
// kept gets 69 85.
std::vector<uint8_t> TVirtualCard::Answer(const std::vector<uint8_t>& apdu) {
    if (!fImage.behaviour.t0)
        return AnswerPlain(apdu);
    // T=0: data never comes with the command that asked for it, only with a
    // GET RESPONSE asking for exactly what is waiting.
    if (apdu.size() >= 4 && apdu[0] == 0x00 && apdu[1] == 0xC0) {
        if (fPending.empty())
            return Status(0x69, 0x85);
        // A missing Le counts as 0 and a zero Le as 256, so 256 kept bytes are announced as 61 00
        // and fetched with Le 00.
        const size_t le = apdu.size() >= 5 ? (apdu[4] == 0 ? 256 : apdu[4]) : 0;
        if (le != fPending.size())
            return Status(0x6C, static_cast<uint8_t>(fPending.size() & 0xFF));
        std::vector<uint8_t> reply = std::move(fPending);
        fPending.clear();
        reply.push_back(0x90);
        reply.push_back(0x00);
        return reply;
    }
    // Any command other than GET RESPONSE discards kept data, so only the GET RESPONSE that
    // directly follows a command can fetch its data.
    fPending.clear();
    std::vector<uint8_t> reply = AnswerPlain(apdu);
    // Replies that are only a status word, or that end in anything but 90, pass through unchanged;
    // data followed by 62 82 from a short read is one example.
    if (reply.size() > 2) {
        const uint8_t sw1 = reply[reply.size() - 2];
        if (sw1 == 0x90) {
            fPending.assign(reply.begin(), reply.end() - 2);
            return Status(0x61, static_cast<uint8_t>(fPending.size() & 0xFF));
        }
    }
    return reply;
}

// Only class 00 is served, with SELECT (A4) and READ BINARY (B0). A command under four bytes,
// another class or another instruction each get their own status word.
std::vector<uint8_t> TVirtualCard::AnswerPlain(const std::vector<uint8_t>& apdu) {
    if (apdu.size() < 4)
        return Status(0x67, 0x00);
    if (apdu[0] != 0x00)
        return Status(0x6E, 0x00);
    const uint8_t ins = apdu[1], p1 = apdu[2], p2 = apdu[3];

    if (ins == 0xA4) {
        // Lc is the fifth byte and all of its data must be present; any bytes after the data are
        // ignored.
        if (apdu.size() < 5 || apdu.size() < 5u + apdu[4])
            return Status(0x67, 0x00);
        return Select(p1, std::vector<uint8_t>(apdu.begin() + 5, apdu.begin() + 5 + apdu[4]));
    }
    if (ins == 0xB0) {
        const bool leGiven = apdu.size() >= 5;
        // A missing or zero Le asks for 256 bytes. leGiven records whether Le was sent at all,
        // which ReadBinary needs for T=0.
        const size_t wanted = leGiven && apdu[4] != 0 ? apdu[4] : 256;
        return ReadBinary(p1, p2, wanted, leGiven);
    }
    return Status(0x6D, 0x00);
}

// P1 04 selects the master file by name, P1 00 with 3F 00 selects it by identifier, and P1 08 or
// 09 selects a file by path. Any other P1 gets 6A 86.
std::vector<uint8_t> TVirtualCard::Select(uint8_t p1, const std::vector<uint8_t>& data) {
    const TCardBehaviour& b = fImage.behaviour;
    if (p1 == 0x04) {
        if (!b.selectByName || data != kMasterName)
            return Status(0x6A, 0x82);
        fSelected = nullptr;
        fMasterByName = true;
        // File control information naming the master file, 3F00.
        return {0x6F, 0x04, 0x83, 0x02, 0x3F, 0x00, 0x90, 0x00};
    }
    if (p1 == 0x00 && data == std::vector<uint8_t>{0x3F, 0x00}) {
        // Selecting the master file leaves no file chosen, so a READ BINARY right after it fails.
        fSelected = nullptr;
        return Status(0x90, 0x00);
    }
    // A path must be made of whole two-byte identifiers.
    if ((p1 != 0x08 && p1 != 0x09) || data.empty() || data.size() % 2 != 0)
        return Status(0x6A, 0x86);
    if (b.selectByName && !fMasterByName)
        return Status(0x6A, 0x82);
    // The path becomes upper-case hex text, the form the files map is keyed by.
    std::string path;
    char hex[3];
    for (uint8_t x : data) {
        std::snprintf(hex, sizeof hex, "%02X", x);
        path += hex;
    }
    const auto it = fImage.files.find(path);
    if (it == fImage.files.end())
        return Status(0x6A, 0x82);
    fSelected = &it->second;
    const auto content = fImage.contentSizes.find(path);
    // With short-files on, a file reads as its content only, for example 43 bytes for the ROSSI
    // record, instead of the padded 400.
    fSelectedSize = b.shortFiles && content != fImage.contentSizes.end() ? content->second : it->second.size();
    if (!b.fci)
        return Status(0x90, 0x00);
    // The file control information carries the size in two bytes, 43 giving 00 2B, and repeats the
    // path's last two bytes as the file's identifier.
    const auto size = static_cast<uint16_t>(fSelectedSize);
    return {0x62,
            0x0B,
            0x80,
            0x02,
            static_cast<uint8_t>(size >> 8),
            static_cast<uint8_t>(size & 0xFF),
            0x82,
            0x01,
            0x01,
            0x83,
            0x02,
            data[data.size() - 2],
            data[data.size() - 1],
            0x90,
            0x00};
}

// Reads the selected file at the offset formed from P1 and P2, never past fSelectedSize.
std::vector<uint8_t> TVirtualCard::ReadBinary(uint8_t p1, uint8_t p2, size_t wanted, bool leGiven) {
    if (!fSelected)
        return Status(0x69, 0x86);
    // A P1 with its top bit set is refused, so offsets use only the low 15 bits.
    if (p1 & 0x80)
        return Status(0x6A, 0x86);
    const size_t offset = static_cast<size_t>(p1) << 8 | p2;
    if (offset >= fSelectedSize)
        return Status(0x6B, 0x00);
    // For example, a 400-byte file read at offset 0x0100 with Le 00 (256) leaves 144 bytes. T=1
    // returns them followed by 62 82, while T=0 with Le given answers 6C 90 so the reader can ask
    // again for 144.
    const size_t count = std::min(wanted, fSelectedSize - offset);
    // T=0 cannot send fewer bytes than asked: it names the right length.
    if (fImage.behaviour.t0 && leGiven && count < wanted)
        return Status(0x6C, static_cast<uint8_t>(count & 0xFF));
    std::vector<uint8_t> reply(fSelected->begin() + static_cast<long>(offset),
                               fSelected->begin() + static_cast<long>(offset + count));
    // Fewer bytes than asked: end of file reached first.
    reply.push_back(count < wanted ? 0x62 : 0x90);
    reply.push_back(count < wanted ? 0x82 : 0x00);
    return reply;
}

} // namespace varlisk::vcard
