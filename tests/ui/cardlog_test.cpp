// The card page from real chip and stripe reads, the log page, the reader
// lists, and the one handler every error of the window ends in.

#include "UiTestSupport.h"

#include "card/FiscalCode.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>

using namespace varlisk;
using namespace varlisk::test;

namespace {

// A fixed clock: with a 1 January 1980 birth it makes the age on the card page 44.
const TDateTime kNow{{2024, 6, 15}, 10, 30, 0};

// The chip record comes in two parts: personal data with the birth date as "01011980", and
// extended data with it as "19800101".
FakeCard ChipCard() {
    FakeCard c;
    c.atr = "3B8080010101";
    c.serial = "1234567890123456";
    c.personal.SetValue("CODICE_FISCALE", "RSSMRA80A01H501U");
    c.personal.SetValue("COGNOME", "ROSSI");
    c.personal.SetValue("NOME", "MARIO");
    c.personal.SetValue("SESSO", "M");
    c.personal.SetValue("DATA_NASCITA", "01011980");
    c.personal.SetValue("ENTE_EMETTITORE", "0801");
    c.personal.SetValue("INDIRIZZO_RESIDENZA", "VIA APPIA NUOVA 10");
    c.personal.SetValue("COMUNE_RESIDENZA", "H501");
    c.extended.SetValue("INDIRIZZO", "VIA ROMA  12, MILANO MI");
    c.extended.SetValue("CAP_INDIRIZZO", "20121");
    c.extended.SetValue("DATA_NASCITA", "19800101");
    return c;
}

class CardLogTest : public WindowFixture {
protected:
    ScopedNow now{kNow};

    // Field texts in the order of ui.cardFields, which the tests index by position.
    QStringList CardFields() {
        QStringList out;
        for (QLineEdit* e : window->ui.cardFields)
            out << e->text();
        return out;
    }
    // TrayNoticeShown carries the title as its first argument and the text as its second.
    bool NoticeShown(const QSignalSpy& spy, const QString& title, const QString& text) {
        for (const auto& n : spy)
            if (n.at(0).toString() == title && n.at(1).toString() == text)
                return true;
        return false;
    }
};

// The spy and the log drain come after StartReading, so only the card read is observed; a single
// TimerCns poll then finds the card in "Reader A".
TEST_F(CardLogTest, chipReadFillsThePageAndAsksToRemoveTheCard) {
    TfrmMainVarlisk& w = Start();
    w.Manager().Cfg.selectedreader = "Reader A";
    w.StartReading();
    QSignalSpy notices(&w, &TfrmMainVarlisk::TrayNoticeShown);
    DrainLog();
    world->cards["Reader A"] = ChipCard();
    w.Manager().TimerCns();

    const QStringList f = CardFields();
    EXPECT_EQ(f[0], "RSSMRA80A01H501U");
    EXPECT_EQ(f[1], "Rossi"); // lower case with capitals, as the templates present it
    EXPECT_EQ(f[2], "Mario");
    EXPECT_EQ(f[3], "01/01/1980");
    EXPECT_EQ(f[4], "44");
    EXPECT_EQ(f[5], "M");
    EXPECT_FALSE(f[6].isEmpty());
    EXPECT_EQ(f[7], "RM");
    EXPECT_FALSE(f[11].trimmed().isEmpty());
    EXPECT_TRUE(NoticeShown(notices, "CRS", "Estrarre la Tessera"));
    const auto log = LogMessages();
    EXPECT_NE(std::find(log.begin(), log.end(), "Tessera: RSSMRA80A01H501U"), log.end());
    // The read went on to the keyboard after the page was filled.
    EXPECT_EQ(keyboard->typed.size(), 1u);
}

// ReadControlsIntoConfig is needed to move the unchecked lowercase box into the config before the
// swipe, so the surname stays "ROSSI". The birth date is taken from the fiscal code (80, A, 01).
TEST_F(CardLogTest, stripeReadFillsThePageWithoutTheRemoveNotice) {
    TfrmMainVarlisk& w = Start();
    w.ui.ckLowercase->setChecked(false);
    w.Settings().ReadControlsIntoConfig();
    QSignalSpy notices(&w, &TfrmMainVarlisk::TrayNoticeShown);
    w.Manager().InjectSwipe("MAGNETIC", "RSSMRA80A01H501UROSSI  MARIO\r80380001015678901238");

    const QStringList f = CardFields();
    EXPECT_EQ(f[0], "RSSMRA80A01H501U");
    EXPECT_EQ(f[1], "ROSSI");
    EXPECT_EQ(f[3], "01/01/1980");
    EXPECT_EQ(f[11], "");
    EXPECT_FALSE(NoticeShown(notices, "CRS", "Estrarre la Tessera"));
}

// The first line of forceprofile.txt selects a profile, matched here regardless of case, before
// the keyboard output runs. The typed text therefore lacks "SECONDO", the keyboard template saved
// in Cassa.
TEST_F(CardLogTest, forcedProfileFileSwitchesBeforeTyping) {
    TfrmMainVarlisk& w = Start();
    w.Profiles().SaveProfileAs("Sala", 0);
    w.ui.editors[edKeyboard]->setPlainText("SECONDO{ENTER}");
    w.Profiles().SaveProfileAs("Cassa", 0);
    ASSERT_EQ(w.Profiles().ProfileName(), "Cassa");
    WriteFile(dataPath + "forceprofile.txt", "sala\r\naltro\r\n");
    w.Manager().InjectSwipe("MAGNETIC", "RSSMRA80A01H501UROSSI  MARIO\r80380001015678901238");
    EXPECT_EQ(w.Profiles().ProfileName(), "sala");
    ASSERT_EQ(keyboard->typed.size(), 1u);
    EXPECT_EQ(keyboard->typed[0].find("SECONDO"), std::string::npos);

    // A name followed by a blank is not a profile name.
    WriteFile(dataPath + "forceprofile.txt", "Cassa \r\n");
    w.Manager().InjectSwipe("MAGNETIC", "RSSMRA80A01H501UROSSI  MARIO\r80380001015678901238");
    EXPECT_EQ(w.Profiles().ProfileName(), "sala");
}

TEST_F(CardLogTest, logPageKeepsTheNewest800NewestFirst) {
    TfrmMainVarlisk& w = Start();
    w.CardLog().ClearLogPage();
    DrainLog();
    // Two ticks: the second batch goes on top of the first and pushes the oldest out.
    for (int i = 0; i < 600; ++i)
        TSLog("riga " + std::to_string(i));
    w.CardLog().FeedLog();
    for (int i = 600; i < 1000; ++i)
        TSLog("riga " + std::to_string(i));
    w.CardLog().FeedLog();
    const QStringList lines = w.CardLog().LogPageLines();
    ASSERT_EQ(lines.size(), 800);
    EXPECT_TRUE(lines.first().endsWith(" riga 999"));
    EXPECT_TRUE(lines.last().endsWith(" riga 200"));
    EXPECT_TRUE(lines[399].endsWith(" riga 600"));
    EXPECT_TRUE(lines[400].endsWith(" riga 599"));

    w.ui.btClearLog->click();
    EXPECT_TRUE(w.CardLog().LogPageLines().isEmpty());
    TSLog("dopo");
    w.CardLog().FeedLog();
    ASSERT_EQ(w.CardLog().LogPageLines().size(), 1);
    EXPECT_TRUE(w.CardLog().LogPageLines().first().endsWith(" dopo"));
}

// At start the configured but unplugged reader is listed first and selected. A refresh lists only
// the readers present, with none selected. That alone leaves no pending changes, yet saving writes
// an empty selectedreader and keeps the NFC choice.
TEST_F(CardLogTest, configuredReaderUnpluggedStaysListedOnlyAtStart) {
    {
        TTSCfg c;
        DefaultConfig(c);
        c.selectedreader = "Lettore scollegato";
        c.selectedreaderNFC = "Reader B";
        SaveConfig(c, dataPath);
    }
    world->readers = {"Reader A", "Reader B"};
    TfrmMainVarlisk& w = Start();
    QStringList items;
    for (int i = 0; i < w.ui.cbReader1->count(); ++i)
        items << w.ui.cbReader1->itemText(i);
    EXPECT_EQ(items, (QStringList{"Lettore scollegato", "Reader A", "Reader B"}));
    EXPECT_EQ(w.ui.cbReader1->currentText(), "Lettore scollegato");
    EXPECT_EQ(w.ui.cbReader2->count(), 2);
    EXPECT_EQ(w.ui.cbReader2->currentText(), "Reader B");

    w.ui.btRefreshReaders->click();
    EXPECT_EQ(w.ui.cbReader1->count(), 2);
    EXPECT_EQ(w.ui.cbReader1->currentIndex(), -1);
    EXPECT_FALSE(w.Settings().ChangesPending());
    w.ui.saveButtons[pgOptions]->click();
    EXPECT_EQ(ReadConfigFromDisk().selectedreader, "");
    EXPECT_EQ(ReadConfigFromDisk().selectedreaderNFC, "Reader B");
}

// Both reader lists are enabled and disabled together with the smartcard check box.
TEST_F(CardLogTest, readerListsFollowTheSmartcardBox) {
    TfrmMainVarlisk& w = Start();
    w.ui.ckUseSmartcard->setChecked(false);
    EXPECT_FALSE(w.ui.cbReader1->isEnabled());
    EXPECT_FALSE(w.ui.cbReader2->isEnabled());
    w.ui.ckUseSmartcard->setChecked(true);
    EXPECT_TRUE(w.ui.cbReader1->isEnabled());
}

// An object whose event handler fails, as a slot of the window could.
class Failing : public QObject {
public:
    std::string message;
    bool dontLog = false;
    // Throws only on a User event; every other event goes to QObject as usual.
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User) {
            if (dontLog)
                throw EDontLogException(message);
            throw std::runtime_error(message);
        }
        return QObject::event(e);
    }
};

// Each exception thrown from an event handler reaches ShowApplicationError. Both messages are
// shown, but only the plain error is logged, with an "ERROR: " prefix; the EDontLogException one
// is not logged. EAbort adds neither a message nor a log line.
TEST_F(CardLogTest, errorsOfEventHandlersAreShownAndLoggedUnlessMarked) {
    Failing f;
    f.message = "Password errata";
    QCoreApplication::postEvent(&f, new QEvent(QEvent::User));
    QCoreApplication::processEvents();
    f.message = "Porta HTTP non valida";
    f.dontLog = true;
    QCoreApplication::postEvent(&f, new QEvent(QEvent::User));
    QCoreApplication::processEvents();
    ShowApplicationError(EAbort());

    EXPECT_EQ(desktop.messages, (std::vector<std::string>{"Password errata", "Porta HTTP non valida"}));
    const auto log = LogMessages();
    EXPECT_EQ(log, std::vector<std::string>{"ERROR: Password errata"});
}

// The password is compared case-sensitively, so "segreto" is refused with a message, while blanks
// around it are accepted, as "  Segreto " unlocks editing.
TEST_F(CardLogTest, wrongPasswordKeepsEditingLocked) {
    {
        TTSCfg c;
        DefaultConfig(c);
        c.requirepwd = true;
        c.modifichedisab = true;
        c.pwdmodifiche = "Segreto";
        SaveConfig(c, dataPath);
    }
    TfrmMainVarlisk& w = Start();
    EXPECT_FALSE(w.Lock().EditingEnabled());
    dialogs->password = "segreto";
    w.ui.actEditing->trigger();
    EXPECT_FALSE(w.Lock().EditingEnabled());
    EXPECT_EQ(desktop.messages, std::vector<std::string>{"Password errata"});
    dialogs->password = "  Segreto ";
    w.ui.actEditing->trigger();
    EXPECT_TRUE(w.Lock().EditingEnabled());
    EXPECT_EQ(w.StatusText(3), "MODIFICHE: ABILITATE");
    EXPECT_EQ(w.ui.actEditing->text(), "Disabilita Modifiche");
}

} // namespace
