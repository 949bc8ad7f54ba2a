#pragma once

// The template editor of every output with what surrounds it, and the
// settings panels, each array indexed by the output's editorPage
// (Outputs.h) and sized by the outputs' table: the window holds them, the
// template editing, the previews and the editing lock work on them.

#include "manager/Outputs.h"

#include <array>

class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QSplitter;

namespace varlisk {

class TTemplatePreview;

// The settings panels the editing lock enables as a whole: one per output at
// its editorPage, then the options.
inline constexpr int kOptionsPanel = static_cast<int>(kOutputCount);
inline constexpr size_t kSettingsPanelCount = kOutputCount + 1;

struct TOutputEditors {
    std::array<QPlainTextEdit*, kOutputCount> editors{};
    // The two insertion lists beside each editor (values next to the editor,
    // special keys outermost) and the splitter that holds the three.
    std::array<QListWidget*, kOutputCount> valuesLists{};
    std::array<QListWidget*, kOutputCount> specialLists{};
    std::array<QSplitter*, kOutputCount> splitters{};
    // What each editor's output would send, under the editor.
    std::array<TTemplatePreview*, kOutputCount> previews{};
    // The file output's name: a template on one line, highlighted, offered
    // the insertion lists and previewed like the editors.
    QLineEdit* editFileName = nullptr;
};

} // namespace varlisk
