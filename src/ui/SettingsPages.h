#pragma once

// The settings pages (keyboard, file, TCP, HTTP, UDP, options): the controls
// to and from the configuration through the settings binder, change
// tracking, the checks before saving, "Salva", "Annulla", the save question,
// backup and restore, and the smart-card and serial-port lists.

#include "badge/SerialDiscovery.h"
#include "manager/Config.h"
#include "manager/Outputs.h"
#include "ui/OutputEditors.h"

#include <QObject>
#include <QScopedValueRollback>
#include <array>
#include <functional>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QSpinBox;
class QWidget;

namespace varlisk {

class IUserDialogs;
class TTSManager;
class TTrayPresence;

// The controls the pages fill, read or check by hand; the others are bound
// to the settings by name (SettingsBinder.h).
struct TSettingsControls {
    // The template editors and the file output's name.
    TOutputEditors outputs;
    QLabel* lbHttpHint = nullptr;
    QCheckBox* ckAutostart = nullptr;
    QComboBox* cbBruPort = nullptr;
    QComboBox* cbBarcodePort = nullptr;
    QCheckBox* ckUseSmartcard = nullptr;
    QComboBox* cbReader1 = nullptr;
    QComboBox* cbReader2 = nullptr;
    QCheckBox* ckModificheDisab = nullptr;
    QCheckBox* ckRequirePwd = nullptr;
    QLineEdit* edPwd1 = nullptr;
    QLineEdit* edPwd2 = nullptr;
};

// The window as the settings pages see it: the form's controls, the reading
// they restart, and what they ask of the profiles and the tray.
struct TSettingsPagesWindow {
    // The bound controls sit below it; the questions open over it.
    QWidget* form = nullptr;
    TSettingsControls controls;
    std::function<TTSManager&()> Manager;
    std::function<IUserDialogs&()> Dialogs;
    std::function<TTrayPresence&()> Tray;
    std::function<QString()> ExecutablePath;
    // Reads the configuration and the profiles again (see TfrmMainVarlisk).
    std::function<bool()> ReloadConfiguration;
    std::function<void()> StartReading;
    // The profiles: "&Salva" of their menu, the keyboard template last
    // handed to the manager, the menu rebuilt from disk, and the question
    // about a changed keyboard template (false on Cancel).
    std::function<void()> SaveCurrentProfile;
    std::function<void()> RevertKeyboardTemplate;
    std::function<void()> RebuildProfileMenu;
    std::function<bool()> AskToSaveProfile;
};

class TSettingsPages : public QObject {
    Q_OBJECT
public:
    // Gives the template editors their default texts and starts following
    // the controls for changes. The window's controls must exist.
    TSettingsPages(TSettingsPagesWindow window, QObject* parent);

    void FillControlsFromConfig();
    // The page's state into the manager's settings (saving applies them).
    void ReadControlsIntoConfig();
    // The page's state written over c, a configuration of the caller's own:
    // what the page would save, without touching the manager's settings.
    void ReadControlsIntoConfig(TTSCfg& c) const;
    // Any serial reader's port list: "Automatica", the ports found, any path typed in.
    static void FillPortChoices(QComboBox* cb, const std::string& selected);
    static std::string SelectedPortChoice(const QComboBox* cb);
    void ValidateSettings();
    void SaveSettings(bool withProfile);
    // Before closing or locking: asks to save changed settings, or else a
    // changed keyboard template. False when the user chose Cancel.
    bool AskToSaveChanges();
    void ApplyAutostart();
    QString HttpHint() const;
    void RefreshReaderLists(bool keep);
    void ReaderListChanged();

    void SetChangesPending(bool value);
    bool ChangesPending() const { return fchangespending; }
    // While the program itself fills controls: their changes are not the user's.
    [[nodiscard]] QScopedValueRollback<bool> Loading() { return QScopedValueRollback<bool>(isloading, true); }

    void ConfigChange();
    void SaveAndApply();       // every "Salva"
    void RevertKeyboardPage(); // "Annulla" of the keyboard page
    void RevertSettingsPage(); // "Annulla" of the other pages
    void BackupSettings();     // "Backup Impostazioni"
    void RestoreSettings();    // "Ripristino Impostazioni"

signals:
    // Whether settings are changed and not saved may have changed.
    void ChangesPendingChanged();

private:
    void SetDefaultEditorTexts();
    void ConnectChangeTracking();
    void EnableReaderLists();
    void EnablePasswordFields();
    // ReadControlsIntoConfig but the password, whose hash takes its time.
    void ReadPageControls(TTSCfg& c) const;

    TSettingsPagesWindow fWindow;
    bool isloading = false;
    bool fchangespending = false;
};

// A serial port as the "Porta" box lists it: the stored name, then in plain
// words what the port is.
QString PortChoiceText(const TSerialDevice& d);

} // namespace varlisk
