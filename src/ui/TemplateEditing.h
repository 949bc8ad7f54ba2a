#pragma once

// Everything the main window does for its template editors: highlighting,
// the two insertion lists beside each editor (double click, drag and drop),
// the "&Inserisci" menus with "&Tasti Speciali" following the page, the
// editors' pop-up menu, and the two "&Modifica" menus that follow the focus.
// It only puts text at a caret; it never reads a template.

#include "ui/InsertionTables.h"
#include "ui/OutputEditors.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidgetAction>
#include <array>
#include <functional>
#include <vector>

class QAction;
class QLineEdit;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QSplitter;
class QTabWidget;

namespace varlisk {

class TTemplateHighlighter;

// The window as the template editing sees it: the editors with their lists,
// the menus it fills, the page control, and the state it follows.
struct TTemplateEditingWindow {
    // The window: the menus follow the focus inside it, and the pop-up opens over it.
    QWidget* form = nullptr;
    struct TControls {
        TOutputEditors outputs;
        QMenu* menuInserisci = nullptr;
        QMenu* menuModifica = nullptr;
        QTabWidget* PageControl1 = nullptr;
    } ui;
    std::function<bool()> EditingEnabled;
    // The template editor of the page shown; null on the other pages.
    std::function<QPlainTextEdit*()> ActiveTemplateEditor;
    std::function<bool()> IsTerminating;
};

// Makes an insertion list at least as wide as its longest caption.
void FitInsertionListWidth(QListWidget* list);

// The keyboard page's key names in menu columns. One action serves both
// "&Tasti Speciali" menus; each menu gets its own panel of buttons that
// trigger the shared item actions.
class TKeyColumnsAction : public QWidgetAction {
    Q_OBJECT
public:
    TKeyColumnsAction(std::vector<std::vector<QAction*>> columns, QObject* parent);
    const std::vector<std::vector<QAction*>>& Columns() const { return fColumns; }

protected:
    QWidget* createWidget(QWidget* parent) override;

private:
    std::vector<std::vector<QAction*>> fColumns;
};

class TTemplateEditing : public QObject {
    Q_OBJECT
public:
    // Fills the lists, installs highlighting, menus and the focus handler
    // (start-up steps 4 and 5). The window's widgets must exist.
    TTemplateEditing(TTemplateEditingWindow window, QObject* parent);
    ~TTemplateEditing() override;

    // Stops following the focus; the window is being destroyed.
    void Detach();

    // Page or editing state changed: the "Attesa" items and "&Tasti Speciali".
    void UpdateForPage();
    void RebuildSpecialKeysMenu();
    // The focused control changed (or the window was shown).
    void UpdateEditMenu(QWidget* focused);

    // Text at the caret of a template editor or of the file-name editor.
    static void InsertAtCaret(QPlainTextEdit* editor, const QString& text);
    static void InsertAtCaret(QLineEdit* editor, const QString& text);

    // Double click on an insertion list: its selected item at the caret of the page's editor.
    void InsertListSelection(QListWidget* list);
    // Whether a drag from source may be dropped on target (a template editor or the file-name editor).
    bool AcceptsDrop(QWidget* target, QObject* source) const;
    // A drop at pos (target coordinates; the viewport for a template editor). False when refused.
    bool Drop(QWidget* target, QObject* source, const QPoint& pos);

    // The kind of a list of the window (its page decides which table it shows).
    TInsertionListKind KindOf(const QListWidget* list) const;

    QMenu* PopupMenu() const { return fPopup; }
    QMenu* SpecialKeysMenu(bool popup) const { return popup ? fPopupSpecial : fMainSpecial; }
    QAction* Attesa1() const { return fAttesa1; }
    QAction* Attesa5() const { return fAttesa5; }
    // "&Copia", "&Incolla", "&Taglia", "&Annulla", "&Riesegui", "Seleziona T&utto".
    const QList<QAction*>& TemplateEditActions() const { return fTemplateActions; }
    const QList<QAction*>& PlainEditActions() const { return fPlainActions; }
    bool EditMemo() const { return fMode == TEditMode::Template; }
    TTemplateHighlighter* Highlighter(int editor) const { return fHighlighters.at(static_cast<size_t>(editor)); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class TEditMode { None, Plain, Template };
    enum class TEditOp { Copy, Paste, Cut, Undo, Redo, SelectAll };

    void FillLists();
    void InstallHighlighting();
    void BuildInsertMenu(QMenu* menu, QMenu*& special);
    void BuildEditActions();
    void ApplyEditOp(TEditOp op);
    void FillEditMenus(const QList<QAction*>& actions);
    void HighlightFileName();
    bool IsTemplateEditor(const QWidget* w) const;
    int EditorIndexOfList(const QObject* list) const;
    int EditorIndexOfTarget(const QWidget* target) const;
    QAction* InsertAction(const QString& caption, const QString& text, bool keyboardOnly);

    TTemplateEditingWindow fWindow;
    bool fDetached = false;
    TEditMode fMode = TEditMode::None;
    QPointer<QWidget> fLastFocus;
    std::array<TTemplateHighlighter*, kOutputCount> fHighlighters{};
    TTemplateHighlighter* fFileNameHighlighter = nullptr;
    bool fHighlightingFileName = false;

    QMenu* fPopup = nullptr;
    QMenu* fPopupInserisci = nullptr;
    QMenu* fPopupModifica = nullptr;
    QMenu* fMainSpecial = nullptr;
    QMenu* fPopupSpecial = nullptr;
    QAction* fAttesa1 = nullptr;
    QAction* fAttesa5 = nullptr;
    QList<QAction*> fValueActions;
    QList<QAction*> fReadTimeActions;
    QList<QAction*> fKeyboardSpecialActions; // SpecialKeyTable rows, then key names
    QList<QAction*> fControlCharActions;
    TKeyColumnsAction* fKeyColumns = nullptr;
    QList<QAction*> fTemplateActions;
    QList<QAction*> fPlainActions;
};

} // namespace varlisk
