/*
 * Tests the template editing of the main window. They cover the values and special-key lists
 * beside each editor, and insertion by double click, by menu and by drag and drop at the caret of
 * the visible page's editor. They also cover the Edit menus that swap with the focused control and
 * the highlighter's keyword classes. FindAction and Captions walk menu trees by caption. ShowPage
 * maps an editor index or a main page number to the tab indexes. PrepareEditors puts "AB" in every
 * editor with the caret in the middle, and ExpectOnlyChanged then checks that exactly one editor
 * got the inserted text. Shown is used where focus or real mouse events matter.
 */
#include "UiTestSupport.h"

#include "ui/TemplateEditing.h"
#include "ui/TemplateHighlighter.h"

#include <QDragEnterEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

namespace varlisk::test {
namespace {

// An action of a menu tree by its captions, e.g. {"&Valori tessera Sanitaria", "Cognome"}.
QAction* FindAction(QMenu* menu, std::initializer_list<const char*> path) {
    // Each step searches the current menu's actions for an exact caption, mnemonic ampersand
    // included, and descends into that action's submenu. If several actions share a caption, the
    // last one wins.
    QAction* found = nullptr;
    for (const char* caption : path) {
        // This check runs at the start of each step, so a path that continues past an action with
        // no submenu returns null instead of dereferencing it.
        if (!menu)
            return nullptr;
        // The reset keeps a match from the previous level from standing in for a missing caption
        // at this level.
        found = nullptr;
        for (QAction* a : menu->actions())
            if (a->text() == QString::fromUtf8(caption))
                found = a;
        if (!found)
            return nullptr;
        menu = found->menu();
    }
    return found;
}

// Keeps the texts in menu order with their ampersands, so they compare directly with captions such
// as "&Copia".
QStringList Captions(const QList<QAction*>& actions) {
    QStringList out;
    for (QAction* a : actions)
        out << a->text();
    return out;
}

class TemplateEditorsTest : public WindowFixture {
protected:
    TfrmMainVarlisk& Shown() {
        // Tests that need keyboard focus or real mouse clicks need the window shown and active;
        // the expectation fails if the window system never activates it.
        TfrmMainVarlisk& w = Start();
        w.show();
        w.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&w));
        return w;
    }

    // page: 0 keyboard, 1 file, 2 TCP, 3 HTTP, 4 UDP (the editor index), or the main pages 3 to 5 as 5, 6, 7.
    void ShowPage(TfrmMainVarlisk& w, int where) {
        // Editor indices up to edFile are tabs of the main page control. TCP to UDP sit in the
        // advanced page's inner tabs, counted from edTcp. Anything higher is a main page shifted
        // by two. For example, where 3 (HTTP) gives advanced inner tab 1, and where 7 gives main
        // tab 5.
        if (where <= edFile) {
            w.ui.PageControl1->setCurrentIndex(where);
        } else if (where <= edUdp) {
            w.ui.PageControl1->setCurrentIndex(pgAdvanced);
            w.ui.advancedPages->setCurrentIndex(where - edTcp);
        } else {
            w.ui.PageControl1->setCurrentIndex(where - 2);
        }
        // Lets the page-change handlers run, so the menus and their enabled states follow the new
        // page before the test acts.
        QCoreApplication::processEvents();
    }

    // Every editor holds "AB" with the caret between the two letters.
    void PrepareEditors(TfrmMainVarlisk& w) {
        for (QPlainTextEdit* e : w.ui.editors) {
            e->setPlainText(QStringLiteral("AB"));
            QTextCursor c = e->textCursor();
            // With the caret at position 1 and not at an end, an insertion at the caret shows up
            // as "A" + text + "B".
            c.setPosition(1);
            e->setTextCursor(c);
        }
    }

    // An editor index of -1 matches no editor, so every editor must still read "AB".
    void ExpectOnlyChanged(TfrmMainVarlisk& w, int editor, const QString& inserted) {
        for (int i = 0; i < kEditorCount; ++i) {
            const QString expected =
                i == editor ? QStringLiteral("A") + inserted + QStringLiteral("B") : QStringLiteral("AB");
            EXPECT_EQ(w.ui.editors[static_cast<size_t>(i)]->toPlainText(), expected) << "editor " << i;
        }
    }
};

TEST_F(TemplateEditorsTest, listsBesideEachEditorHoldTheirTables) {
    TfrmMainVarlisk& w = Start();
    for (size_t i = 0; i < kEditorCount; ++i) {
        // Every values list has 46 rows, and row 37 is the first reading-time row. The keyboard's
        // special list has 48 keys, while each output editor's list has 7.
        EXPECT_EQ(w.ui.valuesLists[i]->count(), 46);
        EXPECT_EQ(w.ui.valuesLists[i]->item(37)->text(), QStringLiteral("Data lettura (gg/mm/aaaa)"));
        EXPECT_EQ(w.ui.specialLists[i]->count(), i == edKeyboard ? 48 : 7);
        // Editor, values next to it, special keys outermost, all movable.
        QSplitter* s = w.ui.splitters[i];
        // Widget 0 is left to the editor; the values list and the special list follow it in that
        // order.
        EXPECT_EQ(s->widget(1), w.ui.valuesLists[i]);
        EXPECT_EQ(s->widget(2), w.ui.specialLists[i]);
    }
    EXPECT_EQ(w.ui.specialLists[edKeyboard]->item(11)->text(), QStringLiteral("BACKSPACE"));
    EXPECT_EQ(w.ui.specialLists[edKeyboard]->item(47)->text(), QStringLiteral("UP"));
    EXPECT_EQ(w.ui.specialLists[edFile]->item(0)->text(), QStringLiteral("CR+LF"));
}

TEST_F(TemplateEditorsTest, doubleClickInsertsAtTheCaretOfThePageEditor) {
    struct Case {
        int page;
        bool special;
        int row;
        const char* inserted;
    };
    // The cases reach both lists of every editor. Row 0 of the UDP special list inserts two codes
    // at once, and a modifier row inserts only its prefix character.
    const Case cases[] = {
        {edKeyboard, true, 0, "+"},        // "Shift": the prefix, not the caption in braces
        {edKeyboard, true, 18, "{ENTER}"}, // a key name
        {edKeyboard, false, 1, "{COGNOME}"}, {edFile, false, 37, "{L:GG/MM/AAAA}"}, // first read-time row
        {edFile, true, 3, "{09}"},           {edTcp, false, 0, "{CODFISCALE}"},
        {edHttp, false, 45, "{L:AAAA}"},     {edUdp, true, 0, "{13}{10}"},
    };
    TfrmMainVarlisk& w = Shown();
    for (const Case& c : cases) {
        ShowPage(w, c.page);
        PrepareEditors(w);
        // Lists and editors share the same index, so the page's editor index also picks its list.
        QListWidget* list = (c.special ? w.ui.specialLists : w.ui.valuesLists)[static_cast<size_t>(c.page)];
        // Scrolling first makes sure the row's rectangle is visible, so the click at its centre
        // lands on that row.
        list->scrollToItem(list->item(c.row));
        const QPoint at = list->visualItemRect(list->item(c.row)).center();
        // What the window system sends for a double click: a click, then the double click.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
        SCOPED_TRACE(std::string("page ") + std::to_string(c.page) + " row " + std::to_string(c.row));
        ExpectOnlyChanged(w, c.page, QString::fromUtf8(c.inserted));
        // After inserting, the page's editor takes the focus, so typing can go on there.
        EXPECT_EQ(QApplication::focusWidget(), w.ui.editors[static_cast<size_t>(c.page)]);
    }
}

TEST_F(TemplateEditorsTest, doubleClickWithoutSelectionInsertsNothing) {
    TfrmMainVarlisk& w = Shown();
    ShowPage(w, edTcp);
    PrepareEditors(w);
    QListWidget* list = w.ui.valuesLists[edTcp];
    list->setCurrentRow(2);
    // The current row stays at 2 but nothing is selected. InsertListSelection goes by the
    // selection, so it must insert nothing.
    list->clearSelection();
    w.TemplateEditing()->InsertListSelection(list);
    ExpectOnlyChanged(w, -1, {});
}

TEST_F(TemplateEditorsTest, menuInsertsIntoTheVisiblePageEditorAndNowhereOnOtherPages) {
    TfrmMainVarlisk& w = Start();
    QMenu* popup = w.TemplateEditing()->PopupMenu();
    for (int where = 0; where <= 7; ++where) {
        ShowPage(w, where);
        // Pages 0 to 7 cover every editor and the three main pages that have none. On those three
        // pages editor is -1, so the triggers must change no editor at all.
        const int editor = where <= edUdp ? where : -1;
        // The same items are checked in the window's Inserisci menu and in the popup menu's
        // Inserisci submenu.
        for (QMenu* root : {w.ui.menuInserisci, FindAction(popup, {"&Inserisci"})->menu()}) {
            // Resetting the editors before each root keeps the two menus' results apart.
            PrepareEditors(w);
            QAction* birth =
                FindAction(root, {"&Valori tessera Sanitaria", "Data di nascita", "Anno di nascita (aaaa)"});
            QAction* name = FindAction(root, {"&Valori tessera Sanitaria", "Cognome"});
            QAction* residence = FindAction(root, {"&Valori tessera Sanitaria", "Residenza", "Num. civico"});
            QAction* readTime = FindAction(root, {"&Data/ora lettura", "Ora lettura (hh:mm:ss)"});
            ASSERT_TRUE(birth && name && residence && readTime);
            name->trigger();
            birth->trigger();
            residence->trigger();
            readTime->trigger();
            SCOPED_TRACE("page " + std::to_string(where));
            // Each trigger inserts at the caret and moves it forward, so the four texts appear
            // joined in the order they were triggered.
            ExpectOnlyChanged(w, editor, QStringLiteral("{COGNOME}{AAAA}{NUM_CIVICO}{L:HH:MM:SS}"));
        }
    }
}

TEST_F(TemplateEditorsTest, valuesMenuGroupsTheCardRows) {
    TfrmMainVarlisk& w = Start();
    QMenu* values = FindAction(w.ui.menuInserisci, {"&Valori tessera Sanitaria"})->menu();
    const QStringList top = Captions(values->actions());
    EXPECT_EQ(top.mid(0, 3), (QStringList{"Data di nascita", "Luogo di nascita", "Residenza"}));
    EXPECT_EQ(top.mid(3, 3), (QStringList{"Cod.Fiscale", "Cognome", "Nome"}));
    // The menu holds the three grouped submenus, then 13 plain rows.
    EXPECT_EQ(top.size(), 3 + 13);
    EXPECT_EQ(FindAction(values, {"Data di nascita"})->menu()->actions().size(), 10);
    EXPECT_EQ(FindAction(values, {"Luogo di nascita"})->menu()->actions().size(), 7);
    EXPECT_EQ(FindAction(values, {"Residenza"})->menu()->actions().size(), 7);
    EXPECT_EQ(Captions(w.ui.menuInserisci->actions()),
              (QStringList{"&Valori tessera Sanitaria", "&Tasti Speciali", "&Data/ora lettura", "Attesa (&1 sec)",
                           "Attesa (&5 sec)"}));
}

TEST_F(TemplateEditorsTest, waitItemsGoToTheKeyboardEditorAndOnlyOnItsPage) {
    TfrmMainVarlisk& w = Start();
    // The wait items are checked with editing unlocked, so only the page decides whether they are
    // enabled.
    ASSERT_TRUE(w.Lock().EditingEnabled());
    ShowPage(w, edKeyboard);
    PrepareEditors(w);
    QAction* wait5 = FindAction(w.ui.menuInserisci, {"Attesa (&5 sec)"});
    ASSERT_TRUE(wait5->isEnabled());
    wait5->trigger();
    ExpectOnlyChanged(w, edKeyboard, QStringLiteral("{WAIT5}"));
    // Other editors' pages and the main pages without an editor disable the wait items in both the
    // main menu and the popup.
    for (int where : {int(edFile), int(edUdp), 5, 7}) {
        ShowPage(w, where);
        EXPECT_FALSE(FindAction(w.ui.menuInserisci, {"Attesa (&1 sec)"})->isEnabled()) << where;
        EXPECT_FALSE(
            FindAction(FindAction(w.TemplateEditing()->PopupMenu(), {"&Inserisci"})->menu(), {"Attesa (&5 sec)"})
                ->isEnabled())
            << where;
    }
}

TEST_F(TemplateEditorsTest, specialKeysMenuFollowsThePage) {
    TfrmMainVarlisk& w = Start();
    TTemplateEditing& te = *w.TemplateEditing();
    ShowPage(w, edKeyboard);
    for (bool popup : {false, true}) {
        QMenu* m = te.SpecialKeysMenu(popup);
        // On the keyboard page each special-keys menu is a single TKeyColumnsAction that lays the
        // 48 keys out in three columns: 19 + 29 is wrong to assume, so only the total and the
        // first and last captions are checked.
        ASSERT_EQ(m->actions().size(), 1);
        auto* columns = qobject_cast<TKeyColumnsAction*>(m->actions().first());
        ASSERT_TRUE(columns);
        const auto& cols = columns->Columns();
        ASSERT_EQ(cols.size(), 3u);
        EXPECT_EQ(cols[0].front()->text(), QStringLiteral("Shift"));
        EXPECT_EQ(cols[0].back()->text(), QStringLiteral("F1"));
        EXPECT_EQ(cols[1].front()->text(), QStringLiteral("F10"));
        EXPECT_EQ(cols[2].front()->text(), QStringLiteral("HELP"));
        EXPECT_EQ(cols[0].size() + cols[1].size() + cols[2].size(), 48u);
    }
    PrepareEditors(w);
    auto* columns = qobject_cast<TKeyColumnsAction*>(te.SpecialKeysMenu(false)->actions().first());
    // Ctrl inserts only its prefix and HELP its braced name, and the caret moves after each,
    // giving "^{HELP}".
    columns->Columns()[0][1]->trigger(); // "Ctrl"
    columns->Columns()[2][0]->trigger(); // "HELP"
    ExpectOnlyChanged(w, edKeyboard, QStringLiteral("^{HELP}"));

    // The menu really shows its items in three columns.
    QMenu* main = te.SpecialKeysMenu(false);
    main->popup(QPoint(10, 10));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
    QList<int> lefts;
    // Counts the distinct x positions of the tool buttons in the open menu; three positions mean
    // three visible columns.
    for (auto* b : main->findChildren<QToolButton*>())
        if (!lefts.contains(b->x()))
            lefts << b->x();
    EXPECT_EQ(lefts.size(), 3);
    main->hide();

    for (int where : {int(edFile), int(edHttp)}) {
        ShowPage(w, where);
        for (bool popup : {false, true})
            EXPECT_EQ(Captions(te.SpecialKeysMenu(popup)->actions()),
                      (QStringList{"CR+LF", "CR", "LF", "TAB", "STX", "ETX", "ESC"}));
        PrepareEditors(w);
        // Row 3 is TAB, which the output editors write as {09}.
        te.SpecialKeysMenu(true)->actions().at(3)->trigger();
        ExpectOnlyChanged(w, where, QStringLiteral("{09}"));
    }
    // The main pages without an editor leave both special-keys menus empty.
    for (int where : {5, 6, 7}) {
        ShowPage(w, where);
        EXPECT_TRUE(te.SpecialKeysMenu(false)->actions().isEmpty()) << where;
        EXPECT_TRUE(te.SpecialKeysMenu(true)->actions().isEmpty()) << where;
    }
}

TEST_F(TemplateEditorsTest, dropsAreAcceptedOnlyFromTheListsOfTheSamePage) {
    TfrmMainVarlisk& w = Start();
    TTemplateEditing& te = *w.TemplateEditing();
    auto& u = w.ui;
    // Row 1 is selected in every list so each source has something to offer. Only the pairing of
    // target and source then decides each case.
    for (size_t i = 0; i < kEditorCount; ++i) {
        u.valuesLists[i]->setCurrentRow(1);
        u.specialLists[i]->setCurrentRow(1);
    }
    struct Case {
        QWidget* target;
        QObject* source;
        bool accepted;
    };
    // A drop is accepted only from a list of the target's own page. The file-name line takes the
    // file page's values but not special keys, and another editor or a null source is refused.
    const Case cases[] = {
        {u.editors[edKeyboard], u.specialLists[edKeyboard], true},
        {u.editors[edKeyboard], u.valuesLists[edKeyboard], true},
        {u.editors[edKeyboard], u.valuesLists[edFile], false},
        {u.editors[edTcp], u.valuesLists[edTcp], true},
        {u.editors[edTcp], u.specialLists[edTcp], true},
        {u.editors[edTcp], u.valuesLists[edUdp], false},
        {u.editors[edUdp], u.specialLists[edHttp], false},
        {u.editFileName, u.valuesLists[edFile], true},
        {u.editFileName, u.specialLists[edFile], false},
        {u.editFileName, u.specialLists[edKeyboard], false},
        {u.editors[edFile], u.editors[edKeyboard], false},
        {u.editors[edFile], nullptr, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(te.AcceptsDrop(c.target, c.source), c.accepted)
            << c.target->objectName().toStdString() << " <- " << (c.source ? "list" : "nothing");
    // A list whose row is not selected offers nothing.
    u.valuesLists[edTcp]->clearSelection();
    EXPECT_FALSE(te.AcceptsDrop(u.editors[edTcp], u.valuesLists[edTcp]));

    // A drag from another program reaches the editor's viewport with no source: refused.
    QMimeData mime;
    mime.setText(QStringLiteral("{COGNOME}"));
    // Stands for a drag from another program: the event carries text but no source widget, so the
    // editor's viewport refuses it.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(u.editors[edTcp]->viewport(), &enter);
    EXPECT_FALSE(enter.isAccepted());
}

TEST_F(TemplateEditorsTest, dropPutsTheTextWhereTheMouseIs) {
    TfrmMainVarlisk& w = Shown();
    ShowPage(w, edTcp);
    QPlainTextEdit* tcp = w.ui.editors[edTcp];
    tcp->setPlainText(QStringLiteral("uno due"));
    QTextCursor c = tcp->textCursor();
    c.setPosition(4);
    // Position 4 lies just before "due". The drop goes to the mouse point, not to the caret, which
    // is then moved to 0.
    const QPoint between = tcp->cursorRect(c).center(); // before "due"
    c.setPosition(0);
    tcp->setTextCursor(c);
    w.ui.valuesLists[edTcp]->setCurrentRow(1); // "Cognome"
    ASSERT_TRUE(w.TemplateEditing()->Drop(tcp, w.ui.valuesLists[edTcp], between));
    EXPECT_EQ(tcp->toPlainText(), QStringLiteral("uno {COGNOME}due"));

    ShowPage(w, edFile);
    w.ui.editFileName->setText(QStringLiteral("dati.txt"));
    w.ui.valuesLists[edFile]->setCurrentRow(0);
    // A drop at point (1, 1) of the line edit puts the text at position 0, before "dati.txt", and
    // moves the focus there.
    ASSERT_TRUE(w.TemplateEditing()->Drop(w.ui.editFileName, w.ui.valuesLists[edFile], QPoint(1, 1)));
    EXPECT_EQ(w.ui.editFileName->text(), QStringLiteral("{CODFISCALE}dati.txt"));
    EXPECT_EQ(QApplication::focusWidget(), w.ui.editFileName);
    // Keyboard special keys are refused on the file-name line, and its text stays as it was.
    EXPECT_FALSE(w.TemplateEditing()->Drop(w.ui.editFileName, w.ui.specialLists[edKeyboard], QPoint(1, 1)));
    EXPECT_EQ(w.ui.editFileName->text(), QStringLiteral("{CODFISCALE}dati.txt"));
}

TEST_F(TemplateEditorsTest, editMenusFollowTheFocusedControl) {
    TfrmMainVarlisk& w = Shown();
    TTemplateEditing& te = *w.TemplateEditing();
    QMenu* popupEdit = FindAction(te.PopupMenu(), {"&Modifica"})->menu();
    const QStringList captions{"&Copia", "&Incolla", "&Taglia", "&Annulla", "&Riesegui", "Seleziona T&utto"};

    ShowPage(w, edTcp);
    w.ui.editors[edTcp]->setFocus();
    // processEvents lets the focus change reach the code that swaps the Edit menus before the
    // checks.
    QCoreApplication::processEvents();
    EXPECT_TRUE(te.EditMemo());
    // The main Edit menu and the popup's Modifica submenu hold the very same action objects as
    // TemplateEditActions.
    EXPECT_EQ(w.ui.menuModifica->actions(), te.TemplateEditActions());
    EXPECT_EQ(popupEdit->actions(), te.TemplateEditActions());
    EXPECT_EQ(Captions(w.ui.menuModifica->actions()), captions);
    const QList<QAction*> t = te.TemplateEditActions();
    EXPECT_EQ(t[0]->shortcut(), QKeySequence(QStringLiteral("Ctrl+C")));
    EXPECT_EQ(t[1]->shortcut(), QKeySequence(QStringLiteral("Ctrl+V")));
    EXPECT_EQ(t[2]->shortcut(), QKeySequence(QStringLiteral("Ctrl+X")));
    EXPECT_EQ(t[3]->shortcut(), QKeySequence(QStringLiteral("Ctrl+Z")));
    // In this set, redo has no shortcut.
    EXPECT_TRUE(t[4]->shortcut().isEmpty());
    EXPECT_EQ(t[5]->shortcut(), QKeySequence(QStringLiteral("Ctrl+A")));

    // A port number box is a plain text field.
    w.ui.spTcpPort->setFocus();
    QCoreApplication::processEvents();
    EXPECT_FALSE(te.EditMemo());
    EXPECT_EQ(w.ui.menuModifica->actions(), te.PlainEditActions());
    EXPECT_EQ(popupEdit->actions(), te.PlainEditActions());
    EXPECT_EQ(Captions(w.ui.menuModifica->actions()), captions);
    // The captions match the template set, but copy is a different action object in the plain set.
    EXPECT_NE(w.ui.menuModifica->actions()[0], t[0]);
    EXPECT_EQ(w.ui.menuModifica->actions()[3], t[3]) << "undo is the template editor's own";

    // The plain set acts on the plain field that has the focus.
    w.ui.spTcpPort->setValue(4321);
    // Index 5 is select-all and index 2 is cut, so the two triggers empty the focused spin box's
    // text.
    te.PlainEditActions()[5]->trigger();
    te.PlainEditActions()[2]->trigger();
    EXPECT_TRUE(w.ui.spTcpPort->text().isEmpty());

    // The file-name editor and a list count as template controls.
    ShowPage(w, edFile);
    w.ui.editFileName->setFocus();
    QCoreApplication::processEvents();
    EXPECT_TRUE(te.EditMemo());
    // A focused list still counts as a template control, so the template edit actions stay in the
    // menu.
    w.ui.valuesLists[edFile]->setFocus();
    QCoreApplication::processEvents();
    EXPECT_EQ(w.ui.menuModifica->actions(), te.TemplateEditActions());
}

TEST_F(TemplateEditorsTest, highlightingColoursTheKeywordClassesAndSymbols) {
    using H = TTemplateHighlighter;
    TfrmMainVarlisk& w = Start();
    const H& keyboard = *w.TemplateEditing()->Highlighter(edKeyboard);
    const H& output = *w.TemplateEditing()->Highlighter(edUdp);
    EXPECT_EQ(keyboard.Set(), H::KeyboardSet);
    EXPECT_EQ(output.Set(), H::OutputSet);
    // The keyboard set has 8 + 37 key keywords. In the output set the first keyword spans the
    // braces between two codes, so "{13}{10}" is matched as one word.
    EXPECT_EQ(keyboard.Keywords(H::stKeyb).size(), 8 + 37);
    EXPECT_EQ(output.Keywords(H::stKeyb), (QStringList{"13}{10", "13", "10", "09", "02", "03", "27"}));
    // Both sets hold the 46 card values; the keyboard set adds two more.
    EXPECT_EQ(keyboard.Keywords(H::stTs).size(), 46 + 2);
    EXPECT_EQ(output.Keywords(H::stTs).size(), 46);
    EXPECT_TRUE(keyboard.Keywords(H::stWait).isEmpty());
    EXPECT_EQ(keyboard.Background(), QColor(Qt::white));
    // Only the keyboard highlighter sets a background colour; the output one leaves it invalid.
    EXPECT_FALSE(output.Background().isValid());
    EXPECT_TRUE(keyboard.Format(H::stNumber).fontItalic());
    EXPECT_NE(keyboard.Format(H::stNumber).fontWeight(), QFont::Bold);
    // Numbers are italic and not bold in the keyboard set, but bold in the output set.
    EXPECT_EQ(output.Format(H::stNumber).fontWeight(), QFont::Bold);

    struct Case {
        const H* set;
        const char* line;
        int at;    // character position
        int style; // expected style, -1 none
    };
    // Classify gives one style per character of the line, with -1 where no style applies; each
    // case checks one position.
    const Case cases[] = {
        {&keyboard, "{COGNOME}", 0, H::stDelim},
        {&keyboard, "{COGNOME}", 1, H::stTs},
        {&keyboard, "{ENTER}", 3, H::stKeyb},
        {&keyboard, "{IF({SESSO} == M ? x : y)}", 1, H::stTs},
        {&keyboard, "{IF({SESSO} == M ? x : y)}", 3, H::stModifiers},
        {&keyboard, "{L:GG/MM/AAAA}", 6, H::stTs},
        {&keyboard, "+{TAB 3}", 0, H::stModifiers},
        {&keyboard, "+{TAB 3}", 6, H::stNumber},
        {&keyboard, "{~}", 1, H::stKeyb},
        {&keyboard, "COGNOMEX", 0, -1}, // no keyword inside a longer word
        {&output, "{13}{10}", 1, H::stKeyb},
        {&output, "{13}{10}", 6, H::stKeyb},
        {&output, "{ENTER}", 2, -1}, // key names belong to the keyboard set
        {&output, "{IF(", 1, -1},
        {&output, "ID={NUMTESSERA}", 5, H::stTs},
    };
    for (const Case& c : cases) {
        const auto styles = c.set->Classify(QString::fromUtf8(c.line));
        EXPECT_EQ(styles.at(static_cast<size_t>(c.at)), c.style) << c.line << " @" << c.at;
    }
}

} // namespace
} // namespace varlisk::test
