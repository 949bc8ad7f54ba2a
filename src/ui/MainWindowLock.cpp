// The editing lock: the six settings panels and the menus that change
// templates or profiles are usable only while editing is enabled. Enabling
// from the menu may ask for the password; the card page, the log page,
// backup and restore, suspension and the profile hot keys stay usable.

#include "ui/MainWindow.h"

#include "ui/Application.h"
#include "ui/PasswordHash.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <stdexcept>

namespace varlisk {

bool TfrmMainVarlisk::EditingEnabled() const {
    return fEditingEnabled;
}

void TfrmMainVarlisk::SetEditingEnabled(bool enabled) {
    fEditingEnabled = enabled;
    ui.actEditing->setText(enabled ? QStringLiteral("Disabilita Modifiche") : QStringLiteral("Abilita Modifiche"));
    ui.statusPanels[3]->setText(enabled ? QStringLiteral("MODIFICHE: ABILITATE")
                                        : QStringLiteral("MODIFICHE: DISABILITATE"));
    SetPagesEnabled(enabled);
}

namespace {
// False when the user cancels (nothing is said); a wrong password is an
// ordinary error, shown and logged by the application's handler.
bool AskPassword(TfrmMainVarlisk& w) {
    QString typed;
    if (!w.Dialogs().AskPassword(&w, typed))
        return false;
    if (!PasswordMatches(typed.trimmed(), w.Manager().Cfg.pwdmodifiche))
        throw std::runtime_error("Password errata");
    return true;
}
} // namespace

void TfrmMainVarlisk::EnableEditing(bool atStart) {
    if (!atStart && TSManager->Cfg.requirepwd && !AskPassword(*this))
        return;
    SetEditingEnabled(true);
}

bool TfrmMainVarlisk::DisableEditing() {
    if (!AskToSaveChanges(false))
        return false;
    SetEditingEnabled(false);
    return true;
}

void TfrmMainVarlisk::SetPagesEnabled(bool enabled) {
    for (QWidget* p : ui.panels)
        p->setEnabled(enabled);
    UpdateChangeIndicator();
    PageControl1Change();
}

} // namespace varlisk
