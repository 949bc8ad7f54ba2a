#pragma once

// The settings pages (keyboard, file, TCP, HTTP, UDP, options): the controls
// to and from the configuration through the settings binder, change
// tracking, the checks before saving, "Salva", "Annulla", the save question,
// backup and restore, and the smart-card and serial-port lists.

#include "badge/SerialDiscovery.h"

#include <QObject>
#include <QScopedValueRollback>
#include <string>

class QComboBox;

namespace varlisk {

class TfrmMainVarlisk;

class TSettingsPages : public QObject {
    Q_OBJECT
public:
    // Gives the template editors their default texts and starts following
    // the controls for changes. The window's controls must exist.
    explicit TSettingsPages(TfrmMainVarlisk& window);

    void FillControlsFromConfig();
    void ReadControlsIntoConfig();
    void FillBruPorts(const std::string& selected);
    std::string SelectedBruPort() const;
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
    void Button1Click(); // every "Salva"
    void Button3Click(); // "Annulla" of the keyboard page
    void Button4Click(); // "Annulla" of the other pages
    void B1Click();      // "Backup Impostazioni"
    void R3Click();      // "Ripristino Impostazioni"

private:
    void SetDefaultEditorTexts();
    void ConnectChangeTracking();
    void ckCrsClick();
    void ckPwdClick();

    TfrmMainVarlisk& fWindow;
    bool isloading = false;
    bool fchangespending = false;
};

// A serial port as the "Porta" box lists it: the stored name, then in plain
// words what the port is.
QString PortChoiceText(const TSerialDevice& d);

} // namespace varlisk
