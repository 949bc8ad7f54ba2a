#pragma once

// "Dati Profilo": the name of a profile and the global hot key that calls it.

#include "manager/Profiles.h"

#include <QDialog>
#include <QString>
#include <utility>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace varlisk {

// The text shown for a profile hot key ("Ctrl+A", "Ctrl+Alt+A"); empty for none.
QString ShortcutValueText(int value);

// The 39 hot keys a profile can have, in the order offered, with their
// texts: "nessuno" (0), Ctrl+Alt+A to Ctrl+Alt+Z, Ctrl+Shift+F1 to
// Ctrl+Shift+F12.
const std::vector<std::pair<int, QString>>& ProfileHotKeyEntries();

// Any other key (Ctrl with a letter alone above all): grabbed for the whole
// desktop it would take a command of its own from every program (Ctrl+C
// copies, Ctrl+W closes the web page).
bool IsReservedHotKey(int value);
// Why a profile's stored hot key is not taken; empty when it is allowed.
QString ReservedHotKeyMessage(const QString& profile, int value);

// "Non visualizzare Icona ..." names the way back to the hidden program: the
// global key where there is one, the command where the desktop binds keys.
// The way back is on a line of its own.
QString HideIconCaption(bool desktopKeys);

// The name as the dialog keeps it: "." "?" "$" "&" become blanks, "*" and
// "," become "-", blanks around it are dropped.
QString CleanProfileName(const QString& name);

class TDlgShortCut : public QDialog {
    Q_OBJECT
public:
    // The dialog's results: "&Salva", "&Annulla", "&Elimina".
    enum TResult { mrOk = 1, mrCancel = 2, mrAbort = 3 };

    explicit TDlgShortCut(QWidget* parent = nullptr);

    // Prepares the hot-key list for the name in the name field: keys owned by
    // other profiles are removed, the profile's own key is selected. Hides
    // "&Elimina" when the name field is empty.
    void RemoveShortCuts(const TProfileList& profiles);

    QString Name() const;
    void SetName(const QString& name);
    // The value of the selected hot-key entry (0 for "nessuno").
    int SelectedHotKey() const;

    QLineEdit* NameField() const { return fName; }
    QComboBox* HotKeyList() const { return fHotKeys; }
    QPushButton* SaveButton() const { return fSave; }
    QPushButton* CancelButton() const { return fCancel; }
    QPushButton* DeleteButton() const { return fDelete; }
    // In a Wayland session: where global keys are bound, and the command to
    // bind for this profile. Null elsewhere.
    QLabel* DesktopKeysHint() const { return fDesktopKeys; }

    // "&Salva": cleans the name; an empty one keeps the dialog open.
    void SaveIfNamed();

    void reject() override;

private:
    QLineEdit* fName = nullptr;
    QComboBox* fHotKeys = nullptr;
    QPushButton* fSave = nullptr;
    QPushButton* fCancel = nullptr;
    QPushButton* fDelete = nullptr;
    QLabel* fDesktopKeys = nullptr;
};

} // namespace varlisk
