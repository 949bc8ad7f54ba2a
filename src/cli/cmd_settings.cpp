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

// Every command in this file gets its folder here: the OS interface's data path when there is one,
// otherwise the default path, passed through RequireDataFolder before it is returned.
std::string DataPath() {
    std::string path = OSInterface() ? OSInterface()->GetDataPath() : DefaultDataPath();
    RequireDataFolder(path);
    return path;
}

// One line per field: line breaks of the templates and other control
// characters are written as escapes so that every value stays on its line.
std::string Printable(const std::string& cp1252) {
    // Escapes are built on the Windows-1252 text and the result is converted to UTF-8 once, so
    // bytes from 0x80 up pass through unescaped. For example, the template text "A", CR, LF, "B"
    // prints as A\r\nB on one line, and byte 0x01 prints as \x01.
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
            // "\x", two hex digits and the terminating zero take five bytes, so eight is enough
            // for any byte below 0x20 or 0x7F.
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        } else
            out += c;
    }
    return Cp1252ToUtf8(out);
}

// Walks SettingsTable in its own order and writes one name=value line per row. The row's secret
// flag and the member type held in its variant choose one of three formats.
void PrintConfig(const TTSCfg& c) {
    for (const TSettingRow& row : SettingsTable()) {
        // The settings password is never shown, only whether there is one.
        if (row.secret) {
            // Only whether the formatted value is empty is used; the value itself never reaches
            // printf.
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
    // The catch blocks of all three commands end here, so each reports the message on standard
    // error and returns kExitFailed.
    PrintError(Cp1252ToUtf8(e.what()));
    return kExitFailed;
}

// Exactly one positional argument is accepted; none or two throw UsageError. Callers call it
// before their try block, so a usage mistake is not turned into Failed.
std::string OneFileArgument(std::vector<std::string> args, const char* command) {
    const auto files = Args(std::move(args)).Positionals();
    if (files.size() != 1)
        throw UsageError{std::string("Uso: varlisk3-cli ") + command + " FILE"};
    return files[0];
}

// "nome=valore" arguments: every one is checked before any is written, so a
// mistake in the third leaves the file as it was.
int SetConfig(const std::vector<std::string>& assignments) {
    // Defaults first, then the file on top, so a setting the file lacks keeps its default and is
    // written out along with the rest.
    const std::string dataPath = DataPath();
    const std::string file = ConfigFileName(WithTrailingSeparator(dataPath));
    TTSCfg cfg;
    DefaultConfig(cfg);
    ReadConfigFile(cfg, file);
    // The tray program asks for the password before any change; this tool
    // cannot ask, so it leaves protected settings to the window.
    if (cfg.requirepwd && !cfg.pwdmodifiche.empty()) {
        PrintError("Le impostazioni sono protette da password: modificarle dalla finestra del programma");
        return kExitFailed;
    }
    std::vector<std::string> refused;
    std::vector<const TSettingRow*> changed;
    for (const std::string& assignment : assignments) {
        const size_t equals = assignment.find('=');
        // A missing name ("=1") or a missing '=' throws at once. Nothing has been written yet,
        // because the write comes only after the loop.
        if (equals == std::string::npos || equals == 0)
            throw UsageError{"Uso: varlisk3-cli config [nome=valore ...] (ad esempio httpServer=1)"};
        const std::string name = assignment.substr(0, equals);
        const TSettingRow* row = FindSettingRow(std::string_view(name));
        // An unknown name is collected and the loop goes on, so every bad argument is reported in
        // one run.
        if (!row) {
            refused.push_back(name + ": impostazione sconosciuta (varlisk3-cli config le elenca tutte)");
            continue;
        }
        // The value is converted to Windows-1252 before it is set. An empty optional means the
        // value was accepted and cfg has already changed in memory; otherwise it carries the
        // reason for refusing.
        if (const auto why = SetSettingValue(cfg, *row, Utf8ToCp1252(assignment.substr(equals + 1))))
            refused.push_back(name + ": " + Cp1252ToUtf8(*why));
        else
            changed.push_back(row);
    }
    for (const std::string& why : refused)
        PrintError(why);
    // With "httpServer=1 foo=2", foo is refused, so the file keeps its old httpServer too.
    if (!refused.empty()) {
        PrintError("Nessuna impostazione modificata");
        return kExitFailed;
    }
    // The whole cfg is written, not only the rows that changed.
    WriteConfigFile(cfg, file);
    // Values are read back from cfg, so they print as the file will store them. A name given twice
    // is printed twice, each time with the later value.
    for (const TSettingRow* row : changed)
        std::printf("%s=%s\n", row->name, Printable(FormatSettingValue(cfg, *row)).c_str());
    // The message text is already written in UTF-8 bytes; only the file name needs converting from
    // Windows-1252.
    std::printf("Salvato in %s; i programmi gi\xC3\xA0 avviati lo leggono al prossimo avvio\n",
                Cp1252ToUtf8(file).c_str());
    return kExitOk;
}

} // namespace

// With no arguments the settings are shown; with any name=value arguments they are changed and the
// settings are not listed.
VK_CLI_COMMAND(Command{"config",
                       "config [nome=valore ...]   mostra le impostazioni della cartella dei dati, o ne cambia alcune",
                       [](std::vector<std::string> args) -> int {
                           const auto assignments = Args(std::move(args)).Positionals();
                           try {
                               if (!assignments.empty())
                                   return SetConfig(assignments);
                               TTSCfg cfg;
                               // A false result only adds a notice; cfg is printed either way.
                               if (!LoadConfig(cfg, DataPath()))
                                   PrintError("Nessun file di configurazione: valori predefiniti");
                               PrintConfig(cfg);
                               return kExitOk;
                           } catch (const std::exception& e) {
                               return Failed(e);
                           }
                       }});

// The profile list is loaded from the data folder first, because BackupConfig takes it alongside
// the folder path.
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
                               // RestoreConfig reports its problems as a list of messages, not as
                               // an exception. Any message at all makes the command fail, and the
                               // log line below is written only when the list is empty.
                               const auto errors = RestoreConfig(DataPath(), file);
                               for (const auto& e : errors)
                                   PrintError(Cp1252ToUtf8(e));
                               if (!errors.empty())
                                   return kExitFailed;
                               // The log is kept in Windows-1252, so the UTF-8 argument is
                               // converted first.
                               TSLog("Ripristinato backup " + Utf8ToCp1252(file));
                               std::printf("Ripristino eseguito\n");
                               return kExitOk;
                           } catch (const std::exception& e) {
                               return Failed(e);
                           }
                       }});

} // namespace varlisk::cli
