// Shows every page of the main window on the current X display, after a
// chip read and a few events, and saves a screenshot of the whole screen for
// each (ImageMagick's import), so a person can look at them.
// Usage: ui_page_screenshots OUTPUT_DIR
// VK_SCREENSHOT_MINIMUM=1: the window at its minimum size.

#include "manager/Fakes.h"
#include "system/Log.h"
#include "system/OSInterface.h"
#include "ui/AboutBox.h"
#include "ui/Application.h"
#include "ui/CardLogPages.h"
#include "ui/MainWindow.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTemporaryDir>
#include <cstdio>

using namespace varlisk;
using namespace varlisk::test;

namespace {
// Answers every question with Cancel, every file or folder request with an empty name and every
// password request with a refusal, so no modal dialog stops the run.
struct NoDialogs : IUserDialogs {
    QMessageBox::StandardButton Ask(QWidget*, QMessageBox::Icon, const QString&,
                                    QMessageBox::StandardButtons) override {
        return QMessageBox::Cancel;
    }
    void Inform(QWidget*, const QString&) override {}
    void InformWithoutWaiting(const QString&) override {}
    QString SaveBackupFileName(QWidget*) override { return {}; }
    QString OpenBackupFileName(QWidget*) override { return {}; }
    QString ChooseFolder(QWidget*, const QString&) override { return {}; }
    bool AskPassword(QWidget*, QString&) override { return false; }
};

// The headless interface with only the data path moved to the temporary folder.
struct Desktop : THeadlessOSInterface {
    std::string path;
    std::string GetDataPath() override { return path; }
};

// Runs the event loop for at least ms milliseconds in slices of up to 20 ms, so layout, painting
// and the window manager catch up.
void Settle(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Captures the whole root window, not only this program's window; true only when import exits with
// 0.
bool Shoot(const QString& file) {
    Settle(400);
    return QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), file}) == 0;
}
} // namespace

int main(int argc, char** argv) {
    TVarliskApplication app(argc, argv);
    // Without an output folder the program stops with exit code 2 before building anything.
    if (argc < 2) {
        std::fprintf(stderr, "Uso: ui_page_screenshots CARTELLA\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    ApplyVarliskStyle(app);
    InstallItalianDialogTexts(app);
    CreateProgramLog();
    QTemporaryDir data;
    Desktop desktop;
    // The same path, with its trailing slash, goes to the OS interface and to the window options.
    desktop.path = data.path().toStdString() + "/";
    SetOSInterface(&desktop);

    // Each reader index gets a FakeSmartCardReader over the shared world, so a card placed in
    // world->cards later is seen by the reader of that name.
    auto world = std::make_shared<FakeSmartCardWorld>();
    world->readers = {"Lettore virtuale 00 00", "Lettore virtuale 00 01"};
    TMainWindowOptions o;
    o.collaborators.smartCardReaders = [world](int n) -> std::unique_ptr<ISmartCardReader> {
        return std::make_unique<FakeSmartCardReader>(n, world);
    };
    o.collaborators.httpServer = [] { return std::make_unique<FakeHttpServer>(); };
    o.collaborators.outputs = std::make_shared<FakeOutputs>();
    o.collaborators.beep = [] {};
    o.dialogs = std::make_shared<NoDialogs>();
    o.dataPath = desktop.path;
    o.quit = [] {};

    int failures = 0;
    {
        TfrmMainVarlisk w(o);
        w.StartUp();
        // The reader is chosen before StartReading, so reading begins on the first fake reader.
        w.Manager().Cfg.selectedreader = "Lettore virtuale 00 00";
        w.Manager().Cfg.sendemutas = false;
        w.StartReading();
        FakeCard card;
        card.atr = "3B8080010101";
        card.serial = "1234567890123456";
        card.personal.SetValue("CODICE_FISCALE", "RSSMRA80A01H501U");
        card.personal.SetValue("COGNOME", "ROSSI");
        card.personal.SetValue("NOME", "MARIO");
        card.personal.SetValue("SESSO", "M");
        card.personal.SetValue("DATA_NASCITA", "01011980");
        card.personal.SetValue("ENTE_EMETTITORE", "0801");
        card.personal.SetValue("INDIRIZZO_RESIDENZA", "VIA APPIA NUOVA 10");
        card.personal.SetValue("COMUNE_RESIDENZA", "H501");
        card.extended.SetValue("INDIRIZZO", "VIA APPIA NUOVA 10, ROMA RM");
        card.extended.SetValue("CAP_INDIRIZZO", "00179");
        card.extended.SetValue("DATA_NASCITA", "19800101");
        // The card goes into the selected reader; the following TimerCns reads it for the card
        // page, and FeedLog passes the sample event to the log page.
        world->cards["Lettore virtuale 00 00"] = card;
        w.Manager().TimerCns();
        TSLog("Esempio di evento");
        w.CardLog().FeedLog();

        struct Page {
            int page, inner;
            const char* name;
        };
        const Page pages[] = {{pgKeyboard, -1, "1-emulazione-tastiera"},
                              {pgFile, -1, "2-file-di-testo"},
                              {pgAdvanced, apTcp, "3-avanzate-tcp"},
                              {pgAdvanced, apHttp, "4-avanzate-http"},
                              {pgAdvanced, apUdp, "5-avanzate-udp"},
                              {pgOptions, -1, "6-opzioni"},
                              {pgCard, -1, "7-dati-tessera"},
                              {pgLog, -1, "8-log-eventi"}};
        w.show();
        w.raise();
        w.activateWindow();
        // At the smallest size the window allows, where a cut shows first.
        if (qEnvironmentVariableIsSet("VK_SCREENSHOT_MINIMUM"))
            w.resize(w.minimumSize());
        // A failed shot is counted and the loop goes on, so every page is tried.
        for (const Page& p : pages) {
            w.ui.PageControl1->setCurrentIndex(p.page);
            if (p.inner >= 0)
                w.ui.advancedPages->setCurrentIndex(p.inner);
            if (!Shoot(out + QLatin1Char('/') + QLatin1String(p.name) + QStringLiteral(".png")))
                ++failures;
        }
        TfmAbout about(&w);
        about.show();
        if (!Shoot(out + QStringLiteral("/9-informazioni.png")))
            ++failures;
        // What the about box asks of the window manager (Motif hints: the
        // functions field decides the buttons of GNOME's, KDE's and Xfce's
        // title bars), and what openbox then allows: never maximise.
        QProcess xprop;
        xprop.start(QStringLiteral("xprop"),
                    {QStringLiteral("-id"), QString::number(about.winId()), QStringLiteral("_MOTIF_WM_HINTS"),
                     QStringLiteral("_NET_WM_ALLOWED_ACTIONS")});
        xprop.waitForFinished(5000);
        const QString props = QString::fromLatin1(xprop.readAllStandardOutput());
        const QRegularExpression motif(
            QStringLiteral("_MOTIF_WM_HINTS\\(_MOTIF_WM_HINTS\\) = (0x[0-9a-f]+), (0x[0-9a-f]+)"));
        const auto m = motif.match(props);
        bool ok = false;
        // A missing or unreadable hints line leaves ok false, which counts as a failure just as a
        // set minimise, maximise or close bit, a missing functions flag or an allowed maximise
        // action does.
        const uint flags = m.hasMatch() ? m.captured(1).toUInt(&ok, 16) : 0;
        const uint functions = m.hasMatch() ? m.captured(2).toUInt(nullptr, 16) : 0;
        constexpr uint kHintsFunctions = 1, kFuncMinimize = 8, kFuncMaximize = 16, kFuncClose = 32;
        if (!ok || !(flags & kHintsFunctions) || (functions & (kFuncMinimize | kFuncMaximize | kFuncClose)) ||
            props.contains(QStringLiteral("_NET_WM_ACTION_MAXIMIZE"))) {
            std::fprintf(stderr, "la finestra Informazioni chiede pulsanti nella barra del titolo: %s\n",
                         qPrintable(props));
            ++failures;
        }
        about.hide();
        // The window ends inside its scope, so the OS interface and the program log are removed
        // only after it is destroyed.
        w.Terminate();
    }
    SetOSInterface(nullptr);
    DestroyProgramLog();
    // Exit code 0 only when every screenshot and the hints check succeeded.
    return failures == 0 ? 0 : 1;
}
