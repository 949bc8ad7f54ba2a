/*
 * Builds the "&Profili" menu (fixed items, then one checkable item per profile with its global hot
 * key) and keeps three things in step: the keyboard editor, the template handed to the manager,
 * and the saved flag. Switching goes through SelectProfile, which first calls AskToSaveProfile,
 * loads the profile's lines into the editor and re-checks the menu. The members share profilename,
 * fprofilesaved and fKeyboardTemplateLines, and text changes in the editor clear the saved flag
 * unless fFillingEditor is set. Flows that add, rename or delete a profile save through the
 * manager, then call RebuildProfileMenu before SelectProfile so the new item exists when it gets
 * checked.
 */
#include "ui/ProfileMenu.h"

#include "manager/ConfigFiles.h"
#include "manager/Manager.h"
#include "manager/Profiles.h"
#include "platform/Desktop.h"
#include "system/Cp1252.h"
#include "system/Log.h"
#include "ui/Application.h"
#include "ui/DlgShortCut.h"
#include "ui/EditorText.h"
#include "ui/UserDialogs.h"

#include <QAction>
#include <QActionGroup>
#include <QCoreApplication>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScopedValueRollback>
#include <QTimer>
#include <functional>

namespace varlisk {

namespace {
// Marks a profile item of "&Profili"; its value is the hot-key identifier.
const char* const kProfileTag = "vkProfileTag";
// Property holding the profile's name as stored, before "&" is doubled for the caption.
const char* const kProfileName = "vkProfileName";

// Case-insensitive after decoding from Windows-1252, so "sala" and "SALA" name the same profile,
// accented letters included.
bool SameName(const std::string& a, const std::string& b) {
    return FromCp1252(a).compare(FromCp1252(b), Qt::CaseInsensitive) == 0;
}

// A caption without its accelerator marks ("&&" stands for one "&").
QString StripAccelerators(QString caption) {
    // The hot-key text after a tab is not part of the name: "Sal&&a\tCtrl+F1" is cut to "Sal&&a"
    // and then becomes "Sal&a"; "&Nuovo" becomes "Nuovo", and a lone "&" at the end is dropped.
    const int tab = static_cast<int>(caption.indexOf(QLatin1Char('\t')));
    if (tab >= 0)
        caption.truncate(tab);
    QString out;
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (caption[i] == QLatin1Char('&')) {
            if (i + 1 < caption.size() && caption[i + 1] == QLatin1Char('&'))
                out += QLatin1Char('&'), ++i;
            continue;
        }
        out += caption[i];
    }
    return out;
}

bool Confirm(const TProfileMenuWindow& w, QMessageBox::Icon icon, const QString& text) {
    // Any answer other than Ok, closing the box included, counts as a refusal.
    return w.Dialogs().Ask(w.form, icon, text, QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
}

QString OverwriteQuestion(const std::string& name) {
    return QStringLiteral("il profilo ") + FromCp1252(name) + QStringLiteral(" esiste gi\u00E0! Vuoi Sovrascriverlo?");
}
} // namespace

// The editor hook passes fFillingEditor as the new saved state: text the program puts in the
// editor leaves the profile saved, while text the user types marks it unsaved.
TProfileMenu::TProfileMenu(TProfileMenuWindow window, IGlobalHotKeys* hotKeys, QObject* parent)
    : QObject(parent), fWindow(std::move(window)), fHotKeys(hotKeys) {
    AddProfileMenuItems();
    // Typing in the keyboard editor changes the profile, not the settings.
    OnEditorTextChanged(fWindow.keyboardEditor, this, [this] { SetProfileSaved(fFillingEditor); });
}

// Looks only at direct children by object name; the fixed items have one and the profile items are
// told apart by kProfileTag.
QAction* TProfileMenu::ProfileMenuItem(const char* objectName) const {
    return fWindow.menuProfili->findChild<QAction*>(QString::fromLatin1(objectName), Qt::FindDirectChildrenOnly);
}

void TProfileMenu::AddProfileMenuItems() {
    struct TItem {
        const char* name;
        const char* caption;
        std::function<void()> click;
    };
    const TItem items[] = {
        {"Nuovo1", "&Nuovo", [this] { StartNewProfile(); }},
        {"Salva1", "&Salva", [this] { SaveCurrentProfile(); }},
        {"Salvaprofilo1", "Sal&va con nome", [this] { SaveProfileWithName(); }},
        {"gestisciprofili1", "&Propriet\u00E0", [this] { EditProfileProperties(); }},
        {"Settacomepredefinito1", "Setta come pre&definito", [this] { MakeProfileDefault(); }},
    };
    QMenu* menu = fWindow.menuProfili;
    for (const TItem& item : items) {
        auto* a = new QAction(QString::fromUtf8(item.caption), menu);
        a->setObjectName(QString::fromLatin1(item.name));
        connect(a, &QAction::triggered, this, Guarded(item.click));
        menu->addAction(a);
    }
    // Checkable so it shows whether the current profile is the default; the select, new and
    // default flows set that check.
    ProfileMenuItem("Settacomepredefinito1")->setCheckable(true);
    menu->addSeparator();
}

void TProfileMenu::SetProfileSaved(bool value) {
    // Emits on every call, even when the value does not change.
    fprofilesaved = value;
    emit ProfileSavedChanged();
}

void TProfileMenu::SetKeyboardEditorLines(const QStringList& lines) {
    // The flag is restored on leaving this scope, exceptions included, so only this fill counts as
    // the program's own.
    const QScopedValueRollback filling(fFillingEditor, true);
    SetEditorLines(fWindow.keyboardEditor, lines);
}

void TProfileMenu::HandKeyboardTemplateToManager() {
    // Remembered so RevertKeyboardTemplate can put back exactly what the manager was given.
    fKeyboardTemplateLines = EditorLines(fWindow.keyboardEditor);
    fWindow.Manager().SetOutputTemplate(TOutputKind::Keyboard, ToCp1252Lines(fKeyboardTemplateLines));
}

void TProfileMenu::RevertKeyboardTemplate() {
    SetKeyboardEditorLines(fKeyboardTemplateLines);
    fWindow.keyboardEditor->viewport()->update();
    SetProfileSaved(true);
}

void TProfileMenu::RebuildProfileMenu() {
    QMenu* menu = fWindow.menuProfili;
    TTSManager& manager = fWindow.Manager();
    const QList<QAction*> items = menu->actions();
    // Only tagged items go; the fixed items and the separator stay. Each hot key is unregistered
    // first because identifiers are list positions and are given out again below.
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        QAction* a = *it;
        const QVariant tag = a->property(kProfileTag);
        if (!tag.isValid())
            continue;
        if (fHotKeys)
            fHotKeys->Unregister(tag.toInt());
        menu->removeAction(a);
        delete a;
    }
    if (auto* old = menu->findChild<QActionGroup*>(QStringLiteral("vkProfiles")))
        delete old;
    // The action group is rebuilt too, so no stale group outlives the items it held.
    manager.LoadProfiles();
    auto* group = new QActionGroup(menu);
    group->setObjectName(QStringLiteral("vkProfiles"));
    // "&Nuovo" leaves no profile checked.
    group->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    QStringList refused;
    for (size_t i = 0; i < manager.profiles.size(); ++i) {
        const TProfileEntry& p = manager.profiles[i];
        QString caption = FromCp1252(p.name);
        // Doubling "&" makes a profile named "A&B" show as "A&B" instead of underlining "B";
        // StripAccelerators turns it back when the item is clicked.
        caption.replace(QLatin1Char('&'), QStringLiteral("&&"));
        const QString refusal = ReservedHotKeyMessage(FromCp1252(p.name), p.hotkey);
        if (!refusal.isEmpty())
            refused << refusal;
        // A refused key is neither shown in the caption nor registered.
        const QString keys = refusal.isEmpty() ? ShortcutValueText(p.hotkey) : QString();
        if (!keys.isEmpty())
            caption += QLatin1Char('\t') + keys;
        auto* a = new QAction(caption, menu);
        a->setCheckable(true);
        a->setActionGroup(group);
        // Identifier = position + 1: the third profile gets 3, and HotKeyActivated subtracts 1 to
        // find it again; a rebuild after a deletion renumbers the ones after it.
        a->setProperty(kProfileTag, static_cast<int>(i + 1));
        a->setProperty(kProfileName, FromCp1252(p.name));
        a->setChecked(!profilename.empty() && SameName(profilename, p.name));
        menu->addAction(a);
        connect(a, &QAction::triggered, this, Guarded([this, a] {
                    // The name as the item shows it, like the menu always did.
                    SelectProfile(ToCp1252(StripAccelerators(a->text())), true);
                }));
        if (fHotKeys && refusal.isEmpty())
            fHotKeys->Register(static_cast<int>(i + 1), p.hotkey);
    }
    // Told once, not at every rebuild of the menu (every save).
    const QString refusals = refused.join(QLatin1Char('\n'));
    // Logged and shown only when the set of refusals changes; an empty set is remembered as well,
    // so refusals that come back later are told again.
    if (refusals != fToldRefusals) {
        fToldRefusals = refusals;
        if (!refusals.isEmpty()) {
            for (const QString& r : refused)
                TSLog(ToCp1252(r));
            // From the event loop: at start the devices come first.
            QTimer::singleShot(0, this, [this, refusals] { fWindow.ShowTrayNotice(AppTitle(), refusals, true); });
        }
    }
}

QList<QAction*> TProfileMenu::ProfileItems() const {
    QList<QAction*> out;
    for (QAction* a : fWindow.menuProfili->actions())
        if (a->property(kProfileTag).isValid())
            out << a;
    return out;
}

bool TProfileMenu::HotKeyActivated(int id) {
    const TProfileList& profiles = fWindow.Manager().profiles;
    // Identifiers run from 1 to the number of profiles; 0 or anything larger selects nothing.
    if (id < 1 || id > static_cast<int>(profiles.size()))
        return false;
    SelectProfile(profiles[static_cast<size_t>(id - 1)].name, true);
    return true;
}

bool TProfileMenu::AskToSaveProfile() {
    if (fprofilesaved)
        return true;
    const auto answer =
        fWindow.Dialogs().Ask(fWindow.form, QMessageBox::Warning, QStringLiteral("Salvare le modifiche al profilo?"),
                              QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    // Yes saves through SaveCurrentProfile, which may open the name dialog.
    if (answer == QMessageBox::Yes) {
        SaveCurrentProfile();
    } else if (answer == QMessageBox::No) {
        // No throws the edits away: with the flag already true, the reload below passes
        // AskToSaveProfile at once and puts the stored template back in the editor.
        SetProfileSaved(true);
        if (!profilename.empty())
            SelectProfile(profilename, false);
    } else {
        return false;
    }
    return true;
}

bool TProfileMenu::SelectProfile(const std::string& name, bool notify) {
    if (!AskToSaveProfile())
        return false;
    TTSManager& manager = fWindow.Manager();
    // data starts as the editor's current lines, and whatever LoadProfilo leaves in it becomes the
    // editor text and the revert point.
    std::vector<std::string> data = EditorLinesCp1252(fWindow.keyboardEditor);
    manager.LoadProfilo(name, data);
    fKeyboardTemplateLines = ToQLines(data);
    SetKeyboardEditorLines(fKeyboardTemplateLines);
    profilename = name;
    SetProfileSaved(true);
    if (notify && manager.Cfg.sendemutas)
        fWindow.ShowTrayNotice(AppTitle(), QStringLiteral("PROFILO: ") + FromCp1252(name), false);
    const QString wanted = FromCp1252(name);
    for (QAction* a : ProfileItems())
        a->setChecked(StripAccelerators(a->text()).compare(wanted, Qt::CaseInsensitive) == 0);
    ProfileMenuItem("Settacomepredefinito1")->setChecked(SameName(name, manager.Cfg.defaultprofile));
    return true;
}

// Example: profilename "Sala" no longer listed, default "Casa" at index 2, so index 2 is chosen;
// with neither found, index 0; with an empty list, the editor text goes to the manager as it is.
void TProfileMenu::SelectStartingProfile() {
    const TTSManager& manager = fWindow.Manager();
    int pos = IndexOfProfile(manager.profiles, profilename);
    if (pos < 0)
        pos = IndexOfProfile(manager.profiles, manager.Cfg.defaultprofile);
    if (pos < 0 && !manager.profiles.empty())
        pos = 0;
    if (pos >= 0)
        SelectProfile(manager.profiles[static_cast<size_t>(pos)].name, true);
    else
        HandKeyboardTemplateToManager();
}

void TProfileMenu::StartNewProfile() {
    if (!AskToSaveProfile())
        return;
    // Clearing fires the editor hook and marks the profile unsaved, which the next line undoes.
    fWindow.keyboardEditor->clear();
    SetProfileSaved(true);
    profilename.clear();
    for (QAction* a : ProfileItems())
        a->setChecked(false);
    ProfileMenuItem("Settacomepredefinito1")->setChecked(false);
    fWindow.keyboardEditor->setFocus();
}

void TProfileMenu::SaveCurrentProfile() {
    TTSManager& manager = fWindow.Manager();
    // Three cases: a named profile is saved in place with hot key -1; no name but existing
    // profiles asks for a name; no profiles at all stores "default" with hot key 0 without asking.
    if (!profilename.empty()) {
        const QStringList lines = EditorLines(fWindow.keyboardEditor);
        manager.SaveProfile(profilename, -1, ToCp1252Lines(lines));
        // What was saved is what the keyboard output types from now on.
        fKeyboardTemplateLines = lines;
        manager.SetOutputTemplate(TOutputKind::Keyboard, ToCp1252Lines(lines));
        SetProfileSaved(true);
    } else if (!manager.profiles.empty()) {
        SaveProfileWithName();
    } else {
        SaveProfileAs("default", 0);
    }
}

void TProfileMenu::SaveProfileWithName() {
    TDlgShortCut dlg(fWindow.form);
    dlg.SetName(QString());
    dlg.RemoveShortCuts(fWindow.Manager().profiles);
    if (dlg.exec() != TDlgShortCut::mrOk)
        return;
    // The typed name is trimmed before use.
    SaveProfileAs(ToCp1252(dlg.Name().trimmed()), dlg.SelectedHotKey());
}

void TProfileMenu::SaveProfileAs(const std::string& name, int hotkey) {
    TTSManager& manager = fWindow.Manager();
    // Asks only when the name is already listed; refusing leaves everything unchanged.
    if (IndexOfProfile(manager.profiles, name) >= 0 && !Confirm(fWindow, QMessageBox::Warning, OverwriteQuestion(name)))
        return;
    profilename = name;
    const QStringList lines = EditorLines(fWindow.keyboardEditor);
    manager.SaveProfile(name, hotkey, ToCp1252Lines(lines));
    SetProfileSaved(true);
    // Rebuilt before selecting so the new item exists to be checked; SelectProfile does not ask to
    // save, as the flag was just set.
    RebuildProfileMenu();
    SelectProfile(name, true);
}

void TProfileMenu::EditProfileProperties() {
    // However the dialog ends, the keyboard output types what the editor shows.
    struct THandOver {
        TProfileMenu* menu;
        // Runs on every exit, early returns after a refused overwrite or delete included;
        // exceptions are swallowed because it runs in a destructor.
        ~THandOver() {
            try {
                menu->HandKeyboardTemplateToManager();
            } catch (...) {
            }
        }
    } handOver{this};

    TTSManager& manager = fWindow.Manager();
    const std::string old = profilename;
    // -1 when there is no current profile or it is no longer listed; the list entry is then left
    // alone.
    const int a = old.empty() ? -1 : IndexOfProfile(manager.profiles, old);
    TDlgShortCut dlg(fWindow.form);
    dlg.SetName(FromCp1252(old));
    dlg.RemoveShortCuts(manager.profiles);
    const int result = dlg.exec();

    if (result == TDlgShortCut::mrOk) {
        const std::string renamed = ToCp1252(dlg.Name().trimmed());
        const int hotkey = dlg.SelectedHotKey();
        // A change only in letter case is treated as the same name and updates just the hot key.
        if (!SameName(renamed, old)) {
            // Renaming onto another profile would overwrite its template
            // without a word: ask as "Sal&va con nome" does.
            const int other = IndexOfProfile(manager.profiles, renamed);
            if (other >= 0 && !Confirm(fWindow, QMessageBox::Warning, OverwriteQuestion(renamed)))
                return;
            profilename = renamed;
            manager.SaveProfileData(renamed, EditorLinesCp1252(fWindow.keyboardEditor));
            SetProfileSaved(true);
            if (a >= 0) {
                // The renamed entry keeps its place; the overwritten one is erased afterwards (it
                // cannot be the same index, since the names differ).
                manager.profiles[static_cast<size_t>(a)] = {renamed, hotkey};
                if (other >= 0)
                    manager.profiles.erase(manager.profiles.begin() + other);
            }
            // The template was first stored under the new name, so deleting the old data loses
            // nothing.
            manager.DeleteProfileData(old);
            // Compared exactly, unlike SameName: a default stored in another letter case does not
            // follow the rename.
            if (old == manager.Cfg.defaultprofile) {
                manager.Cfg.defaultprofile = renamed;
                fWindow.SaveSettings();
            }
        } else {
            profilename = renamed;
            if (a >= 0)
                manager.profiles[static_cast<size_t>(a)].hotkey = hotkey;
        }
        manager.SaveProfiles();
        RebuildProfileMenu();
        SelectProfile(profilename, true);
    } else if (result == TDlgShortCut::mrAbort) {
        if (!Confirm(fWindow, QMessageBox::Question,
                     QStringLiteral("Eliminare il profilo ") + FromCp1252(old) + QStringLiteral("?")))
            return;
        if (a >= 0)
            manager.profiles.erase(manager.profiles.begin() + a);
        manager.DeleteProfileData(old);
        manager.SaveProfiles();
        RebuildProfileMenu();
        // Done after the rebuild; the default is compared exactly, as in the rename path.
        if (old == manager.Cfg.defaultprofile) {
            manager.Cfg.defaultprofile.clear();
            fWindow.SaveSettings();
        }
    }
}

void TProfileMenu::MakeProfileDefault() {
    // Saved at once, so the choice holds for the next start.
    fWindow.Manager().Cfg.defaultprofile = profilename;
    fWindow.SaveSettings();
    ProfileMenuItem("Settacomepredefinito1")->setChecked(true);
}

void TProfileMenu::ApplyForcedProfile() {
    // Other programs cannot write beside an installed executable, so the data
    // folder is looked at first.
    const std::string candidates[] = {
        WithTrailingSeparator(fWindow.DataPath()) + "forceprofile.txt",
        QCoreApplication::applicationDirPath().toStdString() + "/forceprofile.txt",
    };
    // The first readable file decides, even when its line names no profile; the second is not read
    // then.
    for (const std::string& path : candidates) {
        const auto lines = ReadTextFileLines(path);
        if (!lines)
            continue;
        // Only the first line is read; an empty file gives an empty line, which selects nothing.
        const std::string line = lines->empty() ? std::string() : lines->front();
        // Only the emptiness test trims: "Sala " names no profile.
        if (!FromCp1252(line).trimmed().isEmpty() && IndexOfProfile(fWindow.Manager().profiles, line) >= 0)
            SelectProfile(line, true);
        return;
    }
}

} // namespace varlisk
