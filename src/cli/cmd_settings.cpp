// config, backup, restore: the settings files of the data folder.

#include "cli/Cli.h"

#include "manager/Backup.h"
#include "manager/ConfigFiles.h"
#include "manager/Profiles.h"
#include "manager/SettingsTable.h"
#include "system/Cp1252.h"
#include "system/Log.h"
#include "system/OSInterface.h"

#include <cstdio>
#include <stdexcept>

namespace varlisk::cli {

namespace {

std::string DataPath() {
    std::string path = OSInterface() ? OSInterface()->GetDataPath() : DefaultDataPath();
    RequireDataFolder(path);
    return path;
}

// One line per field: line breaks of the templates and other control
// characters are written as escapes so that every value stays on its line.
std::string Printable(const std::string& cp1252) {
    std::string out;
    for (char c : cp1252) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (b < 0x20 || b == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        } else
            out += c;
    }
    return Cp1252ToUtf8(out);
}

void PrintConfig(const TTSCfg& c) {
    for (const TSettingRow& row : SettingsTable()) {
        // The settings password is never shown, only whether there is one.
        if (row.secret) {
            const bool set = !FormatSettingValue(c, row).empty();
            std::printf("%s=%s\n", row.name, set ? "(impostata)" : "(vuota)");
        } else if (std::holds_alternative<std::string TTSCfg::*>(row.member)) {
            std::printf("%s=%s\n", row.name, Printable(FormatSettingValue(c, row)).c_str());
        } else {
            // Flags print as 0/1 and numbers in decimal, as the file stores them.
            std::printf("%s=%s\n", row.name, FormatSettingValue(c, row).c_str());
        }
    }
}

// The library's messages are Windows-1252; the terminal gets UTF-8.
int Failed(const std::exception& e) {
    PrintError(Cp1252ToUtf8(e.what()));
    return kExitFailed;
}

std::string OneFileArgument(std::vector<std::string> args, const char* command) {
    const auto files = Args(std::move(args)).Positionals();
    if (files.size() != 1)
        throw UsageError{std::string("Uso: varlisk3-cli ") + command + " FILE"};
    return files[0];
}

} // namespace

VK_CLI_COMMAND(Command{"config", "config                     mostra le impostazioni della cartella dei dati",
                       [](std::vector<std::string> args) -> int {
                           if (!Args(std::move(args)).Positionals().empty())
                               throw UsageError{"Uso: varlisk3-cli config"};
                           try {
                               TTSCfg cfg;
                               if (!LoadConfig(cfg, DataPath()))
                                   PrintError("Nessun file di configurazione: valori predefiniti");
                               PrintConfig(cfg);
                               return kExitOk;
                           } catch (const std::exception& e) {
                               return Failed(e);
                           }
                       }});

VK_CLI_COMMAND(Command{"backup", "backup FILE                salva tutte le impostazioni in un file di backup",
                       [](std::vector<std::string> args) -> int {
                           const std::string file = OneFileArgument(std::move(args), "backup");
                           try {
                               const std::string dataPath = DataPath();
                               TProfileList profiles;
                               LoadProfiles(dataPath, profiles);
                               BackupConfig(dataPath, profiles, file);
                               std::printf("Backup eseguito\n");
                               return kExitOk;
                           } catch (const std::exception& e) {
                               return Failed(e);
                           }
                       }});

VK_CLI_COMMAND(Command{"restore", "restore FILE               ripristina le impostazioni da un file di backup",
                       [](std::vector<std::string> args) -> int {
                           const std::string file = OneFileArgument(std::move(args), "restore");
                           try {
                               const auto errors = RestoreConfig(DataPath(), file);
                               for (const auto& e : errors)
                                   PrintError(Cp1252ToUtf8(e));
                               if (!errors.empty())
                                   return kExitFailed;
                               TSLog("Ripristinato backup " + Utf8ToCp1252(file));
                               std::printf("Ripristino eseguito\n");
                               return kExitOk;
                           } catch (const std::exception& e) {
                               return Failed(e);
                           }
                       }});

} // namespace varlisk::cli
