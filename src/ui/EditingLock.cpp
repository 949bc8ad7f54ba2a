/*
 * Carries out the editing lock over the widgets and callbacks given in TEditingLockWindow. Toggle
 * chooses EnableEditing or DisableEditing, and both end in SetEditingEnabled. That sets the flag,
 * the menu text and the status panel, then enables or disables the panels, redraws the change
 * indicator and emits EditingChanged.
 */
#include "ui/EditingLock.h"

#include "ui/Images.h"
#include "ui/PasswordHash.h"
#include "ui/UserDialogs.h"

#include <QAction>
#include <QLabel>
#include <stdexcept>

namespace varlisk {

TEditingLock::TEditingLock(TEditingLockWindow window, QObject* parent) : QObject(parent), fWindow(std::move(window)) {}

// False when the user cancels (nothing is said); a wrong password is an
// ordinary error, shown and logged by the application's handler.
bool TEditingLock::AskPassword(const std::string& stored) {
    QString typed;
    if (!fWindow.Dialogs().AskPassword(fWindow.form, typed))
        return false;
    // The typed text is trimmed first, so blanks around the password are ignored.
    if (!PasswordMatches(typed.trimmed(), stored))
        throw std::runtime_error("Password errata");
    return true;
}

void TEditingLock::SetEditingEnabled(bool enabled) {
    fEditingEnabled = enabled;
    fWindow.actEditing->setText(enabled ? QStringLiteral("Disabilita Modifiche") : QStringLiteral("Abilita Modifiche"));
    fWindow.statusPanel->setText(enabled ? QStringLiteral("MODIFICHE: ABILITATE")
                                         : QStringLiteral("MODIFICHE: DISABILITATE"));
    SetPagesEnabled(enabled);
}

void TEditingLock::EnableEditing(bool atStart) {
    if (!atStart) {
        // At start no question is asked. From the menu, a required password that is cancelled or
        // wrong leaves editing off; a wrong one ends here by throwing.
        if (const auto stored = fWindow.RequiredPassword(); stored && !AskPassword(*stored))
            return;
    }
    SetEditingEnabled(true);
}

bool TEditingLock::DisableEditing() {
    // Choosing Cancel in the save question keeps editing on.
    if (!fWindow.AskToSaveChanges())
        return false;
    SetEditingEnabled(false);
    return true;
}

void TEditingLock::Toggle() {
    // DisableEditing's result is not needed here, because a cancelled save leaves the state as it
    // was.
    if (fEditingEnabled)
        DisableEditing();
    else
        EnableEditing(false);
}

void TEditingLock::SetPagesEnabled(bool enabled) {
    for (QWidget* p : fWindow.panels)
        p->setEnabled(enabled);
    // SetEditingEnabled has already set the flag, so the indicator reads the new state.
    UpdateChangeIndicator();
    emit EditingChanged(enabled);
}

void TEditingLock::UpdateChangeIndicator() {
    int image = 0;
    // Locked always shows image 0, even with unsaved changes. The same index also picks the
    // tooltip below.
    if (fEditingEnabled)
        image = fWindow.UnsavedChanges() ? 2 : 1;
    fIndicatorImage = image;
    const QIcon icon = ChangeIndicatorImage(image);
    fWindow.actEditing->setIcon(icon);
    fWindow.changeIndicator->setPixmap(icon.pixmap(16, 16));
    static const char* const tips[3] = {"Modifiche disabilitate", "Modifiche abilitate",
                                        "Modifiche abilitate, ci sono modifiche non salvate"};
    fWindow.changeIndicator->setToolTip(QString::fromUtf8(tips[image]));
}

} // namespace varlisk
