#include "ui/UserDialogs.h"

#include "ui/Application.h"
#include "ui/FrmPwd.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QInputDialog>
#include <QLineEdit>
#include <QSpacerItem>

namespace varlisk {

namespace {
// Icon, close, minimise and maximise buttons and the margins of common title bars.
constexpr int kTitleBarButtonsWidth = 160;
const QString kBackupFilter = QStringLiteral("Varlisk Backup (*.bkx)");

// The first of the folders that exists, else the user's home.
QString StartFolder(std::initializer_list<QString> candidates) {
    for (const QString& folder : candidates)
        if (!folder.isEmpty() && QFileInfo(folder).isDir())
            return folder;
    return QDir::homePath();
}
} // namespace

// A box as narrow as a short text leaves the window manager no room for the
// title ("V... 3"): widen it to the title and the title bar's buttons.
void LeaveRoomForTitle(QMessageBox& box) {
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid)
        return;
    QFont titleFont = box.font();
    titleFont.setBold(true);
    const int needed = QFontMetrics(titleFont).horizontalAdvance(box.windowTitle()) + kTitleBarButtonsWidth;
    grid->addItem(new QSpacerItem(needed, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                  grid->columnCount());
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
    LeaveRoomForTitle(box);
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
    LeaveRoomForTitle(box);
    box.exec();
}

void TQtUserDialogs::InformWithoutWaiting(const QString& text) {
    auto* box = new QMessageBox(QMessageBox::NoIcon, AppTitle(), text, QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    // In front of whatever program has the focus, as the hidden program has
    // no window of its own to stay above.
    box->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    LeaveRoomForTitle(*box);
    box->show();
}

QString TQtUserDialogs::SaveBackupFileName(QWidget* parent) {
    QFileDialog dlg(parent, QString(), StartFolder({fBackupFolder}), kBackupFilter);
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setFileMode(QFileDialog::AnyFile);
    dlg.setDefaultSuffix(QStringLiteral("bkx"));
    // QFileDialog asks before overwriting and only offers existing folders.
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return {};
    fBackupFolder = QFileInfo(dlg.selectedFiles().first()).absolutePath();
    return dlg.selectedFiles().first();
}

QString TQtUserDialogs::OpenBackupFileName(QWidget* parent) {
    QFileDialog dlg(parent, QString(), StartFolder({fBackupFolder}), kBackupFilter);
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    dlg.setFileMode(QFileDialog::ExistingFile);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return {};
    fBackupFolder = QFileInfo(dlg.selectedFiles().first()).absolutePath();
    return dlg.selectedFiles().first();
}

QString TQtUserDialogs::ChooseFolder(QWidget* parent, const QString& current) {
    QFileDialog dlg(parent, QStringLiteral("Cartella"), StartFolder({current, fFolder}));
    dlg.setFileMode(QFileDialog::Directory);
    dlg.setOption(QFileDialog::ShowDirsOnly, true);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return {};
    fFolder = dlg.selectedFiles().first();
    return fFolder;
}

bool TQtUserDialogs::AskPassword(QWidget* parent, QString& password) {
    TFrmPwd dlg(parent);
    if (dlg.exec() != QDialog::Accepted)
        return false;
    password = dlg.Password();
    return true;
}

} // namespace varlisk
