/*
 * Builds the modal password question: a masked line edit with OK and Annulla buttons. OK ends the
 * dialog as QDialog's Accepted and Annulla as Rejected; the caller then reads Password().
 */
#include "ui/FrmPwd.h"

#include "ui/Application.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace varlisk {

TFrmPwd::TFrmPwd(QWidget* parent) : QDialog(parent) {
    setWindowTitle(AppTitle());
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setModal(true);

    fPassword = new QLineEdit;
    fPassword->setEchoMode(QLineEdit::Password);
    fOk = new QPushButton(QStringLiteral("OK"));
    // OK is the default button, so Enter in the field confirms. Annulla is not auto-default, so
    // having focus does not make it take Enter.
    fOk->setDefault(true);
    fCancel = new QPushButton(QStringLiteral("Annulla"));
    fCancel->setAutoDefault(false);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(fOk);
    buttons->addWidget(fCancel);
    auto* v = new QVBoxLayout(this);
    v->addWidget(new QLabel(QStringLiteral("Digitare Password")));
    v->addWidget(fPassword);
    v->addLayout(buttons);
    // The dialog's size is fixed to the layout's hint.
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    connect(fOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(fCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Focus is put on the field so typing can start as soon as the dialog opens.
    fPassword->setFocus();
    // Centred on the screen rather than on a window that may be hidden.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(sizeHint().width() / 2, sizeHint().height() / 2));
}

// Returns the text exactly as typed, blanks included; no check is made here.
QString TFrmPwd::Password() const {
    return fPassword->text();
}

} // namespace varlisk
