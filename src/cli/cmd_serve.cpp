// varlisk3-cli serve: the reading manager without a desktop, for a reception
// PC or kiosk, until SIGINT or SIGTERM.

#include "cli/Cli.h"

#include "card/PlaceTables.h"
#include "core/Collaborators.h"
#include "core/FrontEndLoop.h"
#include "manager/Manager.h"
#include "manager/Outputs.h"
#include "system/ApplicationException.h"
#include "system/Cp1252.h"
#include "system/Log.h"

#include <QCoreApplication>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace varlisk::cli {

namespace {
int RunServe(std::vector<std::string> argv) {
    Args args(std::move(argv));
    const bool quiet = args.Flag("--quiet");
    const bool pollOnly = args.Flag("--poll-only");
    if (!args.Positionals().empty())
        throw UsageError{"Uso: varlisk3-cli serve [--quiet] [--poll-only]"};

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
    "serve", "serve [--quiet] [--poll-only]   legge le tessere e consegna i dati senza desktop (fino a Ctrl+C)",
    RunServe});

} // namespace varlisk::cli
