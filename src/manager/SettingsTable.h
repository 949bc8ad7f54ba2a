#pragma once

// Every setting of TTSCfg as one row: where the configuration file keeps it,
// its name, its field and how its line reads. Reading and writing the file,
// "varlisk3-cli config" and the settings page all walk these rows, so a new
// setting is a field in Config.h and a row in SettingsTable.cpp.

#include "manager/Config.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace varlisk {

// How a stored line becomes the field's value.
enum class TLineRule {
    Flag,           // only an exact "1" is true
    IntFlag,        // any integer other than 0 is true; a line that is no integer is 0
    IntFlagKeep,    // as IntFlag, but a line that is no integer keeps the field as it was
    Text,           // the line as it stands
    TrimmedText,    // the line without blanks around it
    Int,            // a 32-bit integer; a line that is no integer gives the missing-line value
    Port,           // the low 16 bits of the integer; otherwise the missing-line value
    Unsigned32Keep, // any signed or unsigned 32-bit integer; otherwise the field keeps its value
    AlwaysTrue,     // the stored value is ignored: the check is always recomputed
};

using TSettingMember =
    std::variant<bool TTSCfg::*, std::string TTSCfg::*, int32_t TTSCfg::*, uint16_t TTSCfg::*, uint32_t TTSCfg::*>;

struct TSettingRow {
    // Line of the configuration file (1-based); 0 for settings kept elsewhere
    // (the autostart file, the output template files of Outputs.h).
    int line;
    const char* name;
    TSettingMember member;
    TLineRule rule;
    // What a file that stops before the line gives, written as the line would
    // be; nullptr keeps the field as it was.
    const char* missing;
    // Never shown: "varlisk3-cli config" says only whether there is one.
    bool secret = false;
};

// In the order of the fields of TTSCfg.
std::span<const TSettingRow> SettingsTable();

// The row of a field; nullptr when the field has none.
const TSettingRow* FindSettingRow(const TSettingMember& member);
const TSettingRow* FindSettingRow(std::string_view name);

// The name of a field's row: FindSettingRow(member)->name.
const char* SettingName(const TSettingMember& member);

// A row's value as the configuration file stores it ("1"/"0" for flags, decimal numbers).
std::string FormatSettingValue(const TTSCfg& cfg, const TSettingRow& row);

// Applies the row's rule to one stored line, or to a missing one (nullptr).
void ReadSettingLine(TTSCfg& cfg, const TSettingRow& row, const std::string_view* line);

// Sets a field from a value a person typed ("varlisk3-cli config nome=valore"):
// stricter than reading a stored line, which must take whatever older files
// hold, so a typing mistake is refused instead of becoming 0. Returns why the
// value was refused (Windows-1252), or nothing when it was set.
std::optional<std::string> SetSettingValue(TTSCfg& cfg, const TSettingRow& row, std::string_view value);

} // namespace varlisk
