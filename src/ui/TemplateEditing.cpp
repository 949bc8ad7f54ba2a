/*
 * Connects the main window's template editors to everything that puts text into them. The
 * constructor fills the insertion lists beside each editor and installs highlighting. It builds
 * one action per table row and two "&Inserisci" menus (the window's and the editors' pop-up) that
 * share those actions. Drags from the lists reach the editors through event filters on their
 * viewports and on the file-name editor. A focus handler swaps the two "&Modifica" menus between a
 * template set and a plain set of edit actions. Detach must run before the window goes, so that
 * late focus changes are not followed.
 */
#include "ui/TemplateEditing.h"

#include "ui/MainWindow.h"
#include "ui/TemplateHighlighter.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScopedValueRollback>
#include <QSplitter>
#include <QStyle>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <numeric>

namespace varlisk {

// ---- key-name columns

TKeyColumnsAction::TKeyColumnsAction(std::vector<std::vector<QAction*>> columns, QObject* parent)
    : QWidgetAction(parent), fColumns(std::move(columns)) {}

// Called once for each menu that shows this action, so each "&Tasti Speciali" menu gets its own
// panel. Every button uses a shared item action as its default action, so a click triggers the
// same insertion from either menu.
QWidget* TKeyColumnsAction::createWidget(QWidget* parent) {
    auto* panel = new QWidget(parent);
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(2, 2, 2, 2);
    row->setSpacing(0);
    for (const auto& column : fColumns) {
        auto* col = new QVBoxLayout;
        col->setSpacing(0);
        for (QAction* a : column) {
            auto* b = new QToolButton(panel);
            b->setDefaultAction(a);
            b->setAutoRaise(true);
            b->setToolButtonStyle(Qt::ToolButtonTextOnly);
            b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            b->setStyleSheet(QStringLiteral("QToolButton { text-align: left; padding: 2px 16px 2px 8px; }"));
            // A click on an item ends the whole menu, as a menu item does.
            connect(b, &QToolButton::triggered, panel, [] {
                // Closing the top pop-up makes its parent menu the active pop-up, so the loop
                // closes the whole chain of nested menus and ends when none is left.
                while (QWidget* popup = QApplication::activePopupWidget())
                    popup->close();
            });
            col->addWidget(b);
        }
        // Keeps shorter columns packed at the top instead of spreading their buttons down to the
        // height of the tallest column.
        col->addStretch(1);
        row->addLayout(col);
    }
    return panel;
}

// ---- setting up

TTemplateEditing::TTemplateEditing(TTemplateEditingWindow window, QObject* parent)
    : QObject(parent), fWindow(std::move(window)) {
    auto& ui = fWindow.ui;
    FillLists();
    InstallHighlighting();
    BuildEditActions();

    // The "Attesa" actions insert into the keyboard editor whatever page is shown; UpdateForPage
    // enables them only on the keyboard page.
    auto makeAttesa = [this, &ui](const char* caption, const char* text) {
        auto* a = new QAction(QString::fromUtf8(caption), this);
        connect(a, &QAction::triggered, this, [&ui, t = QString::fromLatin1(text)] {
            InsertAtCaret(ui.outputs.editors[EditorOf(TOutputKind::Keyboard)], t);
        });
        return a;
    };
    fAttesa1 = makeAttesa("Attesa (&1 sec)", "{WAIT1}");
    fAttesa5 = makeAttesa("Attesa (&5 sec)", "{WAIT5}");
    // Each table row becomes one action built in table order, so index i of fValueActions matches
    // row i of ValueTable; BuildInsertMenu relies on this.
    for (const auto& r : ValueTable())
        fValueActions << InsertAction(r.caption, r.inserted, false);
    for (const auto& r : ReadTimeTable())
        fReadTimeActions << InsertAction(r.caption, r.inserted, false);
    for (const auto& r : SpecialKeyTable())
        fKeyboardSpecialActions << InsertAction(r.caption, r.inserted, true);
    // The first column holds the SpecialKeyTable rows, and a key name marked newColumn opens a new
    // column before it is added. For example, rows A and B with key names X (new), Y and Z (new)
    // give the columns [A, B], [X, Y] and [Z].
    std::vector<std::vector<QAction*>> columns(1);
    for (QAction* a : fKeyboardSpecialActions)
        columns.back().push_back(a);
    for (const auto& k : EditorKeyNames()) {
        // A key name is inserted between braces, so the name TAB inserts "{TAB}"; these actions
        // always target the keyboard editor.
        QAction* a = InsertAction(k.name, QLatin1Char('{') + k.name + QLatin1Char('}'), true);
        fKeyboardSpecialActions << a;
        if (k.newColumn)
            columns.emplace_back();
        columns.back().push_back(a);
    }
    fKeyColumns = new TKeyColumnsAction(std::move(columns), this);
    for (const auto& r : ControlCharTable())
        fControlCharActions << InsertAction(r.caption, r.inserted, false);

    // Sets fMainSpecial and fPopupSpecial, which stay empty until RebuildSpecialKeysMenu fills
    // them; that call at the end of the constructor needs both.
    BuildInsertMenu(ui.menuInserisci, fMainSpecial);
    fPopup = new QMenu(fWindow.form);
    fPopupInserisci = fPopup->addMenu(QStringLiteral("&Inserisci"));
    BuildInsertMenu(fPopupInserisci, fPopupSpecial);
    fPopupModifica = fPopup->addMenu(QStringLiteral("&Modifica"));

    // The editors' own context menu is replaced by the shared pop-up. The request gives viewport
    // coordinates, hence the mapping through the viewport.
    for (QPlainTextEdit* e : ui.outputs.editors) {
        e->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(e, &QPlainTextEdit::customContextMenuRequested, this,
                [this, e](const QPoint& pos) { fPopup->popup(e->viewport()->mapToGlobal(pos)); });
    }

    // Follows the focus across the whole application; UpdateEditMenu filters out widgets outside
    // this window. Detach removes this connection.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { UpdateEditMenu(now); });
    // Only the form's Show event is used, so the menus match the focused widget when the window
    // appears.
    fWindow.form->installEventFilter(this);
    RebuildSpecialKeysMenu();
}

TTemplateEditing::~TTemplateEditing() {
    Detach();
}

// Safe to call more than once; the destructor calls it again after the window has already
// detached.
void TTemplateEditing::Detach() {
    if (fDetached)
        return;
    fDetached = true;
    disconnect(qApp, &QApplication::focusChanged, this, nullptr);
    fWindow.form->removeEventFilter(this);
}

void FitInsertionListWidth(QListWidget* list) {
    // Every caption whole, with the desktop's font, beside the scroll bar.
    const int scrollBar = list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list);
    // Width is the widest caption plus both frames, the scroll bar and 8 pixels of slack; a
    // 150-pixel caption with a 1-pixel frame and a 15-pixel bar gives 150 + 2 + 15 + 8 = 175.
    list->setMinimumWidth(list->sizeHintForColumn(0) + 2 * list->frameWidth() + scrollBar + 8);
}

void TTemplateEditing::FillLists() {
    auto& ui = fWindow.ui;
    for (size_t i = 0; i < kEditorCount; ++i) {
        QListWidget* values = ui.outputs.valuesLists[i];
        QListWidget* special = ui.outputs.specialLists[i];
        values->clear();
        values->addItems(InsertionListCaptions(TInsertionListKind::Values));
        special->clear();
        // Only the keyboard editor's second list shows keyboard special keys; every other editor's
        // second list shows the output special characters.
        special->addItems(InsertionListCaptions(i == EditorOf(TOutputKind::Keyboard)
                                                    ? TInsertionListKind::KeyboardSpecial
                                                    : TInsertionListKind::OutputSpecial));
        FitInsertionListWidth(values);
        FitInsertionListWidth(special);
        if (QSplitter* split = ui.outputs.splitters[i]) {
            const QList<int> sizes = split->sizes();
            // The splitter's current sizes can add up to little or nothing before layout, so at
            // least 864 pixels are shared out. The lists get their minimum widths and the editor
            // gets the rest, but never less than 200. With lists of 175 and 175 pixels the editor
            // gets 864 - 350 = 514.
            const int total = std::max(std::accumulate(sizes.begin(), sizes.end(), 0), 864);
            const int lists = values->minimumWidth() + special->minimumWidth();
            split->setSizes({std::max(total - lists, 200), values->minimumWidth(), special->minimumWidth()});
        }
        for (QListWidget* l : {values, special}) {
            // A drop copies: a move would have the list delete the dragged row.
            l->setDefaultDropAction(Qt::CopyAction);
            l->setDragEnabled(true);
            // A double click inserts the clicked list's selected item through the same path as the
            // menus.
            connect(l, &QListWidget::itemDoubleClicked, this, [this, l] { InsertListSelection(l); });
        }
        // A plain-text editor receives drag events on its viewport, so the filter goes there;
        // eventFilter maps the viewport back to its editor.
        ui.outputs.editors[i]->viewport()->installEventFilter(this);
        ui.outputs.editors[i]->setFont(TemplateEditorFont());
    }
    ui.outputs.editFileName->installEventFilter(this);
    ui.outputs.editFileName->setFont(TemplateEditorFont());
}

void TTemplateEditing::InstallHighlighting() {
    auto& ui = fWindow.ui;
    for (size_t i = 0; i < kEditorCount; ++i) {
        // The keyboard editor gets the keyboard keyword set; every other editor, and the file-name
        // editor below, gets the output set.
        const auto set =
            i == EditorOf(TOutputKind::Keyboard) ? TTemplateHighlighter::KeyboardSet : TTemplateHighlighter::OutputSet;
        fHighlighters[i] = new TTemplateHighlighter(ui.outputs.editors[i]->document(), set);
        const QColor background = fHighlighters[i]->Background();
        // Only the keyboard set reports a valid background (white), so the other editors keep the
        // palette's base colour. Active and inactive states are both set so the colour stays when
        // focus leaves; the disabled state is left alone.
        if (background.isValid()) {
            QPalette p = ui.outputs.editors[i]->palette();
            p.setColor(QPalette::Active, QPalette::Base, background);
            p.setColor(QPalette::Inactive, QPalette::Base, background);
            ui.outputs.editors[i]->setPalette(p);
        }
    }
    // Has no document of its own and is used only through ForEachStyledRun; the parent makes this
    // object own it.
    fFileNameHighlighter = new TTemplateHighlighter(nullptr, TTemplateHighlighter::OutputSet);
    fFileNameHighlighter->setParent(this);
    connect(ui.outputs.editFileName, &QLineEdit::textChanged, this, [this] { HighlightFileName(); });
    HighlightFileName();
}

// A line edit has no document to highlight; its layout takes character
// formats through an input-method event that carries no text.
void TTemplateEditing::HighlightFileName() {
    QLineEdit* e = fWindow.ui.outputs.editFileName;
    // The flag stops a nested call while the formatting event is still being delivered. A
    // read-only field is left unformatted.
    if (fHighlightingFileName || e->isReadOnly())
        return;
    const QScopedValueRollback highlighting(fHighlightingFileName, true);
    QList<QInputMethodEvent::Attribute> attributes;
    fFileNameHighlighter->ForEachStyledRun(e->text(), [&](int start, int length, const QTextCharFormat& format) {
        // Input-method attribute positions are relative to the cursor. For the text "a{CR}" with
        // the cursor at 5, a run starting at 1 is given as start -4.
        attributes << QInputMethodEvent::Attribute(QInputMethodEvent::TextFormat, start - e->cursorPosition(), length,
                                                   format);
    });
    QInputMethodEvent event(QString(), attributes);
    QCoreApplication::sendEvent(e, &event);
}

QAction* TTemplateEditing::InsertAction(const QString& caption, const QString& text, bool keyboardOnly) {
    auto* a = new QAction(caption, this);
    connect(a, &QAction::triggered, this, [this, text, keyboardOnly] {
        QPlainTextEdit* target =
            keyboardOnly ? fWindow.ui.outputs.editors[EditorOf(TOutputKind::Keyboard)] : fWindow.ActiveTemplateEditor();
        if (target)
            InsertAtCaret(target, text);
    });
    return a;
}

// Value actions are sorted into submenus by their group; card values sit directly in the values
// menu, below its three submenus. The special-keys submenu is handed back through special and
// filled later according to the page.
void TTemplateEditing::BuildInsertMenu(QMenu* menu, QMenu*& special) {
    QMenu* values = menu->addMenu(QStringLiteral("&Valori tessera Sanitaria"));
    QMenu* birthDate = values->addMenu(QStringLiteral("Data di nascita"));
    QMenu* birthPlace = values->addMenu(QStringLiteral("Luogo di nascita"));
    QMenu* residence = values->addMenu(QStringLiteral("Residenza"));
    for (qsizetype i = 0; i < fValueActions.size(); ++i) {
        switch (ValueTable()[static_cast<size_t>(i)].group) {
        case TValueGroup::BirthDate:
            birthDate->addAction(fValueActions[i]);
            break;
        case TValueGroup::BirthPlace:
            birthPlace->addAction(fValueActions[i]);
            break;
        case TValueGroup::Residence:
            residence->addAction(fValueActions[i]);
            break;
        case TValueGroup::Card:
            values->addAction(fValueActions[i]);
            break;
        }
    }
    special = menu->addMenu(QStringLiteral("&Tasti Speciali"));
    QMenu* readTime = menu->addMenu(QStringLiteral("&Data/ora lettura"));
    readTime->addActions(fReadTimeActions);
    menu->addAction(fAttesa1);
    menu->addAction(fAttesa5);
}

// ---- page and editing state

void TTemplateEditing::UpdateForPage() {
    // The "Attesa" items need both editing enabled and the keyboard page shown. "&Tasti Speciali"
    // is rebuilt on every page change, even when only the editing state changed.
    const bool keyboardPage = fWindow.EditingEnabled() && fWindow.ui.PageControl1->currentIndex() == pgKeyboard;
    fAttesa1->setEnabled(keyboardPage);
    fAttesa5->setEnabled(keyboardPage);
    RebuildSpecialKeysMenu();
}

void TTemplateEditing::RebuildSpecialKeysMenu() {
    const int page = fWindow.ui.PageControl1->currentIndex();
    for (QMenu* m : {fMainSpecial, fPopupSpecial}) {
        // Both menus are cleared first, so a page change never leaves old entries. The keyboard
        // page gets the column panel, the file and advanced pages get the control characters, and
        // any other page an empty menu.
        m->clear();
        if (page == pgKeyboard)
            m->addAction(fKeyColumns);
        else if (page == pgFile || page == pgAdvanced)
            m->addActions(fControlCharActions);
    }
}

// ---- "&Modifica"

void TTemplateEditing::BuildEditActions() {
    struct TDef {
        const char* caption;
        QKeySequence keys;
        TEditOp op;
    };
    // Captions, shortcuts and operations for both menu sets, in menu order; "&Riesegui" has no
    // shortcut.
    const TDef defs[] = {
        {"&Copia", QKeySequence(Qt::CTRL | Qt::Key_C), TEditOp::Copy},
        {"&Incolla", QKeySequence(Qt::CTRL | Qt::Key_V), TEditOp::Paste},
        {"&Taglia", QKeySequence(Qt::CTRL | Qt::Key_X), TEditOp::Cut},
        {"&Annulla", QKeySequence(Qt::CTRL | Qt::Key_Z), TEditOp::Undo},
        {"&Riesegui", QKeySequence(), TEditOp::Redo},
        {"Seleziona T&utto", QKeySequence(Qt::CTRL | Qt::Key_A), TEditOp::SelectAll},
    };
    for (const TDef& d : defs) {
        auto make = [&] {
            auto* a = new QAction(QString::fromUtf8(d.caption), this);
            a->setShortcut(d.keys);
            const TEditOp op = d.op;
            connect(a, &QAction::triggered, this, [this, op] { ApplyEditOp(op); });
            return a;
        };
        QAction* forTemplates = make();
        fTemplateActions << forTemplates;
        // The plain-text set reuses the template editor's undo and redo.
        fPlainActions << ((d.op == TEditOp::Undo || d.op == TEditOp::Redo) ? forTemplates : make());
    }
}

void TTemplateEditing::ApplyEditOp(TEditOp op) {
    // Acts on the last focused widget of the window rather than the current focus; the QPointer
    // turns null when that widget is destroyed, and disabled widgets are skipped.
    QWidget* w = fLastFocus;
    if (!w || !w->isEnabled())
        return;
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(w))
        w = spin->findChild<QLineEdit*>();
    if (auto* e = qobject_cast<QPlainTextEdit*>(w)) {
        switch (op) {
        case TEditOp::Copy:
            e->copy();
            break;
        case TEditOp::Paste:
            e->paste();
            break;
        case TEditOp::Cut:
            e->cut();
            break;
        case TEditOp::Undo:
            e->undo();
            break;
        case TEditOp::Redo:
            e->redo();
            break;
        case TEditOp::SelectAll:
            e->selectAll();
            break;
        }
    } else if (auto* l = qobject_cast<QLineEdit*>(w)) {
        switch (op) {
        case TEditOp::Copy:
            l->copy();
            break;
        case TEditOp::Paste:
            l->paste();
            break;
        case TEditOp::Cut:
            l->cut();
            break;
        case TEditOp::Undo:
            l->undo();
            break;
        case TEditOp::Redo:
            l->redo();
            break;
        case TEditOp::SelectAll:
            l->selectAll();
            break;
        }
    } else if (auto* t = qobject_cast<QTextEdit*>(w)) {
        switch (op) {
        case TEditOp::Copy:
            t->copy();
            break;
        case TEditOp::Paste:
            t->paste();
            break;
        case TEditOp::Cut:
            t->cut();
            break;
        case TEditOp::Undo:
            t->undo();
            break;
        case TEditOp::Redo:
            t->redo();
            break;
        case TEditOp::SelectAll:
            t->selectAll();
            break;
        }
    }
}

bool TTemplateEditing::IsTemplateEditor(const QWidget* w) const {
    const auto& ui = fWindow.ui;
    // The file-name editor counts as a template editor, so its focus brings up the template action
    // set.
    if (w == ui.outputs.editFileName)
        return true;
    for (QPlainTextEdit* e : ui.outputs.editors)
        if (w == e)
            return true;
    return false;
}

void TTemplateEditing::FillEditMenus(const QList<QAction*>& actions) {
    for (QMenu* m : {fWindow.ui.menuModifica, fPopupModifica}) {
        m->clear();
        m->addActions(actions);
    }
}

void TTemplateEditing::UpdateEditMenu(QWidget* focused) {
    if (fDetached || !focused || fWindow.IsTerminating())
        return;
    // Dialogs and pop-ups of their own leave the window's menus alone.
    if (focused->window() != fWindow.form)
        return;
    // Recorded before the mode check so ApplyEditOp targets the newest widget even when the menus
    // need no rebuild.
    fLastFocus = focused;
    // Any other text-entry widget of the window counts as plain. Focus on a non-text widget such
    // as a button counts as template, so it leaves the template set shown.
    const bool plain =
        !IsTemplateEditor(focused) && (qobject_cast<QLineEdit*>(focused) || qobject_cast<QAbstractSpinBox*>(focused) ||
                                       qobject_cast<QPlainTextEdit*>(focused) || qobject_cast<QTextEdit*>(focused));
    const TEditMode wanted = plain ? TEditMode::Plain : TEditMode::Template;
    // fMode starts as None, so the first call always fills the menus; later calls rebuild only
    // when the kind changes. Moving from one template editor to another rebuilds nothing.
    if (wanted == fMode)
        return;
    fMode = wanted;
    FillEditMenus(plain ? fPlainActions : fTemplateActions);
}

// ---- insertion

void TTemplateEditing::InsertAtCaret(QPlainTextEdit* editor, const QString& text) {
    QTextCursor c = editor->textCursor();
    // Clearing the selection moves its anchor to the caret, so selected text is kept and the
    // insertion goes at the caret. With text selected from 2 to 6 and the caret at 6, the text
    // goes in at 6.
    c.clearSelection();
    c.insertText(text);
    editor->setTextCursor(c);
}

void TTemplateEditing::InsertAtCaret(QLineEdit* editor, const QString& text) {
    const int pos = editor->cursorPosition();
    // Deselecting and putting the caret back where it was means insert() adds text at the caret
    // instead of replacing a selection.
    editor->deselect();
    editor->setCursorPosition(pos);
    editor->insert(text);
}

int TTemplateEditing::EditorIndexOfList(const QObject* list) const {
    // -1 for null and for any widget that is not one of this window's insertion lists.
    if (!list)
        return -1;
    const auto& ui = fWindow.ui;
    for (size_t i = 0; i < kEditorCount; ++i)
        if (list == ui.outputs.valuesLists[i] || list == ui.outputs.specialLists[i])
            return static_cast<int>(i);
    return -1;
}

int TTemplateEditing::EditorIndexOfTarget(const QWidget* target) const {
    const auto& ui = fWindow.ui;
    for (size_t i = 0; i < kEditorCount; ++i)
        if (target == ui.outputs.editors[i] || target == ui.outputs.editors[i]->viewport())
            return static_cast<int>(i);
    return -1;
}

TInsertionListKind TTemplateEditing::KindOf(const QListWidget* list) const {
    const int i = EditorIndexOfList(list);
    // A values list gives Values. Any other list gives KeyboardSpecial only when it sits beside
    // the keyboard editor, and otherwise OutputSpecial; an unknown list (index -1) also gives
    // OutputSpecial.
    if (i >= 0 && list == fWindow.ui.outputs.valuesLists[static_cast<size_t>(i)])
        return TInsertionListKind::Values;
    return i == static_cast<int>(EditorOf(TOutputKind::Keyboard)) ? TInsertionListKind::KeyboardSpecial
                                                                  : TInsertionListKind::OutputSpecial;
}

void TTemplateEditing::InsertListSelection(QListWidget* list) {
    if (EditorIndexOfList(list) < 0)
        return;
    QListWidgetItem* item = list->currentItem();
    // The current item counts only while it is also selected, so a row that was cleared from the
    // selection inserts nothing.
    if (!item || !item->isSelected())
        return;
    const TInsertionListKind kind = KindOf(list);
    // The text comes from the table by the item's row; the caption is passed along. An empty
    // result inserts nothing.
    const QString text = InsertionTextForItem(kind, list->row(item), item->text());
    QPlainTextEdit* target = kind == TInsertionListKind::KeyboardSpecial
                                 ? fWindow.ui.outputs.editors[EditorOf(TOutputKind::Keyboard)]
                                 : fWindow.ActiveTemplateEditor();
    if (!target || text.isEmpty())
        return;
    InsertAtCaret(target, text);
    // Focus goes back to the editor so typing continues at the new text and the "&Modifica" menu
    // follows it.
    target->setFocus();
}

bool TTemplateEditing::AcceptsDrop(QWidget* target, QObject* source) const {
    auto* list = qobject_cast<QListWidget*>(source);
    const int from = EditorIndexOfList(list);
    // The source must be one of this window's lists with a selected current item; a drag from
    // anywhere else is refused.
    if (from < 0 || !list->currentItem() || !list->currentItem()->isSelected())
        return false;
    if (target == fWindow.ui.outputs.editFileName)
        return list == fWindow.ui.outputs.valuesLists[EditorOf(TOutputKind::File)];
    // A template editor takes only the lists beside it: a keyboard special key dragged onto
    // another page's editor has a different index and is refused.
    return EditorIndexOfTarget(target) == from;
}

bool TTemplateEditing::Drop(QWidget* target, QObject* source, const QPoint& pos) {
    if (!AcceptsDrop(target, source))
        return false;
    auto* list = qobject_cast<QListWidget*>(source);
    QLineEdit* fileName = fWindow.ui.outputs.editFileName;
    if (target == fileName) {
        QListWidgetItem* item = list->currentItem();
        // The caret goes to the drop point first; InsertAtCaret then inserts at that caret. Values
        // are always the kind used here.
        fileName->setCursorPosition(fileName->cursorPositionAt(pos));
        InsertAtCaret(fileName, InsertionTextForItem(TInsertionListKind::Values, list->row(item), item->text()));
        fileName->setFocus();
        return true;
    }
    QPlainTextEdit* editor = fWindow.ui.outputs.editors[static_cast<size_t>(EditorIndexOfTarget(target))];
    // The caret moves to the drop point, and InsertListSelection then inserts at that caret and
    // focuses the editor.
    editor->setTextCursor(editor->cursorForPosition(pos));
    InsertListSelection(list);
    return true;
}

bool TTemplateEditing::eventFilter(QObject* watched, QEvent* event) {
    if (watched == fWindow.form) {
        // Show events of the form are only watched, never consumed.
        if (event->type() == QEvent::Show)
            UpdateEditMenu(QApplication::focusWidget());
        return false;
    }
    const QEvent::Type type = event->type();
    // Only drag enter, move and drop are handled; every other event goes on to the watched widget.
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
        return false;
    QWidget* target = nullptr;
    if (watched == fWindow.ui.outputs.editFileName) {
        target = fWindow.ui.outputs.editFileName;
    } else {
        const int i = EditorIndexOfTarget(qobject_cast<QWidget*>(watched));
        if (i < 0)
            return false;
        target = fWindow.ui.outputs.editors[static_cast<size_t>(i)];
    }
    auto* drop = static_cast<QDropEvent*>(event);
    QObject* source = drop->source();
    // Moving selected text inside the editor stays the editor's own business.
    if (source && (source == target || source == watched))
        return false;
    if (!AcceptsDrop(target, source)) {
        // Refused drags are consumed as well as ignored, so the editor's own handler cannot accept
        // them.
        drop->ignore();
        return true;
    }
    // Enter and move events are accepted as copies so the cursor shows a valid drop; text is
    // inserted only on the drop itself.
    drop->setDropAction(Qt::CopyAction);
    drop->accept();
    if (type == QEvent::Drop)
        Drop(target, source, drop->position().toPoint());
    return true;
}

} // namespace varlisk
