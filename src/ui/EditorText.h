#pragma once

// Template editors' text as the manager and the settings files take it:
// lines of Windows-1252 bytes. Shared by the settings pages and the profile
// menu.

#include <QStringList>
#include <functional>
#include <string>
#include <vector>

class QObject;
class QPlainTextEdit;

namespace varlisk {

QStringList ToQLines(const std::vector<std::string>& lines);
std::vector<std::string> ToCp1252Lines(const QStringList& lines);

// The editor's lines; an empty editor has none.
QStringList EditorLines(const QPlainTextEdit* editor);
std::vector<std::string> EditorLinesCp1252(const QPlainTextEdit* editor);
void SetEditorLines(QPlainTextEdit* editor, const QStringList& lines);

// Calls changed when the editor's text becomes different. Highlighting
// re-formats an editor after it was filled and Qt reports that as a text
// change too.
void OnEditorTextChanged(QPlainTextEdit* editor, QObject* context, std::function<void()> changed);

} // namespace varlisk
