/*
 * Builds the "Dati Profilo" dialog and the helpers for profile hot keys. A hot key is stored as an
 * int: its low 12 bits hold the key, and the 0x2000, 0x4000 and 0x8000 bits add Shift, Ctrl and
 * Alt. ShortcutValueText turns such a value into text, ProfileHotKeyEntries fixes which values are
 * offered, and IsReservedHotKey and ReservedHotKeyMessage refuse every other non-zero value. The
 * caller sets the name with SetName, calls RemoveShortCuts so the list matches that name, runs the
 * dialog, and reads Name and SelectedHotKey after mrOk; while the name is edited it also feeds the
 * Wayland command hint.
 */
#include "ui/DlgShortCut.h"

#include "system/Cp1252.h"
#include "system/Log.h"
#include "ui/Application.h"
#include "ui/CommandLine.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

namespace varlisk {

// Example: 0xC041 gives key 0x41, 'A', which maps to Qt::Key_A, and the 0x4000 and 0x8000 bits add
// Ctrl and Alt, so the text is Ctrl+Alt+A. A key code outside the letters, the digits and 0x70 to
// 0x87 gives an empty text rather than a wrong name.
QString ShortcutValueText(int value) {
    if (value == 0)
        return {};
    int key = value & 0x0FFF;
    if (key >= 'A' && key <= 'Z')
        key = Qt::Key_A + (key - 'A');
    else if (key >= '0' && key <= '9')
        key = Qt::Key_0 + (key - '0');
    else if (key >= 0x70 && key <= 0x87)
        key = Qt::Key_F1 + (key - 0x70);
    else
        return {};
    int mods = 0;
    if (value & 0x2000)
        mods |= Qt::SHIFT;
    if (value & 0x4000)
        mods |= Qt::CTRL;
    if (value & 0x8000)
        mods |= Qt::ALT;
    // PortableText keeps the English modifier names whatever the locale, so the combo texts and
    // the message texts agree.
    return QKeySequence(mods | key).toString(QKeySequence::PortableText);
}

const std::vector<std::pair<int, QString>>& ProfileHotKeyEntries() {
    // A key grabbed for the whole desktop is taken from every program: only
    // combinations programs leave alone are offered. Control with a letter
    // alone is how browsers close (W), reload (R), print (P) and find (F);
    // Ctrl+Alt with a function key switches the console on Linux.
    static const std::vector<std::pair<int, QString>> entries = [] {
        // Built once, on the first call, by the immediately invoked lambda. This order is the
        // combo's order, and 0 comes first, so index 0 of the dialog's list is "nessuno".
        std::vector<std::pair<int, QString>> out;
        out.emplace_back(0, QStringLiteral("nessuno"));
        for (int c = 'A'; c <= 'Z'; ++c)
            out.emplace_back(0xC000 | c, ShortcutValueText(0xC000 | c));
        // 0x70 to 0x7B are twelve keys, F1 to F12 in ShortcutValueText's mapping; 0x6000 adds
        // Shift and Ctrl.
        for (int f = 0x70; f <= 0x7B; ++f)
            out.emplace_back(0x6000 | f, ShortcutValueText(0x6000 | f));
        return out;
    }();
    return entries;
}

// Zero means no key and is not reserved. Any other value is reserved when it is not among the
// offered entries, e.g. 0x4057, which is Ctrl with W alone.
bool IsReservedHotKey(int value) {
    if (value == 0)
        return false;
    const auto& offered = ProfileHotKeyEntries();
    return std::none_of(offered.begin(), offered.end(), [value](const auto& e) { return e.first == value; });
}

QString ReservedHotKeyMessage(const QString& profile, int value) {
    if (!IsReservedHotKey(value))
        return {};
    const int key = value & 0x0FFF;
    // The first reason applies only when the Ctrl bit is set alone, with no Shift or Alt, and the
    // key is one of the five editing letters; every other refused value gets the second reason.
    const bool editingKey =
        (value & 0xF000) == 0x4000 && (key == 'A' || key == 'C' || key == 'V' || key == 'X' || key == 'Z');
    const QString why = editingKey ? QStringLiteral("serve a tutti i programmi per seleziona tutto, copia, incolla, "
                                                    "taglia e annulla")
                                   : QStringLiteral("preso per tutto il desktop toglierebbe ai programmi un loro "
                                                    "comando (Ctrl+W chiude la pagina web, Ctrl+R la ricarica)");
    const QString name = ShortcutValueText(value);
    return QStringLiteral("Il tasto rapido %1 del profilo \"%2\" non viene usato: %3. Sceglierne un altro in "
                          "Profili > Propriet\u00E0")
        .arg(name.isEmpty() ? QString::number(value) : name, profile, why);
}

QString HideIconCaption(bool desktopKeys) {
    // On two lines: on one, the widest text of the options page, it made the
    // page scroll sideways in the window as it opens at a large desktop font.
    if (desktopKeys)
        return QStringLiteral("Non visualizzare Icona nell'area di notifica\n(per accedere al programma: comando "
                              "varlisk3 --show)");
    return QStringLiteral("Non visualizzare Icona nell'area di notifica\n(sar\u00E0 necessario premere CTRL-ALT-ESC "
                          "per accedere al programma)");
}

// Example: " a.b*c? " becomes "a b-c" after the replacements and the final trim. "..." becomes
// three blanks, which the last trim reduces to an empty name, and SaveIfNamed refuses that.
QString CleanProfileName(const QString& name) {
    QString s = name.trimmed();
    s.replace(QLatin1Char('.'), QLatin1Char(' '));
    s.replace(QLatin1Char('*'), QLatin1Char('-'));
    s.replace(QLatin1Char('?'), QLatin1Char(' '));
    s.replace(QLatin1Char('$'), QLatin1Char(' '));
    s.replace(QLatin1Char('&'), QLatin1Char(' '));
    s.replace(QLatin1Char(','), QLatin1Char('-'));
    // A name made only of refused characters is no name at all.
    return s.trimmed();
}

TDlgShortCut::TDlgShortCut(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Dati Profilo"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setModal(true);

    auto* frame = new QFrame;
    frame->setFrameShape(QFrame::StyledPanel);
    auto* fields = new QVBoxLayout(frame);
    fields->addWidget(new QLabel(QStringLiteral("Nome profilo:")));
    fName = new QLineEdit;
    fName->setMaxLength(50);
    fields->addWidget(fName);
    fields->addWidget(new QLabel(QStringLiteral("Tasto rapido per richiamare questo profilo:")));
    fHotKeys = new QComboBox;
    fHotKeys->setEditable(false);
    // Each entry's value is stored as item data; SelectedHotKey and RemoveShortCuts read it back
    // from there.
    for (const auto& [value, text] : ProfileHotKeyEntries())
        fHotKeys->addItem(text, value);
    fields->addWidget(fHotKeys);
    if (GlobalKeysFromDesktopSettings()) {
        // No program can grab keys for the whole desktop here: the desktop's
        // own keyboard settings run a command instead.
        fDesktopKeys = new QLabel;
        fDesktopKeys->setWordWrap(true);
        fDesktopKeys->setTextInteractionFlags(Qt::TextSelectableByMouse);
        fDesktopKeys->setMinimumWidth(fontMetrics().averageCharWidth() * 48);
        fields->addWidget(fDesktopKeys);
        auto update = [this] {
            // The hint shows the command for the cleaned name, the one Save would keep, and NOME
            // while that name is empty. The lambda runs once now and again on every edit.
            const QString name = CleanProfileName(fName->text());
            fDesktopKeys->setText(
                QStringLiteral("In una sessione Wayland i tasti rapidi globali si assegnano nelle impostazioni della "
                               "tastiera del desktop, con il comando: ") +
                ProfileCommand(QCoreApplication::applicationFilePath(),
                               name.isEmpty() ? QStringLiteral("NOME") : name));
        };
        update();
        connect(fName, &QLineEdit::textChanged, this, update);
    }

    fSave = new QPushButton(QStringLiteral("&Salva"));
    fSave->setDefault(true);
    fSave->setAutoDefault(true);
    fCancel = new QPushButton(QStringLiteral("&Annulla"));
    fCancel->setAutoDefault(false);
    fDelete = new QPushButton(QStringLiteral("&Elimina"));
    fDelete->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(fDelete);
    buttons->addStretch(1);
    buttons->addWidget(fSave);
    buttons->addWidget(fCancel);

    auto* v = new QVBoxLayout(this);
    v->addWidget(frame);
    v->addLayout(buttons);
    // SetFixedSize makes the dialog take its size hint, so the hint label's wrapping and minimum
    // width decide the dialog's width.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    fName->setFocus();
    // Centred on the primary screen's free area, using the size hint; without a screen the window
    // system places the dialog.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(sizeHint().width() / 2, sizeHint().height() / 2));

    // SaveIfNamed runs inside Guarded and throws on an empty name, so done(mrOk) is skipped and
    // the dialog stays open.
    connect(fSave, &QPushButton::clicked, this, Guarded([this] { SaveIfNamed(); }));
    // Cancel and Delete close the dialog without validation; the caller tells them apart by the
    // result, 2 or 3.
    connect(fCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
    connect(fDelete, &QPushButton::clicked, this, [this] { done(mrAbort); });
}

// Escape and the close button also end as mrCancel instead of QDialog's Rejected (0), so callers
// test one value for every way out.
void TDlgShortCut::reject() {
    done(mrCancel);
}

QString TDlgShortCut::Name() const {
    return fName->text();
}

void TDlgShortCut::SetName(const QString& name) {
    fName->setText(name);
}

int TDlgShortCut::SelectedHotKey() const {
    return fHotKeys->currentData().toInt();
}

void TDlgShortCut::RemoveShortCuts(const TProfileList& profiles) {
    // A new profile has no name yet, and so nothing to delete.
    if (fName->text().isEmpty())
        fDelete->hide();
    const QString name = fName->text().trimmed();
    int own = 0;
    for (const TProfileEntry& p : profiles) {
        if (p.hotkey == 0)
            continue;
        // The list is searched from the end. The first entry with this profile's key is removed
        // when another profile owns it, or kept and remembered as the own key; the break ends the
        // search either way. A stored key that is not in the list, such as a reserved one, matches
        // nothing.
        for (int i = fHotKeys->count() - 1; i >= 0; --i) {
            if (fHotKeys->itemData(i).toInt() != p.hotkey)
                continue;
            // Names are compared case-insensitively with the trimmed field, so "casa" owns the key
            // of a stored "Casa".
            if (FromCp1252(p.name).compare(name, Qt::CaseInsensitive) != 0)
                fHotKeys->removeItem(i);
            else
                own = p.hotkey;
            break;
        }
    }
    // Example: "Casa" has 0xC041 and "Ufficio" has 0xC042, and the field says "Casa". Ctrl+Alt+B
    // is removed and Ctrl+Alt+A is selected. A field matching no profile selects "nessuno", and
    // index 0 covers a value that is not found.
    const int index = own != 0 ? fHotKeys->findData(own) : fHotKeys->findData(0);
    fHotKeys->setCurrentIndex(index >= 0 ? index : 0);
}

void TDlgShortCut::SaveIfNamed() {
    const QString cleaned = CleanProfileName(fName->text());
    // The cleaned name is written back, so Name() after mrOk returns it and the user sees what was
    // kept.
    fName->setText(cleaned);
    if (cleaned.isEmpty())
        throw EDontLogException("selezionare un nome");
    done(mrOk);
}

} // namespace varlisk
