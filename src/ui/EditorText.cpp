/*
 * Converts template editor text between Qt strings and lines of Windows-1252 bytes, one element
 * per line. It also filters text-change signals so that only real changes reach a handler.
 */
#include "ui/EditorText.h"

#include "system/Cp1252.h"
#include "ui/Application.h"

#include <QPlainTextEdit>
#include <utility>

namespace varlisk {

QStringList ToQLines(const std::vector<std::string>& lines) {
    QStringList out;
    for (const auto& l : lines)
        out << FromCp1252(l);
    return out;
}

std::vector<std::string> ToCp1252Lines(const QStringList& lines) {
    std::vector<std::string> out;
    for (const QString& l : lines)
        out.push_back(ToCp1252(l));
    return out;
}

QStringList EditorLines(const QPlainTextEdit* editor) {
    const QString text = editor->toPlainText();
    // This check is needed because splitting an empty string yields one empty line. A non-empty
    // text keeps its trailing empty line: "a\nb\n" gives three lines, the last one empty.
    if (text.isEmpty())
        return {};
    return text.split(QLatin1Char('\n'));
}

std::vector<std::string> EditorLinesCp1252(const QPlainTextEdit* editor) {
    return ToCp1252Lines(EditorLines(editor));
}

void SetEditorLines(QPlainTextEdit* editor, const QStringList& lines) {
    // Joining with the same separator makes EditorLines return these same lines again.
    editor->setPlainText(lines.join(QLatin1Char('\n')));
}

void OnEditorTextChanged(QPlainTextEdit* editor, QObject* context, std::function<void()> changed) {
    // The baseline is the text at the moment of this call. A later fill therefore counts as a
    // change, while a reformat that leaves the text equal calls nothing.
    editor->setProperty("vkText", editor->toPlainText());
    QObject::connect(editor, &QPlainTextEdit::textChanged, context,
                     [editor, handler = Guarded(std::move(changed))]() mutable {
                         const QString text = editor->toPlainText();
                         if (editor->property("vkText").toString() == text)
                             return;
                         editor->setProperty("vkText", text);
                         handler();
                     });
}

} // namespace varlisk
