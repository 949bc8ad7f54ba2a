// varlisk3-cli serve: the reading manager without a desktop, for a reception
// PC or kiosk, until SIGINT or SIGTERM.

#include "cli/Cli.h"

#include "card/PlaceTables.h"
#include "core/Collaborators.h"
#include "core/FrontEndLoop.h"
#include "manager/ConfigFiles.h"
#include "manager/Manager.h"
#include "manager/Outputs.h"
#include "manager/SettingsTable.h"
#include "manager/TextLines.h"
#include "system/ApplicationException.h"
#include "system/Cp1252.h"
#include "system/DeskClaim.h"
#include "system/Log.h"
#include "system/OSInterface.h"

#include <QCoreApplication>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <unistd.h>

namespace varlisk::cli {

namespace {

// A service that reads cards and hands them to nobody looks broken to whoever
// started it: say so, and name the setting that turns each output on
// (Windows-1252, for the log).
std::vector<std::string> NoOutputNotice(const TTSCfg& cfg, const std::string& dataPath) {
    const TOutputRow& http = OutputRow(TOutputKind::Http);
    const std::string port = std::to_string(cfg.*http.port);
    std::string others;
    for (const TOutputRow& output : kOutputTable)
        if (!output.withoutDesktop && output.kind != TOutputKind::Http)
            others += std::string(others.empty() ? "" : ", ") + SettingName(output.enabled) + "=1";
    return {
        "Nessuna uscita attiva: le tessere lette non vengono consegnate a nessun programma",
        "Per pubblicarle sul server HTTP: varlisk3-cli config " + std::string(SettingName(http.enabled)) + "=1 " +
            SettingName(http.port) + "=" + port + ", poi curl http://127.0.0.1:" + port + "/GETCARD",
        "Le altre uscite: varlisk3-cli config " + others + "; tutte le impostazioni: varlisk3-cli config (file " +
            ConfigFileName(WithTrailingSeparator(dataPath)) + ")",
    };
}

int RunServe(std::vector<std::string> argv) {
    Args args(std::move(argv));
    const bool quiet = args.Flag("--quiet");
    const bool pollOnly = args.Flag("--poll-only");
    const bool httpForSession = args.Flag("--http");
    if (!args.Positionals().empty())
        throw UsageError{"Uso: varlisk3-cli serve [--quiet] [--poll-only] [--http]"};
    // The desk's readers and ports are read by one program of the PC.
    TDeskClaim desk;
    if (!desk.Claim()) {
        std::fprintf(stderr, "%s\n", DeskTakenText().c_str());
        return 1;
    }

    if (!quiet)
        MirrorLogToStandardError();

    LoadShippedPlaceTables();
    TCollaborators collaborators = MakeDefaultCollaborators();
    collaborators.keyboard.reset();
    TTSManager manager(std::move(collaborators));
    // Without the watcher a card waits for the next 500 ms tick (for measuring).
    manager.SetCardWatcherEnabled(!pollOnly);
    manager.OnException = [](const std::exception& e) {
        if (dynamic_cast<const EDontLogException*>(&e))
            std::fprintf(stderr, "%s\n", Cp1252ToUtf8(e.what()).c_str());
        else
            TSLog(std::string("ERROR: ") + e.what());
    };
    // Failures inside the badge reader's event handlers end up here too.
    SetApplicationExceptionHandler([&manager](const std::exception& e) { manager.OnException(e); });
    manager.OnDispoError = [](TTSManager&, int dispo, const std::string& errdesc) {
        TSLog("READER ERROR " + std::to_string(dispo) + " " + errdesc);
    };
    manager.OnDispoState = [](TTSManager&, int dispo, bool isok, const std::string& desc) {
        TSLog("SMARTCARD#" + std::to_string(dispo) + (isok ? ": OK" : ": " + desc));
    };
    manager.OnSwipeNotDelivered = [](const std::string& why) { TSLog("Lettura magnetica non consegnata: " + why); };
    // Standard error goes to the journal, kept long after the read: it names
    // the reader, never the person.
    manager.OnCardReaded = [](TTSManager& m, const TCardValues&) {
        TSLog("Tessera letta (" + m.ReadingDeviceName() + ")");
    };

    if (!manager.LoadConfig())
        TSLog("Nessun file di configurazione: valori predefiniti");
    manager.LoadProfiles();
    for (const TOutputRow& output : kOutputTable) {
        if (!output.withoutDesktop)
            continue;
        if (manager.Cfg.*output.enabled)
            TSLog(output.withoutDesktop);
        manager.Cfg.*output.enabled = false;
    }
    if (httpForSession && !manager.Cfg.httpServer) {
        manager.Cfg.httpServer = true;
        TSLog("Server HTTP attivo per questa sessione sulla porta " + std::to_string(manager.Cfg.httpport) +
              " (impostazioni invariate)");
    }
    // An output switched on here, never from the window, has no template file
    // yet: it starts with the text the settings page offers on a first run.
    const std::string dataPath = OSInterface() ? OSInterface()->GetDataPath() : DefaultDataPath();
    const std::string dataFolder = WithTrailingSeparator(dataPath);
    bool anyOutput = false;
    for (const TOutputRow& output : kOutputTable) {
        if (output.withoutDesktop || !(manager.Cfg.*output.enabled))
            continue;
        anyOutput = true;
        std::error_code error;
        if (output.templateFile && !std::filesystem::exists(dataFolder + output.templateFile, error) && !error) {
            manager.Cfg.*output.templateText = JoinLinesCrLf(output.defaultLines());
            TSLog(std::string("Modello ") + output.templateFile + " assente: uso quello predefinito");
        }
    }
    if (!anyOutput)
        for (const std::string& line : NoOutputNotice(manager.Cfg, dataPath))
            TSLog(line);
    // The reader's own error points at the window's options page, which a
    // service has not got.
    if (manager.Cfg.usesmartcard && manager.Cfg.selectedreader.empty())
        TSLog("Nessun lettore scelto: varlisk3-cli readers elenca quelli collegati, varlisk3-cli config "
              "selectedreader=NOME ne sceglie uno");

    TTerminationSignals stopSignals({SIGINT, SIGTERM}, [] { QCoreApplication::quit(); });
    if (!stopSignals.Installed())
        throw std::runtime_error("pipe non disponibile");

    TSLog("Start");
    try {
        manager.Start();
    } catch (const std::exception& e) {
        manager.OnException(e);
    }

    std::unique_ptr<QTimer> poll(MakeManagerPollTimer(nullptr, [&manager] {
        try {
            manager.TimerCns();
        } catch (const std::exception& e) {
            manager.OnException(e);
        }
        // No log page collects the lines here: drop them once mirrored, or a
        // service left running for months keeps every line it ever logged.
        std::vector<std::string> collected;
        TSGetLogs(collected);
    }));
    poll->start();
    // The first tick at once: a card already in the reader is read without waiting.
    QTimer::singleShot(0, [&manager] {
        try {
            manager.TimerCns();
        } catch (const std::exception& e) {
            manager.OnException(e);
        }
    });

    QCoreApplication::exec();

    poll->stop();
    TSLog("Stop");
    manager.Stop();
    if (auto* http = manager.HttpServer())
        http->Stop();
    manager.WaitForWorkers(5000);
    SetApplicationExceptionHandler(nullptr);
    ProgramLog()->SetMirror(nullptr);
    return kExitOk;
}
} // namespace

VK_CLI_COMMAND(Command{
    "serve",
    "serve [--quiet] [--poll-only] [--http]   legge le tessere e consegna i dati senza desktop (fino a Ctrl+C); "
    "--http attiva il server HTTP per questa sessione",
    RunServe});

} // namespace varlisk::cli
