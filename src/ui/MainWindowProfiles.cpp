// Profiles: the "&Profili" menu with its fixed items and one item per
// profile, the global hot keys that switch them, the "Dati Profilo" dialog
// flows (new, save, save as, rename, change hot key, delete, default), the
// forced-profile file, and the configuration reload that picks the starting
// profile.

#include "ui/MainWindow.h"

#include "manager/ConfigFiles.h"
#include "manager/Profiles.h"
#include "platform/x11/GlobalHotKeys.h"
#include "system/Cp1252.h"
#include "system/OSInterface.h"
#include "ui/Application.h"
#include "ui/DlgShortCut.h"
#include "ui/PasswordHash.h"

#include <QAction>
#include <QActionGroup>
#include <QCoreApplication>
#include <QMenu>
#include <QPlainTextEdit>

namespace varlisk {

namespace {
// Marks a profile item of "&Profili"; its value is the hot-key identifier.
const char* const kProfileTag = "vkProfileTag";
// Holds the profile's name as plain text, beside a caption that doubles each "&" and may carry a
// tab and the hot-key text.
const char* const kProfileName = "vkProfileName";

// Both names are decoded from CP1252 and compared ignoring case, so "Sala" and "SALA" count as the
// same profile.
bool SameName(const std::string& a, const std::string& b) {
    return FromCp1252(a).compare(FromCp1252(b), Qt::CaseInsensitive) == 0;
}

std::vector<std::string> ToCp1252Lines(const QStringList& lines) {
    std::vector<std::string> out;
    for (const QString& l : lines)
        out.push_back(ToCp1252(l));
    return out;
}

QStringList ToQLines(const std::vector<std::string>& lines) {
    QStringList out;
    for (const auto& l : lines)
        out << FromCp1252(l);
    return out;
}

// A caption without its accelerator marks ("&&" stands for one "&").
QString StripAccelerators(QString caption) {
    // Whatever follows a tab is the hot-key text, so it is cut first. For example, "R&&D\tCtrl+1"
    // becomes "R&D" and "&Nuovo" becomes "Nuovo". A single "&" at the very end is dropped.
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

// True only when the answer is Ok; any other answer counts as a refusal.
bool Confirm(TfrmMainVarlisk* w, QMessageBox::Icon icon, const QString& text) {
    return w->Dialogs().Ask(w, icon, text, QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
}

QString OverwriteQuestion(const std::string& name) {
    return QStringLiteral("il profilo ") + FromCp1252(name) + QStringLiteral(" esiste gi\u00E0! Vuoi Sovrascriverlo?");
}
} // namespace

// Only direct children are searched, by object name, so the result is null until
// AddProfileMenuItems has run. Callers that use the result at once rely on RebuildProfileMenu
// having made the fixed items.
QAction* TfrmMainVarlisk::ProfileMenuItem(const char* objectName) const {
    return ui.menuProfili->findChild<QAction*>(QString::fromLatin1(objectName), Qt::FindDirectChildrenOnly);
}

// Adds five untagged actions and then a separator. Because they carry no kProfileTag,
// RebuildProfileMenu never removes them.
void TfrmMainVarlisk::AddProfileMenuItems() {
    struct TItem {
        const char* name;
        const char* caption;
        std::function<void()> click;
    };
    const TItem items[] = {
        {"Nuovo1", "&Nuovo", [this] { Nuovo1Click(); }},
        {"Salva1", "&Salva", [this] { SaveCurrentProfile(); }},
        {"Salvaprofilo1", "Sal&va con nome", [this] { SaveProfileWithName(); }},
        {"gestisciprofili1", "&Propriet\u00E0", [this] { gestisciprofili1Click(); }},
        {"Settacomepredefinito1", "Setta come pre&definito", [this] { Settacomepredefinito1Click(); }},
    };
    for (const TItem& item : items) {
        auto* a = new QAction(QString::fromUtf8(item.caption), ui.menuProfili);
        a->setObjectName(QString::fromLatin1(item.name));
        connect(a, &QAction::triggered, this, Guarded(item.click));
        ui.menuProfili->addAction(a);
    }
    // The check mark shows whether the current profile is the configured default; SelectProfile,
    // Nuovo1Click and Settacomepredefinito1Click keep it up to date.
    ProfileMenuItem("Settacomepredefinito1")->setCheckable(true);
    ui.menuProfili->addSeparator();
}

void TfrmMainVarlisk::HandKeyboardTemplateToManager() {
    // This copy is what Button3Click puts back into the editor when changes are cancelled.
    fKeyboardTemplateLines = EditorLines(ui.editors[edKeyboard]);
    TSManager->getStringToKeyb(ToCp1252Lines(fKeyboardTemplateLines));
}

void TfrmMainVarlisk::RebuildProfileMenu() {
    // The six fixed items come first; they are made the first time the
    // profile items are.
    if (!ProfileMenuItem("Nuovo1"))
        AddProfileMenuItems();
    // The list is copied before anything is removed. Walking it backwards removes only the tagged
    // profile items, so the fixed items and the separator stay.
    const QList<QAction*> items = ui.menuProfili->actions();
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        QAction* a = *it;
        const QVariant tag = a->property(kProfileTag);
        if (!tag.isValid())
            continue;
        // The hot key is registered under the item's tag, so it is released before the item goes.
        if (fHotKeys)
            fHotKeys->Unregister(tag.toInt());
        ui.menuProfili->removeAction(a);
        delete a;
    }
    // The old group is deleted so that the new items form a fresh group with no stale members.
    if (auto* old = ui.menuProfili->findChild<QActionGroup*>(QStringLiteral("vkProfiles")))
        delete old;
    // The profile list is reloaded before the items are built, so the menu matches the stored
    // profiles.
    TSManager->LoadProfiles();
    auto* group = new QActionGroup(ui.menuProfili);
    group->setObjectName(QStringLiteral("vkProfiles"));
    // "&Nuovo" leaves no profile checked.
    group->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    for (size_t i = 0; i < TSManager->profiles.size(); ++i) {
        const TProfileEntry& p = TSManager->profiles[i];
        QString caption = FromCp1252(p.name);
        // Doubling "&" keeps a name such as "R&D" from underlining the D. StripAccelerators undoes
        // this when the item is clicked.
        caption.replace(QLatin1Char('&'), QStringLiteral("&&"));
        const QString keys = ShortcutValueText(p.hotkey);
        if (!keys.isEmpty())
            caption += QLatin1Char('\t') + keys;
        auto* a = new QAction(caption, ui.menuProfili);
        a->setCheckable(true);
        a->setActionGroup(group);
        // Tags start at 1, so the third profile gets 3. That same identifier is passed to
        // RegisterShortcutValue and Unregister.
        a->setProperty(kProfileTag, static_cast<int>(i + 1));
        a->setProperty(kProfileName, FromCp1252(p.name));
        // With no current profile, no item is checked.
        a->setChecked(!profilename.empty() && SameName(profilename, p.name));
        ui.menuProfili->addAction(a);
        connect(a, &QAction::triggered, this, Guarded([this, a] {
                    // The name as the item shows it, like the menu always did.
                    SelectProfile(ToCp1252(StripAccelerators(a->text())), true);
                }));
        if (fHotKeys)
            fHotKeys->RegisterShortcutValue(static_cast<int>(i + 1), p.hotkey);
    }
}

QList<QAction*> TfrmMainVarlisk::ProfileItems() const {
    QList<QAction*> out;
    for (QAction* a : ui.menuProfili->actions())
        if (a->property(kProfileTag).isValid())
            out << a;
    return out;
}

// AskToSaveChanges(true) may save, discard or cancel. A cancel leaves the current profile in
// place.
void TfrmMainVarlisk::SelectProfile(const std::string& name, bool notify) {
    if (!AskToSaveChanges(true))
        return;
    // The editor's lines go into LoadProfilo, and whatever data holds afterwards becomes both the
    // editor text and the copy kept for Button3Click.
    std::vector<std::string> data = ToCp1252Lines(EditorLines(ui.editors[edKeyboard]));
    TSManager->LoadProfilo(name, data);
    fKeyboardTemplateLines = ToQLines(data);
    {
        // isloading stops the editor change from marking settings as changed. It is restored
        // rather than cleared, so a caller's own loading state survives.
        const bool wasLoading = isloading;
        isloading = true;
        SetEditorLines(ui.editors[edKeyboard], fKeyboardTemplateLines);
        isloading = wasLoading;
    }
    profilename = name;
    SetProfileSaved(true);
    if (notify && TSManager->Cfg.sendemutas)
        ShowTrayNotice(AppTitle(), QStringLiteral("PROFILO: ") + FromCp1252(name), false);
    const QString wanted = FromCp1252(name);
    // Items are matched by their caption without accelerators and ignoring case, the same way a
    // click names the profile.
    for (QAction* a : ProfileItems())
        a->setChecked(StripAccelerators(a->text()).compare(wanted, Qt::CaseInsensitive) == 0);
    ProfileMenuItem("Settacomepredefinito1")->setChecked(SameName(name, TSManager->Cfg.defaultprofile));
}

void TfrmMainVarlisk::Nuovo1Click() {
    if (!AskToSaveChanges(true))
        return;
    // Setting the profile as saved after clearing means an empty new template does not trigger the
    // save question.
    ui.editors[edKeyboard]->clear();
    SetProfileSaved(true);
    profilename.clear();
    for (QAction* a : ProfileItems())
        a->setChecked(false);
    ProfileMenuItem("Settacomepredefinito1")->setChecked(false);
    ui.editors[edKeyboard]->setFocus();
}

// There are three cases. A named profile is saved in place with -1 as its hot key. With no name
// but existing profiles, the name dialog opens. With no profiles at all, the template is saved as
// "default" with hot key 0.
void TfrmMainVarlisk::SaveCurrentProfile() {
    if (!profilename.empty()) {
        const QStringList lines = EditorLines(ui.editors[edKeyboard]);
        TSManager->SaveProfile(profilename, -1, ToCp1252Lines(lines));
        // What was saved is what the keyboard output types from now on.
        fKeyboardTemplateLines = lines;
        TSManager->getStringToKeyb(ToCp1252Lines(lines));
        SetProfileSaved(true);
    } else if (!TSManager->profiles.empty()) {
        SaveProfileWithName();
    } else {
        SaveProfileAs("default", 0);
    }
}

void TfrmMainVarlisk::SaveProfileWithName() {
    TDlgShortCut dlg(this);
    dlg.SetName(QString());
    dlg.RemoveShortCuts(TSManager->profiles);
    // Cancelling the dialog saves nothing.
    if (dlg.exec() != TDlgShortCut::mrOk)
        return;
    SaveProfileAs(ToCp1252(dlg.Name().trimmed()), dlg.SelectedHotKey());
}

void TfrmMainVarlisk::SaveProfileAs(const std::string& name, int hotkey) {
    // The overwrite question is asked only when a profile with that name already exists.
    if (IndexOfProfile(TSManager->profiles, name) >= 0 && !Confirm(this, QMessageBox::Warning, OverwriteQuestion(name)))
        return;
    profilename = name;
    const QStringList lines = EditorLines(ui.editors[edKeyboard]);
    TSManager->SaveProfile(name, hotkey, ToCp1252Lines(lines));
    SetProfileSaved(true);
    // The menu is rebuilt so the new or overwritten profile gets its item and hot key.
    // SelectProfile then finds fprofilesaved set, asks nothing, and reloads the profile just
    // saved.
    RebuildProfileMenu();
    SelectProfile(name, true);
}

void TfrmMainVarlisk::gestisciprofili1Click() {
    // However the dialog ends, the keyboard output types what the editor shows.
    struct THandOver {
        TfrmMainVarlisk* w;
        ~THandOver() {
            try {
                w->HandKeyboardTemplateToManager();
            } catch (...) {
            }
        }
    } handOver{this};

    const std::string old = profilename;
    // This is the current profile's index in the list, or -1 when no profile is named.
    const int a = old.empty() ? -1 : IndexOfProfile(TSManager->profiles, old);
    TDlgShortCut dlg(this);
    dlg.SetName(FromCp1252(old));
    dlg.RemoveShortCuts(TSManager->profiles);
    // mrOk means rename or a hot-key change; mrAbort means delete.
    const int result = dlg.exec();

    if (result == TDlgShortCut::mrOk) {
        const std::string renamed = ToCp1252(dlg.Name().trimmed());
        const int hotkey = dlg.SelectedHotKey();
        // A change of case alone counts as the same name and takes the hot-key branch below.
        if (!SameName(renamed, old)) {
            // Renaming onto another profile would overwrite its template
            // without a word: ask as "Sal&va con nome" does.
            const int other = IndexOfProfile(TSManager->profiles, renamed);
            if (other >= 0 && !Confirm(this, QMessageBox::Warning, OverwriteQuestion(renamed)))
                return;
            profilename = renamed;
            // The template is written under the new name before the old data is deleted.
            TSManager->SaveProfileData(renamed, ToCp1252Lines(EditorLines(ui.editors[edKeyboard])));
            SetProfileSaved(true);
            if (a >= 0) {
                // The renamed entry keeps its place in the list. The profile it overwrote, if any,
                // is erased afterwards; that is a different index because the two names differ.
                TSManager->profiles[static_cast<size_t>(a)] = {renamed, hotkey};
                if (other >= 0)
                    TSManager->profiles.erase(TSManager->profiles.begin() + other);
            }
            TSManager->DeleteProfileData(old);
            // The default setting follows the rename. SaveSettings(false) writes the configuration
            // without saving a profile.
            if (old == TSManager->Cfg.defaultprofile) {
                TSManager->Cfg.defaultprofile = renamed;
                SaveSettings(false);
            }
        } else {
            profilename = renamed;
            if (a >= 0)
                TSManager->profiles[static_cast<size_t>(a)].hotkey = hotkey;
        }
        TSManager->SaveProfiles();
        RebuildProfileMenu();
        SelectProfile(profilename, true);
    } else if (result == TDlgShortCut::mrAbort) {
        // Deletion always asks first; refusing leaves everything unchanged.
        if (!Confirm(this, QMessageBox::Question,
                     QStringLiteral("Eliminare il profilo ") + FromCp1252(old) + QStringLiteral("?")))
            return;
        if (a >= 0)
            TSManager->profiles.erase(TSManager->profiles.begin() + a);
        TSManager->DeleteProfileData(old);
        TSManager->SaveProfiles();
        RebuildProfileMenu();
        if (old == TSManager->Cfg.defaultprofile) {
            TSManager->Cfg.defaultprofile.clear();
            SaveSettings(false);
        }
    }
}

void TfrmMainVarlisk::Settacomepredefinito1Click() {
    // With no profile selected, this stores an empty default.
    TSManager->Cfg.defaultprofile = profilename;
    SaveSettings(false);
    ProfileMenuItem("Settacomepredefinito1")->setChecked(true);
}

void TfrmMainVarlisk::ApplyForcedProfile() {
    // Other programs cannot write beside an installed executable, so the data
    // folder is looked at first.
    const std::string candidates[] = {
        WithTrailingSeparator(DataPath()) + "forceprofile.txt",
        QCoreApplication::applicationDirPath().toStdString() + "/forceprofile.txt",
    };
    // The first file that can be read decides, even when it is empty; the second path is tried
    // only if the first cannot be read.
    for (const std::string& path : candidates) {
        const auto lines = ReadTextFileLines(path);
        if (!lines)
            continue;
        // Only the first line is used.
        const std::string line = lines->empty() ? std::string() : lines->front();
        // Only the emptiness test trims: "Sala " names no profile.
        if (!FromCp1252(line).trimmed().isEmpty() && IndexOfProfile(TSManager->profiles, line) >= 0)
            SelectProfile(line, true);
        return;
    }
}

bool TfrmMainVarlisk::ReloadConfiguration() {
    // isloading is set for the load and is also reset when the load throws, so later control
    // changes are still tracked.
    isloading = true;
    SetProfileSaved(true);
    bool existed = false;
    try {
        existed = TSManager->LoadConfig();
        // When no configuration file existed, the controls' current values become the
        // configuration.
        if (!existed)
            ReadControlsIntoConfig();
    } catch (...) {
        isloading = false;
        throw;
    }
    isloading = false;
    // A password written in the clear by an older version is kept only as
    // its hash from now on; the file follows at the next save.
    std::string& pwd = TSManager->Cfg.pwdmodifiche;
    if (!pwd.empty() && !IsPasswordHash(pwd))
        pwd = PasswordToStore(QString(), pwd);

    // The starting profile is chosen in this order: the current one, then the default, then the
    // first in the list. With no profiles, the editor's text goes to the manager as it is.
    int pos = IndexOfProfile(TSManager->profiles, profilename);
    if (pos < 0)
        pos = IndexOfProfile(TSManager->profiles, TSManager->Cfg.defaultprofile);
    if (pos < 0 && !TSManager->profiles.empty())
        pos = 0;
    if (pos >= 0)
        SelectProfile(TSManager->profiles[static_cast<size_t>(pos)].name, true);
    else
        HandKeyboardTemplateToManager();
    // Both flags are cleared after SelectProfile, so loading itself leaves no pending-change mark.
    SetProfileSaved(true);
    SetChangesPending(false);
    UpdateChangeIndicator();
    return existed;
}

} // namespace varlisk
