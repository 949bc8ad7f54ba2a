#include "ui/EditingLock.h"

#include "ui/Images.h"
#include "ui/MainWindow.h"
#include "ui/PasswordHash.h"
#include "ui/ProfileMenu.h"
#include "ui/SettingsPages.h"

#include <QAction>
#include <QLabel>
#include <stdexcept>

namespace varlisk {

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

TEditingLock::TEditingLock(TfrmMainVarlisk& window) : QObject(&window), fWindow(window) {}

void TEditingLock::SetEditingEnabled(bool enabled) {
    fEditingEnabled = enabled;
    TMainWidgets& ui = fWindow.ui;
    ui.actEditing->setText(enabled ? QStringLiteral("Disabilita Modifiche") : QStringLiteral("Abilita Modifiche"));
    ui.statusPanels[3]->setText(enabled ? QStringLiteral("MODIFICHE: ABILITATE")
                                        : QStringLiteral("MODIFICHE: DISABILITATE"));
    SetPagesEnabled(enabled);
}

void TEditingLock::EnableEditing(bool atStart) {
    if (!atStart && fWindow.Manager().Cfg.requirepwd && !AskPassword(fWindow))
        return;
    SetEditingEnabled(true);
}

bool TEditingLock::DisableEditing() {
    if (!fWindow.Settings().AskToSaveChanges())
        return false;
    SetEditingEnabled(false);
    return true;
}

void TEditingLock::Toggle() {
    if (fEditingEnabled)
        DisableEditing();
    else
        EnableEditing(false);
}

void TEditingLock::SetPagesEnabled(bool enabled) {
    for (QWidget* p : fWindow.ui.panels)
        p->setEnabled(enabled);
    UpdateChangeIndicator();
    fWindow.EnableMenusForPage();
}

void TEditingLock::UpdateChangeIndicator() {
    int image = 0;
    if (fEditingEnabled)
        image = (fWindow.Settings().ChangesPending() || !fWindow.Profiles().ProfileSaved()) ? 2 : 1;
    fIndicatorImage = image;
    const QIcon icon = ChangeIndicatorImage(image);
    fWindow.ui.actEditing->setIcon(icon);
    fWindow.ui.changeIndicator->setPixmap(icon.pixmap(16, 16));
    static const char* const tips[3] = {"Modifiche disabilitate", "Modifiche abilitate",
                                        "Modifiche abilitate, ci sono modifiche non salvate"};
    fWindow.ui.changeIndicator->setToolTip(QString::fromUtf8(tips[image]));
}

} // namespace varlisk
