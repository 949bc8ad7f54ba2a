#pragma once

// The small pieces the main window's pages are made of, shared by the form
// (MainWindowForm.cpp) and the outputs' pages (OutputPages.cpp).

#include <QFont>
#include <initializer_list>

class QLineEdit;
class QSpinBox;
class QWidget;

namespace varlisk {

// The template editors' fixed-pitch font.
QFont EditorFont();
QSpinBox* NumberBox(int min, int max, int value);
// Four decimal octets, 0 to 255; typing may pass through incomplete forms.
QLineEdit* AddressField();
// Widgets side by side, then the row's free space unless stretch is false.
QWidget* Row(std::initializer_list<QWidget*> widgets, bool stretch = true);

} // namespace varlisk
