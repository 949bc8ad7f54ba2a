/*
 * Makes the small widgets the pages are built from. Each one is created new and unparented until a
 * layout takes it.
 */
#include "ui/FormWidgets.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QWidget>

namespace varlisk {

QFont EditorFont() {
    // The TypeWriter hint and fixed pitch let Qt fall back to another monospace family when
    // Courier New is missing.
    QFont f(QStringLiteral("Courier New"));
    f.setStyleHint(QFont::TypeWriter);
    f.setFixedPitch(true);
    f.setPointSize(10);
    return f;
}

QSpinBox* NumberBox(int min, int max, int value) {
    auto* s = new QSpinBox;
    // The range is set before the value because QSpinBox clamps to its default range of 0 to 99;
    // otherwise 500 would become 99.
    s->setRange(min, max);
    s->setValue(value);
    return s;
}

QLineEdit* AddressField() {
    auto* e = new QLineEdit;
    // Every octet after a dot is optional, so "192.168." is accepted while typing. "256" and "01"
    // are refused, and an empty field is accepted.
    static const QRegularExpression re(QStringLiteral(
        "^\\s*((25[0-5]|2[0-4]\\d|1\\d\\d|[1-9]?\\d)(\\.(25[0-5]|2[0-4]\\d|1\\d\\d|[1-9]?\\d)?){0,3})?\\s*$"));
    e->setValidator(new QRegularExpressionValidator(re, e));
    e->setPlaceholderText(QStringLiteral("0.0.0.0"));
    e->setMaximumWidth(150);
    return e;
}

QWidget* Row(std::initializer_list<QWidget*> widgets, bool stretch) {
    auto* w = new QWidget;
    auto* h = new QHBoxLayout(w);
    // Zero margins keep the row's widgets aligned with the fields beside it.
    h->setContentsMargins(0, 0, 0, 0);
    for (QWidget* x : widgets)
        h->addWidget(x);
    if (stretch)
        h->addStretch(1);
    return w;
}

} // namespace varlisk
