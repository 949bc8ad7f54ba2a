#pragma once

// The editing lock: the settings panels (each output's, then the options) and the menus that change
// templates or profiles are usable only while editing is enabled. Enabling
// from the menu may ask for the password; the card page, the log page,
// backup and restore, suspension and the profile hot keys stay usable. The
// lock also shows its state: the menu item's text, status panel 3 and the
// change indicator beside "&Varlisk3".

#include "ui/OutputEditors.h"

#include <QObject>
#include <array>
#include <functional>
#include <optional>
#include <string>

class QAction;
class QLabel;
class QWidget;

namespace varlisk {

class IUserDialogs;

// The window as the lock sees it: the controls it enables or marks, and
// what it asks of the settings.
struct TEditingLockWindow {
    QWidget* form = nullptr; // the questions open over it
    std::function<IUserDialogs&()> Dialogs;
    std::array<QWidget*, kSettingsPanelCount> panels{};
    QAction* actEditing = nullptr;
    QLabel* statusPanel = nullptr;
    QLabel* changeIndicator = nullptr;
    // The stored password (its hash) when enabling editing requires one.
    std::function<std::optional<std::string>()> RequiredPassword;
    // Settings or the keyboard template changed and not saved.
    std::function<bool()> UnsavedChanges;
    // Asks to save them; false when the user chose Cancel.
    std::function<bool()> AskToSaveChanges;
};

class TEditingLock : public QObject {
    Q_OBJECT
public:
    TEditingLock(TEditingLockWindow window, QObject* parent);

    bool EditingEnabled() const { return fEditingEnabled; }
    void SetEditingEnabled(bool enabled);
    // From the menu (atStart false) asks for the password when one is required.
    void EnableEditing(bool atStart);
    // False when the user chose Cancel in the save question.
    bool DisableEditing();
    // "Abilita Modifiche" / "Disabilita Modifiche".
    void Toggle();

    // 0 locked, 1 editing, 2 editing with changes not saved.
    int ChangeIndicatorImageIndex() const { return fIndicatorImage; }
    void UpdateChangeIndicator();

signals:
    // The panels were enabled or disabled: the menus that follow the page follow the lock too.
    void EditingChanged(bool enabled);

private:
    void SetPagesEnabled(bool enabled);
    bool AskPassword(const std::string& stored);

    TEditingLockWindow fWindow;
    bool fEditingEnabled = false;
    int fIndicatorImage = 0;
};

} // namespace varlisk
