#pragma once

// The editing lock: the six settings panels and the menus that change
// templates or profiles are usable only while editing is enabled. Enabling
// from the menu may ask for the password; the card page, the log page,
// backup and restore, suspension and the profile hot keys stay usable. The
// lock also shows its state: the menu item's text, status panel 3 and the
// change indicator beside "&Varlisk3".

#include <QObject>

namespace varlisk {

class TfrmMainVarlisk;

class TEditingLock : public QObject {
public:
    explicit TEditingLock(TfrmMainVarlisk& window);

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

private:
    void SetPagesEnabled(bool enabled);

    TfrmMainVarlisk& fWindow;
    bool fEditingEnabled = false;
    int fIndicatorImage = 0;
};

} // namespace varlisk
