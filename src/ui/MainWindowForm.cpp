// The form of the main window: its pages, menus and status bar, what each
// control is and where it sits. A control that shows a setting carries the
// setting's name, by which the settings binder fills and reads it. What the
// controls do lives in the window's parts (see MainWindow.h).

#include "ui/MainWindow.h"

#include "platform/KeyboardBackends.h"
#include "system/Cp1252.h"

#include "ui/Application.h"
#include "ui/CardLogPages.h"
#include "ui/CommandLine.h"
#include "ui/DlgShortCut.h"
#include "ui/EditingLock.h"
#include "ui/FormWidgets.h"
#include "ui/Images.h"
#include "ui/OutputPages.h"
#include "ui/SettingsBinder.h"
#include "ui/SettingsPages.h"
#include "ui/TemplatePreview.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

namespace varlisk {

namespace {
// A list that entries are dragged from into a template editor. It is drag-only, so nothing can be
// dropped onto it. Its text is bold in the given colour, and it is at least 60 pixels wide.
QListWidget* InsertionList(const QColor& colour) {
    auto* l = new QListWidget;
    l->setFrameShape(QFrame::NoFrame);
    l->setDragEnabled(true);
    l->setDragDropMode(QAbstractItemView::DragOnly);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    QPalette p = l->palette();
    p.setColor(QPalette::Text, colour);
    l->setPalette(p);
    l->setMinimumWidth(60);
    return l;
}

// A status-bar panel: the 200 pixels of the original panels where there is
// room, and never narrower than its text with whatever font the desktop uses.
class TStatusPanel : public QLabel {
public:
    // Example: a text needing 150 pixels asks for 200, and one needing 260 asks for 260.
    QSize sizeHint() const override {
        const QSize s = QLabel::sizeHint();
        return {std::max(s.width(), 200), s.height()};
    }
    // The minimum is the text's own width, so a panel may shrink below 200 but never cut its text.
    QSize minimumSizeHint() const override { return QLabel::sizeHint(); }
};

// The main window sizes itself by the status bar's explicit minimum width
// only: keep it equal to what the panels' texts need whenever they change.
class TStatusBarWidthKeeper : public QObject {
public:
    // Watches the bar itself. It is parented to the bar, so it lives exactly as long as the bar.
    explicit TStatusBarWidthKeeper(QStatusBar* bar) : QObject(bar), fBar(bar) { bar->installEventFilter(this); }
    // On each layout request, the bar's explicit minimum width follows its minimum size hint, so a
    // longer or shorter panel text widens or narrows the window's minimum. Returning false lets
    // the bar handle the event as usual.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == fBar && event->type() == QEvent::LayoutRequest) {
            const int needed = fBar->minimumSizeHint().width();
            if (fBar->minimumWidth() != needed)
                fBar->setMinimumWidth(needed);
        }
        return false;
    }

private:
    QStatusBar* fBar;
};

// Boxes side by side where the page has the width for all of them, one above
// the other where it has not: at a large desktop font the window that opens
// at the first start is narrower than the options page's two boxes together.
// Watches the scroll area's viewport, the width the page really has.
class TSideBySideWhenRoom : public QObject {
public:
    // Parented to the viewport it watches, so it goes away with the scroll area.
    TSideBySideWhenRoom(QBoxLayout* boxes, QWidget* viewport) : QObject(viewport), fBoxes(boxes) {
        viewport->installEventFilter(this);
    }
    // Re-arranges the boxes on every resize or layout request of the viewport, and never consumes
    // the event.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)
            Arrange(static_cast<QWidget*>(watched)->width());
        return false;
    }

private:
    // Example: two boxes needing 400 and 300, with spacing 6 and page margins 9 and 9, need 724. A
    // viewport 700 wide stacks them; one 724 or wider puts them side by side.
    void Arrange(int width) {
        int needed = 0, boxes = 0;
        for (int i = 0; i < fBoxes->count(); ++i)
            if (QWidget* w = fBoxes->itemAt(i)->widget()) {
                // Each box counts at the larger of its minimum size hint and its explicit minimum
                // width, so the 240-pixel minimums of the port and reader lists are honoured.
                needed += std::max(w->minimumSizeHint().width(), w->minimumWidth());
                ++boxes;
            }
        needed += fBoxes->spacing() * std::max(0, boxes - 1);
        // The page layout's left and right margins count too, since the boxes sit inside them.
        if (QWidget* page = fBoxes->parentWidget(); page && page->layout()) {
            const QMargins m = page->layout()->contentsMargins();
            needed += m.left() + m.right();
        }
        const auto direction = width >= needed ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
        // Only a change of direction is applied, so repeated resizes on the same side of the
        // threshold leave the layout alone.
        if (fBoxes->direction() != direction)
            fBoxes->setDirection(direction);
    }

    QBoxLayout* fBoxes;
};

// A serial reader's row of the options page: its switch, bound to the
// setting, and its port list ("Automatica", the ports found, or any port
// typed in), which the settings pages fill and read.
QWidget* SerialReaderRow(const QString& caption, bool TTSCfg::*use, QCheckBox*& check, QComboBox*& port) {
    // Bound ties the switch to the given TTSCfg member. The port list is left unbound, for the
    // settings pages to fill and read.
    check = Bound(new QCheckBox(caption), use);
    port = new QComboBox;
    // Editable so any port or path can be typed. NoInsert keeps typed text out of the list's
    // items.
    port->setEditable(true);
    port->setInsertPolicy(QComboBox::NoInsert);
    port->setMinimumWidth(240);
#ifdef _WIN32
    port->setToolTip(QStringLiteral("Automatica: la porta trovata sul computer; oppure una porta COM, "
                                    "ad esempio COM3 (il numero \u00E8 in Gestione dispositivi)"));
#else
    port->setToolTip(QStringLiteral("Automatica: la porta trovata sul computer; oppure un percorso, "
                                    "ad esempio /dev/serial/by-id/..."));
#endif
    // The switch, a "Porta" caption and the port list on one row.
    return Row({check, new QLabel(QStringLiteral("Porta")), port});
}
} // namespace

// Builds the menu bar and wires each action through Guarded to the window or to the part that acts
// on it. The tray menu's shared "Sospendi" action is created here.
void TfrmMainVarlisk::BuildMenus() {
    QMenuBar* bar = menuBar();
    ui.menuVarlisk = bar->addMenu(QStringLiteral("&Varlisk3"));
    // Starts with change-indicator image 0 and the "Abilita Modifiche" text. The editing lock's
    // Toggle is what the action triggers.
    ui.actEditing = ui.menuVarlisk->addAction(ChangeIndicatorImage(0), QStringLiteral("Abilita Modifiche"));
    ui.menuVarlisk->addSeparator();
    ui.actSospendi = ui.menuVarlisk->addAction(QStringLiteral("&Sospendi"));
    // Checkable, so triggered carries the new checked state, which becomes the argument to
    // SetSuspended.
    ui.actSospendi->setCheckable(true);
    ui.actSospendi->setToolTip(QStringLiteral("Sospende la lettura dai dispositivi"));
    ui.actSospendi->setStatusTip(QStringLiteral("Sospende la lettura dai dispositivi"));
    ui.menuVarlisk->addSeparator();
    ui.actBackup = ui.menuVarlisk->addAction(QStringLiteral("Backup Impostazioni"));
    ui.actRestore = ui.menuVarlisk->addAction(QStringLiteral("Ripristino Impostazioni"));
    ui.menuVarlisk->addSeparator();
    ui.actChiudi = ui.menuVarlisk->addAction(QStringLiteral("&Chiudi Gestione"));
    ui.menuVarlisk->addSeparator();
    ui.actTermina = ui.menuVarlisk->addAction(QStringLiteral("Termina "));

    ui.menuProfili = bar->addMenu(QStringLiteral("&Profili"));
    ui.menuInserisci = bar->addMenu(QStringLiteral("&Inserisci"));
    ui.menuModifica = bar->addMenu(QStringLiteral("&Modifica"));
    ui.menuHelp = bar->addMenu(QStringLiteral("?"));
    ui.actAiuto = ui.menuHelp->addAction(QStringLiteral("&Aiuto"));
    ui.actAiuto->setShortcut(QKeySequence(Qt::Key_F1));
    // ApplicationShortcut makes F1 open the guide while any window of the program is active, not
    // only this one.
    ui.actAiuto->setShortcutContext(Qt::ApplicationShortcut);
    ui.actInformazioni = ui.menuHelp->addAction(QStringLiteral("&Informazioni"));

    // A menu-bar entry shows either its text or its icon, so the editing and
    // change state sits in a picture of its own just before "&Varlisk3".
    ui.changeIndicator = new QLabel;
    ui.changeIndicator->setContentsMargins(4, 0, 2, 0);
    ui.changeIndicator->setPixmap(ChangeIndicatorImage(0).pixmap(16, 16));
    // The top-left corner widget sits before the first menu, that is, just before "&Varlisk3".
    bar->setCornerWidget(ui.changeIndicator, Qt::TopLeftCorner);

    // These lambdas read fLock and fSettings only when triggered. The actions may be connected
    // before the parts exist, but must not fire until BuildParts has set those pointers.
    connect(ui.actEditing, &QAction::triggered, this, Guarded([this] { fLock->Toggle(); }));
    connect(ui.actSospendi, &QAction::triggered, this,
            [this](bool checked) { Guarded([this, checked] { SetSuspended(checked); })(); });
    connect(ui.actBackup, &QAction::triggered, this, Guarded([this] { fSettings->BackupSettings(); }));
    connect(ui.actRestore, &QAction::triggered, this, Guarded([this] { fSettings->RestoreSettings(); }));
    connect(ui.actChiudi, &QAction::triggered, this, Guarded([this] { CloseRequest(); }));
    connect(ui.actTermina, &QAction::triggered, this, Guarded([this] { TerminateRequest(); }));
    connect(ui.actAiuto, &QAction::triggered, this, Guarded([this] { OpenHelp(); }));
    connect(ui.actInformazioni, &QAction::triggered, this, Guarded([this] { ShowAbout(); }));
}

// Four status panels with no size grip, in white text on a dark grey background and separated by a
// right border. The width keeper holds the bar's minimum width to what their texts need.
void TfrmMainVarlisk::BuildStatusBar() {
    QStatusBar* bar = statusBar();
    bar->setSizeGripEnabled(false);
    bar->setStyleSheet(QStringLiteral("QStatusBar { background: #4a4d52; } QStatusBar::item { border: none; }"
                                      "QStatusBar QLabel { color: white; padding: 0 6px; "
                                      "border-right: 1px solid #6c7077; }"));
    // Parented to the bar, which owns and deletes it.
    new TStatusBarWidthKeeper(bar);
    for (auto& panel : ui.statusPanels) {
        panel = new TStatusPanel;
        // Preferred in both directions, so each panel takes its size hint: at least 200 pixels, or
        // its text's width.
        panel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        bar->addWidget(panel);
    }
}

// Builds one output's template area. It records the editor, the two insertion lists, the splitter
// and the preview in ui at the index EditorOf gives for the output, so every part finds an
// output's controls by that same index.
QWidget* TfrmMainVarlisk::BuildEditorArea(TOutputKind output, const QString& title) {
    const size_t index = EditorOf(output);
    auto* box = new QWidget;
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    auto* caption = new QLabel(title);
    QFont bold = caption->font();
    bold.setBold(true);
    caption->setFont(bold);
    v->addWidget(caption);

    auto* editor = new QPlainTextEdit;
    editor->setFont(EditorFont());
    editor->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Tab moves the focus on rather than typing a tab character into the template.
    editor->setTabChangesFocus(true);
    // The first list is in dark blue and the second in green, telling the two kinds of insertion
    // apart.
    auto* values = InsertionList(QColor(0x00, 0x00, 0xC0));
    auto* special = InsertionList(QColor(0x00, 0x80, 0x00));
    auto* split = new QSplitter(Qt::Horizontal);
    split->addWidget(editor);
    split->addWidget(values);
    split->addWidget(special);
    // Extra width goes to the editor only. The two lists keep their width as the window grows.
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 0);
    split->setStretchFactor(2, 0);
    // The editor can never be folded away; the two lists can be dragged shut.
    split->setCollapsible(0, false);
    // Starting widths; the splitter scales them to the room it really has.
    split->setSizes({560, 152, 152});
    auto* preview = new TTemplatePreview;
    // The preview stays in sight: it can be made smaller, never folded away.
    auto* vertical = new QSplitter(Qt::Vertical);
    vertical->addWidget(split);
    vertical->addWidget(preview);
    // Extra height is shared three to one between the editor row and the preview.
    vertical->setStretchFactor(0, 3);
    vertical->setStretchFactor(1, 1);
    vertical->setCollapsible(0, false);
    vertical->setCollapsible(1, false);
    v->addWidget(vertical, 1);
    ui.previews[index] = preview;

    ui.editors[index] = editor;
    ui.valuesLists[index] = values;
    ui.specialLists[index] = special;
    ui.splitters[index] = split;
    return box;
}

// Builds the "Salva"/"Annulla" bar of settings panel page and stores the buttons at that index.
// page must therefore be below kSettingsPanelCount. "Salva" saves and applies through the settings
// pages.
QWidget* TfrmMainVarlisk::BuildButtonBar(int page, QWidget* options) {
    auto* bar = new QWidget;
    auto* v = new QVBoxLayout(bar);
    v->setContentsMargins(0, 4, 0, 0);
    // The page's options on a row of their own: beside the buttons they made
    // the page wider than a small window.
    if (options)
        v->addWidget(options);
    auto* h = new QHBoxLayout;
    v->addLayout(h);
    h->addStretch(1);
    // Only the options panel's "Salva" carries an Alt+S mnemonic; on the other panels it is plain.
    auto* save = new QPushButton(page == kOptionsPanel ? QStringLiteral("&Salva") : QStringLiteral("Salva"));
    auto* cancel = new QPushButton(QStringLiteral("Annulla"));
    h->addWidget(save);
    h->addWidget(cancel);
    ui.saveButtons[static_cast<size_t>(page)] = save;
    ui.cancelButtons[static_cast<size_t>(page)] = cancel;
    connect(save, &QPushButton::clicked, this, Guarded([this] { fSettings->SaveAndApply(); }));
    // "Annulla" on the keyboard output's panel reverts with RevertKeyboardPage, and on every other
    // panel with RevertSettingsPage.
    if (page == static_cast<int>(EditorOf(TOutputKind::Keyboard)))
        connect(cancel, &QPushButton::clicked, this, Guarded([this] { fSettings->RevertKeyboardPage(); }));
    else
        connect(cancel, &QPushButton::clicked, this, Guarded([this] { fSettings->RevertSettingsPage(); }));
    return bar;
}

// The options page: devices and configuration protection in two boxes, then the autostart, icon
// and Veneto switches, and its own "Salva"/"Annulla" bar. Its panel is stored at kOptionsPanel for
// the editing lock.
QWidget* TfrmMainVarlisk::BuildOptionsPage() {
    auto* panel = new QWidget;
    auto* v = new QVBoxLayout(panel);

    auto* devices = new QGroupBox(QStringLiteral("Dispositivi"));
    {
        QWidget* bruRow = SerialReaderRow(QStringLiteral("Usa lettore di banda magnetica"), &TTSCfg::usebru,
                                          ui.ckUseBru, ui.cbBruPort);
        QWidget* barcodeRow = SerialReaderRow(QStringLiteral("Usa lettore di codici a barre"), &TTSCfg::usebarcode,
                                              ui.ckUseBarcode, ui.cbBarcodePort);
        ui.ckUseSmartcard = Bound(new QCheckBox(QStringLiteral("Usa lettore di smartcard")), &TTSCfg::usesmartcard);
        // Starts checked, as the lowercase switch below does.
        ui.ckUseSmartcard->setChecked(true);
        ui.cbReader1 = Bound(new QComboBox, &TTSCfg::selectedreader);
        ui.cbReader2 = Bound(new QComboBox, &TTSCfg::selectedreaderNFC);
        ui.cbReader1->setMinimumWidth(240);
        ui.cbReader2->setMinimumWidth(240);
        ui.btRefreshReaders = new QPushButton(QStringLiteral("Aggiorna lista"));
        ui.ckAdvChipLog = Bound(new QCheckBox(QStringLiteral("Log avanzato lettura chip")), &TTSCfg::advchiplog);
        ui.ckSoundLettura = Bound(new QCheckBox(QStringLiteral("Suono di conferma lettura")), &TTSCfg::soundlettura);
        ui.ckUseTimerInterRead =
            Bound(new QCheckBox(QStringLiteral("Tempo minimo fra due letture")), &TTSCfg::usetimerinterread);
        // Bound to timeinterread, from 0 up to the largest int, starting at 0; the label beside it
        // gives milliseconds.
        ui.spTimeInterRead = Bound(NumberBox(0, std::numeric_limits<int>::max(), 0), &TTSCfg::timeinterread);
        ui.ckLowercase = Bound(new QCheckBox(QStringLiteral("Converti i dati in minuscolo con iniziali maiuscole")),
                               &TTSCfg::klowercase);
        ui.ckLowercase->setChecked(true);

        // Nine rows, most spanning all three columns. Column 1 stretches so the two reader lists
        // widen with the box.
        auto* g = new QGridLayout(devices);
        g->addWidget(bruRow, 0, 0, 1, 3);
        g->addWidget(ui.ckUseSmartcard, 1, 0, 1, 3);
        g->addWidget(new QLabel(QStringLiteral("#1")), 2, 0);
        g->addWidget(ui.cbReader1, 2, 1);
        g->addWidget(ui.btRefreshReaders, 2, 2);
        g->addWidget(new QLabel(QStringLiteral("#2")), 3, 0);
        g->addWidget(ui.cbReader2, 3, 1);
        g->addWidget(ui.ckAdvChipLog, 4, 0, 1, 3);
        g->addWidget(ui.ckSoundLettura, 5, 0, 1, 3);
        g->addWidget(Row({ui.ckUseTimerInterRead, ui.spTimeInterRead, new QLabel(QStringLiteral("ms"))}), 6, 0, 1, 3);
        g->addWidget(ui.ckLowercase, 7, 0, 1, 3);
        g->addWidget(barcodeRow, 8, 0, 1, 3);
        g->setColumnStretch(1, 1);
    }

    auto* protection = new QGroupBox(QStringLiteral("Protezione Configurazione"));
    {
        ui.ckModificheDisab =
            Bound(new QCheckBox(QStringLiteral("Modifiche disabilitate all'avvio")), &TTSCfg::modifichedisab);
        ui.ckDisabOnClose = Bound(new QCheckBox(QStringLiteral("Disabilita modifiche quando viene chiusa la gestione")),
                                  &TTSCfg::disabonclose);
        ui.ckRequirePwd = Bound(new QCheckBox(QStringLiteral("Modifiche protette con password")), &TTSCfg::requirepwd);
        ui.edPwd1 = new QLineEdit;
        ui.edPwd2 = new QLineEdit;
        // Both password fields hide what is typed and start disabled.
        for (QLineEdit* e : {ui.edPwd1, ui.edPwd2}) {
            e->setEchoMode(QLineEdit::Password);
            e->setEnabled(false);
        }
        auto* f = new QFormLayout(protection);
        f->addRow(ui.ckModificheDisab);
        f->addRow(ui.ckDisabOnClose);
        f->addRow(ui.ckRequirePwd);
        f->addRow(QStringLiteral("Password"), ui.edPwd1);
        f->addRow(QStringLiteral("Ripeti Password"), ui.edPwd2);
    }

    auto* top = new QHBoxLayout;
    // BuildPages finds this layout by this name to hand it to TSideBySideWhenRoom. Under another
    // name, findChild would not find it.
    top->setObjectName(QStringLiteral("optionsBoxes"));
    // When side by side, extra width is shared three to two between devices and protection.
    top->addWidget(devices, 3);
    top->addWidget(protection, 2);
    v->addLayout(top);

    // Unlike the switches around it, this one is not bound to a TTSCfg member, so the settings
    // binder neither fills nor reads it.
    ui.ckAutostart = new QCheckBox(QStringLiteral("Avvia automaticamente all'accesso"));
    ui.ckAutostart->setToolTip(QStringLiteral("Avvia Varlisk3 all'accesso al desktop"));
    // The caption depends on the desktop's global key settings, read once here when the page is
    // built.
    ui.ckHideIcon = Bound(new QCheckBox(HideIconCaption(GlobalKeysFromDesktopSettings())), &TTSCfg::hideicon);
    ui.ckVeneto = Bound(new QCheckBox(QStringLiteral("Forza ricalcolo checkdigit ID tessera per regione Veneto")),
                        &TTSCfg::ricalcolacheckid);
    // Hidden yet still bound, so ricalcolacheckid is filled and saved like any visible setting.
    ui.ckVeneto->setVisible(false);
    v->addWidget(ui.ckAutostart);
    v->addWidget(ui.ckHideIcon);
    v->addWidget(ui.ckVeneto);
    v->addStretch(1);
    // The options panel has no extra options row above its buttons.
    v->addWidget(BuildButtonBar(kOptionsPanel, nullptr));
    ui.panels[kOptionsPanel] = panel;

    // Refreshes the reader lists through the settings pages without keeping an absent configured
    // reader.
    connect(ui.btRefreshReaders, &QPushButton::clicked, this,
            Guarded([this] { fSettings->RefreshReaderLists(false); }));
    return panel;
}

// Twelve read-only fields with their captions, in the order CardDataHandler and kCardFields use.
// Index 11 is the residence.
QWidget* TfrmMainVarlisk::BuildCardPage() {
    static const char* const captions[12] = {"Codice Fiscale",     "Cognome",          "Nome",
                                             "Data di nascita",    "Et\u00E0",         "Sesso",
                                             "Comune di Nascita",  "Sigla Prov.",      "Provincia di Nascita",
                                             "Regione di Nascita", "Stato di Nascita", "Residenza"};
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    for (size_t i = 0; i < ui.cardFields.size(); ++i) {
        auto* e = new QLineEdit;
        e->setReadOnly(true);
        // The residence gets twice the room where the window has it.
        e->setMinimumWidth(320);
        // Every field is 320 pixels wide at least. The residence may grow to 640; the others stop
        // at 320.
        e->setMaximumWidth(i == 11 ? 640 : 320);
        ui.cardFields[i] = e;
        form->addRow(QString::fromUtf8(captions[i]), e);
    }
    return page;
}

// The log page: a read-only, unwrapped view with both scroll bars always shown, and an "Azzera"
// button at the bottom right that clears it through the card and log part.
QWidget* TfrmMainVarlisk::BuildLogPage() {
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(0, 0, 0, 0);
    ui.logView = new QPlainTextEdit;
    ui.logView->setReadOnly(true);
    ui.logView->setFrameShape(QFrame::NoFrame);
    ui.logView->setLineWrapMode(QPlainTextEdit::NoWrap);
    ui.logView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    ui.logView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Asks for Courier, with the typewriter hint and fixed pitch so that a monospace font stands
    // in where Courier is missing.
    QFont f(QStringLiteral("Courier"));
    f.setStyleHint(QFont::TypeWriter);
    f.setFixedPitch(true);
    ui.logView->setFont(f);
    QPalette p = ui.logView->palette();
    // Black on white whatever the desktop theme.
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::Text, Qt::black);
    ui.logView->setPalette(p);
    v->addWidget(ui.logView, 1);
    ui.btClearLog = new QPushButton(QStringLiteral("Azzera"));
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(6, 0, 6, 6);
    bar->addStretch(1);
    bar->addWidget(ui.btClearLog);
    v->addLayout(bar);
    connect(ui.btClearLog, &QPushButton::clicked, this, Guarded([this] { fCardLog->ClearLogPage(); }));
    return page;
}

namespace {
// A tiling desktop gives the window the room it has, whatever its minimum
// size says: a page that needs more scrolls instead of being cut.
QWidget* Scrolled(QWidget* page) {
    auto* area = new QScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    // widgetResizable makes the page fill the area and grow with it. Scroll bars appear only when
    // the area is smaller than the page's minimum.
    area->setWidgetResizable(true);
    area->setWidget(page);
    return area;
}
} // namespace

// Builds the page control: the outputs' own tabs, "Avanzate" holding the other outputs, then
// "Opzioni", "Dati tessera" and "Log Eventi". The tab positions set here are what TMainPage's
// indices name. A change of tab, main or advanced, makes EnableMenusForPage run again.
void TfrmMainVarlisk::BuildPages() {
    ui.PageControl1 = new QTabWidget;
    ui.advancedPages = new QTabWidget;
    // Hands the output pages the controls and the window's builders, so each page's build function
    // makes its editor area, button bar and folder chooser the same way.
    const TOutputPageForm form{
        .ui = ui,
        .EditorArea = [this](TOutputKind output, const QString& caption) { return BuildEditorArea(output, caption); },
        .ButtonBar = [this](int page, QWidget* options) { return BuildButtonBar(page, options); },
        .ChooseFolder = [this](const QString& start) { return fDialogs->ChooseFolder(this, start); },
        .window = this,
    };
    // The outputs' own tabs, then "Avanzate" with the others.
    for (const TPagePlace place : {TPagePlace::MainTab, TPagePlace::AdvancedTab})
        for (const TOutputPage& page : OutputPages()) {
            // The outer loop's two passes add every main-tab output page first, then every
            // advanced one, each in OutputPages order.
            if (page.place != place)
                continue;
            // Each output's panel is stored at its editor index, the same slot its button bar and
            // editor use.
            QWidget* panel = page.build(form, OutputRow(page.kind));
            ui.panels[EditorOf(page.kind)] = panel;
            // Main tabs are each scrolled. Advanced tabs are not, because the whole "Avanzate"
            // control is scrolled as one tab.
            if (place == TPagePlace::MainTab)
                ui.PageControl1->addTab(Scrolled(panel), QString::fromUtf8(page.title));
            else
                ui.advancedPages->addTab(panel, QString::fromUtf8(page.title));
        }
    connect(ui.advancedPages, &QTabWidget::currentChanged, this, Guarded([this] { EnableMenusForPage(); }));
    ui.PageControl1->addTab(Scrolled(ui.advancedPages), QStringLiteral("Avanzate"));
    QWidget* options = BuildOptionsPage();
    // Scrolled returns a QScrollArea, so the cast holds and gives access to its viewport.
    auto* optionsArea = static_cast<QScrollArea*>(Scrolled(options));
    // The options boxes switch direction by the width of this area's viewport, the room the page
    // really has.
    new TSideBySideWhenRoom(options->findChild<QBoxLayout*>(QStringLiteral("optionsBoxes")), optionsArea->viewport());
    ui.PageControl1->addTab(optionsArea, QStringLiteral("Opzioni"));
    ui.PageControl1->addTab(Scrolled(BuildCardPage()), QStringLiteral("Dati tessera"));
    ui.PageControl1->addTab(Scrolled(BuildLogPage()), QStringLiteral("Log Eventi"));
    setCentralWidget(ui.PageControl1);
    connect(ui.PageControl1, &QTabWidget::currentChanged, this, Guarded([this] { EnableMenusForPage(); }));
}

} // namespace varlisk
