#include "ui/UserDialogs.h"

#include "ui/Application.h"
#include "ui/FrmPwd.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>

namespace varlisk {

namespace {
const QString kBackupFilter = QStringLiteral("Varlisk Backup (*.bkx)");
}

QString MessageBoxCaption(QMessageBox::Icon icon) {
    switch (icon) {
    case QMessageBox::Warning:
        return QStringLiteral("Attenzione");
    case QMessageBox::Critical:
        return QStringLiteral("Errore");
    case QMessageBox::Question:
        return QStringLiteral("Conferma");
    case QMessageBox::Information:
        return QStringLiteral("Informazioni");
    default:
        return AppTitle();
    }
}

QMessageBox::StandardButton TQtUserDialogs::Ask(QWidget* parent, QMessageBox::Icon icon, const QString& text,
                                                QMessageBox::StandardButtons buttons) {
    QMessageBox box(icon, MessageBoxCaption(icon), text, buttons, parent);
    // The first button offered is the default, as in the program's other boxes.
    for (auto b : {QMessageBox::Yes, QMessageBox::Ok, QMessageBox::Abort}) {
        if (buttons.testFlag(b)) {
            box.setDefaultButton(b);
            break;
        }
    }
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

void TQtUserDialogs::Inform(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, AppTitle(), text, QMessageBox::Ok, parent);
    box.exec();
}

QString TQtUserDialogs::SaveBackupFileName(QWidget* parent) {
    QFileDialog dlg(parent, QString(), QString(), kBackupFilter);
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setFileMode(QFileDialog::AnyFile);
    dlg.setDefaultSuffix(QStringLiteral("bkx"));
    // QFileDialog asks before overwriting and only offers existing folders.
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return {};
    return dlg.selectedFiles().first();
}

QString TQtUserDialogs::OpenBackupFileName(QWidget* parent) {
    QFileDialog dlg(parent, QString(), QString(), kBackupFilter);
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    dlg.setFileMode(QFileDialog::ExistingFile);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return {};
    return dlg.selectedFiles().first();
}

QString TQtUserDialogs::ChooseFolder(QWidget* parent, const QString& current) {
    return QFileDialog::getExistingDirectory(parent, QStringLiteral("Cartella"), current);
}

bool TQtUserDialogs::AskPassword(QWidget* parent, QString& password) {
    TFrmPwd dlg(parent);
    if (dlg.exec() != QDialog::Accepted)
        return false;
    password = dlg.Password();
    return true;
}

} // namespace varlisk
