#include "manager/ConfigFiles.h"

#include "card/CardText.h"
#include "manager/AtomicFile.h"

#include <charconv>
#include <cstdint>

namespace varlisk {

namespace {

// Line reader with the configuration file's end-of-file rule: a field whose
// line the file does not reach takes its missing-line value.
class LineCursor {
public:
    explicit LineCursor(std::string_view bytes) : fLines(SplitLines(bytes)) {}
    std::optional<std::string_view> Next() {
        if (fPos >= fLines.size())
            return std::nullopt;
        return fLines[fPos++];
    }

private:
    TLines fLines;
    size_t fPos = 0;
};

// The stored booleans count only an exact "1" as true: " 1" or "true" are false.
void ReadFlag(LineCursor& in, bool& field, bool missing) {
    const auto line = in.Next();
    field = line ? *line == "1" : missing;
}

void ReadText(LineCursor& in, std::string& field, std::string_view missing) {
    const auto line = in.Next();
    field = line ? std::string(*line) : std::string(missing);
}

void ReadInt(LineCursor& in, int32_t& field, int32_t fallback) {
    const auto line = in.Next();
    field = line ? ParseInteger(*line).value_or(fallback) : fallback;
}

// Ports keep the low 16 bits of whatever integer the line holds (70000 -> 4464).
void ReadPort(LineCursor& in, uint16_t& field, uint16_t fallback) {
    const auto line = in.Next();
    const auto value = line ? ParseInteger(*line) : std::nullopt;
    field = value ? static_cast<uint16_t>(static_cast<uint32_t>(*value) & 0xFFFFu) : fallback;
}

// Integer other than 0 is true; a line that is not an integer counts as 0.
void ReadIntFlag(LineCursor& in, bool& field) {
    const auto line = in.Next();
    field = line ? ParseInteger(*line).value_or(0) != 0 : false;
}

// Accepts the signed 32-bit range as well as every unsigned 32-bit value, so
// that what WriteConfigFile stores for any uint32 reads back unchanged.
std::optional<uint32_t> ParseUnsigned32(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() < '0' || text.front() > '9')
            return std::nullopt;
    }
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < INT32_MIN || value > UINT32_MAX)
        return std::nullopt;
    return static_cast<uint32_t>(value);
}

void AddLine(std::string& out, std::string_view value) {
    out += value;
    out += "\r\n";
}

void AddFlag(std::string& out, bool value) {
    AddLine(out, value ? "1" : "0");
}

std::optional<std::string> ReadTemplateText(const std::string& path) {
    const auto lines = ReadTextFileLines(path);
    if (!lines)
        return std::nullopt;
    return JoinLinesCrLf(*lines);
}

} // namespace

std::string WithTrailingSeparator(const std::string& folder) {
    if (!folder.empty() && folder.back() == '/')
        return folder;
    return folder + "/";
}

std::string ConfigFileName(const std::string& dataPath) {
    return WithTrailingSeparator(dataPath) + kConfigFileName;
}

void DefaultConfig(TTSCfg& cfg) {
    cfg = TTSCfg{};
}

void ParseConfigText(TTSCfg& cfg, std::string_view bytes) {
    LineCursor in(bytes);
    // Line 1 always exists: an empty file gives an empty default profile.
    cfg.defaultprofile = std::string(in.Next().value_or(""));
    ReadFlag(in, cfg.usesmartcard, true);
    ReadFlag(in, cfg.pausechar, false);
    ReadInt(in, cfg.pausesec, 15);
    ReadFlag(in, cfg.usebru, false);
    ReadFlag(in, cfg.sendemutas, true);
    // The default is true, but a file that stops before this line predates
    // the setting and keeps names as the card gives them.
    ReadFlag(in, cfg.klowercase, false);
    ReadFlag(in, cfg.sendtcp, false);
    ReadText(in, cfg.tcpip, "127.0.0.1");
    ReadPort(in, cfg.tcpport, 0);
    ReadFlag(in, cfg.savefile, false);
    ReadFlag(in, cfg.appendtofile, false);
    ReadText(in, cfg.filefolder, "");
    ReadText(in, cfg.filename, "");
    ReadFlag(in, cfg.httpServer, false);
    ReadPort(in, cfg.httpport, 80);
    ReadText(in, cfg.selectedreader, "");
    ReadText(in, cfg.selectedcom, "");
    ReadFlag(in, cfg.modifichedisab, false);
    ReadFlag(in, cfg.disabonclose, false);
    ReadFlag(in, cfg.requirepwd, false);
    ReadText(in, cfg.pwdmodifiche, "");
    ReadFlag(in, cfg.soundlettura, false);
    ReadFlag(in, cfg.sendudp, false);
    ReadText(in, cfg.udpip, "127.0.0.1");
    ReadPort(in, cfg.udpport, 0);
    ReadIntFlag(in, cfg.hideicon);
    ReadIntFlag(in, cfg.usetimerinterread);
    if (const auto line = in.Next())
        cfg.timeinterread = ParseUnsigned32(*line).value_or(cfg.timeinterread);
    // The stored value is ignored: the check is always recomputed.
    in.Next();
    cfg.ricalcolacheckid = true;
    if (const auto line = in.Next()) {
        if (const auto value = ParseInteger(*line))
            cfg.advchiplog = *value != 0;
    }
    const auto nfc = in.Next();
    cfg.selectedreaderNFC = nfc ? Trim(*nfc) : std::string();
    // Line 33 came later: files without it (or with anything but "1") keep
    // the HTTP server on the loopback addresses.
    ReadFlag(in, cfg.httpallinterfaces, false);
    // Line 34 came later still: without it every web page may read the card.
    const auto origins = in.Next();
    cfg.httporigins = origins ? Trim(*origins) : std::string();
}

std::string FormatConfigText(const TTSCfg& cfg) {
    std::string out;
    AddLine(out, cfg.defaultprofile);
    AddFlag(out, cfg.usesmartcard);
    AddFlag(out, cfg.pausechar);
    AddLine(out, std::to_string(cfg.pausesec));
    AddFlag(out, cfg.usebru);
    AddFlag(out, cfg.sendemutas);
    AddFlag(out, cfg.klowercase);
    AddFlag(out, cfg.sendtcp);
    AddLine(out, cfg.tcpip);
    AddLine(out, std::to_string(cfg.tcpport));
    AddFlag(out, cfg.savefile);
    AddFlag(out, cfg.appendtofile);
    AddLine(out, cfg.filefolder);
    AddLine(out, cfg.filename);
    AddFlag(out, cfg.httpServer);
    AddLine(out, std::to_string(cfg.httpport));
    AddLine(out, cfg.selectedreader);
    AddLine(out, cfg.selectedcom);
    AddFlag(out, cfg.modifichedisab);
    AddFlag(out, cfg.disabonclose);
    AddFlag(out, cfg.requirepwd);
    AddLine(out, cfg.pwdmodifiche);
    AddFlag(out, cfg.soundlettura);
    AddFlag(out, cfg.sendudp);
    AddLine(out, cfg.udpip);
    AddLine(out, std::to_string(cfg.udpport));
    AddFlag(out, cfg.hideicon);
    AddFlag(out, cfg.usetimerinterread);
    AddLine(out, std::to_string(cfg.timeinterread));
    AddFlag(out, cfg.ricalcolacheckid);
    AddFlag(out, cfg.advchiplog);
    AddLine(out, cfg.selectedreaderNFC);
    AddFlag(out, cfg.httpallinterfaces);
    AddLine(out, cfg.httporigins);
    return out;
}

bool ReadConfigFile(TTSCfg& cfg, const std::string& path) {
    const auto bytes = ReadWholeFile(path);
    if (!bytes)
        return false;
    ParseConfigText(cfg, *bytes);
    return true;
}

void WriteConfigFile(const TTSCfg& cfg, const std::string& path) {
    AtomicWriteFile(path, FormatConfigText(cfg), 0600);
}

std::optional<TLines> ReadTextFileLines(const std::string& path) {
    const auto bytes = ReadWholeFile(path);
    if (!bytes)
        return std::nullopt;
    return SplitLines(DecodeTextFileBytes(*bytes));
}

bool LoadConfig(TTSCfg& cfg, const std::string& dataPath) {
    const std::string folder = WithTrailingSeparator(dataPath);
    DefaultConfig(cfg);
    const bool found = ReadConfigFile(cfg, ConfigFileName(folder));
    cfg.memototcp = ReadTemplateText(folder + kTcpTemplateFileName).value_or("");
    cfg.memotoudp = ReadTemplateText(folder + kUdpTemplateFileName).value_or("");
    cfg.memotofile = ReadTemplateText(folder + kFileTemplateFileName).value_or("");
    cfg.memotohttp = ReadTemplateText(folder + kHttpTemplateFileName).value_or("");
    return found;
}

void SaveConfig(const TTSCfg& cfg, const std::string& dataPath) {
    const std::string folder = WithTrailingSeparator(dataPath);
    WriteConfigFile(cfg, ConfigFileName(folder));
    AtomicWriteFile(folder + kTcpTemplateFileName, JoinLinesCrLf(SplitLines(cfg.memototcp)));
    AtomicWriteFile(folder + kUdpTemplateFileName, JoinLinesCrLf(SplitLines(cfg.memotoudp)));
    AtomicWriteFile(folder + kFileTemplateFileName, JoinLinesCrLf(SplitLines(cfg.memotofile)));
    AtomicWriteFile(folder + kHttpTemplateFileName, JoinLinesCrLf(SplitLines(cfg.memotohttp)));
}

} // namespace varlisk
