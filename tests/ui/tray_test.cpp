// The tray side of the window: notices, device states and errors,
// suspension, the ways back to the window, and closing by minimising.

#include "UiTestSupport.h"

#include <QAction>
#include <QCheckBox>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>

using namespace varlisk;
using namespace varlisk::test;

namespace {

class TrayTest : public WindowFixture {
protected:
    QStringList NoticeTexts(const QSignalSpy& spy) {
        QStringList out;
        for (const auto& n : spy)
            out << n.at(0).toString() + "|" + n.at(1).toString();
        return out;
    }
};

TEST_F(TrayTest, startUpNoticeAndHint) {
    window = std::make_unique<TfrmMainVarlisk>(Options());
    QSignalSpy notices(window.get(), &TfrmMainVarlisk::TrayNoticeShown);
    window->FormCreate();
    EXPECT_EQ(NoticeTexts(notices), QStringList{"Varlisk3|In esecuzione"});
    EXPECT_EQ(window->Tray().TrayHint(), "Varlisk3");
    EXPECT_EQ(window->Tray().TrayImage(), 0);
    EXPECT_TRUE(window->ui.trayIcon->isVisible());
    const auto log = LogMessages();
    EXPECT_NE(std::find(log.begin(), log.end(), "Start"), log.end());
}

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

TEST_F(TrayTest, readerMissingTurnsTheIconToErrorWithOneForcedNotice) {
    TfrmMainVarlisk& w = Start();
    QSignalSpy notices(&w, &TfrmMainVarlisk::TrayNoticeShown);
    w.Manager().Cfg.selectedreader = "Lettore scollegato";
    w.StartReading();
    w.Manager().TimerCns();
    w.Manager().TimerCns();
    EXPECT_EQ(w.Tray().TrayImage(), 1);
    EXPECT_EQ(w.Tray().TrayHint(), "Varlisk3 - ERRORE lettore SMARTCARD#1");
    EXPECT_EQ(w.StatusText(1), "ERRORE lettore SMARTCARD#1");
    EXPECT_EQ(NoticeTexts(notices), QStringList{"Varlisk3|ERRORE lettore SMARTCARD#1"});

    world->readers.push_back("Lettore scollegato");
    w.Manager().TimerCns();
    EXPECT_EQ(w.Tray().TrayImage(), 0);
    EXPECT_EQ(w.Tray().TrayHint(), "Varlisk3");
    EXPECT_EQ(w.StatusText(1), "");
}

TEST_F(TrayTest, deviceErrorIsABalloonOrWithTheIconHiddenAMessageBox) {
    TfrmMainVarlisk& w = Start();
    QSignalSpy notices(&w, &TfrmMainVarlisk::TrayNoticeShown);
    DrainLog();
    w.OnDispoError(0, "porta chiusa");
    EXPECT_TRUE(dialogs->informed.empty());
    EXPECT_EQ(NoticeTexts(notices), QStringList{"ERROR|porta chiusa"});

    w.ui.trayIcon->hide();
    w.OnDispoError(0, "porta chiusa");
    EXPECT_EQ(dialogs->informed, std::vector<QString>{"porta chiusa"});
    const auto log = LogMessages();
    EXPECT_EQ(std::count(log.begin(), log.end(), "READER ERROR porta chiusa"), 2);

    // Unforced notices need the icon.
    w.Tray().ShowTrayNotice("Varlisk3", "SOSPESO", false);
    EXPECT_EQ(notices.size(), 2);
    // Icon and image are untouched by an error event.
    EXPECT_EQ(w.Tray().TrayImage(), 0);
}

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
    w.Timer1Timer();
    EXPECT_EQ(w.Tray().TrayImage(), 3);

    w.ui.actSospendi->trigger();
    EXPECT_FALSE(w.Manager().Suspended());
    EXPECT_EQ(w.Tray().TrayImage(), 0);
    EXPECT_EQ(w.StatusText(2), "");
    log = LogMessages();
    EXPECT_NE(std::find(log.begin(), log.end(), "Riattivazione esecuzione"), log.end());
}

TEST_F(TrayTest, magneticReaderStateShowsEverySecond) {
    TfrmMainVarlisk& w = Start();
    w.Manager().Cfg.usebru = true; // no badge reader present: not working
    w.Timer1Timer();
    EXPECT_EQ(w.Tray().TrayImage(), 1);
    EXPECT_EQ(w.Tray().TrayHint(), "Varlisk3 Errore lettore banda magnetica");
    EXPECT_EQ(w.StatusText(0), "ERRORE lettore banda magnetica");
    w.Manager().Cfg.usebru = false;
    w.Timer1Timer();
    EXPECT_EQ(w.Tray().TrayImage(), 1); // only a working magnetic reader resets it
}

TEST_F(TrayTest, waysBackToTheHiddenWindow) {
    TfrmMainVarlisk& w = Start();
    w.hide();
    w.HotKeyActivated(0);
    EXPECT_TRUE(w.isVisible());
    w.HotKeyActivated(0); // already shown: stays shown
    EXPECT_TRUE(w.isVisible());
    w.hide();
    w.InstanceMessage({"varlisk3", "--qualsiasi"});
    EXPECT_TRUE(w.isVisible());
    w.hide();
    w.ui.actApri->trigger();
    EXPECT_TRUE(w.isVisible());
    w.HotKeyActivated(99); // no such profile: ignored
    EXPECT_TRUE(desktop.messages.empty());
}

TEST_F(TrayTest, minimisingIsACloseRequest) {
    TfrmMainVarlisk& w = Start();
    w.show();
    w.ui.ckSendTcp->setChecked(true);
    dialogs->answers = {QMessageBox::Cancel};
    w.setWindowState(Qt::WindowMinimized);
    QCoreApplication::processEvents();
    EXPECT_EQ(dialogs->asked, std::vector<QString>{"Salvare le modifiche effettuate?"});
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(w.isMinimized());

    dialogs->answers = {QMessageBox::No};
    w.setWindowState(Qt::WindowMinimized);
    QCoreApplication::processEvents();
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(w.ui.ckSendTcp->isChecked());
}

TEST_F(TrayTest, hiddenIconSettingHidesTheIconAfterSave) {
    TfrmMainVarlisk& w = Start();
    w.ui.ckHideIcon->setChecked(true);
    w.ui.saveButtons[pgOptions]->click();
    EXPECT_FALSE(w.ui.trayIcon->isVisible());
    Restart();
    EXPECT_FALSE(window->ui.trayIcon->isVisible());
    EXPECT_FALSE(window->isVisible());
}

} // namespace
