// The tray side of the window: notices, device states and errors,
// suspension, the ways back to the window, and closing by minimising.

#include "UiTestSupport.h"

#include "manager/ReaderSource.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <functional>

using namespace varlisk;
using namespace varlisk::test;

namespace {

// Adds one notice helper to WindowFixture, whose window, fake world, dialogs, desktop and log
// helpers the tests here drive.
class TrayTest : public WindowFixture {
protected:
    // Turns each recorded TrayNoticeShown emission into "title|text" from its first two arguments,
    // in emission order, so a whole run of balloons compares with one list; an empty spy gives an
    // empty list.
    QStringList NoticeTexts(const QSignalSpy& spy) {
        QStringList out;
        for (const auto& n : spy)
            out << n.at(0).toString() + "|" + n.at(1).toString();
        return out;
    }
};

// The window is built by hand rather than through Start, so the spy is connected before StartUp
// sends the "In esecuzione" notice.
TEST_F(TrayTest, startUpNoticeAndHint) {
    window = std::make_unique<TfrmMainVarlisk>(Options());
    QSignalSpy notices(window.get(), &TfrmMainVarlisk::TrayNoticeShown);
    window->StartUp();
    EXPECT_EQ(NoticeTexts(notices), QStringList{"Varlisk3|In esecuzione"});
    EXPECT_EQ(window->Tray().TrayHint(), "Varlisk3");
    // Throughout these tests image 0 goes with the plain hint, 1 with an error hint and 3 with
    // SOSPESO.
    EXPECT_EQ(window->Tray().TrayImage(), 0);
    EXPECT_TRUE(window->ui.trayIcon->isVisible());
    const auto log = LogMessages();
    EXPECT_NE(std::find(log.begin(), log.end(), "Start"), log.end());
}

// Checks the bold default "&Apri" entry first, then a separator, then the suspend action shared
// with the Varlisk menu, and "&Termina" last; the fourth entry is not checked.
TEST_F(TrayTest, trayMenuHasOpenBoldSharedSuspendAndEnd) {
    TfrmMainVarlisk& w = Start();
    const auto actions = w.ui.trayMenu->actions();
    ASSERT_EQ(actions.size(), 5);
    EXPECT_EQ(actions[0]->text(), "&Apri");
    EXPECT_TRUE(actions[0]->font().bold());
    EXPECT_EQ(w.ui.trayMenu->defaultAction(), actions[0]);
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2], w.ui.actSospendi);
    EXPECT_TRUE(w.ui.menuVarlisk->actions().contains(w.ui.actSospendi));
    EXPECT_EQ(actions[4]->text(), "&Termina");
}

// No reader named "Lettore scollegato" is attached, so every poll finds it missing. Two polls
// still give a single notice, because the balloon comes when the cause appears, not on every tick.
TEST_F(TrayTest, readerMissingTurnsTheIconToErrorWithOneForcedNotice) {
    TfrmMainVarlisk& w = Start();
    QSignalSpy notices(&w, &TfrmMainVarlisk::TrayNoticeShown);
    w.Manager().Cfg.selectedreader = "Lettore scollegato";
    w.StartReading();
    w.Manager().TimerCns();
    w.Manager().TimerCns();
    EXPECT_EQ(w.Tray().TrayImage(), 1);
    // The status panel shows only the part of this text before ": ", while the tooltip, hint and
    // balloon carry it whole.
    const QString state = QStringLiteral("ERRORE lettore SMARTCARD#1: il lettore \"Lettore scollegato\" non \u00E8 "
                                         "collegato. Collegarlo o sceglierne un altro nella pagina Opzioni");
    EXPECT_EQ(w.Tray().TrayHint(), "Varlisk3 - " + state);
    EXPECT_EQ(w.StatusText(1), "ERRORE lettore SMARTCARD#1");
    EXPECT_EQ(w.ui.statusPanels[1]->toolTip(), state);
    EXPECT_EQ(NoticeTexts(notices), QStringList{"Varlisk3|" + state});

    // Attaching the named reader lets the next poll find it, which clears the panel and brings
    // back image 0 and the plain hint.
    world->readers.push_back("Lettore scollegato");
    w.Manager().TimerCns();
    EXPECT_EQ(w.Tray().TrayImage(), 0);
    EXPECT_EQ(w.Tray().TrayHint(), "Varlisk3");
    EXPECT_EQ(w.StatusText(1), "");
}

// pcscd stopped, started again without readers, the reader plugged in, a
// card read: at each step the panel, its tooltip, the icon's hint and image
// and the balloons tell the cause of that moment.
TEST_F(TrayTest, everyTextFollowsTheChipReadersCurrentCause) {
    TfrmMainVarlisk& w = Start();
    QSignalSpy notices(&w, &TfrmMainVarlisk::TrayNoticeShown);
    w.Manager().Cfg.selectedreader = "Reader A";
    const QString noService = QStringLiteral("ERRORE lettore SMARTCARD#1: il servizio delle smart card (pcscd) non "
                                             "\u00E8 attivo. Avviarlo con: sudo systemctl enable --now pcscd.socket");
    const QString noReaders = QStringLiteral(
        "ERRORE lettore SMARTCARD#1: nessun lettore di smart card collegato. Collegare il lettore al computer");
    // One stage of the pcscd sequence: change alters the fake world before the polls, and the
    // other fields are what the window must show afterwards.
    struct Step {
        const char* name;
        std::function<void()> change;
        QString cause; // empty: the reader works
        int balloons;  // in all, since the start of reading
    };
    // The balloon totals run 1, 2, 2, 2. Each new cause adds one, while the reader coming back and
    // a card being read add none.
    const Step steps[] = {
        {"pcscd stopped",
         [&] {
             world->readers.clear();
             world->openError = "Error: 8010001D (servizio pcscd non attivo)";
             world->openCode = 0x8010001D;
         },
         noService, 1},
        {"pcscd started without readers",
         [&] {
             world->openError = "Error: 8010002E (nessun lettore di smart card collegato)";
             world->openCode = 0x8010002E;
         },
         noReaders, 2},
        {"reader plugged in",
         [&] {
             world->openError.clear();
             world->openCode = 0;
             world->readers = {"Reader A"};
         },
         QString(), 2},
        {"card read",
         [&] {
             FakeCard card;
             card.atr = "3B8080010101";
             card.serial = "1234567890123456";
             card.personal.SetValue("CODICE_FISCALE", "RSSMRA80A01H501U");
             card.personal.SetValue("COGNOME", "ROSSI");
             card.personal.SetValue("NOME", "MARIO");
             world->cards["Reader A"] = card;
         },
         QString(), 2},
    };
    // Reading starts only after the first change, so it begins with pcscd already down; clearing
    // the spy right after StartReading makes the totals count from there.
    bool started = false;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        if (!started) {
            w.StartReading();
            notices.clear();
            started = true;
        }
        // Polled long enough for a repeated state to be told again if it were.
        for (int i = 0; i < 3; ++i)
            w.Manager().TimerCns();
        // The one-second refresh runs after the polls, so the panel and its tooltip show the
        // latest cause.
        w.RefreshStatusAndLog();
        EXPECT_EQ(w.ui.statusPanels[1]->toolTip(), step.cause);
        // The panel text is the cause up to its first ": ", for example "ERRORE lettore
        // SMARTCARD#1"; for an empty cause section returns "" and the panel must be empty.
        EXPECT_EQ(w.StatusText(1), step.cause.section(QStringLiteral(": "), 0, 0));
        EXPECT_EQ(w.Tray().TrayHint(), step.cause.isEmpty() ? QStringLiteral("Varlisk3") : "Varlisk3 - " + step.cause);
        EXPECT_EQ(w.Tray().TrayImage(), step.cause.isEmpty() ? 0 : 1);
        // ASSERT stops the loop at the first wrong total, since each later step's total builds on
        // the earlier ones.
        ASSERT_EQ(notices.size(), step.balloons);
        if (!step.cause.isEmpty())
            EXPECT_EQ(notices.last().at(1).toString(), step.cause);
    }
    // None of these causes may open a message box; they are told through the panel, the hint and
    // balloons only.
    EXPECT_TRUE(dialogs->informed.empty());
}

// Both readers are configured and neither is attached at first, so the panel shows the first of
// them, SMARTCARD#1.
TEST_F(TrayTest, chipPanelShowsTheFirstChipReaderThatDoesNotWorkUntilBothWork) {
    TfrmMainVarlisk& w = Start();
    w.Manager().Cfg.selectedreader = "Lettore uno";
    w.Manager().Cfg.selectedreaderNFC = "Lettore due";
    w.StartReading();
    w.Manager().TimerCns();
    EXPECT_EQ(w.StatusText(1), "ERRORE lettore SMARTCARD#1");

    // The first reader back must not hide that the second is still missing.
    world->readers.push_back("Lettore uno");
    w.Manager().TimerCns();
    EXPECT_EQ(w.StatusText(1), "ERRORE lettore SMARTCARD#2");
    EXPECT_TRUE(w.ui.statusPanels[1]->toolTip().startsWith("ERRORE lettore SMARTCARD#2: "));

    // The panel and tooltip empty only once both readers are attached.
    world->readers.push_back("Lettore due");
    w.Manager().TimerCns();
    EXPECT_EQ(w.StatusText(1), "");
    EXPECT_EQ(w.ui.statusPanels[1]->toolTip(), "");
}

TEST_F(TrayTest, deviceErrorIsABalloonOrWithTheIconHiddenAMessageThatDoesNotWait) {
    TfrmMainVarlisk& w = Start();
    QSignalSpy notices(&w, &TfrmMainVarlisk::TrayNoticeShown);
    // Empties the log, so the count of two "READER ERROR" entries below covers just these two
    // calls.
    DrainLog();
    // With the icon visible, a device error becomes an "Errore" balloon with the message and no
    // dialog.
    w.OnDispoError(0, "porta chiusa");
    EXPECT_TRUE(dialogs->informed.empty());
    EXPECT_EQ(NoticeTexts(notices), QStringList{"Errore|porta chiusa"});

    // Without the icon a message says it, one that does not hold up reading
    // while it waits for its OK.
    w.ui.trayIcon->hide();
    w.OnDispoError(0, "porta chiusa");
    EXPECT_TRUE(dialogs->informed.empty());
    EXPECT_EQ(dialogs->informedWithoutWaiting, std::vector<QString>{"porta chiusa"});
    const auto log = LogMessages();
    // Each error is logged whichever way it is shown, hence two entries.
    EXPECT_EQ(std::count(log.begin(), log.end(), "READER ERROR porta chiusa"), 2);

    // Unforced notices need the icon.
    w.Tray().ShowTrayNotice("Varlisk3", "SOSPESO", false);
    // The count stays at two, because an unforced notice is dropped while the icon is hidden.
    EXPECT_EQ(notices.size(), 2);
    // Icon and image are untouched by an error event.
    EXPECT_EQ(w.Tray().TrayImage(), 0);
}

// Runs once with the icon shown and once with it hidden. Resetting window at the end of each pass
// lets Start build a fresh one.
TEST_F(TrayTest, aReadWhileTheWindowIsInFrontIsSaidOnceWithoutABoxAndNotTyped) {
    const QString refused = QStringLiteral(
        "L'invio in emulazione tastiera non viene eseguito se \u00E8 in primo piano il programma Varlisk3");
    for (const bool iconShown : {true, false}) {
        SCOPED_TRACE(iconShown ? "icon shown" : "icon hidden");
        TfrmMainVarlisk& w = Start();
        w.show();
        w.ui.trayIcon->setVisible(iconShown);
        QSignalSpy notices(&w, &TfrmMainVarlisk::TrayNoticeShown);
        w.Manager().Cfg.sendemutas = true;
        w.StartReading();
        DrainLog();
        // With desktop.focused set, the swipe arrives while the program is in front, so its
        // keyboard emulation is refused.
        desktop.focused = true;
        w.Manager().InjectSwipe("MAGNETIC", "RSSMRA80A01H501UROSSI MARIO\r");
        EXPECT_TRUE(keyboard->typed.empty());
        EXPECT_TRUE(desktop.messages.empty());
        EXPECT_TRUE(dialogs->informed.empty());
        EXPECT_EQ(w.statusBar()->currentMessage(), refused);
        // The refusal reaches the status bar in both passes, but becomes a balloon only while the
        // icon is shown.
        EXPECT_EQ(NoticeTexts(notices), iconShown ? QStringList{"Varlisk3|" + refused} : QStringList{});
        const auto log = LogMessages();
        // The refusal is logged exactly once; the comparison uses the text's Latin-1 bytes.
        EXPECT_EQ(std::count(log.begin(), log.end(), refused.toLatin1().toStdString()), 1);
        // Cleared so that the next pass does not start with the program in front.
        desktop.focused = false;
        window.reset();
    }
}

// The same QAction sits in the tray menu and the Varlisk menu. One trigger checks it, suspends the
// manager and switches the icon, hint, panel 2 and log; a second trigger undoes each of these.
TEST_F(TrayTest, suspendAndResumeThroughTheSharedAction) {
    TfrmMainVarlisk& w = Start();
    QSignalSpy notices(&w, &TfrmMainVarlisk::TrayNoticeShown);
    DrainLog();
    w.ui.actSospendi->trigger();
    EXPECT_TRUE(w.ui.actSospendi->isChecked());
    EXPECT_TRUE(w.Manager().Suspended());
    EXPECT_EQ(w.Tray().TrayImage(), 3);
    EXPECT_EQ(w.Tray().TrayHint(), "Varlisk3 - SOSPESO");
    EXPECT_EQ(w.StatusText(2), "ESECUZIONE SOSPESA");
    EXPECT_EQ(NoticeTexts(notices), QStringList{"Varlisk3|SOSPESO"});
    auto log = LogMessages();
    EXPECT_NE(std::find(log.begin(), log.end(), "Sospensione esecuzione"), log.end());
    // The one-second tick leaves the suspended image alone even with the magnetic reader on.
    w.Manager().Cfg.usebru = true;
    w.RefreshStatusAndLog();
    EXPECT_EQ(w.Tray().TrayImage(), 3);

    w.ui.actSospendi->trigger();
    EXPECT_FALSE(w.Manager().Suspended());
    // Resuming brings back image 0 and clears panel 2; the hint is not checked here.
    EXPECT_EQ(w.Tray().TrayImage(), 0);
    EXPECT_EQ(w.StatusText(2), "");
    log = LogMessages();
    EXPECT_NE(std::find(log.begin(), log.end(), "Riattivazione esecuzione"), log.end());
}

// The magnetic reader's state comes from RefreshStatusAndLog alone, without any reader poll.
TEST_F(TrayTest, magneticReaderStateShowsEverySecond) {
    TfrmMainVarlisk& w = Start();
    w.Manager().Cfg.usebru = true; // no badge reader present: not working
    w.RefreshStatusAndLog();
    EXPECT_EQ(w.Tray().TrayImage(), 1);
    // The hint says "Errore" while the panel says "ERRORE"; both are exact expectations.
    EXPECT_EQ(w.Tray().TrayHint(), "Varlisk3 Errore lettore banda magnetica");
    EXPECT_EQ(w.StatusText(0), "ERRORE lettore banda magnetica");
    w.Manager().Cfg.usebru = false;
    w.RefreshStatusAndLog();
    EXPECT_EQ(w.Tray().TrayImage(), 1); // only a working magnetic reader resets it
}

// "Salva" restarts the readers: the confirmation and an error found on the
// way come as one balloon, so neither replaces the other; the same profile
// selected again is not announced.
TEST_F(TrayTest, saveShowsOneBalloonWithTheConfirmationAndTheReaderError) {
    // The configuration and an "Accettazione" profile are saved in dataPath before Start, so the
    // window opens with smart card reading and keyboard emulation on and "Reader A" chosen.
    TTSCfg c;
    DefaultConfig(c);
    c.usesmartcard = true;
    c.sendemutas = true;
    c.selectedreader = "Reader A";
    SaveConfig(c, dataPath);
    TProfileList profiles;
    SaveProfile(dataPath, profiles, "Accettazione", 0, {"uno"});
    TfrmMainVarlisk& w = Start();
    // pcscd is made to look stopped after start-up, so the readers restarted by the save meet the
    // error.
    world->readers.clear();
    world->openError = "Error: 8010001D (servizio pcscd non attivo)";
    world->openCode = 0x8010001D;
    QSignalSpy notices(&w, &TfrmMainVarlisk::TrayNoticeShown);
    w.Settings().SaveAndApply();
    EXPECT_EQ(NoticeTexts(notices),
              QStringList{"Varlisk3|Impostazioni salvate\nERRORE lettore SMARTCARD#1: il servizio delle smart card "
                          "(pcscd) non \u00E8 attivo. Avviarlo con: sudo systemctl enable --now pcscd.socket"});
    // The reader error found during the save also turns the icon to image 1.
    EXPECT_EQ(w.Tray().TrayImage(), 1);

    // Readers working: the confirmation alone.
    world->readers = {"Reader A"};
    // Attaching "Reader A" and polling once makes the reader work before the second save; the spy
    // is then cleared so only that save's notice counts.
    world->openError.clear();
    w.Manager().TimerCns();
    notices.clear();
    w.Settings().SaveAndApply();
    EXPECT_EQ(NoticeTexts(notices), QStringList{"Varlisk3|Impostazioni salvate"});
}

// Each way back is tried on a hidden window: hot key 0, a second instance's command line and the
// tray's "Apri" action.
TEST_F(TrayTest, waysBackToTheHiddenWindow) {
    TfrmMainVarlisk& w = Start();
    w.hide();
    w.HotKeyActivated(0);
    EXPECT_TRUE(w.isVisible());
    w.HotKeyActivated(0); // already shown: stays shown
    EXPECT_TRUE(w.isVisible());
    w.hide();
    // A second instance's command with any argument shows the window and answers exit code 0.
    EXPECT_EQ(w.InstanceCommand({"varlisk3", "--qualsiasi"}).exitCode, 0);
    EXPECT_TRUE(w.isVisible());
    w.hide();
    w.ui.actApri->trigger();
    EXPECT_TRUE(w.isVisible());
    w.HotKeyActivated(99); // no such profile: ignored
    EXPECT_TRUE(desktop.messages.empty());
}

// Minimising is handled as a close: with unsaved changes the save question is asked, and the
// answer decides whether the window hides.
TEST_F(TrayTest, minimisingIsACloseRequest) {
    TfrmMainVarlisk& w = Start();
    w.show();
    // Ticking ckSendTcp is the unsaved change that makes the question appear.
    w.ui.ckSendTcp->setChecked(true);
    dialogs->answers = {QMessageBox::Cancel};
    w.setWindowState(Qt::WindowMinimized);
    // Pending events are processed so the handling of the state change has run before the checks.
    QCoreApplication::processEvents();
    EXPECT_EQ(dialogs->asked, std::vector<QString>{"Salvare le modifiche effettuate?"});
    // Cancel keeps the window shown and undoes the minimise.
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(w.isMinimized());

    dialogs->answers = {QMessageBox::No};
    w.setWindowState(Qt::WindowMinimized);
    QCoreApplication::processEvents();
    // No hides the window and drops the change, leaving ckSendTcp unchecked.
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(w.ui.ckSendTcp->isChecked());
}

// The option takes effect only through the Options page's save button, and it is kept: after
// Restart the icon is still hidden and the window is not shown.
TEST_F(TrayTest, hiddenIconSettingHidesTheIconAfterSave) {
    TfrmMainVarlisk& w = Start();
    w.ui.ckHideIcon->setChecked(true);
    w.ui.saveButtons[pgOptions]->click();
    EXPECT_FALSE(w.ui.trayIcon->isVisible());
    Restart();
    EXPECT_FALSE(window->ui.trayIcon->isVisible());
    EXPECT_FALSE(window->isVisible());
}

// A serial reader beyond the magnetic one, as the barcode scanner is: it
// shares the serial readers' panel, which shows its error only.
class TPanelScanner : public TReaderSource {
public:
    std::string Name() const override { return "SCANNER"; }
    bool Used(const TTSCfg&) const override { return used; }
    void Start(TTSCfg&) override {}
    void Stop() override {}
    bool StatusOk() const override { return ok; }
    std::string PanelText() const override { return ok ? "Scanner: porta ttyACM0" : "ERRORE lettore SCANNER"; }
    // Each test step sets these to drive Used and StatusOk, and PanelText follows ok.
    bool used = true, ok = true;
};

// The scanner comes from a factory in moreReaders that the window calls with its reader host. The
// factory keeps a raw pointer, so the test can change the scanner's state after the returned
// unique_ptr has handed it over.
TEST_F(TrayTest, aFurtherSerialReaderShowsItsErrorOnTheSerialPanelUnlessTheMagneticReaderShowsOne) {
    TPanelScanner* scanner = nullptr;
    TMainWindowOptions options = Options();
    options.collaborators.moreReaders.push_back([&scanner](const TReaderHost&) {
        auto s = std::make_unique<TPanelScanner>();
        scanner = s.get();
        return s;
    });
    window = std::make_unique<TfrmMainVarlisk>(options);
    window->StartUp();
    TfrmMainVarlisk& w = *window;
    // The factory must have run during construction or StartUp, or the steps below would go
    // through a null pointer.
    ASSERT_NE(scanner, nullptr);
    // One tick after another; no badge reader is present, so a magnetic
    // reader switched on does not work.
    struct Step {
        const char* what;
        bool magnetic, used, ok;
        QString panel, hint;
        int image;
    };
    // The scanner's error shows on panel 0 only while it is used and failing and the magnetic
    // reader is off. With the magnetic reader on and failing, the magnetic error holds the panel,
    // while the hint names the failing scanner first and falls back to the magnetic error once the
    // scanner works. Image 1 appears whenever a used reader fails.
    const Step steps[] = {
        {"working, its text stays off the panel", false, true, true, "", "Varlisk3", 0},
        {"failing", false, true, false, "ERRORE lettore SCANNER", "Varlisk3 ERRORE lettore SCANNER", 1},
        {"working again: its error goes", false, true, true, "", "Varlisk3", 0},
        {"not used, failing shows nothing", false, false, false, "", "Varlisk3", 0},
        {"the magnetic reader's error holds the panel", true, true, false, "ERRORE lettore banda magnetica",
         "Varlisk3 ERRORE lettore SCANNER", 1},
        {"and stays when the scanner works", true, true, true, "ERRORE lettore banda magnetica",
         "Varlisk3 Errore lettore banda magnetica", 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        w.Manager().Cfg.usebru = step.magnetic;
        scanner->used = step.used;
        scanner->ok = step.ok;
        w.RefreshStatusAndLog();
        EXPECT_EQ(w.StatusText(0), step.panel);
        EXPECT_EQ(w.Tray().TrayHint(), step.hint);
        EXPECT_EQ(w.Tray().TrayImage(), step.image);
    }
}

} // namespace
