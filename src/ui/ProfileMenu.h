#pragma once

// Profiles: the "&Profili" menu with its fixed items and one item per
// profile, the hot keys that switch them, the "Dati Profilo" dialog flows
// (new, save, save as, rename, change hot key, delete, default), the
// forced-profile file, and the keyboard template the keyboard output types.
// The keyboard page's editor shows the current profile's template.

#include <QList>
#include <QObject>
#include <QStringList>
#include <functional>
#include <string>

class QAction;
class QMenu;
class QPlainTextEdit;
class QWidget;

namespace varlisk {

class IGlobalHotKeys;
class IUserDialogs;
class TTSManager;

// The window as the profiles see it: their menu, the keyboard editor, and
// what they ask of the settings and the tray.
struct TProfileMenuWindow {
    QWidget* form = nullptr; // the dialogs and questions open over it
    QMenu* menuProfili = nullptr;
    QPlainTextEdit* keyboardEditor = nullptr;
    std::function<TTSManager&()> Manager;
    std::function<IUserDialogs&()> Dialogs;
    std::function<std::string()> DataPath;
    std::function<void(const QString& title, const QString& text, bool force)> ShowTrayNotice;
    // Stores the configuration, whose default profile changed.
    std::function<void()> SaveSettings;
};

class TProfileMenu : public QObject {
    Q_OBJECT
public:
    // Adds the fixed items to "&Profili" and follows the keyboard editor.
    // hotKeys may be null: no profile key is taken.
    TProfileMenu(TProfileMenuWindow window, IGlobalHotKeys* hotKeys, QObject* parent);

    // The profile items and their hot keys, from the profile list on disk.
    void RebuildProfileMenu();
    // False when the user kept the unsaved template (Cancel): nothing changed.
    bool SelectProfile(const std::string& name, bool notify);
    // After the configuration was read: the current profile if it still
    // exists, else the default one, else the first one.
    void SelectStartingProfile();
    void SaveCurrentProfile();                               // "&Salva" of the profile menu
    void SaveProfileAs(const std::string& name, int hotkey); // store the keyboard template under a name
    void SaveProfileWithName();                              // "Sal&va con nome"
    void ApplyForcedProfile();
    void HandKeyboardTemplateToManager();
    // "Annulla" of the keyboard page: the template last handed to the manager.
    void RevertKeyboardTemplate();
    void StartNewProfile();       // "&Nuovo"
    void EditProfileProperties(); // "&Proprietà": rename, change the hot key, delete
    void MakeProfileDefault();    // "Setta come pre&definito"
    // The profile of hot-key identifier id (1 is the first profile); false when there is none.
    bool HotKeyActivated(int id);

    // Asks to save a changed keyboard template; false when the user chose Cancel.
    bool AskToSaveProfile();
    const std::string& ProfileName() const { return profilename; }
    bool ProfileSaved() const { return fprofilesaved; }
    void SetProfileSaved(bool value);

    // A fixed item of "&Profili" by its object name ("Nuovo1", "Salva1",
    // "Salvaprofilo1", "gestisciprofili1", "Settacomepredefinito1").
    QAction* ProfileMenuItem(const char* objectName) const;
    // The profile items of "&Profili", in list order.
    QList<QAction*> ProfileItems() const;

signals:
    // The keyboard template was saved, or changed after its last save.
    void ProfileSavedChanged();

private:
    void AddProfileMenuItems();
    void SetKeyboardEditorLines(const QStringList& lines);

    TProfileMenuWindow fWindow;
    IGlobalHotKeys* fHotKeys;
    std::string profilename;
    bool fprofilesaved = true;
    // Set while the program itself fills the keyboard editor.
    bool fFillingEditor = false;
    // The keyboard editor's lines last handed to the manager.
    QStringList fKeyboardTemplateLines;
    // The reserved hot keys of the profile list last told about.
    QString fToldRefusals;
};

} // namespace varlisk
