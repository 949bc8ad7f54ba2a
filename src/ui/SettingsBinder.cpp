/*
 * Moves values between a configuration object and the form's controls by walking the settings
 * table. Each row's name is looked up as a child widget's objectName, and the row's member
 * pointer, held in a variant, is dispatched by field type to the matching kind of control.
 * FillBoundControls writes fields into controls, ReadBoundControls writes controls back into
 * fields, and ConnectBoundControls wires change signals to a callback. All three skip the names
 * IsUnboundSetting accepts, and only the connect step also skips IsUntrackedSetting names.
 * Controls must first be named through NameSettingControl, or the lookups find nothing.
 */
#include "ui/SettingsBinder.h"

#include "manager/Outputs.h"
#include "system/Cp1252.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QObject>
#include <QSpinBox>
#include <algorithm>
#include <array>
#include <climits>
#include <type_traits>

namespace varlisk {

namespace {

// Searches root's children recursively by objectName and returns null when no widget has the row's
// name; callers then skip the row.
QWidget* BoundControl(const QWidget* root, const TSettingRow& row) {
    return root->findChild<QWidget*>(QString::fromLatin1(row.name));
}

} // namespace

void NameSettingControl(QWidget* control, const TSettingMember& member) {
    control->setObjectName(QString::fromLatin1(SettingName(member)));
}

bool IsUnboundSetting(std::string_view name) {
    static constexpr std::array<std::string_view, 5> kUnbound{"autostart", "defaultprofile", "selectedcom",
                                                              "pwdmodifiche", "barcodeport"};
    if (std::find(kUnbound.begin(), kUnbound.end(), name) != kUnbound.end())
        return true;
    // Besides the fixed names, the setting of every output that has a template text is unbound, so
    // adding such an output needs no edit here.
    for (const auto& output : kOutputTable)
        if (output.templateText && name == SettingName(output.templateText))
            return true;
    return false;
}

bool IsUntrackedSetting(std::string_view name) {
    static constexpr std::array<std::string_view, 6> kUntracked{"advchiplog",       "soundlettura", "usetimerinterread",
                                                                "ricalcolacheckid", "usesmartcard", "requirepwd"};
    return std::find(kUntracked.begin(), kUntracked.end(), name) != kUntracked.end();
}

void FillBoundControls(QWidget* root, const TTSCfg& cfg) {
    for (const TSettingRow& row : SettingsTable()) {
        if (IsUnboundSetting(row.name))
            continue;
        QWidget* control = BoundControl(root, row);
        if (!control)
            continue;
        // The lambda is instantiated once for each member-pointer alternative of the variant. if
        // constexpr keeps only the branch for that field's type, and a control of another kind
        // than the field expects is left untouched.
        std::visit(
            [&](auto member) {
                const auto& value = cfg.*member;
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, bool>) {
                    if (auto* box = qobject_cast<QCheckBox*>(control))
                        box->setChecked(value);
                } else if constexpr (std::is_same_v<T, std::string>) {
                    // A text field may be shown in a line edit or a combo box. A stored text that
                    // is not among the combo's items makes findText give -1, which leaves the box
                    // with no current item.
                    if (auto* edit = qobject_cast<QLineEdit*>(control))
                        edit->setText(FromCp1252(value));
                    else if (auto* combo = qobject_cast<QComboBox*>(control))
                        combo->setCurrentIndex(combo->findText(FromCp1252(value), Qt::MatchExactly));
                } else {
                    // A spin box holds an int: larger stored values show as its top.
                    if (auto* spin = qobject_cast<QSpinBox*>(control))
                        spin->setValue(static_cast<int>(std::min<long long>(value, INT_MAX)));
                }
            },
            row.member);
    }
}

void ReadBoundControls(const QWidget* root, TTSCfg& cfg) {
    for (const TSettingRow& row : SettingsTable()) {
        if (IsUnboundSetting(row.name))
            continue;
        const QWidget* control = BoundControl(root, row);
        if (!control)
            continue;
        std::visit(
            [&](auto member) {
                auto& value = cfg.*member;
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, bool>) {
                    if (auto* box = qobject_cast<const QCheckBox*>(control))
                        value = box->isChecked();
                } else if constexpr (std::is_same_v<T, std::string>) {
                    // Line edits are trimmed before conversion, but combo boxes are not: their
                    // text is taken exactly as the current item shows it.
                    if (auto* edit = qobject_cast<const QLineEdit*>(control))
                        value = ToCp1252(edit->text().trimmed());
                    else if (auto* combo = qobject_cast<const QComboBox*>(control))
                        value = ToCp1252(combo->currentText());
                } else {
                    if (auto* spin = qobject_cast<const QSpinBox*>(control))
                        value = static_cast<T>(spin->value());
                }
            },
            row.member);
    }
    // This runs after every row has been read, so both reader fields hold the controls' values.
    // For example, both set to reader A leaves selectedreaderNFC empty.
    if (cfg.selectedreaderNFC == cfg.selectedreader)
        cfg.selectedreaderNFC.clear();
}

void ConnectBoundControls(QWidget* root, QObject* context, const std::function<void()>& changed) {
    for (const TSettingRow& row : SettingsTable()) {
        if (IsUnboundSetting(row.name) || IsUntrackedSetting(row.name))
            continue;
        QWidget* control = BoundControl(root, row);
        // A null control, where no widget has that name, matches none of the casts, since
        // qobject_cast of null gives null, so such rows connect nothing.
        if (auto* box = qobject_cast<QCheckBox*>(control))
            QObject::connect(box, &QCheckBox::toggled, context, changed);
        else if (auto* spin = qobject_cast<QSpinBox*>(control))
            QObject::connect(spin, &QSpinBox::valueChanged, context, changed);
        else if (auto* edit = qobject_cast<QLineEdit*>(control))
            QObject::connect(edit, &QLineEdit::textChanged, context, changed);
        else if (auto* combo = qobject_cast<QComboBox*>(control))
            QObject::connect(combo, &QComboBox::activated, context, changed);
    }
}

} // namespace varlisk
