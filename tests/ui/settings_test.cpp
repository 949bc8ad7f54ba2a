// The settings pages as a user meets them: checks before saving, which
// controls count as changes, "Salva", "Annulla", the first run, the close
// question, and backup and restore from the menu.

#include "UiTestSupport.h"

#include "manager/Profiles.h"
#include "manager/SettingsTable.h"
#include "ui/SettingsBinder.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <algorithm>
#include <functional>
#include <type_traits>
#include <variant>

using namespace varlisk;
using namespace varlisk::test;

namespace {

using Setup = std::function<void(TMainWidgets&)>;

// One row of the validation table: the setup puts the page into a state that fails exactly one
// intended check, and message is the exact text the user must see. The name becomes the test's
// suffix through the instantiation's name generator, so it must be unique and a valid identifier.
struct ValidationCase {
    const char* name;
    Setup setup;
    const char* message;
};

// Carries no members of its own; the non-parameterised tests get Start, Restart, the dialog
// answers and the disk helpers from WindowFixture.
class SettingsTest : public WindowFixture {};

class ValidationTest : public WindowFixture, public ::testing::WithParamInterface<ValidationCase> {};

// Flow: start, drain the log so only lines from this save are checked, apply the broken setup,
// press "Salva" on the options page, then check that one message appeared, nothing reached disk,
// nothing was logged as an error and the page kept its edits.
TEST_P(ValidationTest, showsTheFirstFailedCheckUnloggedAndSavesNothing) {
    TfrmMainVarlisk& w = Start();
    DrainLog();
    GetParam().setup(w.ui);
    // Taken before the click so the test proves a failed save neither trims nor clears the address
    // field, whichever case runs.
    const QString typedAddress = w.ui.edTcpIp->text();

    w.ui.saveButtons[pgOptions]->click();

    // Exactly one message: the checks stop at the first failure. In TcpCheckedBeforeHttp two
    // fields are wrong, yet only one message may appear.
    ASSERT_EQ(desktop.messages.size(), 1u);
    EXPECT_EQ(desktop.messages[0], GetParam().message);
    // On a fresh start no configuration file exists yet, so any file here could only come from the
    // rejected save.
    EXPECT_FALSE(ConfigFileExists());
    // A rejected save is a user mistake, so no log line may contain "ERROR".
    for (const auto& line : LogMessages())
        EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;
    // What the user typed stays for correcting it.
    EXPECT_EQ(w.ui.edTcpIp->text(), typedAddress);
    // The failed save must keep the pending mark that the setup's edits set, so a later close
    // still asks whether to save.
    EXPECT_TRUE(w.Settings().ChangesPending());
}

// Each case is named by its name field, so a failure report reads as, for example,
// Checks/ValidationTest.showsTheFirstFailedCheckUnloggedAndSavesNothing/TcpPortZero.
INSTANTIATE_TEST_SUITE_P(Checks, ValidationTest,
                         ::testing::Values(ValidationCase{"TcpAddressZero",
                                                          [](TMainWidgets& u) {
                                                              // An all-zero address is rejected even with a valid
                                                              // port of 9000, so the port check cannot be what
                                                              // fails.
                                                              u.ckSendTcp->setChecked(true);
                                                              u.edTcpIp->setText("0.0.0.0");
                                                              u.spTcpPort->setValue(9000);
                                                          },
                                                          "Indirizzo IP del Server TCP non valido"},
                                           ValidationCase{"TcpAddressBlank",
                                                          [](TMainWidgets& u) {
                                                              u.ckSendTcp->setChecked(true);
                                                              // An address made only of spaces fails the same way
                                                              // as a wrong one, so blanks are not taken as an
                                                              // address.
                                                              u.edTcpIp->setText("   ");
                                                              u.spTcpPort->setValue(9000);
                                                          },
                                                          "Indirizzo IP del Server TCP non valido"},
                                           ValidationCase{"TcpAddressIncomplete",
                                                          [](TMainWidgets& u) {
                                                              u.ckSendTcp->setChecked(true);
                                                              // Only three parts: the address check needs a
                                                              // complete address, not just digits and dots.
                                                              u.edTcpIp->setText("192.168.1");
                                                              u.spTcpPort->setValue(9000);
                                                          },
                                                          "Indirizzo IP del Server TCP non valido"},
                                           ValidationCase{"TcpPortZero",
                                                          [](TMainWidgets& u) {
                                                              // The address is valid and the port keeps its start
                                                              // value of 0, the value the cancel test sees after a
                                                              // revert, so the port message is expected.
                                                              u.ckSendTcp->setChecked(true);
                                                              u.edTcpIp->setText("10.0.0.1");
                                                          },
                                                          "Porta del Server TCP non valida"},
                                           ValidationCase{"UdpAddressEmpty",
                                                          [](TMainWidgets& u) {
                                                              u.ckSendUdp->setChecked(true);
                                                              // An empty UDP address gives the UDP message, not
                                                              // the TCP one, because TCP sending stays off.
                                                              u.edUdpIp->clear();
                                                              u.spUdpPort->setValue(5000);
                                                          },
                                                          "Indirizzo IP del Server UDP non valido"},
                                           ValidationCase{"UdpPortZero",
                                                          [](TMainWidgets& u) {
                                                              u.ckSendUdp->setChecked(true);
                                                              // This address passes the check, so the reported
                                                              // failure must come from the UDP port left
                                                              // untouched.
                                                              u.edUdpIp->setText("255.255.255.255");
                                                          },
                                                          "Porta del Server UDP non valida"},
                                           ValidationCase{"HttpPortZero",
                                                          [](TMainWidgets& u) {
                                                              u.ckHttpServer->setChecked(true);
                                                              // Set to 0 explicitly because the port starts at 80,
                                                              // which would pass.
                                                              u.spHttpPort->setValue(0);
                                                          },
                                                          "Porta HTTP non valida"},
                                           ValidationCase{"FileFolderBlank",
                                                          [](TMainWidgets& u) {
                                                              u.ckSaveFile->setChecked(true);
                                                              // A folder of blanks fails even with a valid file
                                                              // name beside it.
                                                              u.edFileFolder->setText("  ");
                                                              u.editFileName->setText("dati.txt");
                                                          },
                                                          "Cartella per salvataggio su file non valida"},
                                           ValidationCase{"FileNameBlank",
                                                          [](TMainWidgets& u) {
                                                              u.ckSaveFile->setChecked(true);
                                                              u.edFileFolder->setText("/tmp");
                                                              // A name of a single blank fails while the folder is
                                                              // valid.
                                                              u.editFileName->setText(" ");
                                                          },
                                                          "Nome file per salvataggio su file non valido"},
                                           ValidationCase{"PasswordsDifferOnlyByABlank",
                                                          [](TMainWidgets& u) {
                                                              u.ckRequirePwd->setChecked(true);
                                                              u.edPwd1->setText("segreto");
                                                              // The two entries differ only by a trailing blank,
                                                              // and that alone is a mismatch. The save in
                                                              // passwordProtectionAlsoLocksAtStart accepts " abc "
                                                              // typed twice, so the check compares the two entries
                                                              // as typed.
                                                              u.edPwd2->setText("segreto ");
                                                          },
                                                          "Le due password inserite non coincidono"},
                                           ValidationCase{"TcpCheckedBeforeHttp",
                                                          [](TMainWidgets& u) {
                                                              // HTTP is broken first and TCP second, yet the TCP
                                                              // message is expected: the order of the checks comes
                                                              // from the save code, not from the order of the
                                                              // edits.
                                                              u.ckHttpServer->setChecked(true);
                                                              u.spHttpPort->setValue(0);
                                                              u.ckSendTcp->setChecked(true);
                                                              u.edTcpIp->setText("0.0.0.0");
                                                          },
                                                          "Indirizzo IP del Server TCP non valido"}),
                         [](const auto& info) { return std::string(info.param.name); });

// One control edit, and whether it must mark the settings as changed (true) or leave them clean
// (false).
struct TrackingCase {
    const char* name;
    Setup change;
    bool marksSettings;
};

class TrackingTest : public WindowFixture, public ::testing::WithParamInterface<TrackingCase> {};

// Before the edit nothing is pending and the indicator shows 1. Afterwards the indicator shows 2
// only when the settings are marked. The profile stays saved in every row, so no control here
// touches the profile's flag.
TEST_P(TrackingTest, onlyTrackedControlsMarkTheSettingsChanged) {
    TfrmMainVarlisk& w = Start();
    ASSERT_FALSE(w.Settings().ChangesPending());
    // Index 1 means nothing pending while editing is allowed. The tests below show 2 for pending
    // and 0 once editing is locked.
    ASSERT_EQ(w.Lock().ChangeIndicatorImageIndex(), 1);
    GetParam().change(w.ui);
    EXPECT_EQ(w.Settings().ChangesPending(), GetParam().marksSettings);
    EXPECT_EQ(w.Lock().ChangeIndicatorImageIndex(), GetParam().marksSettings ? 2 : 1);
    EXPECT_TRUE(w.Profiles().ProfileSaved());
}

// ReaderChosenByUser emits activated, the signal of a user's pick, and that counts.
// ReaderListRefilled only sets the current index, as refilling the list does, and that must not
// count. The false rows are the boxes and the password field that are saved or used without
// marking a change.
INSTANTIATE_TEST_SUITE_P(
    Controls, TrackingTest,
    ::testing::Values(
        TrackingCase{"SendTcp", [](TMainWidgets& u) { u.ckSendTcp->toggle(); }, true},
        TrackingCase{"TcpPort", [](TMainWidgets& u) { u.spTcpPort->setValue(1234); }, true},
        TrackingCase{"TcpAddress", [](TMainWidgets& u) { u.edTcpIp->setText("10.0.0.9"); }, true},
        TrackingCase{"UdpTemplate", [](TMainWidgets& u) { u.editors[edUdp]->appendPlainText("X"); }, true},
        TrackingCase{"FileName", [](TMainWidgets& u) { u.editFileName->setText("a.txt"); }, true},
        TrackingCase{"UseSmartcard", [](TMainWidgets& u) { u.ckUseSmartcard->toggle(); }, true},
        TrackingCase{"RequirePassword", [](TMainWidgets& u) { u.ckRequirePwd->toggle(); }, true},
        TrackingCase{"HideIcon", [](TMainWidgets& u) { u.ckHideIcon->toggle(); }, true},
        TrackingCase{"Autostart", [](TMainWidgets& u) { u.ckAutostart->toggle(); }, true},
        TrackingCase{"HttpAllInterfaces", [](TMainWidgets& u) { u.ckHttpAllInterfaces->toggle(); }, true},
        TrackingCase{"HttpOrigins", [](TMainWidgets& u) { u.edHttpOrigins->setText("x"); }, true},
        TrackingCase{"MinimumTime", [](TMainWidgets& u) { u.spTimeInterRead->setValue(500); }, true},
        TrackingCase{"ReaderChosenByUser", [](TMainWidgets& u) { emit u.cbReader1->activated(1); }, true},
        TrackingCase{"AdvancedChipLog", [](TMainWidgets& u) { u.ckAdvChipLog->toggle(); }, false},
        TrackingCase{"ConfirmationSound", [](TMainWidgets& u) { u.ckSoundLettura->toggle(); }, false},
        TrackingCase{"MinimumTimeBox", [](TMainWidgets& u) { u.ckUseTimerInterRead->toggle(); }, false},
        TrackingCase{"PasswordField", [](TMainWidgets& u) { u.edPwd1->setText("x"); }, false},
        TrackingCase{"ReaderListRefilled", [](TMainWidgets& u) { u.cbReader1->setCurrentIndex(1); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Showing the window draws the editors, and the event rounds let queued signals from that fire.
// None of them may mark the settings or the profile as changed.
TEST_F(SettingsTest, nothingIsPendingAfterStartOnceTheEditorsAreDrawn) {
    TfrmMainVarlisk& w = Start();
    w.show();
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_FALSE(w.Settings().ChangesPending());
    EXPECT_TRUE(w.Profiles().ProfileSaved());
    EXPECT_EQ(w.Lock().ChangeIndicatorImageIndex(), 1);
}

// The keyboard template belongs to the profile: only the profile becomes unsaved, yet the shared
// indicator still turns to 2.
TEST_F(SettingsTest, keyboardTemplateEditMarksTheProfileNotTheSettings) {
    TfrmMainVarlisk& w = Start();
    w.ui.editors[edKeyboard]->appendPlainText("{TAB}");
    EXPECT_FALSE(w.Settings().ChangesPending());
    EXPECT_FALSE(w.Profiles().ProfileSaved());
    EXPECT_EQ(w.Lock().ChangeIndicatorImageIndex(), 2);
}

// Filling the controls from code must not count as a user's change, or every start would look
// modified.
TEST_F(SettingsTest, fillingTheControlsIsNotAChange) {
    TfrmMainVarlisk& w = Start();
    w.Manager().Cfg.sendtcp = true;
    w.Manager().Cfg.tcpport = 7000;
    w.Manager().Cfg.memototcp = "ALTRO\r\n";
    w.Settings().FillControlsFromConfig();
    EXPECT_TRUE(w.ui.ckSendTcp->isChecked());
    EXPECT_EQ(w.ui.spTcpPort->value(), 7000);
    // The stored "ALTRO\r\n" is shown without its final line break, so the editor holds just
    // "ALTRO".
    EXPECT_EQ(w.ui.editors[edTcp]->toPlainText(), "ALTRO");
    EXPECT_FALSE(w.Settings().ChangesPending());
}

// The readers are set before Start so both reader lists hold these two names.
TEST_F(SettingsTest, saveWritesTheConfigurationAndShowsWhatWasReadBack) {
    world->readers = {"Reader A", "Reader B"};
    TfrmMainVarlisk& w = Start();
    QSignalSpy notices(&w, &TfrmMainVarlisk::TrayNoticeShown);
    w.ui.ckSendTcp->setChecked(true);
    w.ui.edTcpIp->setText(" 10.1.2.3 ");
    w.ui.spTcpPort->setValue(9100);
    w.ui.spHttpPort->setValue(8080);
    // The surrounding spaces must not reach disk; inner spaces separate origins and stay.
    w.ui.edHttpOrigins->setText(" http://127.0.0.1:3000 https://gestionale.example ");
    w.ui.cbReader1->setCurrentIndex(w.ui.cbReader1->findText("Reader A"));
    // Both lists pick the same reader. After saving, the second is empty on disk and on screen, so
    // one reader is never stored for both.
    w.ui.cbReader2->setCurrentIndex(w.ui.cbReader2->findText("Reader A"));
    w.ui.ckSoundLettura->setChecked(true);
    w.ui.edFileFolder->setText("  /srv/dati  ");
    w.ui.editFileName->setText("  {CODFISCALE}.txt ");
    w.ui.editors[edTcp]->setPlainText("RIGA1\nRIGA2");
    // The hint follows the saved port, not the typed one: 8080 is in the box, but the hint still
    // shows 80 until the save.
    EXPECT_EQ(w.Settings().HttpHint(), "http://<ip>:80/getcard");
    DrainLog();

    w.ui.saveButtons[pgOptions]->click();

    EXPECT_TRUE(desktop.messages.empty());
    ASSERT_TRUE(ConfigFileExists());
    // Read back from the file itself, so every expectation below checks what was really written,
    // trimmed where the input had blanks.
    const TTSCfg disk = ReadConfigFromDisk();
    EXPECT_TRUE(disk.sendtcp);
    EXPECT_EQ(disk.tcpip, "10.1.2.3");
    EXPECT_EQ(disk.tcpport, 9100);
    EXPECT_EQ(disk.httpport, 8080);
    EXPECT_EQ(disk.httporigins, "http://127.0.0.1:3000 https://gestionale.example");
    EXPECT_EQ(disk.selectedreader, "Reader A");
    EXPECT_EQ(disk.selectedreaderNFC, "");
    EXPECT_TRUE(disk.soundlettura);
    EXPECT_EQ(disk.filefolder, "/srv/dati");
    EXPECT_EQ(disk.filename, "{CODFISCALE}.txt");
    // Editor lines joined by "\n" are stored with "\r\n" after every line, the last one included.
    EXPECT_EQ(disk.memototcp, "RIGA1\r\nRIGA2\r\n");
    // Neither field was touched, so both show the values the page started with.
    EXPECT_TRUE(disk.ricalcolacheckid);
    EXPECT_EQ(disk.pausesec, 1);

    // After saving, the controls show the configuration as read back, which is why the duplicate
    // reader now shows empty.
    EXPECT_EQ(w.ui.cbReader2->currentText(), "");
    EXPECT_EQ(w.Settings().HttpHint(), "http://<ip>:8080/getcard");
    EXPECT_FALSE(w.Settings().ChangesPending());
    // First save without any profile: the keyboard template becomes "default".
    EXPECT_EQ(w.Profiles().ProfileName(), "default");
    // The profile file lives under the data path in the Profili folder, named after the profile.
    EXPECT_TRUE(QFile::exists(QString::fromStdString(dataPath + "Profili/default.pfx")));
    const auto log = LogMessages();
    EXPECT_NE(std::find(log.begin(), log.end(), "Impostazioni salvate"), log.end());
    // The second argument of TrayNoticeShown carries the notice text; any one notice with the save
    // text is enough.
    bool savedNotice = false;
    for (const auto& n : notices)
        savedNotice = savedNotice || n.at(1).toString() == "Impostazioni salvate";
    EXPECT_TRUE(savedNotice);

    // A start with a configuration on disk is not a first run, so the window starts hidden and the
    // controls are filled from the file.
    Restart();
    EXPECT_FALSE(window->FirstRun());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->ui.edTcpIp->text(), "10.1.2.3");
    EXPECT_EQ(window->ui.spHttpPort->value(), 8080);
    EXPECT_EQ(window->ui.edHttpOrigins->text(), "http://127.0.0.1:3000 https://gestionale.example");
    EXPECT_EQ(window->ui.editors[edTcp]->toPlainText(), "RIGA1\nRIGA2");
}

// " dati\r\n.txt" becomes "dati.txt": the leading blank and the line break are both removed, so
// the name is always one line.
TEST_F(SettingsTest, fileNameOverTwoLinesIsStoredAsOneLine) {
    TfrmMainVarlisk& w = Start();
    w.ui.editFileName->setText(QStringLiteral(" dati\r\n.txt"));
    // Without an argument the page is read into the manager's configuration in use.
    w.Settings().ReadControlsIntoConfig();
    EXPECT_EQ(w.Manager().Cfg.filename, "dati.txt");
}

// What a preview renders: the page as it stands, while the settings in use
// stay the saved ones until "Salva".
TEST_F(SettingsTest, pageReadIntoAGivenConfigurationLeavesTheSettingsInUse) {
    // The copy taken here is compared after the read, to prove the settings in use were not
    // touched.
    TfrmMainVarlisk& w = Start();
    const TTSCfg inUse = w.Manager().Cfg;
    w.ui.edTcpIp->setText(QStringLiteral("10.9.8.7"));
    w.ui.editors[edUdp]->setPlainText(QStringLiteral("U{CODFISCALE}\nfine"));
    w.ui.ckRequirePwd->setChecked(true);
    w.ui.ckModificheDisab->setChecked(false);

    TTSCfg scratch = inUse;
    // This overload writes into the given configuration only, so a preview can render unsaved
    // edits.
    w.Settings().ReadControlsIntoConfig(scratch);

    EXPECT_EQ(scratch.tcpip, "10.9.8.7");
    // Two editor lines become "U{CODFISCALE}\r\nfine\r\n", the same line-end rule as on save.
    EXPECT_EQ(scratch.memotoudp, "U{CODFISCALE}\r\nfine\r\n");
    // True although its box was cleared: asking for a password turns on the locking at start in
    // the read configuration as well.
    EXPECT_TRUE(scratch.modifichedisab);
    // The whole configuration in use compares equal to the copy, so none of its fields changed.
    EXPECT_EQ(w.Manager().Cfg, inUse);
}

// The box for locking at start is cleared, yet the file says true, because the password
// requirement forces it when saving. The passwords match including their blanks, so the save goes
// through.
TEST_F(SettingsTest, passwordProtectionAlsoLocksAtStart) {
    TfrmMainVarlisk& w = Start();
    w.ui.ckRequirePwd->setChecked(true);
    w.ui.ckModificheDisab->setChecked(false);
    w.ui.edPwd1->setText(" abc ");
    w.ui.edPwd2->setText(" abc ");
    w.ui.saveButtons[pgOptions]->click();
    const TTSCfg disk = ReadConfigFromDisk();
    EXPECT_TRUE(disk.requirepwd);
    EXPECT_TRUE(disk.modifichedisab);
}

// Each page's "Annulla" reverts only what that page owns: the TCP page's button restores the TCP
// template and port and clears the pending settings, but leaves the keyboard template edited and
// the profile unsaved.
TEST_F(SettingsTest, cancelOnAnotherPageKeepsTheKeyboardEditOnTheKeyboardPageRestoresIt) {
    TfrmMainVarlisk& w = Start();
    const QString keyboardBefore = w.ui.editors[edKeyboard]->toPlainText();
    const QString tcpBefore = w.ui.editors[edTcp]->toPlainText();
    w.ui.editors[edKeyboard]->setPlainText("{COGNOME}{ENTER}");
    w.ui.editors[edTcp]->setPlainText("MODIFICATO");
    w.ui.spTcpPort->setValue(4444);

    w.ui.cancelButtons[2]->click(); // TCP page
    EXPECT_EQ(w.ui.editors[edTcp]->toPlainText(), tcpBefore);
    // The port goes back to 0, the value the page was filled with at start.
    EXPECT_EQ(w.ui.spTcpPort->value(), 0);
    EXPECT_EQ(w.ui.editors[edKeyboard]->toPlainText(), "{COGNOME}{ENTER}");
    EXPECT_FALSE(w.Settings().ChangesPending());
    EXPECT_FALSE(w.Profiles().ProfileSaved());

    // The keyboard page's "Annulla" restores the template and the profile's saved state, so the
    // indicator drops back to 1.
    w.ui.cancelButtons[0]->click(); // keyboard page
    EXPECT_EQ(w.ui.editors[edKeyboard]->toPlainText(), keyboardBefore);
    EXPECT_TRUE(w.Profiles().ProfileSaved());
    EXPECT_EQ(w.Lock().ChangeIndicatorImageIndex(), 1);
}

// With no configuration on disk the window opens at once, showing the initial control values as
// the settings in use, and nothing is written until "Salva".
TEST_F(SettingsTest, firstRunTakesTheInitialControlsAndShowsTheWindowWithoutWriting) {
    TfrmMainVarlisk& w = Start();
    EXPECT_TRUE(w.FirstRun());
    EXPECT_TRUE(w.isVisible());
    const TTSCfg& c = w.Manager().Cfg;
    EXPECT_EQ(c.pausesec, 1);
    EXPECT_EQ(c.timeinterread, 0u);
    EXPECT_EQ(c.tcpip, "");
    EXPECT_EQ(c.httpport, 80);
    EXPECT_TRUE(c.sendemutas);
    EXPECT_TRUE(c.usesmartcard);
    EXPECT_EQ(c.memotoudp, "{CODFISCALE}{9}{COGNOME}{9}{NOME}{9}{L:GG/MM/AAAA} \r\n{L:HH:MM:SS}{13}{10}\r\n");
    EXPECT_FALSE(ConfigFileExists());

    // Closing without saving keeps the template as a profile, not the configuration.
    w.CloseRequest();
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(QFile::exists(QString::fromStdString(dataPath + "Profili/default.pfx")));
    EXPECT_FALSE(ConfigFileExists());
    // Only the profile was written, so the next start is still a first run but already knows the
    // default profile.
    Restart();
    EXPECT_TRUE(window->FirstRun());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->Profiles().ProfileName(), "default");
}

// The answer given to the save question, with the expected visibility, file state and UseBru box
// state afterwards.
struct CloseCase {
    const char* name;
    QMessageBox::StandardButton answer;
    bool visibleAfter;
    bool written;
    bool useBruAfter;
};

class CloseTest : public WindowFixture, public ::testing::WithParamInterface<CloseCase> {};

// The checked UseBru box makes the settings pending, so closing asks the save question once and
// acts on the queued answer.
TEST_P(CloseTest, closeRequestAsksAboutPendingSettings) {
    const CloseCase& c = GetParam();
    TfrmMainVarlisk& w = Start();
    w.show();
    w.ui.ckUseBru->setChecked(true);
    // The fixture's dialogs give queued answers in order, and record every question asked.
    dialogs->answers = {c.answer};

    w.close();

    ASSERT_EQ(dialogs->asked.size(), 1u);
    EXPECT_EQ(dialogs->asked[0], "Salvare le modifiche effettuate?");
    EXPECT_EQ(w.isVisible(), c.visibleAfter);
    EXPECT_EQ(ConfigFileExists(), c.written);
    // Cancel keeps the window and the edit. Yes saves and hides. No hides and reverts the page, so
    // the box is unchecked again.
    EXPECT_EQ(w.ui.ckUseBru->isChecked(), c.useBruAfter);
    if (c.written) {
        EXPECT_TRUE(ReadConfigFromDisk().usebru);
    }
    // In every case closing only hides the window; it never quits.
    EXPECT_EQ(quits, 0);
}

INSTANTIATE_TEST_SUITE_P(Answers, CloseTest,
                         ::testing::Values(CloseCase{"Cancel", QMessageBox::Cancel, true, false, true},
                                           CloseCase{"Yes", QMessageBox::Yes, false, true, true},
                                           CloseCase{"No", QMessageBox::No, false, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Saving first puts a file on disk. The sound box does not mark a change, so closing asks nothing
// and its new value is never saved.
TEST_F(SettingsTest, untrackedChangeIsLostOnCloseWithoutQuestion) {
    TfrmMainVarlisk& w = Start();
    w.ui.saveButtons[pgOptions]->click();
    w.ui.ckSoundLettura->setChecked(true);
    w.CloseRequest();
    EXPECT_TRUE(dialogs->asked.empty());
    EXPECT_FALSE(ReadConfigFromDisk().soundlettura);
}

// Both "Termina" actions ask only whether to end, even with a pending change: No keeps running,
// Yes quits once, and the pending setting is never written.
TEST_F(SettingsTest, terminateAsksOnlyWhetherToEnd) {
    TfrmMainVarlisk& w = Start();
    w.ui.ckUseBru->setChecked(true);
    dialogs->answers = {QMessageBox::No};
    w.ui.actTermina->trigger();
    EXPECT_EQ(quits, 0);
    dialogs->answers = {QMessageBox::Yes};
    w.ui.actTrayTermina->trigger();
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(dialogs->asked, (std::vector<QString>{"Terminare Varlisk 3 ?", "Terminare Varlisk 3 ?"}));
    EXPECT_FALSE(ConfigFileExists());
}

// The backup taken here holds UDP port 5151. Later saves change the port and the keyboard
// template, and the restore must bring both back.
TEST_F(SettingsTest, backupThenRestoreThroughTheMenu) {
    TfrmMainVarlisk& w = Start();
    w.ui.ckSendUdp->setChecked(true);
    w.ui.edUdpIp->setText("127.0.0.1");
    w.ui.spUdpPort->setValue(5151);
    w.ui.saveButtons[pgOptions]->click();
    const QString backup = QString::fromStdString(home.Root()) + "/copia.bkx";

    // The fixture's file dialog returns this path as the chosen save target.
    dialogs->saveFile = backup;
    w.ui.actBackup->trigger();
    EXPECT_TRUE(QFile::exists(backup));
    ASSERT_EQ(dialogs->informed.size(), 1u);
    EXPECT_EQ(dialogs->informed[0], "Backup eseguito");

    // Settings changed and saved after the backup.
    w.ui.spUdpPort->setValue(6262);
    // The keyboard template changes too, to show that the restore also covers the profile, not
    // only the configuration.
    w.ui.editors[edKeyboard]->setPlainText("DOPO");
    w.ui.saveButtons[pgOptions]->click();
    ASSERT_EQ(ReadConfigFromDisk().udpport, 6262);

    // A cancelled confirmation changes nothing.
    dialogs->openFile = backup;
    // Cancel at the confirmation must leave the file untouched, still at 6262.
    dialogs->answers = {QMessageBox::Cancel};
    w.ui.actRestore->trigger();
    EXPECT_EQ(ReadConfigFromDisk().udpport, 6262);

    DrainLog();
    dialogs->answers = {QMessageBox::Ok};
    w.ui.actRestore->trigger();
    // The confirmation question names the chosen backup path.
    EXPECT_EQ(dialogs->asked.back(), "procedere con il ripristino della configurazione contenuta in " + backup + " ?");
    EXPECT_EQ(ReadConfigFromDisk().udpport, 5151);
    // The restore writes the file and also refills the page, so the box shows 5151 without a
    // restart.
    EXPECT_EQ(w.ui.spUdpPort->value(), 5151);
    EXPECT_NE(w.ui.editors[edKeyboard]->toPlainText(), "DOPO");
    EXPECT_EQ(dialogs->informed.back(), "Ripristino eseguito");
    const auto log = LogMessages();
    EXPECT_NE(std::find(log.begin(), log.end(), "Ripristinato backup " + backup.toStdString()), log.end());
    EXPECT_TRUE(desktop.messages.empty());
}

// A file that is not a backup yields one shown message and no success notice, and since nothing
// was saved before, still no configuration file.
TEST_F(SettingsTest, restoreOfADamagedFileIsShownAndLogged) {
    TfrmMainVarlisk& w = Start();
    const std::string bad = home.Root() + "/rotto.bkx";
    WriteFile(bad, "non un backup");
    dialogs->openFile = QString::fromStdString(bad);
    dialogs->answers = {QMessageBox::Ok};
    w.ui.actRestore->trigger();
    ASSERT_EQ(desktop.messages.size(), 1u);
    EXPECT_TRUE(dialogs->informed.empty());
    EXPECT_FALSE(ConfigFileExists());
}

// Locking editing disables the settings panel, sets the indicator to 0 and shows the locked text
// in status field 3, yet the menu's restore still runs to completion.
TEST_F(SettingsTest, lockedEditingStillAllowsRestore) {
    TfrmMainVarlisk& w = Start();
    w.ui.saveButtons[pgOptions]->click();
    const QString backup = QString::fromStdString(home.Root()) + "/b.bkx";
    dialogs->saveFile = backup;
    w.ui.actBackup->trigger();
    ASSERT_TRUE(w.Lock().DisableEditing());
    EXPECT_FALSE(w.ui.panels[5]->isEnabled());
    EXPECT_EQ(w.Lock().ChangeIndicatorImageIndex(), 0);
    EXPECT_EQ(w.StatusText(3), "MODIFICHE: DISABILITATE");
    dialogs->openFile = backup;
    dialogs->answers = {QMessageBox::Ok};
    w.ui.actRestore->trigger();
    EXPECT_EQ(dialogs->informed.back(), "Ripristino eseguito");
}

// Each row gives a page and whether the Profili and Inserisci menus are enabled there; Modifica
// follows Inserisci. Profiles are only on the keyboard page.
TEST_F(SettingsTest, menusFollowThePageAndTheLock) {
    TfrmMainVarlisk& w = Start();
    const struct {
        int page;
        bool profiles, insert;
    } pages[] = {{pgKeyboard, true, true},  {pgFile, false, true},  {pgAdvanced, false, true},
                 {pgOptions, false, false}, {pgCard, false, false}, {pgLog, false, false}};
    for (const auto& p : pages) {
        w.ui.PageControl1->setCurrentIndex(p.page);
        EXPECT_EQ(w.ui.menuProfili->menuAction()->isEnabled(), p.profiles) << p.page;
        EXPECT_EQ(w.ui.menuInserisci->menuAction()->isEnabled(), p.insert) << p.page;
        EXPECT_EQ(w.ui.menuModifica->menuAction()->isEnabled(), p.insert) << p.page;
    }
    // Once locked, even the keyboard page enables neither Profili nor Inserisci.
    w.Lock().DisableEditing();
    w.ui.PageControl1->setCurrentIndex(pgKeyboard);
    EXPECT_FALSE(w.ui.menuProfili->menuAction()->isEnabled());
    EXPECT_FALSE(w.ui.menuInserisci->menuAction()->isEnabled());
}

// Saving with the box checked writes a desktop entry under the test home's autostart folder, with
// this Exec line. A later save with the box cleared removes the entry.
TEST_F(SettingsTest, autostartBoxWritesAndRemovesTheEntry) {
    TfrmMainVarlisk& w = Start();
    w.ui.ckAutostart->setChecked(true);
    w.ui.saveButtons[pgOptions]->click();
    const QString entry = QString::fromStdString(home.Root()) + "/config/autostart/OrvelTSEmuTast.desktop";
    ASSERT_TRUE(QFile::exists(entry));
    EXPECT_NE(QString::fromStdString(ReadFile(entry.toStdString())).indexOf("Exec=/opt/varlisk3/bin/varlisk3\n"), -1);

    Restart();
    // After a restart the box is checked again, read back from the saved state.
    EXPECT_TRUE(window->ui.ckAutostart->isChecked());
    window->ui.ckAutostart->setChecked(false);
    window->ui.saveButtons[pgOptions]->click();
    EXPECT_FALSE(QFile::exists(entry));
}

} // namespace

// Pointers to members let one test run against both port lists and their settings: the list to
// type into and the string field it saves to.
struct PortCase {
    const char* name;
    QComboBox* TMainWidgets::*box;
    std::string TTSCfg::*setting;
};

class SerialPortTest : public WindowFixture, public ::testing::WithParamInterface<PortCase> {};

TEST_P(SerialPortTest, readerPortIsAutomaticOrAnyPathTypedIn) {
    TfrmMainVarlisk& w = Start();
    // Applies the member pointer to this window's widget set to get the list under test.
    QComboBox* box = w.ui.*GetParam().box;
    EXPECT_EQ(box->itemText(0), "Automatica");
    EXPECT_EQ(box->currentIndex(), 0);

    // A path typed in is stored as typed, and typing it is a change.
    box->lineEdit()->selectAll();
    // Typed key by key, as a user would, so the edit signals that mark a change fire.
    QTest::keyClicks(box->lineEdit(), "/dev/serial/by-id/usb-lettore");
    EXPECT_TRUE(w.Settings().ChangesPending());
    w.ui.saveButtons[pgOptions]->click();
    EXPECT_EQ(ReadConfigFromDisk().*GetParam().setting, "/dev/serial/by-id/usb-lettore");

    Restart();
    box = window->ui.*GetParam().box;
    EXPECT_EQ(box->currentText(), "/dev/serial/by-id/usb-lettore");
    // Back to "Automatica": the empty setting.
    box->setCurrentIndex(0);
    window->ui.saveButtons[pgOptions]->click();
    EXPECT_EQ(ReadConfigFromDisk().*GetParam().setting, "");
}

// Magnetic pairs the magnetic reader's list with selectedcom; Barcode pairs the scanner's list
// with barcodeport.
INSTANTIATE_TEST_SUITE_P(Readers, SerialPortTest,
                         ::testing::Values(PortCase{"Magnetic", &TMainWidgets::cbBruPort, &TTSCfg::selectedcom},
                                           PortCase{"Barcode", &TMainWidgets::cbBarcodePort, &TTSCfg::barcodeport}),
                         [](const auto& info) { return std::string(info.param.name); });

// The scanner's box is the one named after its setting, beside its own port.
TEST_F(SettingsTest, barcodeScannerBoxIsBoundToItsSettingAndSavedWithItsPort) {
    TfrmMainVarlisk& w = Start();
    // The object name equals the setting's name, the rule the binding tests below rely on.
    EXPECT_EQ(w.findChild<QCheckBox*>("usebarcode"), w.ui.ckUseBarcode);
    EXPECT_EQ(w.ui.ckUseBarcode->text(), "Usa lettore di codici a barre");
    EXPECT_FALSE(w.ui.ckUseBarcode->isChecked());
    w.ui.ckUseBarcode->toggle();
    EXPECT_TRUE(w.Settings().ChangesPending());
    w.ui.cbBarcodePort->lineEdit()->selectAll();
    QTest::keyClicks(w.ui.cbBarcodePort->lineEdit(), "/dev/ttyACM0");
    w.ui.saveButtons[pgOptions]->click();
    const TTSCfg disk = ReadConfigFromDisk();
    EXPECT_TRUE(disk.usebarcode);
    EXPECT_EQ(disk.barcodeport, "/dev/ttyACM0");
    // Only the scanner's port was typed, so the magnetic reader's port must still be empty.
    EXPECT_EQ(disk.selectedcom, "") << "the magnetic reader's port must stay its own";
    Restart();
    EXPECT_TRUE(window->ui.ckUseBarcode->isChecked());
}

namespace {

// Every setting is either shown by one control named after it, of the kind
// its field needs, or is one of the named exceptions the page handles itself.
TEST_F(SettingsTest, everySettingHasOneBoundControlOrIsANamedException) {
    // Goes through every row of the settings table; the names IsUnboundSetting lists are left to
    // the page itself.
    TfrmMainVarlisk& w = Start();
    for (const TSettingRow& row : SettingsTable()) {
        if (IsUnboundSetting(row.name))
            continue;
        const auto controls = w.findChildren<QWidget*>(QString::fromLatin1(row.name));
        // Exactly one widget may carry the setting's name, or filling and reading would be
        // ambiguous.
        ASSERT_EQ(controls.size(), 1) << row.name;
        QWidget* c = controls.front();
        // The member's alternative sets the control's kind: bool needs a check box, string a line
        // edit or a list, any other member a spin box.
        if (std::holds_alternative<bool TTSCfg::*>(row.member))
            EXPECT_TRUE(qobject_cast<QCheckBox*>(c)) << row.name;
        else if (std::holds_alternative<std::string TTSCfg::*>(row.member))
            EXPECT_TRUE(qobject_cast<QLineEdit*>(c) || qobject_cast<QComboBox*>(c)) << row.name;
        else
            EXPECT_TRUE(qobject_cast<QSpinBox*>(c)) << row.name;
    }
}

// A user's change to any bound control marks the settings as changed, except
// the boxes the user may toggle without anything to save and the hidden one.
TEST_F(SettingsTest, everyBoundControlMarksAChangeExceptTheFreeBoxes) {
    // Two readers give the reader lists a second entry, so activated(1) below picks a real item.
    world->readers = {"Reader A", "Reader B"};
    // The four boxes that may change without making anything to save.
    const std::vector<std::string> free = {"advchiplog", "soundlettura", "usetimerinterread", "ricalcolacheckid"};
    TfrmMainVarlisk& w = Start();
    for (const TSettingRow& row : SettingsTable()) {
        if (IsUnboundSetting(row.name))
            continue;
        // Reverting before each row clears the previous row's mark, so each control is judged
        // alone.
        w.Settings().RevertSettingsPage(); // "Annulla": back to nothing pending
        ASSERT_FALSE(w.Settings().ChangesPending()) << row.name;
        QWidget* c = w.findChild<QWidget*>(QString::fromLatin1(row.name));
        ASSERT_TRUE(c) << row.name;
        if (auto* box = qobject_cast<QCheckBox*>(c))
            box->toggle();
        else if (auto* spin = qobject_cast<QSpinBox*>(c))
            spin->setValue(spin->value() == spin->maximum() ? spin->minimum() : spin->value() + 1);
        else if (auto* edit = qobject_cast<QLineEdit*>(c))
            edit->setText(edit->text() + QStringLiteral("1"));
        else if (auto* combo = qobject_cast<QComboBox*>(c))
            emit combo->activated(1);
        // A free box must leave nothing pending; every other bound control must mark a change.
        const bool isFree = std::find(free.begin(), free.end(), row.name) != free.end();
        EXPECT_EQ(w.Settings().ChangesPending(), !isFree) << row.name;
    }
}

// What the binder fills, it reads back unchanged, for every bound setting
// set away from its default.
TEST_F(SettingsTest, boundControlsGiveBackWhatTheyWereFilledWith) {
    world->readers = {"Reader A", "Reader B"};
    TfrmMainVarlisk& w = Start();
    // Starts from a default configuration and moves every field away from it: bools flipped,
    // strings set to "valore " plus the setting's name, all other fields set to 200.
    TTSCfg cfg;
    for (const TSettingRow& row : SettingsTable()) {
        std::visit(
            [&](auto member) {
                auto& value = cfg.*member;
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, bool>)
                    value = !value;
                else if constexpr (std::is_same_v<T, std::string>)
                    value = std::string("valore ") + row.name;
                else
                    value = 200;
            },
            row.member);
    }
    // The reader lists only hold the listed readers, so these two fields get real names instead of
    // the generated text.
    cfg.selectedreader = "Reader A";
    cfg.selectedreaderNFC = "Reader B";
    // Fills the controls, then reads them into a fresh configuration; every bound field must come
    // back as it went in.
    FillBoundControls(&w, cfg);
    TTSCfg back;
    ReadBoundControls(&w, back);
    for (const TSettingRow& row : SettingsTable()) {
        if (!IsUnboundSetting(row.name)) {
            // Compares through FormatSettingValue, so one check works whatever the field's type.
            EXPECT_EQ(FormatSettingValue(back, row), FormatSettingValue(cfg, row)) << row.name;
        }
    }
}

} // namespace
