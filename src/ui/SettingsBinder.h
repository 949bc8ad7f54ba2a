#pragma once

// Binds the settings page's controls to the configuration through the
// settings table, the way KDE's configuration dialogs bind kcfg_ controls: a
// control named after a setting (objectName == the row's name) is filled
// from and read into that field by its kind: QCheckBox for flags, QSpinBox
// for numbers, QLineEdit for texts (read without blanks around them),
// QComboBox for texts chosen from a list (its current text).

#include "manager/SettingsTable.h"

#include <string_view>

class QWidget;

namespace varlisk {

// Names the control after the setting of the field, so the binder finds it.
void NameSettingControl(QWidget* control, const TSettingMember& member);

// Settings the page does not bind by name, each shown its own way:
//   autostart       the desktop's autostart file is the truth, applied on save
//   defaultprofile  chosen from the profile menu, not on the settings page
//   selectedcom     the port list stores "Automatica" as empty and ports by stable name
//   pwdmodifiche    only a hash is stored: the two fields start empty and, left empty, keep it
//   memoto*         the template editors, kept as lines
bool IsUnboundSetting(std::string_view name);

// Every bound control under root; controls are found by objectName.
void FillBoundControls(QWidget* root, const TTSCfg& cfg);
void ReadBoundControls(const QWidget* root, TTSCfg& cfg);

} // namespace varlisk
