/*
 * Describes every setting as one row of a table: the line it has in the settings file (0 for one
 * kept elsewhere), its name, the TTSCfg member it fills, the rule that reads it and the value used
 * when a file lacks the line. Rows are found by member or by name. ReadSettingLine turns a file
 * line, or the missing-line value, into the member by the row's rule, and FormatSettingValue
 * writes the member back as text. SetSettingValue checks a value given by the user more strictly
 * than a file line, then stores it through ReadSettingLine.
 */
#include "manager/SettingsTable.h"

#include "card/CardText.h"

#include <array>
#include <charconv>
#include <climits>
#include <optional>
#include <type_traits>

namespace varlisk {

namespace {

using C = TTSCfg;
using R = TLineRule;

// The full list of settings. The missing-line values are those of files
// written before the line existed, which is not always the record's default:
// klowercase defaults to true, but a file that stops before its line predates
// the setting and keeps names as the card gives them.
const std::array kRows{
    TSettingRow{0, "autostart", &C::autostart, R::Flag, nullptr},
    TSettingRow{1, "defaultprofile", &C::defaultprofile, R::Text, ""},
    TSettingRow{2, "usesmartcard", &C::usesmartcard, R::Flag, "1"},
    TSettingRow{17, "selectedreader", &C::selectedreader, R::Text, ""},
    TSettingRow{18, "selectedcom", &C::selectedcom, R::Text, ""},
    TSettingRow{5, "usebru", &C::usebru, R::Flag, "0"},
    TSettingRow{6, "sendemutas", &C::sendemutas, R::Flag, "1"},
    TSettingRow{3, "pausechar", &C::pausechar, R::Flag, "0"},
    TSettingRow{4, "pausesec", &C::pausesec, R::Int, "15"},
    TSettingRow{7, "klowercase", &C::klowercase, R::Flag, "0"},
    TSettingRow{8, "sendtcp", &C::sendtcp, R::Flag, "0"},
    TSettingRow{9, "tcpip", &C::tcpip, R::Text, "127.0.0.1"},
    TSettingRow{10, "tcpport", &C::tcpport, R::Port, "0"},
    TSettingRow{11, "savefile", &C::savefile, R::Flag, "0"},
    TSettingRow{12, "appendtofile", &C::appendtofile, R::Flag, "0"},
    TSettingRow{13, "filefolder", &C::filefolder, R::Text, ""},
    TSettingRow{14, "filename", &C::filename, R::Text, ""},
    TSettingRow{15, "httpServer", &C::httpServer, R::Flag, "0"},
    TSettingRow{16, "httpport", &C::httpport, R::Port, "80"},
    TSettingRow{0, "memotofile", &C::memotofile, R::Text, nullptr},
    TSettingRow{0, "memototcp", &C::memototcp, R::Text, nullptr},
    TSettingRow{0, "memotohttp", &C::memotohttp, R::Text, nullptr},
    TSettingRow{0, "memotoudp", &C::memotoudp, R::Text, nullptr},
    TSettingRow{19, "modifichedisab", &C::modifichedisab, R::Flag, "0"},
    TSettingRow{20, "disabonclose", &C::disabonclose, R::Flag, "0"},
    TSettingRow{21, "requirepwd", &C::requirepwd, R::Flag, "0"},
    TSettingRow{22, "pwdmodifiche", &C::pwdmodifiche, R::Text, "", true},
    TSettingRow{23, "soundlettura", &C::soundlettura, R::Flag, "0"},
    TSettingRow{24, "sendudp", &C::sendudp, R::Flag, "0"},
    TSettingRow{25, "udpip", &C::udpip, R::Text, "127.0.0.1"},
    TSettingRow{26, "udpport", &C::udpport, R::Port, "0"},
    TSettingRow{27, "hideicon", &C::hideicon, R::IntFlag, "0"},
    TSettingRow{28, "usetimerinterread", &C::usetimerinterread, R::IntFlag, "0"},
    TSettingRow{29, "timeinterread", &C::timeinterread, R::Unsigned32Keep, nullptr},
    TSettingRow{30, "ricalcolacheckid", &C::ricalcolacheckid, R::AlwaysTrue, "1"},
    TSettingRow{31, "advchiplog", &C::advchiplog, R::IntFlagKeep, nullptr},
    TSettingRow{32, "selectedreaderNFC", &C::selectedreaderNFC, R::TrimmedText, ""},
    // Files without line 33 (or with anything but "1") keep the HTTP server
    // on the loopback addresses.
    TSettingRow{33, "httpallinterfaces", &C::httpallinterfaces, R::Flag, "0"},
    // Without line 34 every web page may read the card.
    TSettingRow{34, "httporigins", &C::httporigins, R::TrimmedText, ""},
    TSettingRow{35, "usebarcode", &C::usebarcode, R::Flag, "0"},
    TSettingRow{36, "barcodeport", &C::barcodeport, R::TrimmedText, ""},
};

// Accepts the signed 32-bit range as well as every unsigned 32-bit value, so
// that what the file stores for any uint32 reads back unchanged.
std::optional<uint32_t> ParseUnsigned32(std::string_view text) {
    // from_chars does not accept a leading '+', so it is dropped here, and a sign must not follow
    // it: "+-5" is refused.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() < '0' || text.front() > '9')
            return std::nullopt;
    }
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A negative value wraps, so "-1" becomes 4294967295. An empty text or trailing characters are
    // refused.
    if (ec != std::errc() || end != text.data() + text.size() || value < INT32_MIN || value > UINT32_MAX)
        return std::nullopt;
    return static_cast<uint32_t>(value);
}

template <typename T> T& Field(TTSCfg& cfg, const TSettingRow& row) {
    // std::get throws std::bad_variant_access when the row's member is not of type T.
    return cfg.*std::get<T TTSCfg::*>(row.member);
}

} // namespace

std::span<const TSettingRow> SettingsTable() {
    return kRows;
}

const TSettingRow* FindSettingRow(const TSettingMember& member) {
    // Two members are equal only when they are the same alternative pointing at the same field.
    for (const auto& row : kRows)
        if (row.member == member)
            return &row;
    return nullptr;
}

const TSettingRow* FindSettingRow(std::string_view name) {
    for (const auto& row : kRows)
        if (name == row.name)
            return &row;
    return nullptr;
}

const char* SettingName(const TSettingMember& member) {
    const TSettingRow* row = FindSettingRow(member);
    // A member without a row gets an empty name.
    return row ? row->name : "";
}

std::string FormatSettingValue(const TTSCfg& cfg, const TSettingRow& row) {
    return std::visit(
        [&cfg](auto member) -> std::string {
            const auto& value = cfg.*member;
            using T = std::decay_t<decltype(value)>;
            // A bool is written as "1" or "0", the text a Flag line reads back. Numbers are
            // written in decimal, so a uint32 of 4294967295 reads back unchanged through
            // ParseUnsigned32.
            if constexpr (std::is_same_v<T, bool>)
                return value ? "1" : "0";
            else if constexpr (std::is_same_v<T, std::string>)
                return value;
            else
                return std::to_string(value);
        },
        row.member);
}

void ReadSettingLine(TTSCfg& cfg, const TSettingRow& row, const std::string_view* line) {
    // AlwaysTrue ignores both the line and the missing value.
    if (row.rule == R::AlwaysTrue) {
        Field<bool>(cfg, row) = true;
        return;
    }
    // A row with no missing value keeps its member when the file has no such line.
    if (!line && !row.missing)
        return;
    const std::string_view text = line ? *line : std::string_view(row.missing);
    switch (row.rule) {
    case R::Flag:
        // Only exactly "1" is true; "2" or " 1" read as false.
        Field<bool>(cfg, row) = text == "1";
        break;
    case R::IntFlag:
        // Any nonzero integer is true and text that is no integer is false, whereas IntFlagKeep
        // then leaves the member as it was.
        Field<bool>(cfg, row) = ParseInteger(text).value_or(0) != 0;
        break;
    case R::IntFlagKeep:
        if (const auto value = ParseInteger(text))
            Field<bool>(cfg, row) = *value != 0;
        break;
    case R::Text:
        Field<std::string>(cfg, row) = std::string(text);
        break;
    case R::TrimmedText:
        Field<std::string>(cfg, row) = Trim(text);
        break;
    case R::Int: {
        // Text that is no integer falls back to the missing value, so pausesec "abc" reads as 15.
        const int32_t fallback = ParseInteger(row.missing ? row.missing : "0").value_or(0);
        Field<int32_t>(cfg, row) = ParseInteger(text).value_or(fallback);
        break;
    }
    case R::Port: {
        // Ports keep the low 16 bits of whatever integer the line holds (70000 -> 4464).
        const auto value = ParseInteger(text);
        // A negative line wraps too, so "-1" gives 65535. A line that is no integer takes the
        // missing value, so httpport "x" reads as 80.
        Field<uint16_t>(cfg, row) =
            value ? static_cast<uint16_t>(static_cast<uint32_t>(*value) & 0xFFFFu)
                  : static_cast<uint16_t>(ParseInteger(row.missing ? row.missing : "0").value_or(0));
        break;
    }
    case R::Unsigned32Keep:
        // An invalid line keeps the current value.
        if (const auto value = ParseUnsigned32(text))
            Field<uint32_t>(cfg, row) = *value;
        break;
    case R::AlwaysTrue:
        break;
    }
}

std::optional<std::string> SetSettingValue(TTSCfg& cfg, const TSettingRow& row, std::string_view value) {
    // Settings kept outside the file have their own page: the autostart
    // entry, and templates that span many lines.
    if (row.line == 0)
        return std::string("non \xE8 nel file delle impostazioni: si cambia dalla finestra del programma");
    if (row.secret)
        return std::string("la password si imposta dalla finestra del programma");
    if (row.rule == R::AlwaysTrue)
        return std::string("non si imposta: viene sempre ricalcolato");
    // Bytes below 0x20 and 0x7F are refused, so a line break cannot split the value over more
    // lines of the file.
    for (char c : value)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return std::string("il valore deve stare su una riga, senza caratteri di controllo");
    switch (row.rule) {
    case R::Flag:
    case R::IntFlag:
    case R::IntFlagKeep:
        // All three flag rules take only 0 or 1 here, though an IntFlag line in a file reads any
        // integer.
        if (value != "0" && value != "1")
            return std::string("vuole 1 (attivo) o 0 (disattivo)");
        break;
    case R::Int:
        if (!ParseInteger(value))
            return std::string("vuole un numero intero");
        break;
    case R::Port: {
        const auto port = ParseInteger(value);
        // Checked to 0..65535, so a port set here never goes through the 16-bit wrap a file line
        // gets.
        if (!port || *port < 0 || *port > 65535)
            return std::string("vuole un numero di porta da 0 a 65535");
        break;
    }
    case R::Unsigned32Keep:
        // ParseUnsigned32 accepts negatives, so a leading '-' is refused separately. "-1" is
        // rejected here, though a file line "-1" reads as 4294967295.
        if (!ParseUnsigned32(value) || value.starts_with('-'))
            return std::string("vuole un numero da 0 a 4294967295");
        break;
    case R::Text:
    case R::TrimmedText:
    case R::AlwaysTrue:
        break;
    }
    // Stored by the same rule as a loaded file line, TrimmedText trimming included.
    ReadSettingLine(cfg, row, &value);
    return std::nullopt;
}

} // namespace varlisk
