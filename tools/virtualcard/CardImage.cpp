#include "CardImage.h"

#include "system/Cp1252.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

namespace varlisk::vcard {

namespace {

constexpr const char* kSerialPath = "10001003";
constexpr const char* kPersonalPath = "11001102";
constexpr const char* kExtendedPath = "D000D100D101";
// The reader reads 400 and 700 bytes of these files; a real card's files are
// at least that long, zero after their content.
constexpr size_t kPersonalFileSize = 400;
constexpr size_t kExtendedFileSize = 700;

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
    uint8_t tag;
    const char* key = nullptr;
    bool oneByte = false;
    std::vector<TNode> children;
};

TNode Leaf(uint8_t tag, const char* key, bool oneByte = false) {
    return TNode{tag, key, oneByte, {}};
}
TNode Branch(uint8_t tag, std::vector<TNode> children) {
    return TNode{tag, nullptr, false, std::move(children)};
}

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

void CollectKeys(const TNode& node, std::set<std::string>& keys) {
    if (node.key)
        keys.insert(node.key);
    for (const auto& c : node.children)
        CollectKeys(c, keys);
}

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
        if (!any)
            return false;
    }
    AppendItem(out, node.tag, content);
    return true;
}

std::string Trim(std::string_view s) {
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string_view::npos)
        return {};
    const auto e = s.find_last_not_of(" \t\r");
    return std::string(s.substr(b, e - b + 1));
}

std::string Upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

std::vector<uint8_t> PersonalRecord(const TFields& fields) {
    std::string body;
    for (const char* key : kPersonalKeys) {
        const auto it = fields.find(key);
        const std::string value = it == fields.end() ? std::string() : it->second;
        if (value.size() > 0xFF)
            throw std::runtime_error(std::string(key) + " supera 255 caratteri");
        char length[3];
        std::snprintf(length, sizeof length, "%02X", static_cast<unsigned>(value.size()));
        body += length + value;
    }
    char total[8];
    std::snprintf(total, sizeof total, "%06X", static_cast<unsigned>(body.size() + 6));
    std::vector<uint8_t> file = Bytes(std::string(total) + body);
    if (file.size() > kPersonalFileSize)
        throw std::runtime_error("I dati personali superano " + std::to_string(kPersonalFileSize) + " byte");
    file.resize(kPersonalFileSize, 0);
    return file;
}

std::vector<uint8_t> ExtendedFile(const TFields& fields) {
    std::vector<uint8_t> file;
    if (!EncodeNode(ExtendedTree(), fields, file))
        AppendItem(file, 0x31, {});
    if (file.size() > kExtendedFileSize)
        throw std::runtime_error("I dati personali estesi superano " + std::to_string(kExtendedFileSize) + " byte");
    file.resize(kExtendedFileSize, 0);
    return file;
}

} // namespace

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

std::string HexBytes(const std::vector<uint8_t>& bytes) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", bytes[i]);
        s += b;
    }
    return s;
}

TCardImage ParseCardDescription(std::string_view text) {
    std::set<std::string> extendedKeys;
    CollectKeys(ExtendedTree(), extendedKeys);
    const std::set<std::string> personalKeys(kPersonalKeys.begin(), kPersonalKeys.end());

    std::string section;
    std::map<std::string, TFields> sections; // only the sections that appear
    std::istringstream in{std::string(text)};
    std::string line;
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
            sections[section];
            continue;
        }
        const auto eq = t.find('=');
        if (eq == std::string::npos)
            fail("manca '='");
        if (section.empty())
            fail("valore fuori da una sezione");
        const std::string key = Upper(Trim(std::string_view(t).substr(0, eq)));
        std::string value = Trim(std::string_view(t).substr(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        const bool known = section == "CARD"       ? (key == "ATR" || key == "SERIAL")
                           : section == "PERSONAL" ? personalKeys.count(key) > 0
                                                   : extendedKeys.count(key) > 0;
        if (!known)
            fail("chiave sconosciuta " + key + " in [" + section + "]");
        if (sections[section].count(key))
            fail("chiave ripetuta " + key);
        const std::string cp = Utf8ToCp1252(value);
        if (Cp1252ToUtf8(cp) != value)
            fail("il valore di " + key + " ha caratteri che la carta non pu\xC3\xB2 contenere");
        sections[section][key] = cp;
    }

    TCardImage image;
    image.atr = {0x3B, 0x80, 0x80, 0x01, 0x01};
    const TFields& card = sections["CARD"];
    if (const auto it = card.find("ATR"); it != card.end())
        image.atr = ParseHexBytes(it->second);
    if (image.atr.size() > 33)
        throw std::runtime_error("L'ATR supera 33 byte");
    if (const auto it = card.find("SERIAL"); it != card.end())
        image.files[kSerialPath] = Bytes(it->second);
    if (sections.count("PERSONAL"))
        image.files[kPersonalPath] = PersonalRecord(sections["PERSONAL"]);
    if (sections.count("EXTENDED"))
        image.files[kExtendedPath] = ExtendedFile(sections["EXTENDED"]);
    return image;
}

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

std::vector<uint8_t> TVirtualCard::Answer(const std::vector<uint8_t>& apdu) {
    const auto status = [](uint8_t sw1, uint8_t sw2) { return std::vector<uint8_t>{sw1, sw2}; };
    if (apdu.size() < 4)
        return status(0x67, 0x00);
    if (apdu[0] != 0x00)
        return status(0x6E, 0x00);
    const uint8_t ins = apdu[1], p1 = apdu[2], p2 = apdu[3];

    if (ins == 0xA4) {
        if (apdu.size() < 5 || apdu.size() < 5u + apdu[4])
            return status(0x67, 0x00);
        const std::vector<uint8_t> data(apdu.begin() + 5, apdu.begin() + 5 + apdu[4]);
        if (p1 == 0x00 && data == std::vector<uint8_t>{0x3F, 0x00}) {
            fSelected = nullptr;
            return status(0x90, 0x00);
        }
        if (p1 != 0x08 || data.empty() || data.size() % 2 != 0)
            return status(0x6A, 0x86);
        std::string path;
        char b[3];
        for (uint8_t x : data) {
            std::snprintf(b, sizeof b, "%02X", x);
            path += b;
        }
        const auto it = fImage.files.find(path);
        if (it == fImage.files.end())
            return status(0x6A, 0x82);
        fSelected = &it->second;
        return status(0x90, 0x00);
    }

    if (ins == 0xB0) {
        if (!fSelected)
            return status(0x69, 0x86);
        if (p1 & 0x80)
            return status(0x6A, 0x86);
        const size_t offset = static_cast<size_t>(p1) << 8 | p2;
        const size_t wanted = apdu.size() >= 5 && apdu[4] != 0 ? apdu[4] : 256;
        if (offset >= fSelected->size())
            return status(0x6B, 0x00);
        const size_t count = std::min(wanted, fSelected->size() - offset);
        std::vector<uint8_t> reply(fSelected->begin() + static_cast<long>(offset),
                                   fSelected->begin() + static_cast<long>(offset + count));
        // Fewer bytes than asked: end of file reached first.
        reply.push_back(count < wanted ? 0x62 : 0x90);
        reply.push_back(count < wanted ? 0x82 : 0x00);
        return reply;
    }

    return status(0x6D, 0x00);
}

} // namespace varlisk::vcard
