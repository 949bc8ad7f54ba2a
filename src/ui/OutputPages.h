#pragma once

// Each output's part of the settings page, one row per output of
// kOutputTable and in its order: where the page sits, its tab's title, and
// the function that builds it. The page's controls carry the names of the
// settings they show, so the settings binder fills and reads them; the
// checks before saving are the manager's rows' own (Outputs.h), so a page
// needs nothing else from the settings pages. The rows live here rather than
// in kOutputTable because they make Qt widgets, which the manager does not
// link; a static_assert keeps the two tables listing the same outputs.

#include "manager/Outputs.h"

#include <QString>
#include <array>
#include <functional>

class QObject;
class QWidget;

namespace varlisk {

struct TMainWidgets;

// What the form lends a page builder.
struct TOutputPageForm {
    // The window's controls: a page fills the ones it makes that the
    // window's parts and tests reach by hand.
    TMainWidgets& ui;
    // The output's template editor with its insertion lists and preview,
    // under its caption.
    std::function<QWidget*(TOutputKind output, const QString& caption)> EditorArea;
    // "Salva" and "Annulla" of the page with its options (may be null) above them.
    std::function<QWidget*(int page, QWidget* options)> ButtonBar;
    // Asks for a folder, starting at the one given; empty when cancelled.
    std::function<QString(const QString& start)> ChooseFolder;
    // Lives as long as the window: the context of a page's connections.
    QObject* window = nullptr;
};

// Where an output's page sits: a tab of the main page control, or one of
// "Avanzate". The main tabs come first, in the rows' order, then
// "Avanzate" with its tabs in the rows' order.
enum class TPagePlace { MainTab, AdvancedTab };

struct TOutputPage {
    TOutputKind kind;
    TPagePlace place;
    const char* title;
    // Makes the page, its row of kOutputTable at hand.
    QWidget* (*build)(const TOutputPageForm& form, const TOutputRow& output);
};

const std::array<TOutputPage, kOutputCount>& OutputPages();

} // namespace varlisk
