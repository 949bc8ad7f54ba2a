/*
 * Declares the password dialog. Its getters expose the field and buttons so other code can fill
 * them or click them directly.
 */
#pragma once

// The password question before editing is enabled.

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace varlisk {

class TFrmPwd : public QDialog {
    Q_OBJECT
public:
    explicit TFrmPwd(QWidget* parent = nullptr);
    QString Password() const;
    QLineEdit* PasswordField() const { return fPassword; }
    QPushButton* OkButton() const { return fOk; }
    QPushButton* CancelButton() const { return fCancel; }

private:
    QLineEdit* fPassword = nullptr;
    QPushButton* fOk = nullptr;
    QPushButton* fCancel = nullptr;
};

} // namespace varlisk
