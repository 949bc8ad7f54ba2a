/*
 * Tests the profile menu. A profile is a named keyboard template with an optional global hot key,
 * stored in the data folder and listed as a radio item after five fixed commands and a separator.
 * ProfilesTest seeds profiles and configuration on disk and then starts the window. It drives menu
 * actions, answers the TDlgShortCut dialog through WhenModal and the message boxes through queued
 * answers. It then checks files, editor text, menu captions, hot keys taken and tray notices.
 * ProfileMenuAlone builds TProfileMenu from a bare menu, an editor and callbacks, to test the
 * default mark and the saved-state signal.
 */
#include "ModalDriver.h"
#include "UiTestSupport.h"

#include "manager/Profiles.h"
#include "ui/DlgShortCut.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <map>

namespace varlisk::test {
namespace {

constexpr int kCtrlAltB = 0xC042;
constexpr int kCtrlAltD = 0xC044;
constexpr int kCtrlAltC = 0xC043;

// Seed writes files, so it affects a window only when called before Start or Restart.
class ProfilesTest : public WindowFixture {
protected:
    // Profiles on disk before the window starts: name, hot key, template text.
    void Seed(std::initializer_list<std::tuple<const char*, int, const char*>> profiles,
              const std::string& defaultProfile = {}) {
        TProfileList list;
        for (const auto& [name, key, text] : profiles)
            SaveProfile(dataPath, list, name, key, {text});
        // Written from a default TTSCfg, so any earlier setting, such as modifichedisab, is reset;
        // tests that need one set it after seeding.
        TTSCfg cfg;
        cfg.defaultprofile = defaultProfile;
        SaveConfig(cfg, dataPath);
    }

    std::string StoredTemplate(const std::string& name) {
        TLines lines;
        if (!LoadProfilo(dataPath, name, lines))
            return "<none>";
        return lines.empty() ? std::string() : lines.front();
    }

    TProfileList ListOnDisk() {
        TProfileList list;
        LoadProfiles(dataPath, list);
        return list;
    }

    // Each profile item's caption with ' *' after the checked one, so one comparison covers names,
    // hot-key text and selection.
    QStringList ProfileCaptions(TfrmMainVarlisk& w) {
        QStringList out;
        for (QAction* a : w.Profiles().ProfileItems())
            out << a->text() + (a->isChecked() ? QStringLiteral(" *") : QString());
        return out;
    }

    QString Editor(TfrmMainVarlisk& w) { return w.ui.editors[edKeyboard]->toPlainText(); }
    void Type(TfrmMainVarlisk& w, const char* text) { w.ui.editors[edKeyboard]->setPlainText(QString::fromUtf8(text)); }
    // Menu items are looked up by object names such as 'Salva1', not by their captions.
    void Trigger(TfrmMainVarlisk& w, const char* item) { w.Profiles().ProfileMenuItem(item)->trigger(); }

    // Fills the profile dialog and presses one of its buttons.
    void AnswerDialog(const char* name, int hotkey, const char* button = "save") {
        // Registered before the action that opens the dialog. A null name or a negative hotkey
        // leaves that field as the dialog filled it, and any button text other than save or delete
        // presses Cancel.
        WhenModal<TDlgShortCut>([=](TDlgShortCut& d) {
            if (name)
                d.NameField()->setText(QString::fromUtf8(name));
            if (hotkey >= 0)
                d.HotKeyList()->setCurrentIndex(d.HotKeyList()->findData(hotkey));
            QPushButton* b = std::string(button) == "save"     ? d.SaveButton()
                             : std::string(button) == "delete" ? d.DeleteButton()
                                                               : d.CancelButton();
            b->click();
        });
    }
};

// Ambulatorio, the configured default, starts checked, and so does 'set as default'. A profile
// without a hot key shows no tab and key text. Triggering another item loads that profile's
// template and unchecks the default mark.
TEST_F(ProfilesTest, menuHasSixFixedItemsThenOneRadioItemPerProfile) {
    Seed({{"Sala", kCtrlAltB, "s"}, {"Ambulatorio", kCtrlAltC, "a"}, {"Cassa", 0, "c"}}, "Ambulatorio");
    TfrmMainVarlisk& w = Start();
    QStringList captions;
    for (QAction* a : w.ui.menuProfili->actions())
        captions << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(captions,
              (QStringList{"&Nuovo", "&Salva", "Sal&va con nome", "&Propriet\u00E0", "Setta come pre&definito", "-",
                           "Sala\tCtrl+Alt+B", "Ambulatorio\tCtrl+Alt+C", "Cassa"}));
    EXPECT_EQ(ProfileCaptions(w).filter(QStringLiteral("*")), QStringList{"Ambulatorio\tCtrl+Alt+C *"});
    EXPECT_TRUE(w.Profiles().ProfileMenuItem("Settacomepredefinito1")->isChecked());

    w.Profiles().ProfileItems()[0]->trigger();
    EXPECT_EQ(w.Profiles().ProfileName(), "Sala");
    EXPECT_EQ(Editor(w), QStringLiteral("s"));
    EXPECT_EQ(ProfileCaptions(w).filter(QStringLiteral("*")), QStringList{"Sala\tCtrl+Alt+B *"});
    EXPECT_FALSE(w.Profiles().ProfileMenuItem("Settacomepredefinito1")->isChecked());
}

TEST_F(ProfilesTest, startingProfileIsTheDefaultOrElseTheFirst) {
    struct Case {
        std::string defaultProfile;
        std::string expected;
    };
    // The default name matches ignoring case, so 'cassa' opens 'Cassa'. An unknown or empty
    // default falls back to the first listed profile, and the freshly loaded template counts as
    // saved.
    for (const Case& c : {Case{"cassa", "Cassa"}, Case{"Sparito", "Sala"}, Case{"", "Sala"}}) {
        Seed({{"Sala", 0, "s"}, {"Cassa", 0, "c"}}, c.defaultProfile);
        Restart();
        EXPECT_EQ(window->Profiles().ProfileName(), c.expected) << "default '" << c.defaultProfile << "'";
        EXPECT_EQ(Editor(*window).toStdString(), c.expected == "Sala" ? "s" : "c");
        EXPECT_TRUE(window->Profiles().ProfileSaved());
    }
}

// With no profile on disk, no item is listed, and the keyboard output uses the editor's built-in
// template containing {COGNOME}.
TEST_F(ProfilesTest, withoutProfilesTheEditorTemplateIsTyped) {
    TfrmMainVarlisk& w = Start();
    EXPECT_TRUE(w.Profiles().ProfileName().empty());
    EXPECT_TRUE(w.Profiles().ProfileItems().isEmpty());
    // The default template is what the keyboard output types.
    EXPECT_NE(w.Manager().OutputTemplate(TOutputKind::Keyboard).find("{COGNOME}"), std::string::npos);
}

TEST_F(ProfilesTest, savingWithNoProfileCreatesDefaultAndNotifies) {
    TfrmMainVarlisk& w = Start();
    // Argument 1 of each recorded signal is the notice text.
    QSignalSpy notices(&w, &TfrmMainVarlisk::TrayNoticeShown);
    Type(w, "{COGNOME}{ENTER}");
    EXPECT_FALSE(w.Profiles().ProfileSaved());
    // Saving with no current profile creates one named 'default', with no hot key, and selects it.
    Trigger(w, "Salva1");
    EXPECT_EQ(w.Profiles().ProfileName(), "default");
    EXPECT_TRUE(w.Profiles().ProfileSaved());
    EXPECT_EQ(ListOnDisk(), (TProfileList{{"default", 0}}));
    EXPECT_EQ(StoredTemplate("default"), "{COGNOME}{ENTER}");
    EXPECT_EQ(ProfileCaptions(w), QStringList{"default *"});
    ASSERT_FALSE(notices.isEmpty());
    EXPECT_EQ(notices.last().at(1).toString(), QStringLiteral("PROFILO: default"));
}

TEST_F(ProfilesTest, saveStoresTheCurrentProfileKeepingItsHotKey) {
    Seed({{"Sala", kCtrlAltB, "s"}});
    TfrmMainVarlisk& w = Start();
    Type(w, "nuovo testo");
    Trigger(w, "Salva1");
    EXPECT_EQ(StoredTemplate("Sala"), "nuovo testo");
    EXPECT_EQ(ListOnDisk(), (TProfileList{{"Sala", kCtrlAltB}}));
    EXPECT_TRUE(w.Profiles().ProfileSaved());
}

// The first pass cancels the overwrite question, so nothing changes. The match with 'Cassa'
// ignores case. After Ok, the stored entry gets the new template and hot key but keeps its list
// position and spelling, while the current name becomes the typed 'cassa'.
TEST_F(ProfilesTest, saveAsAsksBeforeOverwriting) {
    Seed({{"Sala", kCtrlAltB, "s"}, {"Cassa", 0, "c"}});
    TfrmMainVarlisk& w = Start();
    Type(w, "altro");
    dialogs->answers = {QMessageBox::Cancel};
    AnswerDialog("cassa", kCtrlAltD);
    Trigger(w, "Salvaprofilo1");
    ASSERT_EQ(dialogs->asked.size(), 1u);
    EXPECT_EQ(dialogs->asked[0], QStringLiteral("il profilo cassa esiste gi\u00E0! Vuoi Sovrascriverlo?"));
    EXPECT_EQ(StoredTemplate("Cassa"), "c");
    EXPECT_EQ(w.Profiles().ProfileName(), "Sala");

    dialogs->answers = {QMessageBox::Ok};
    AnswerDialog("cassa", kCtrlAltD);
    Trigger(w, "Salvaprofilo1");
    EXPECT_EQ(StoredTemplate("Cassa"), "altro");
    EXPECT_EQ(ListOnDisk(), (TProfileList{{"Sala", kCtrlAltB}, {"Cassa", kCtrlAltD}}));
    EXPECT_EQ(w.Profiles().ProfileName(), "cassa");
    EXPECT_EQ(ProfileCaptions(w), (QStringList{"Sala\tCtrl+Alt+B", "Cassa\tCtrl+Alt+D *"}));

    // A new name is added with its hot key and becomes current.
    AnswerDialog(" Pronto.Soccorso, 2 ", kCtrlAltC);
    // The dialog cleans the typed name before use, so ' Pronto.Soccorso, 2 ' becomes 'Pronto
    // Soccorso- 2' and is appended at the end of the list.
    Trigger(w, "Salvaprofilo1");
    EXPECT_EQ(w.Profiles().ProfileName(), "Pronto Soccorso- 2");
    EXPECT_EQ(ListOnDisk().back(), (TProfileEntry{"Pronto Soccorso- 2", kCtrlAltC}));
}

TEST_F(ProfilesTest, dialogCleansTheNameAndRefusesAnEmptyOne) {
    struct Case {
        const char* typed;
        const char* cleaned;
    };
    // By these cases, '.', '?', '$' and '&' become a space, ',' and '*' become '-', and the result
    // is trimmed. A name made only of such characters therefore cleans to empty.
    for (const Case& c : {Case{"a.b,c", "a b-c"}, Case{" x*y?z$w&v ", "x-y z w v"}, Case{"Sala 1", "Sala 1"},
                          Case{"...", ""}, Case{"  ", ""}, Case{"$&", ""}}) {
        EXPECT_EQ(CleanProfileName(QString::fromUtf8(c.typed)), QString::fromUtf8(c.cleaned)) << c.typed;
    }
    App();
    FakeDesktop desk;
    // A FakeDesktop stands in for the fixture's OS interface to catch the message; the fixture's
    // desktop is put back at the end.
    SetOSInterface(&desk);
    TDlgShortCut d;
    d.NameField()->setText(QStringLiteral(" .?. "));
    bool closed = false;
    QObject::connect(&d, &QDialog::finished, [&] { closed = true; });
    d.open();
    // An empty cleaned name shows a message and keeps the dialog open.
    d.SaveButton()->click();
    EXPECT_FALSE(closed);
    EXPECT_EQ(desk.messages, std::vector<std::string>{"selezionare un nome"});
    EXPECT_TRUE(LogMessages().empty()) << "the message is not an event";
    d.NameField()->setText(QStringLiteral("a.b"));
    d.SaveButton()->click();
    EXPECT_TRUE(closed);
    EXPECT_EQ(d.result(), TDlgShortCut::mrOk);
    EXPECT_EQ(d.Name(), QStringLiteral("a b"));
    SetOSInterface(&desktop);
}

TEST_F(ProfilesTest, hotKeyListOffersOnlyFreeKeysPlusTheProfilesOwn) {
    App();
    const TProfileList profiles{{"Sala", kCtrlAltB}, {"Cassa", kCtrlAltC}, {"Bar", 0}};
    // Item data are the hot-key codes, with 0 for 'nessuno'.
    auto offered = [](TDlgShortCut& d) {
        std::vector<int> values;
        for (int i = 0; i < d.HotKeyList()->count(); ++i)
            values.push_back(d.HotKeyList()->itemData(i).toInt());
        return values;
    };
    {
        TDlgShortCut d;
        // 'nessuno' plus 38 chords. Keys that programs everywhere rely on are left out, while
        // Ctrl+Alt letters and Ctrl+Shift function keys are offered.
        EXPECT_EQ(d.HotKeyList()->count(), 39);
        EXPECT_EQ(d.HotKeyList()->itemText(0), QStringLiteral("nessuno"));
        EXPECT_EQ(d.HotKeyList()->itemText(1), QStringLiteral("Ctrl+Alt+A"));
        EXPECT_EQ(d.HotKeyList()->itemText(27), QStringLiteral("Ctrl+Shift+F1"));
        EXPECT_EQ(d.HotKeyList()->itemData(38).toInt(), 0x607B);
        QStringList texts;
        for (int i = 0; i < d.HotKeyList()->count(); ++i)
            texts << d.HotKeyList()->itemText(i);
        // Taken for the whole desktop they would take copy, paste, closing
        // and reloading the web page and the like from every program.
        for (const char* taken : {"Ctrl+A", "Ctrl+C", "Ctrl+V", "Ctrl+X", "Ctrl+Z", "Ctrl+S", "Ctrl+F", "Ctrl+P",
                                  "Ctrl+W", "Ctrl+T", "Ctrl+R", "Ctrl+N", "Ctrl+Y", "F5", "Ctrl+Alt+F1"})
            EXPECT_FALSE(texts.contains(taken)) << taken;
        EXPECT_TRUE(texts.contains("Ctrl+Alt+C"));
        EXPECT_TRUE(texts.contains("Ctrl+Shift+F12"));
        // Drops the keys other profiles hold. With no name in the dialog, both Sala's and Cassa's
        // keys go, leaving 37 items, and the selection stays on 'nessuno'.
        d.RemoveShortCuts(profiles);
        const auto values = offered(d);
        EXPECT_EQ(values.size(), 37u);
        EXPECT_EQ(std::count(values.begin(), values.end(), kCtrlAltB), 0);
        EXPECT_EQ(std::count(values.begin(), values.end(), kCtrlAltC), 0);
        EXPECT_EQ(d.SelectedHotKey(), 0);
        EXPECT_TRUE(d.DeleteButton()->isHidden()) << "nothing to delete without a name";
    }
    {
        TDlgShortCut d;
        // The name ' sala ' matches Sala, ignoring blanks and case. Sala's own key therefore stays
        // (38 items) and is preselected, and Delete is shown.
        d.SetName(QStringLiteral(" sala "));
        d.RemoveShortCuts(profiles);
        const auto values = offered(d);
        EXPECT_EQ(values.size(), 38u);
        EXPECT_EQ(d.SelectedHotKey(), kCtrlAltB);
        EXPECT_EQ(std::count(values.begin(), values.end(), kCtrlAltC), 0);
        EXPECT_FALSE(d.DeleteButton()->isHidden());
    }
}

// A profile list written by hand or by an older version may name Ctrl+C,
// Ctrl+W and the like: the key is not grabbed, and the clerk is told once
// which profile and what to do.
TEST_F(ProfilesTest, reservedHotKeyInTheProfileFileIsRefusedWithAMessage) {
    // Seed writes keys that the dialog never offers. Of the four, only Cassa's Ctrl+Alt+D is
    // grabbed.
    constexpr int kCtrlC = 0x4043;
    constexpr int kCtrlV = 0x4056;
    constexpr int kCtrlW = 0x4057;
    Seed({{"Sala", kCtrlC, "s"}, {"Cassa", kCtrlAltD, "c"}, {"Bar", kCtrlV, "b"}, {"Web", kCtrlW, "w"}});
    TfrmMainVarlisk& w = Start();
    QSignalSpy notices(&w, &TfrmMainVarlisk::TrayNoticeShown);
    // The notice is delivered through the event loop, so the spy created after Start still records
    // it once events are processed.
    QCoreApplication::processEvents();
    hotKeys->taken.erase(0); // Ctrl+Alt+Esc
    // Cassa is second in the list, so it holds identifier 2; the refused keys leave identifiers 1,
    // 3 and 4 unused.
    EXPECT_EQ(hotKeys->taken, (std::map<int, int>{{2, kCtrlAltD}}));
    const QString sala =
        QString::fromUtf8("Il tasto rapido Ctrl+C del profilo \"Sala\" non viene usato: serve a tutti i "
                          "programmi per seleziona tutto, copia, incolla, taglia e annulla. "
                          "Sceglierne un altro in Profili > Proprietà");
    const QString web = QString::fromUtf8(
        "Il tasto rapido Ctrl+W del profilo \"Web\" non viene usato: preso per tutto il desktop toglierebbe ai "
        "programmi un loro comando (Ctrl+W chiude la pagina web, Ctrl+R la ricarica). Sceglierne un altro in "
        "Profili > Proprietà");
    // All refusals go into one notice, one line per profile in list order, so Bar's line sits
    // between Sala's and Web's.
    ASSERT_EQ(notices.size(), 1);
    const QString told = notices.at(0).at(1).toString();
    EXPECT_EQ(told.split(QLatin1Char('\n')).size(), 3) << told.toStdString();
    EXPECT_TRUE(told.startsWith(sala + "\n")) << told.toStdString();
    EXPECT_TRUE(told.contains("Ctrl+V del profilo \"Bar\"")) << told.toStdString();
    EXPECT_TRUE(told.endsWith(web)) << told.toStdString();
    // The menu does not promise the key either.
    EXPECT_EQ(ProfileCaptions(w), (QStringList{"Sala *", "Cassa\tCtrl+Alt+D", "Bar", "Web"}));
    // Rebuilding the menu (every save) does not tell it again.
    w.Profiles().RebuildProfileMenu();
    QCoreApplication::processEvents();
    // The refusal is told once per run, not on each rebuild.
    EXPECT_EQ(notices.size(), 1);
    // An empty message means the key is allowed.
    EXPECT_EQ(ReservedHotKeyMessage("Sala", 0xC043), QString()); // Ctrl+Alt+C stays allowed
}

// Renaming through Properties renames the file, so the old one is gone, and takes the new hot key.
// It also updates the default profile in memory and in the configuration file.
TEST_F(ProfilesTest, renamingTheDefaultProfileFollowsInTheConfiguration) {
    Seed({{"Sala", kCtrlAltB, "s"}, {"Cassa", 0, "c"}}, "Sala");
    TfrmMainVarlisk& w = Start();
    ASSERT_EQ(w.Profiles().ProfileName(), "Sala");
    AnswerDialog("Sala Grande", kCtrlAltD);
    Trigger(w, "gestisciprofili1");
    EXPECT_EQ(w.Profiles().ProfileName(), "Sala Grande");
    EXPECT_EQ(ListOnDisk(), (TProfileList{{"Sala Grande", kCtrlAltD}, {"Cassa", 0}}));
    EXPECT_EQ(StoredTemplate("Sala Grande"), "s");
    EXPECT_FALSE(QFile::exists(QString::fromStdString(ProfileFileName(dataPath, "Sala"))));
    EXPECT_EQ(w.Manager().Cfg.defaultprofile, "Sala Grande");
    EXPECT_EQ(ReadConfigFromDisk().defaultprofile, "Sala Grande");
    EXPECT_EQ(ProfileCaptions(w), (QStringList{"Sala Grande\tCtrl+Alt+D *", "Cassa"}));
    EXPECT_TRUE(w.Profiles().ProfileMenuItem("Settacomepredefinito1")->isChecked());
}

// A null name leaves the dialog's own name, so only the hot key changes.
TEST_F(ProfilesTest, changingOnlyTheHotKeyKeepsTheName) {
    Seed({{"Sala", kCtrlAltB, "s"}});
    TfrmMainVarlisk& w = Start();
    AnswerDialog(nullptr, kCtrlAltC);
    Trigger(w, "gestisciprofili1");
    EXPECT_EQ(ListOnDisk(), (TProfileList{{"Sala", kCtrlAltC}}));
    EXPECT_EQ(StoredTemplate("Sala"), "s");
}

// The clash with Cassa is found ignoring case. After Ok, one entry remains, with the typed
// spelling and Sala's hot key, and loading 'Cassa' now gives Sala's template.
TEST_F(ProfilesTest, renamingOntoAnotherProfileAsksFirst) {
    Seed({{"Sala", kCtrlAltB, "s"}, {"Cassa", kCtrlAltD, "c"}}, "Sala");
    TfrmMainVarlisk& w = Start();
    dialogs->answers = {QMessageBox::Cancel};
    AnswerDialog("CASSA", -1);
    Trigger(w, "gestisciprofili1");
    EXPECT_EQ(dialogs->asked,
              std::vector<QString>{QStringLiteral("il profilo CASSA esiste gi\u00E0! Vuoi Sovrascriverlo?")});
    EXPECT_EQ(StoredTemplate("Cassa"), "c");
    EXPECT_EQ(ListOnDisk().size(), 2u);
    EXPECT_EQ(w.Profiles().ProfileName(), "Sala");

    dialogs->answers = {QMessageBox::Ok};
    AnswerDialog("CASSA", -1);
    Trigger(w, "gestisciprofili1");
    EXPECT_EQ(ListOnDisk(), (TProfileList{{"CASSA", kCtrlAltB}}));
    EXPECT_EQ(StoredTemplate("Cassa"), "s");
    EXPECT_EQ(w.Profiles().ProfileName(), "CASSA");
}

// Deleting removes the entry, its file and the default setting, but keeps the current name and the
// unsaved editor text.
TEST_F(ProfilesTest, deletingTheCurrentProfileKeepsTheEditorText) {
    Seed({{"Sala", kCtrlAltB, "s"}, {"Cassa", 0, "c"}}, "Sala");
    TfrmMainVarlisk& w = Start();
    Type(w, "non salvato");
    dialogs->answers = {QMessageBox::Ok};
    AnswerDialog(nullptr, -1, "delete");
    Trigger(w, "gestisciprofili1");
    EXPECT_EQ(dialogs->asked, std::vector<QString>{QStringLiteral("Eliminare il profilo Sala?")});
    EXPECT_EQ(ListOnDisk(), (TProfileList{{"Cassa", 0}}));
    EXPECT_EQ(StoredTemplate("Sala"), "<none>");
    EXPECT_EQ(Editor(w), QStringLiteral("non salvato"));
    EXPECT_EQ(w.Profiles().ProfileName(), "Sala");
    EXPECT_EQ(ReadConfigFromDisk().defaultprofile, "");
    EXPECT_EQ(ProfileCaptions(w), QStringList{"Cassa"});
    // What the editor shows is what is typed now.
    EXPECT_EQ(w.Manager().OutputTemplate(TOutputKind::Keyboard).find("non salvato"), 0u);
    // A later save stores it again under the old name, now without a hot key.
    Trigger(w, "Salva1");
    // The re-saved profile is appended after the remaining ones.
    EXPECT_EQ(ListOnDisk(), (TProfileList{{"Cassa", 0}, {"Sala", 0}}));
    EXPECT_EQ(StoredTemplate("Sala"), "non salvato");
}

// Cancelling the delete question and cancelling the dialog itself both leave the list as it was.
TEST_F(ProfilesTest, cancelledDeleteChangesNothing) {
    Seed({{"Sala", kCtrlAltB, "s"}});
    TfrmMainVarlisk& w = Start();
    dialogs->answers = {QMessageBox::Cancel};
    AnswerDialog(nullptr, -1, "delete");
    Trigger(w, "gestisciprofili1");
    EXPECT_EQ(ListOnDisk(), (TProfileList{{"Sala", kCtrlAltB}}));
    AnswerDialog("Altro", -1, "cancel");
    Trigger(w, "gestisciprofili1");
    EXPECT_EQ(ListOnDisk(), (TProfileList{{"Sala", kCtrlAltB}}));
    EXPECT_EQ(w.Profiles().ProfileName(), "Sala");
}

// 'Nuovo' asks because the editor differs from the stored template. Cancel keeps everything. No
// discards the change and leaves no current profile, while the stored file is untouched.
TEST_F(ProfilesTest, newAsksAboutUnsavedChangesThenEmptiesTheEditor) {
    Seed({{"Sala", kCtrlAltB, "s"}}, "Sala");
    TfrmMainVarlisk& w = Start();
    Type(w, "modificato");
    dialogs->answers = {QMessageBox::Cancel};
    Trigger(w, "Nuovo1");
    EXPECT_EQ(dialogs->asked, std::vector<QString>{QStringLiteral("Salvare le modifiche al profilo?")});
    EXPECT_EQ(Editor(w), QStringLiteral("modificato"));
    EXPECT_EQ(w.Profiles().ProfileName(), "Sala");

    dialogs->answers = {QMessageBox::No};
    Trigger(w, "Nuovo1");
    EXPECT_EQ(Editor(w), QString());
    EXPECT_TRUE(w.Profiles().ProfileName().empty());
    EXPECT_TRUE(w.Profiles().ProfileSaved());
    EXPECT_EQ(ProfileCaptions(w), QStringList{"Sala\tCtrl+Alt+B"});
    EXPECT_FALSE(w.Profiles().ProfileMenuItem("Settacomepredefinito1")->isChecked());
    EXPECT_EQ(StoredTemplate("Sala"), "s");
}

// 'Set as default' writes the configuration at once, so a restart opens Cassa.
TEST_F(ProfilesTest, setAsDefaultIsSavedAtOnce) {
    Seed({{"Sala", 0, "s"}, {"Cassa", 0, "c"}});
    TfrmMainVarlisk& w = Start();
    w.Profiles().SelectProfile("Cassa", true);
    Trigger(w, "Settacomepredefinito1");
    EXPECT_EQ(ReadConfigFromDisk().defaultprofile, "Cassa");
    EXPECT_TRUE(w.Profiles().ProfileMenuItem("Settacomepredefinito1")->isChecked());
    Restart();
    EXPECT_EQ(window->Profiles().ProfileName(), "Cassa");
}

// HotKeyActivated takes the identifier: 2 is the second profile. An identifier with no profile is
// ignored, and the current profile stays.
TEST_F(ProfilesTest, hotKeySwitchesProfileEvenWithEditingDisabled) {
    Seed({{"Sala", kCtrlAltB, "s"}, {"Cassa", kCtrlAltD, "c"}});
    TTSCfg cfg = ReadConfigFromDisk();
    cfg.modifichedisab = true;
    SaveConfig(cfg, dataPath);
    TfrmMainVarlisk& w = Start();
    ASSERT_FALSE(w.Lock().EditingEnabled());
    QSignalSpy notices(&w, &TfrmMainVarlisk::TrayNoticeShown);
    w.HotKeyActivated(2);
    EXPECT_EQ(w.Profiles().ProfileName(), "Cassa");
    EXPECT_EQ(Editor(w), QStringLiteral("c"));
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0].at(1).toString(), QStringLiteral("PROFILO: Cassa"));
    w.HotKeyActivated(3); // no such profile
    EXPECT_EQ(w.Profiles().ProfileName(), "Cassa");
}

// The hot keys taken follow the profile list: identifier 0 is Ctrl+Alt+Esc,
// then one per profile with a key, in list order; pressing one anywhere on
// the desktop switches the profile.
TEST_F(ProfilesTest, hotKeysFollowTheProfileListAndSwitchFromAnyProgram) {
    constexpr int kCtrlAltEsc = 0xC01B;
    Seed({{"Sala", kCtrlAltB, "s"}, {"Ambulatorio", kCtrlAltC, "a"}, {"Cassa", 0, "c"}});
    TfrmMainVarlisk& w = Start();
    // Cassa has no key, so the identifiers after 0 are 1 for Sala and 2 for Ambulatorio.
    EXPECT_EQ(hotKeys->taken, (std::map<int, int>{{0, kCtrlAltEsc}, {1, kCtrlAltB}, {2, kCtrlAltC}}));

    ASSERT_TRUE(hotKeys->Press(kCtrlAltC));
    EXPECT_EQ(w.Profiles().ProfileName(), "Ambulatorio");
    EXPECT_EQ(Editor(w), QStringLiteral("a"));

    // Deleting a profile moves the later ones up: Cassa has no key, Ambulatorio's is free again.
    dialogs->answers = {QMessageBox::Ok};
    // Delete acts on the current profile, Ambulatorio, which the key press just selected.
    AnswerDialog(nullptr, -1, "delete");
    Trigger(w, "gestisciprofili1");
    EXPECT_EQ(hotKeys->taken, (std::map<int, int>{{0, kCtrlAltEsc}, {1, kCtrlAltB}}));
    EXPECT_FALSE(hotKeys->Press(kCtrlAltC));

    // A new profile with a key takes it at once.
    Type(w, "n");
    w.Profiles().SaveProfileAs("Nuovo", kCtrlAltD);
    // Nuovo is third in the list, so it takes identifier 3 and leaves 2 unused.
    EXPECT_EQ(hotKeys->taken, (std::map<int, int>{{0, kCtrlAltEsc}, {1, kCtrlAltB}, {3, kCtrlAltD}}));
    ASSERT_TRUE(hotKeys->Press(kCtrlAltB));
    EXPECT_EQ(w.Profiles().ProfileName(), "Sala");
    ASSERT_TRUE(hotKeys->Press(kCtrlAltD));
    EXPECT_EQ(w.Profiles().ProfileName(), "Nuovo");
    EXPECT_EQ(Editor(w), QStringLiteral("n"));
}

TEST_F(ProfilesTest, ctrlAltEscBringsBackTheHiddenWindow) {
    TfrmMainVarlisk& w = Start();
    w.hide();
    // This is the chord held under identifier 0.
    ASSERT_TRUE(hotKeys->Press(0xC01B));
    EXPECT_TRUE(w.isVisible());
}

// Destroying the window must release every key and clear the fake service's handler.
TEST_F(ProfilesTest, theEndedWindowLeavesNoHotKeyTaken) {
    Seed({{"Sala", kCtrlAltB, "s"}});
    Start();
    ASSERT_FALSE(hotKeys->taken.empty());
    window.reset();
    EXPECT_TRUE(hotKeys->taken.empty());
    EXPECT_FALSE(hotKeys->handler) << "a key pressed later must not reach the ended window";
}

// With keyboard emulation off, the switch still happens, but no tray notice is shown.
TEST_F(ProfilesTest, noNoticeWithoutKeyboardEmulation) {
    Seed({{"Sala", 0, "s"}, {"Cassa", 0, "c"}});
    TTSCfg cfg = ReadConfigFromDisk();
    cfg.sendemutas = false;
    SaveConfig(cfg, dataPath);
    TfrmMainVarlisk& w = Start();
    QSignalSpy notices(&w, &TfrmMainVarlisk::TrayNoticeShown);
    w.HotKeyActivated(2);
    EXPECT_EQ(w.Profiles().ProfileName(), "Cassa");
    EXPECT_TRUE(notices.isEmpty());
}

// Names match ignoring case, and the file's spelling becomes the current name. A trailing blank,
// an empty first line or an unlisted name leaves the profile unchanged. A leading byte order mark
// is skipped.
TEST_F(ProfilesTest, forcedProfileFileSwitchesOnlyOnAnExactListedName) {
    Seed({{"Sala", 0, "s"}, {"Cassa", 0, "c"}});
    struct Case {
        const char* content;
        const char* expected;
    };
    const Case cases[] = {
        {"Cassa\r\n", "Cassa"},
        {"cassa", "cassa"},
        {"Cassa \r\n", "Sala"}, // a trailing blank names no profile
        {"\r\nCassa\r\n", "Sala"},
        {"Altro", "Sala"},
        {"\xEF\xBB\xBF"
         "Cassa\n",
         "Cassa"}, // written by an editor that marks UTF-8
    };
    TfrmMainVarlisk& w = Start();
    const std::string file = dataPath + "forceprofile.txt";
    for (const Case& c : cases) {
        // Each case starts from Sala, so a case that changes nothing shows as Sala.
        w.Profiles().SelectProfile("Sala", false);
        WriteFile(file, c.content);
        w.Profiles().ApplyForcedProfile();
        EXPECT_EQ(w.Profiles().ProfileName(), c.expected) << c.content;
    }
    // Without one in the data folder, the file beside the executable counts.
    QFile::remove(QString::fromStdString(file));
    // Checked only after the data-folder file is gone, since that file takes precedence. The file
    // beside the executable is removed before the assertion, so a failure does not leave it
    // behind.
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/forceprofile.txt");
    WriteFile(beside.toStdString(), "Cassa\r\n");
    w.Profiles().SelectProfile("Sala", false);
    w.Profiles().ApplyForcedProfile();
    QFile::remove(beside);
    EXPECT_EQ(w.Profiles().ProfileName(), "Cassa");
}

// The profile menu without the main window: a menu, an editor, and in
// place of the settings and the tray the functions the window would tie.
class ProfileMenuAlone : public ::testing::Test {
protected:
    // The manager gets only a fake keyboard and a data path. The menu reaches the manager,
    // dialogs, data path, tray and settings through these callbacks, so a test can swap
    // saveSettings or read notices.
    void SetUp() override {
        dataPath = QDir(home.Root().c_str()).filePath("data/Orvel/").toStdString();
        QDir().mkpath(QString::fromStdString(dataPath));
        TCollaborators c;
        c.keyboard = std::make_shared<FakeKeyboard>();
        manager = std::make_unique<TTSManager>(std::move(c));
        manager->SetDataPathForTests(dataPath);
        profiles = std::make_unique<TProfileMenu>(
            TProfileMenuWindow{
                .form = &form,
                .menuProfili = &menu,
                .keyboardEditor = &editor,
                .Manager = [this]() -> TTSManager& { return *manager; },
                .Dialogs = [this]() -> IUserDialogs& { return dialogs; },
                .DataPath = [this] { return dataPath; },
                .ShowTrayNotice = [this](const QString&, const QString& text, bool) { notices << text; },
                .SaveSettings = [this] { saveSettings(); },
            },
            nullptr, nullptr);
    }

    QApplication& app = App(); // before the widgets below
    ScopedDataHome home;
    std::string dataPath;
    QWidget form;
    QMenu menu;
    QPlainTextEdit editor;
    FakeDialogs dialogs;
    QStringList notices;
    // Called through the SaveSettings callback; a test replaces it with a lambda that records the
    // default, or throws.
    std::function<void()> saveSettings = [] {};
    std::unique_ptr<TTSManager> manager;
    std::unique_ptr<TProfileMenu> profiles;
};

// In both cases, MakeProfileDefault stores 'Sala' through SaveSettings exactly once. The mark is
// checked only after that call returns; when it throws, the exception reaches the caller and the
// mark stays off.
TEST_F(ProfileMenuAlone, theDefaultMarkIsSetOnlyOnceTheSettingsHaveStoredTheNewDefault) {
    struct Case {
        const char* what;
        bool storeFails;
    };
    editor.setPlainText(QStringLiteral("{COGNOME}"));
    profiles->SaveProfileAs("Sala", 0);
    for (const Case& c : {Case{"stored", false}, Case{"storing fails", true}}) {
        SCOPED_TRACE(c.what);
        // Cleared so each case starts with no default and the mark unchecked.
        manager->Cfg.defaultprofile.clear();
        ASSERT_TRUE(profiles->SelectProfile("Sala", false));
        QAction* mark = profiles->ProfileMenuItem("Settacomepredefinito1");
        ASSERT_FALSE(mark->isChecked());
        std::vector<std::string> storedDefaults;
        saveSettings = [&] {
            storedDefaults.push_back(manager->Cfg.defaultprofile);
            if (c.storeFails)
                throw std::runtime_error("Impossibile salvare la configurazione");
        };
        if (c.storeFails)
            EXPECT_THROW(profiles->MakeProfileDefault(), std::runtime_error);
        else
            profiles->MakeProfileDefault();
        EXPECT_EQ(storedDefaults, std::vector<std::string>{"Sala"});
        EXPECT_EQ(mark->isChecked(), !c.storeFails);
        saveSettings = [] {};
    }
}

// ProfileSavedChanged fires when the editor text departs from the stored template and again on
// save. Only the first selection, made by SaveProfileAs, produced a notice; saving the same
// profile adds none.
TEST_F(ProfileMenuAlone, tellsWheneverTheKeyboardTemplateBecomesUnsavedOrSaved) {
    editor.setPlainText(QStringLiteral("{COGNOME}"));
    profiles->SaveProfileAs("Sala", 0);
    QSignalSpy told(profiles.get(), &TProfileMenu::ProfileSavedChanged);

    editor.appendPlainText(QStringLiteral("{NOME}"));
    ASSERT_FALSE(told.isEmpty()) << "typing in the editor changes the profile";
    EXPECT_FALSE(profiles->ProfileSaved());

    told.clear();
    profiles->SaveCurrentProfile();
    ASSERT_FALSE(told.isEmpty()) << "saving is told too";
    EXPECT_TRUE(profiles->ProfileSaved());
    EXPECT_EQ(notices, QStringList{QStringLiteral("PROFILO: Sala")}) << "the notice of the first selection only";
}

} // namespace
} // namespace varlisk::test
