/*
 * Reads and writes the configuration file and the output template files of a data folder. The
 * configuration's line layout comes from the settings table: the rows with a line number are
 * collected once and sorted by it, and both parsing and formatting walk that same list, one file
 * line per row, applying each row's rules through ReadSettingLine and FormatSettingValue.
 * LoadConfig and SaveConfig also handle the templates named in the outputs table, reached through
 * each output's member pointer into the settings record.
 */
#include "manager/ConfigFiles.h"

#include "card/CardText.h"
#include "manager/Files.h"
#include "manager/Outputs.h"
#include "manager/SettingsTable.h"

#include <algorithm>
#include <vector>

namespace varlisk {

namespace {

// The stored rows in the order of their lines.
std::vector<const TSettingRow*> FileRows() {
    std::vector<const TSettingRow*> rows;
    for (const auto& row : SettingsTable())
        if (row.line > 0)
            rows.push_back(&row);
    std::sort(rows.begin(), rows.end(), [](const auto* a, const auto* b) { return a->line < b->line; });
    return rows;
}

const std::vector<const TSettingRow*>& StoredRows() {
    // Built on the first call and shared afterwards, so the table is filtered and sorted only
    // once.
    static const std::vector<const TSettingRow*> rows = FileRows();
    return rows;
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
    // A field whose line the file does not reach takes its missing-line value.
    const TLines lines = SplitLines(bytes);
    // Rows take file lines by position: the first stored row gets the file's first line, the
    // second the next, so a row's line number counts only through the sort order.
    size_t next = 0;
    for (const TSettingRow* row : StoredRows()) {
        std::string_view line;
        const bool present = next < lines.size();
        if (present)
            line = lines[next++];
        ReadSettingLine(cfg, *row, present ? &line : nullptr);
    }
}

std::string FormatConfigText(const TTSCfg& cfg) {
    std::string out;
    for (const TSettingRow* row : StoredRows()) {
        out += FormatSettingValue(cfg, *row);
        out += "\r\n";
    }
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
    for (const auto& output : kOutputTable)
        if (output.templateFile)
            cfg.*output.templateText = ReadTemplateText(folder + output.templateFile).value_or("");
    return found;
}

void SaveConfig(const TTSCfg& cfg, const std::string& dataPath) {
    const std::string folder = WithTrailingSeparator(dataPath);
    WriteConfigFile(cfg, ConfigFileName(folder));
    for (const auto& output : kOutputTable)
        if (output.templateFile)
            AtomicWriteFile(folder + output.templateFile, JoinLinesCrLf(SplitLines(cfg.*output.templateText)));
}

} // namespace varlisk
