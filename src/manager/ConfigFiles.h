#pragma once

// The configuration file "tesserasanitaria.cf1" and the output template
// files of the data folder (their names in Outputs.h). Every function takes the data folder (ending with
// '/'; the program passes OSInterface()->GetDataPath()) so tests can work in a
// folder of their own.

#include "manager/Config.h"
#include "manager/TextLines.h"

#include <optional>

#include <string>
#include <string_view>

namespace varlisk {

inline constexpr const char* kConfigFileName = "tesserasanitaria.cf1";

// "dir" and "dir/" both give "dir/".
std::string WithTrailingSeparator(const std::string& folder);

std::string ConfigFileName(const std::string& dataPath);

void DefaultConfig(TTSCfg& cfg);

// The line rules of the configuration file over its bytes; no file system.
// Fields of lines the text does not reach take their missing-line values.
void ParseConfigText(TTSCfg& cfg, std::string_view bytes);
// The lines WriteConfigFile stores, each ended by CR LF.
std::string FormatConfigText(const TTSCfg& cfg);

// False, with cfg untouched, when the file does not exist; other read errors throw.
bool ReadConfigFile(TTSCfg& cfg, const std::string& path);
// Atomic; readable by its owner only, since it holds the settings password.
void WriteConfigFile(const TTSCfg& cfg, const std::string& path);

// Defaults, then the configuration file, then the output templates (each the
// file's lines joined by CR LF with one after the last; empty when the file
// is missing). True when the configuration file exists. Handing pausesec to
// the keyboard sender is left to the manager, which owns it.
bool LoadConfig(TTSCfg& cfg, const std::string& dataPath);

// The configuration file and the output template files, each written atomically.
void SaveConfig(const TTSCfg& cfg, const std::string& dataPath);

// Template or profile file as Windows-1252 lines (byte-order marks honoured);
// nullopt when the file does not exist.
std::optional<TLines> ReadTextFileLines(const std::string& path);

} // namespace varlisk
