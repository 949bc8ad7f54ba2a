// The tray program's entry: one instance per user, the look and the Italian
// texts, then the main window for the whole run.

#include "core/Collaborators.h"
#include "core/FrontEndLoop.h"
#include "platform/Desktop.h"
#include "platform/KeyboardBackends.h"
#include "system/ApplicationException.h"
#include "system/Cp1252.h"
#include "system/DeskClaim.h"
#include "system/Log.h"
#include "system/OSInterface.h"
#include "ui/Application.h"
#include "ui/CommandLine.h"
#include "ui/MainWindow.h"
#include "ui/QtOSInterface.h"
#include "ui/SingleInstance.h"

#include <QMessageBox>
#include <QThread>
#include <csignal>
#include <cstdio>

int main(int argc, char** argv) {
    using namespace varlisk;
    TVarliskApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("varlisk3"));
    QGuiApplication::setDesktopFileName(QStringLiteral("varlisk3"));
    QApplication::setQuitOnLastWindowClosed(false);

    const TCommandLine command = ParseCommandLine(QCoreApplication::arguments());
    if (command.action == TCommandLine::Action::Help) {
        std::printf("%s\n", qPrintable(CommandLineUsage()));
        return 0;
    }
    if (command.action == TCommandLine::Action::UsageError) {
        std::fprintf(stderr, "%s\n%s\n", qPrintable(command.error), qPrintable(CommandLineUsage()));
        return 2;
    }

    // Before anything else: a later start hands its command line to the
    // running instance and ends with that instance's answer.
    TSingleInstance instance(DefaultInstanceKey());
    if (!instance.Claim()) {
        const auto reply = instance.AskRunning(QCoreApplication::arguments());
        if (!reply) {
            if (command.action == TCommandLine::Action::Quit) {
                std::fprintf(stderr, "Varlisk3 non risponde: non terminato\n");
                return 1;
            }
            if (command.action != TCommandLine::Action::Profile)
                return 0; // an older instance that does not answer still shows its window
            std::fprintf(stderr, "Varlisk3 non risponde: profilo non selezionato\n");
            return 1;
        }
        if (command.action == TCommandLine::Action::Quit && reply->exitCode == 0) {
            // An installer replaces the program's files right after this
            // answer: it comes only once the running program has gone and
            // its files are free.
            for (int waited = 0; waited < 300; ++waited) {
                if (TSingleInstance(DefaultInstanceKey()).Claim())
                    return 0;
                QThread::msleep(100);
            }
            std::fprintf(stderr, "Varlisk3 non si \u00E8 chiuso entro 30 secondi\n");
            return 1;
        }
        if (!reply->message.isEmpty())
            std::fprintf(stderr, "%s\n", qPrintable(reply->message));
        return reply->exitCode;
    }
    if (command.action == TCommandLine::Action::Quit) {
        std::fprintf(stderr, "Varlisk3 non \u00E8 in esecuzione\n");
        return 1;
    }
    if (command.action == TCommandLine::Action::Profile) {
        // Only a running program has a profile to switch; starting one just
        // for this would leave a program running nobody asked for.
        std::fprintf(stderr, "Varlisk3 non \u00E8 in esecuzione: avviarlo prima di selezionare il profilo \"%s\"\n",
                     qPrintable(command.profile));
        return 1;
    }

    // The desk's readers and ports are read by one program of the PC: a
    // program of another session has them already.
    TDeskClaim desk;
    if (!desk.Claim()) {
        std::fprintf(stderr, "%s\n", DeskTakenText().c_str());
        QMessageBox::warning(nullptr, QStringLiteral("Varlisk3"), QString::fromStdString(DeskTakenText()));
        return 1;
    }

    ApplyVarliskStyle(app);
    CreateProgramLog();
    // The event log also goes to standard error, where the desktop session's
    // journal keeps it.
    MirrorLogToStandardError();
    TTS_QtInterface os;
    SetOSInterface(&os);
    InstallItalianDialogTexts(app);

    // A service manager or a logout ending the process: stop the devices in order.
    // A text being typed stops at the next key and its backend restores what
    // it changed before the program ends. A signal before the window exists
    // waits in the pipe until the event loop runs.
    TfrmMainVarlisk* signalTarget = nullptr;
    TTerminationSignals stopSignals(
#ifdef SIGHUP
        {SIGTERM, SIGHUP, SIGINT},
#else
        {SIGTERM, SIGINT},
#endif
        [&signalTarget] {
            if (signalTarget)
                signalTarget->Terminate();
        },
        RequestTypingStop);

    TMainWindowOptions options;
    options.hotKeys = MakeGlobalHotKeys();
    options.desktopWindows = MakeDesktopWindows();
    options.showAtStart = command.action == TCommandLine::Action::Show;
    options.collaborators = MakeDefaultCollaborators();
    // Chosen for the session, not for Qt's platform: a native Wayland client
    // types through the compositor, a program under XWayland too.
    const QString platform = QGuiApplication::platformName();
    if (!options.collaborators.keyboard &&
        (platform == QLatin1String("xcb") || platform.startsWith(QLatin1String("wayland")) ||
         platform == QLatin1String("windows"))) {
        try {
            auto keyboard = MakeKeyboardOutput(TKeyBackend::Auto);
            options.collaborators.keyboard = keyboard.sender;
            TSLog(keyboard.method);
        } catch (const std::exception& e) {
            TSLog(std::string("Emulazione tastiera non disponibile: ") + e.what());
        }
    }
    if (!options.collaborators.beep)
        options.collaborators.beep = [] { QApplication::beep(); };

    int rc = 0;
    {
        TfrmMainVarlisk window(std::move(options));
        instance.SetRequestHandler([&window](const QStringList& args) {
            TInstanceReply reply{1, QStringLiteral("Varlisk3 non ha potuto eseguire il comando: vedere il Log")};
            Guarded([&window, &args, &reply] { reply = window.InstanceCommand(args); })();
            return reply;
        });
        // Notices also go to standard error, next to the event log, so the
        // session's journal shows what the user was told.
        QObject::connect(&window, &TfrmMainVarlisk::TrayNoticeShown, &window,
                         [](const QString& title, const QString& text) {
                             std::fprintf(stderr, "Avviso (%s): %s\n", qPrintable(title), qPrintable(text));
                             std::fflush(stderr);
                         });
        signalTarget = &window;
        // Failures inside the badge reader's event handlers are shown like any other.
        SetApplicationExceptionHandler([](const std::exception& e) { ShowApplicationError(e); });
        try {
            window.StartUp();
        } catch (const std::exception& e) {
            ShowApplicationError(e);
        }
        if (!window.IsTerminating())
            rc = app.exec();
        signalTarget = nullptr;
    }
    SetApplicationExceptionHandler(nullptr);
    SetOSInterface(nullptr);
    DestroyProgramLog();
    return rc;
}
