#pragma once

// Binds the settings page's controls to the configuration through the
// settings table, the way KDE's configuration dialogs bind kcfg_ controls: a
// control named after a setting (objectName == the row's name) is filled
// from and read into that field by its kind: QCheckBox for flags, QSpinBox
// for numbers, QLineEdit for texts (read without blanks around them),
// QComboBox for texts chosen from a list (its current text).

#include "manager/SettingsTable.h"

#include <functional>
#include <string_view>

class QObject;
class QWidget;

namespace varlisk {

// Names the control after the setting of the field, so the binder finds it.
void NameSettingControl(QWidget* control, const TSettingMember& member);

// The control, named after the setting it shows.
template <class TControl> TControl* Bound(TControl* control, const TSettingMember& member) {
    NameSettingControl(control, member);
    return control;
}

// Settings the page does not bind by name, each shown its own way:
//   autostart       the desktop's autostart file is the truth, applied on save
//   defaultprofile  chosen from the profile menu, not on the settings page
//   selectedcom     the port list stores "Automatica" as empty and ports by stable name
//   barcodeport     the same port list, for the barcode scanner
//   pwdmodifiche    only a hash is stored: the two fields start empty and, left empty, keep it
//   memoto*         the template editors, kept as lines (the outputs' templateText)
bool IsUnboundSetting(std::string_view name);

// Bound settings whose controls do not mark the settings as changed:
//   advchiplog, soundlettura, usetimerinterread  toggling only them leaves nothing to save
//   ricalcolacheckid                             never visible, always stored as true
//   usesmartcard, requirepwd                     their own handlers mark the change
bool IsUntrackedSetting(std::string_view name);

// Every bound control under root; controls are found by objectName.
void FillBoundControls(QWidget* root, const TTSCfg& cfg);
// Besides each control's value, the reader rule: reader #2 is only a second
// reader when it differs from reader #1, so it is read as empty when equal.
void ReadBoundControls(const QWidget* root, TTSCfg& cfg);
// Calls changed (with context) on every change of a tracked bound control: a
// check box toggled, a number or a text changed, an item chosen from a list
// by the user (refilling a list is no change).
void ConnectBoundControls(QWidget* root, QObject* context, const std::function<void()>& changed);

} // namespace varlisk
