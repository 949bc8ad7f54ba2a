/*
 * Fills the card page when a card is read and feeds the event-log page, working through the
 * controls and callbacks the main window hands in as TCardLogPagesWindow. A read copies twelve
 * values into the page fields, logs the card, may apply the forced profile when the window lacks
 * focus, and raises a tray notice when a residence is present. FeedLog pulls the new log lines on
 * each call and keeps the page to at most kLogPageLines lines, newest on top.
 */
#include "ui/CardLogPages.h"

#include "card/CardValues.h"
#include "manager/Manager.h"
#include "system/Cp1252.h"
#include "system/Log.h"
#include "system/OSInterface.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace varlisk {

namespace {
constexpr size_t kLogPageLines = 800;

// How a field's text is obtained: the stored value, the stored value upper-cased, or the manager's
// template value.
enum class TTake { Raw, RawUpper, Template };
struct TCardField {
    const char* key;
    TTake take;
};
// In the order of the page's fields.
constexpr TCardField kCardFields[12] = {
    {"CODIFSCALE", TTake::RawUpper}, {"COGNOME", TTake::Template}, {"NOME", TTake::Template},
    {"DATANASCITA", TTake::Raw},     {"ETA", TTake::Raw},          {"SESSO", TTake::Raw},
    {"COMUNE", TTake::Template},     {"SIGLA", TTake::Raw},        {"PROVINCIA", TTake::Template},
    {"REGIONE", TTake::Template},    {"STATO", TTake::Template},   {"RESIDENZA", TTake::Template},
};
} // namespace

TCardLogPages::TCardLogPages(TCardLogPagesWindow window, QObject* parent)
    : QObject(parent), fWindow(std::move(window)) {}

void TCardLogPages::CardDataHandler(const TCardValues& values) {
    TTSManager& manager = fWindow.Manager();
    // cardFields and kCardFields both have twelve entries, so index i names the same field in
    // each.
    for (size_t i = 0; i < fWindow.cardFields.size(); ++i) {
        const TCardField& f = kCardFields[i];
        QString text;
        switch (f.take) {
        case TTake::Raw:
            text = FromCp1252(values.Value(f.key));
            break;
        case TTake::RawUpper:
            text = FromCp1252(values.Value(f.key)).toUpper();
            break;
        case TTake::Template:
            text = FromCp1252(manager.KBTSValue(values, f.key));
            break;
        }
        fWindow.cardFields[i]->setText(text);
        // Puts the caret at the start so a long text shows its beginning.
        fWindow.cardFields[i]->setCursorPosition(0);
    }
    TSLogPersonal("Tessera: " + ToCp1252(fWindow.cardFields[0]->text()),
                  "Tessera letta (" + manager.ReadingDeviceName() + ")");
    // With the option set, a read while the program's window lacks focus, or with no OS interface,
    // applies the forced profile.
    if (manager.Cfg.sendemutas) {
        auto* os = OSInterface();
        if (!os || !os->AmIFocused())
            fWindow.ApplyForcedProfile();
    }
    // Only a chip read carries a residence: the card is still in the reader.
    if (!fWindow.cardFields[11]->text().trimmed().isEmpty())
        fWindow.ShowTrayNotice(QStringLiteral("CRS"), QStringLiteral("Estrarre la Tessera"), false);
}

void TCardLogPages::FeedLog() {
    std::vector<std::string> fresh;
    TSGetLogs(fresh);
    if (fresh.empty())
        return;
    // New lines go in at the top, newest first; the rest of the page is left
    // alone so a selection or scroll position on it survives the tick.
    QTextDocument* doc = fWindow.logView->document();
    QString block;
    for (auto it = fresh.rbegin(); it != fresh.rend(); ++it) {
        block += FromCp1252(*it);
        block += QLatin1Char('\n');
    }
    // On an empty page the last newline is dropped so no empty line trails; otherwise it separates
    // the new lines from the old top line.
    if (doc->isEmpty())
        block.chop(1);
    QTextCursor top(doc);
    top.movePosition(QTextCursor::Start);
    top.insertText(block);
    if (doc->blockCount() > static_cast<int>(kLogPageLines)) {
        QTextCursor cut(doc->findBlockByNumber(static_cast<int>(kLogPageLines)));
        cut.movePosition(QTextCursor::PreviousCharacter);
        cut.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cut.removeSelectedText();
    }
}

void TCardLogPages::ClearLogPage() {
    fWindow.logView->clear();
}

QStringList TCardLogPages::LogPageLines() const {
    const QString text = fWindow.logView->toPlainText();
    // An empty page gives an empty list rather than a list with one empty line.
    return text.isEmpty() ? QStringList{} : text.split(QLatin1Char('\n'));
}

} // namespace varlisk
