// config, backup, restore: the settings files of the data folder.

#include "cli/Cli.h"

#include "manager/Backup.h"
#include "manager/ConfigFiles.h"
#include "manager/Profiles.h"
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

void Print(const char* name, const std::string& cp1252) {
    std::printf("%s=%s\n", name, Printable(cp1252).c_str());
}
void Print(const char* name, bool value) {
    std::printf("%s=%d\n", name, value ? 1 : 0);
}
void Print(const char* name, long long value) {
    std::printf("%s=%lld\n", name, value);
}

void PrintConfig(const TTSCfg& c) {
    Print("autostart", c.autostart);
    Print("defaultprofile", c.defaultprofile);
    Print("usesmartcard", c.usesmartcard);
    Print("selectedreader", c.selectedreader);
    Print("selectedcom", c.selectedcom);
    Print("usebru", c.usebru);
    Print("sendemutas", c.sendemutas);
    Print("pausechar", c.pausechar);
    Print("pausesec", static_cast<long long>(c.pausesec));
    Print("klowercase", c.klowercase);
    Print("sendtcp", c.sendtcp);
    Print("tcpip", c.tcpip);
    Print("tcpport", static_cast<long long>(c.tcpport));
    Print("savefile", c.savefile);
    Print("appendtofile", c.appendtofile);
    Print("filefolder", c.filefolder);
    Print("filename", c.filename);
    Print("httpServer", c.httpServer);
    Print("httpport", static_cast<long long>(c.httpport));
    Print("memotofile", c.memotofile);
    Print("memototcp", c.memototcp);
    Print("memotohttp", c.memotohttp);
    Print("memotoudp", c.memotoudp);
    Print("modifichedisab", c.modifichedisab);
    Print("disabonclose", c.disabonclose);
    Print("requirepwd", c.requirepwd);
    // The settings password is never shown, only whether there is one.
    std::printf("pwdmodifiche=%s\n", c.pwdmodifiche.empty() ? "(vuota)" : "(impostata)");
    Print("soundlettura", c.soundlettura);
    Print("sendudp", c.sendudp);
    Print("udpip", c.udpip);
    Print("udpport", static_cast<long long>(c.udpport));
    Print("hideicon", c.hideicon);
    Print("usetimerinterread", c.usetimerinterread);
    Print("timeinterread", static_cast<long long>(c.timeinterread));
    Print("ricalcolacheckid", c.ricalcolacheckid);
    Print("advchiplog", c.advchiplog);
    Print("selectedreaderNFC", c.selectedreaderNFC);
    Print("httpallinterfaces", c.httpallinterfaces);
    Print("httporigins", c.httporigins);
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
