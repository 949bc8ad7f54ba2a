#pragma once

// Every question and message box the main window puts in front of the user
// goes through this interface, so the widget tests answer them instead of a
// person.

#include <QMessageBox>
#include <QString>
#include <memory>

class QWidget;

namespace varlisk {

class IUserDialogs {
public:
    virtual ~IUserDialogs() = default;
    // A question with the given buttons; closing the box counts as the
    // escape button (Cancel, No or Ignore, whichever is offered).
    virtual QMessageBox::StandardButton Ask(QWidget* parent, QMessageBox::Icon icon, const QString& text,
                                            QMessageBox::StandardButtons buttons) = 0;
    // A plain message with an OK button.
    virtual void Inform(QWidget* parent, const QString& text) = 0;
    // The same message, but the program goes on while it is shown: what a
    // reader or output says while reading goes on, where no tray icon can.
    virtual void InformWithoutWaiting(const QString& text) = 0;
    // Backup file to write / to read; empty when the user cancels.
    virtual QString SaveBackupFileName(QWidget* parent) = 0;
    virtual QString OpenBackupFileName(QWidget* parent) = 0;
    // Folder for the file output; empty when the user cancels.
    virtual QString ChooseFolder(QWidget* parent, const QString& current) = 0;
    // The editing password; false when the user cancels.
    virtual bool AskPassword(QWidget* parent, QString& password) = 0;
};

// The real boxes: QMessageBox and QFileDialog with the program's Italian captions.
// The file dialogs start in the user's home, or where the user last went:
// restore where the last backup was saved, the folder picker in the folder
// already chosen. Never in the program's working folder, which a desktop
// start leaves anywhere.
class TQtUserDialogs : public IUserDialogs {
public:
    QMessageBox::StandardButton Ask(QWidget* parent, QMessageBox::Icon icon, const QString& text,
                                    QMessageBox::StandardButtons buttons) override;
    void Inform(QWidget* parent, const QString& text) override;
    void InformWithoutWaiting(const QString& text) override;
    QString SaveBackupFileName(QWidget* parent) override;
    QString OpenBackupFileName(QWidget* parent) override;
    QString ChooseFolder(QWidget* parent, const QString& current) override;
    bool AskPassword(QWidget* parent, QString& password) override;

private:
    QString fBackupFolder; // of the last backup saved or restored
    QString fFolder;       // last chosen for the file output
};

// Widens a message box so that the window manager shows its whole title.
void LeaveRoomForTitle(QMessageBox& box);

// The caption a message box of that kind carries.
QString MessageBoxCaption(QMessageBox::Icon icon);

} // namespace varlisk
