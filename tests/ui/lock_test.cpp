/*
 * Tests the main window's editing lock: which panels and menus it disables, when the password is
 * asked, how the typed entry is compared with the stored password, how a new or old password is
 * written at save, and how locking from the menu or on close first goes through the unsaved-work
 * question. Each test writes an earlier run's configuration into dataPath with Configure or
 * SaveConfig before Start or Restart builds the window. CountingDialogs wraps the fixture's fake
 * dialogs so a test can check how many times a password was asked while the fake still gives the
 * scripted answer. The last test drives the real password dialog through WhenModal.
 */
#include "ModalDriver.h"
#include "UiTestSupport.h"

#include "ui/FrmPwd.h"
#include "ui/PasswordHash.h"
#include "ui/TemplateEditing.h"

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>

namespace varlisk::test {
namespace {

// Counts each password question, then answers as the fake does, so a test can check both that it
// was asked and what followed.
struct CountingDialogs : FakeDialogs {
    int passwordQuestions = 0;
    bool AskPassword(QWidget* w, QString& p) override {
        ++passwordQuestions;
        return FakeDialogs::AskPassword(w, p);
    }
};

class LockTest : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        // Both pointers hold one object: tests script answers through dialogs and read the count
        // through counting.
        counting = std::make_shared<CountingDialogs>();
        dialogs = counting;
    }

    // The configuration of an earlier run.
    void Configure(bool lockedAtStart, bool requirePassword, const std::string& storedPassword) {
        // Fields not set here keep TTSCfg's defaults.
        TTSCfg cfg;
        cfg.modifichedisab = lockedAtStart;
        cfg.requirepwd = requirePassword;
        cfg.pwdmodifiche = storedPassword;
        SaveConfig(cfg, dataPath);
    }

    // Checks every sign of the lock together: all panels enabled exactly when unlocked, the menu
    // action's caption, status panel 3's text, image index 0 of the change indicator exactly when
    // locked, and Lock().EditingEnabled().
    void ExpectLocked(TfrmMainVarlisk& w, bool locked) {
        for (QWidget* p : w.ui.panels)
            EXPECT_EQ(p->isEnabled(), !locked);
        EXPECT_EQ(w.ui.actEditing->text(),
                  locked ? QStringLiteral("Abilita Modifiche") : QStringLiteral("Disabilita Modifiche"));
        EXPECT_EQ(w.StatusText(3),
                  locked ? QStringLiteral("MODIFICHE: DISABILITATE") : QStringLiteral("MODIFICHE: ABILITATE"));
        EXPECT_EQ(w.Lock().ChangeIndicatorImageIndex() == 0, locked);
        EXPECT_EQ(w.Lock().EditingEnabled(), !locked);
    }

    std::shared_ptr<CountingDialogs> counting;
};

TEST_F(LockTest, lockCoversPanelsAndEditingMenusOnly) {
    Configure(true, false, "");
    TfrmMainVarlisk& w = Start();
    ExpectLocked(w, true);
    w.ui.PageControl1->setCurrentIndex(pgKeyboard);
    EXPECT_FALSE(w.ui.menuProfili->menuAction()->isEnabled());
    EXPECT_FALSE(w.ui.menuInserisci->menuAction()->isEnabled());
    EXPECT_FALSE(w.ui.menuModifica->menuAction()->isEnabled());
    EXPECT_FALSE(w.TemplateEditing()->Attesa1()->isEnabled());
    EXPECT_FALSE(w.TemplateEditing()->Attesa5()->isEnabled());
    // What the lock leaves alone.
    for (QAction* a :
         {w.ui.actBackup, w.ui.actRestore, w.ui.actSospendi, w.ui.actChiudi, w.ui.actTermina, w.ui.actEditing})
        EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();
    EXPECT_TRUE(w.ui.btClearLog->isEnabled());
    EXPECT_TRUE(w.ui.logView->isEnabled());
    EXPECT_TRUE(w.ui.cardFields[0]->isEnabled());

    // With requirepwd false the action unlocks without a question; a second trigger locks again.
    w.ui.actEditing->trigger();
    EXPECT_EQ(counting->passwordQuestions, 0) << "no password is asked unless required";
    ExpectLocked(w, false);
    EXPECT_TRUE(w.ui.menuProfili->menuAction()->isEnabled());
    EXPECT_TRUE(w.ui.menuInserisci->menuAction()->isEnabled());
    EXPECT_TRUE(w.TemplateEditing()->Attesa1()->isEnabled());

    w.ui.actEditing->trigger();
    ExpectLocked(w, true);
}

TEST_F(LockTest, unlockedAtStartWithoutAskingWhenNotLockedAtStart) {
    Configure(false, true, HashPassword(QStringLiteral("abc"), 1000));
    TfrmMainVarlisk& w = Start();
    // Editing enabled at start never asks, whatever the protection says.
    ExpectLocked(w, false);
    EXPECT_EQ(counting->passwordQuestions, 0);
}

TEST_F(LockTest, passwordIsCheckedTrimmedAndCaseSensitive) {
    struct Case {
        const char* typed;
        bool ok; // the dialog's answer
        bool unlocked;
        bool reported;
    };
    // For example "  abc " is trimmed to "abc" and opens the lock; "ABC" and "" fail and are
    // reported by a message box and an ERROR log line; ok false is the dialog's cancel, which
    // leaves the lock closed and reports nothing.
    const Case cases[] = {
        {"abc", true, true, false}, {"  abc ", true, true, false}, // the entry is trimmed
        {"ABC", true, false, true},                                // letter case counts
        {"", true, false, true},    {"abc", false, false, false},  // "Annulla": silent
    };
    Configure(true, true, HashPassword(QStringLiteral("abc"), 1000));
    for (const Case& c : cases) {
        // Each case restarts from the saved, locked configuration and clears the log and messages,
        // so only this trigger's reports are checked.
        Restart();
        DrainLog();
        desktop.messages.clear();
        dialogs->password = QString::fromUtf8(c.typed);
        dialogs->passwordOk = c.ok;
        const int before = counting->passwordQuestions;
        window->ui.actEditing->trigger();
        SCOPED_TRACE(std::string("typed '") + c.typed + "'");
        EXPECT_EQ(counting->passwordQuestions, before + 1);
        EXPECT_EQ(window->Lock().EditingEnabled(), c.unlocked);
        if (c.reported) {
            EXPECT_EQ(desktop.messages, std::vector<std::string>{"Password errata"});
            EXPECT_EQ(LogMessages(), std::vector<std::string>{"ERROR: Password errata"});
        } else {
            EXPECT_TRUE(desktop.messages.empty());
            EXPECT_TRUE(LogMessages().empty());
        }
    }
}

// The entry "   " trims to empty, which matches an empty stored password.
TEST_F(LockTest, emptyStoredPasswordAcceptsAnEmptyEntry) {
    Configure(true, true, "");
    TfrmMainVarlisk& w = Start();
    dialogs->password = QStringLiteral("   ");
    w.ui.actEditing->trigger();
    EXPECT_TRUE(w.Lock().EditingEnabled());
}

// A stored clear-text password still opens the lock; the password fields stay empty, yet saving
// the options page writes a hash that no longer contains the clear text, and the next run checks
// the same entry against it.
TEST_F(LockTest, olderClearTextPasswordOpensTheLockAndIsHashedAtSave) {
    Configure(true, true, "vecchia");
    TfrmMainVarlisk& w = Start();
    dialogs->password = QStringLiteral("vecchia");
    w.ui.actEditing->trigger();
    ASSERT_TRUE(w.Lock().EditingEnabled());
    EXPECT_TRUE(w.ui.edPwd1->text().isEmpty());
    EXPECT_TRUE(w.ui.edPwd2->text().isEmpty());
    w.ui.saveButtons[pgOptions]->click();
    const TTSCfg disk = ReadConfigFromDisk();
    EXPECT_TRUE(IsPasswordHash(disk.pwdmodifiche)) << disk.pwdmodifiche;
    EXPECT_TRUE(PasswordMatches(QStringLiteral("vecchia"), disk.pwdmodifiche));
    EXPECT_EQ(QByteArray::fromStdString(disk.pwdmodifiche).indexOf("vecchia"), -1);

    // The next run asks for the same password against the hash.
    Restart();
    dialogs->password = QStringLiteral("vecchia");
    window->ui.actEditing->trigger();
    EXPECT_TRUE(window->Lock().EditingEnabled());
}

// Saving with both fields empty keeps the stored hash byte for byte; the same text in both fields
// replaces it with a hash of the trimmed text, here "dopo".
TEST_F(LockTest, typedTwiceReplacesLeftEmptyKeeps) {
    Configure(false, true, HashPassword(QStringLiteral("prima"), 1000));
    TfrmMainVarlisk& w = Start();
    const std::string before = ReadConfigFromDisk().pwdmodifiche;

    w.ui.ckLowercase->toggle(); // some other change, fields left empty
    w.ui.saveButtons[pgOptions]->click();
    EXPECT_EQ(ReadConfigFromDisk().pwdmodifiche, before);

    w.ui.edPwd1->setText(QStringLiteral(" dopo "));
    w.ui.edPwd2->setText(QStringLiteral(" dopo "));
    w.ui.saveButtons[pgOptions]->click();
    const std::string after = ReadConfigFromDisk().pwdmodifiche;
    EXPECT_TRUE(PasswordMatches(QStringLiteral("dopo"), after));
    EXPECT_FALSE(PasswordMatches(QStringLiteral("prima"), after));
    EXPECT_TRUE(w.ui.edPwd1->text().isEmpty()) << "the fields start empty after the save";
}

// Checking the require box enables both fields, also checks the lock-at-start box and marks
// settings pending; even with that box cleared by hand before saving, the next start is locked.
TEST_F(LockTest, passwordBoxEnablesTheFieldsAndLocksAtStart) {
    Configure(false, false, "");
    TfrmMainVarlisk& w = Start();
    ASSERT_TRUE(w.Lock().EditingEnabled());
    EXPECT_FALSE(w.ui.edPwd1->isEnabled());
    w.ui.ckRequirePwd->setChecked(true);
    EXPECT_TRUE(w.ui.edPwd1->isEnabled());
    EXPECT_TRUE(w.ui.edPwd2->isEnabled());
    EXPECT_TRUE(w.ui.ckModificheDisab->isChecked());
    EXPECT_TRUE(w.Settings().ChangesPending());
    w.ui.ckModificheDisab->setChecked(false); // cleared by hand before saving
    w.ui.saveButtons[pgOptions]->click();
    Restart();
    ExpectLocked(*window, true);
}

// Locking from the menu first asks about unsaved work: settings before the
// keyboard template; "Annulla" keeps editing enabled.
TEST_F(LockTest, lockingFromTheMenuAsksAboutUnsavedWorkFirst) {
    struct Case {
        const char* name;
        bool settingsChanged; // else the keyboard template was edited
        QMessageBox::StandardButton answer;
        const char* question;
        bool locked;
        int tcpPortShown;
    };
    // tcpPortShown is the spin box after the answer: Cancel keeps the typed 4000, No reloads the
    // saved 0, Yes keeps 4000 and saves it.
    const Case cases[] = {
        {"settings, cancel", true, QMessageBox::Cancel, "Salvare le modifiche effettuate?", false, 4000},
        {"settings, discard", true, QMessageBox::No, "Salvare le modifiche effettuate?", true, 0},
        {"template, cancel", false, QMessageBox::Cancel, "Salvare le modifiche al profilo?", false, 0},
        {"template, discard", false, QMessageBox::No, "Salvare le modifiche al profilo?", true, 0},
        {"settings, save", true, QMessageBox::Yes, "Salvare le modifiche effettuate?", true, 4000},
    };
    Configure(false, false, "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        ASSERT_TRUE(window->Lock().EditingEnabled());
        // Exactly one kind of unsaved work per case, so exactly one question is expected.
        if (c.settingsChanged)
            window->ui.spTcpPort->setValue(4000);
        else
            window->ui.editors[edKeyboard]->setPlainText(QStringLiteral("{COGNOME}"));
        dialogs->asked.clear();
        dialogs->answers = {c.answer};
        window->ui.actEditing->trigger();
        EXPECT_EQ(dialogs->asked, std::vector<QString>{QString::fromUtf8(c.question)});
        EXPECT_EQ(!window->Lock().EditingEnabled(), c.locked);
        EXPECT_EQ(window->ui.spTcpPort->value(), c.tcpPortShown);
    }
    // Only the last case saves, so the disk holds its 4000.
    EXPECT_EQ(ReadConfigFromDisk().tcpport, 4000);
}

// With disabonclose, a close request asks about unsaved settings first: Cancel keeps the window
// shown and unlocked, No hides it and locks, two questions in all.
TEST_F(LockTest, closingLocksWhenAskedToAfterTheSaveQuestion) {
    TTSCfg cfg;
    cfg.disabonclose = true;
    SaveConfig(cfg, dataPath);
    TfrmMainVarlisk& w = Start();
    w.show();
    ASSERT_TRUE(w.Lock().EditingEnabled());
    w.ui.spTcpPort->setValue(4000);
    dialogs->answers = {QMessageBox::Cancel};
    w.CloseRequest();
    EXPECT_TRUE(w.Lock().EditingEnabled());
    EXPECT_TRUE(w.isVisible());
    dialogs->answers = {QMessageBox::No};
    w.CloseRequest();
    EXPECT_FALSE(w.Lock().EditingEnabled());
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(dialogs->asked.size(), 2u);
}

// The real dialog hands back the entry untrimmed, " x " here, so trimming happens after it; Cancel
// returns false.
TEST(FrmPwd, theRealDialogHandsBackWhatWasTyped) {
    App();
    TQtUserDialogs real;
    WhenModal<TFrmPwd>([](TFrmPwd& f) {
        EXPECT_EQ(f.windowTitle(), QStringLiteral("Varlisk3"));
        EXPECT_EQ(f.PasswordField()->echoMode(), QLineEdit::Password);
        EXPECT_TRUE(f.OkButton()->isDefault());
        f.PasswordField()->setText(QStringLiteral(" x "));
        f.OkButton()->click();
    });
    QString typed;
    EXPECT_TRUE(real.AskPassword(nullptr, typed));
    EXPECT_EQ(typed, QStringLiteral(" x "));
    WhenModal<TFrmPwd>([](TFrmPwd& f) {
        f.PasswordField()->setText(QStringLiteral("y"));
        f.CancelButton()->click();
    });
    EXPECT_FALSE(real.AskPassword(nullptr, typed));
}

} // namespace
} // namespace varlisk::test
