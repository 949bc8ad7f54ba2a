// The card page, the log page, the smart-card reader lists and the guide.

#include "ui/MainWindow.h"

#include "system/Cp1252.h"
#include "system/Log.h"
#include "system/OSInterface.h"
#include "ui/AboutBox.h"
#include "ui/Application.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>
#include <algorithm>

namespace varlisk {

namespace {
// The most lines the log page keeps. After each insertion FeedLog cuts everything below this many
// lines, so the oldest lines fall off the bottom.
constexpr size_t kLogPageLines = 800;

// How a card field gets its text. Raw is the card's value for the key, RawUpper is the same value
// in capitals, and Template is what the manager's KBTSValue gives for the key.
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

// Fills the twelve card-page fields on every read, pairing ui.cardFields[i] with kCardFields[i],
// so both must stay in the page's order. Every field is rewritten each time.
void TfrmMainVarlisk::CardDataHandler(const TCardValues& values) {
    for (size_t i = 0; i < ui.cardFields.size(); ++i) {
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
            text = FromCp1252(TSManager->KBTSValue(values, f.key));
            break;
        }
        ui.cardFields[i]->setText(text);
        // Puts the cursor at the start, so a value wider than its field shows its beginning rather
        // than its end.
        ui.cardFields[i]->setCursorPosition(0);
    }
    // Logs the fiscal code as the field now shows it, in capitals, converted back to Cp1252 for
    // the log.
    TSLog("Tessera: " + ToCp1252(ui.cardFields[0]->text()));
    // With keyboard emulation on, the forced profile is applied when this window is not the
    // focused one, or when there is no OS interface to ask.
    if (TSManager->Cfg.sendemutas) {
        auto* os = OSInterface();
        if (!os || !os->AmIFocused())
            ApplyForcedProfile();
    }
    // Only a chip read carries a residence: the card is still in the reader.
    if (!ui.cardFields[11]->text().trimmed().isEmpty())
        ShowTrayNotice(QStringLiteral("CRS"), QStringLiteral("Estrarre la Tessera"), false);
}

// Puts the lines TSGetLogs hands over at the top of the log page, newest first. For example, fresh
// holding A, B, C (oldest first) becomes the block "C\nB\nA\n" above the old first line.
void TfrmMainVarlisk::FeedLog() {
    std::vector<std::string> fresh;
    TSGetLogs(fresh);
    if (fresh.empty())
        return;
    // New lines go in at the top, newest first; the rest of the page is left
    // alone so a selection or scroll position on it survives the tick.
    QTextDocument* doc = ui.logView->document();
    QString block;
    for (auto it = fresh.rbegin(); it != fresh.rend(); ++it) {
        block += FromCp1252(*it);
        block += QLatin1Char('\n');
    }
    // On an empty page the trailing newline would leave an empty last line, so it is dropped. On a
    // page with text it separates the block from the old first line.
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

void TfrmMainVarlisk::ClearLogPage() {
    ui.logView->clear();
}

// The page's lines from top to bottom, newest first. An empty page gives an empty list rather than
// the single empty string that split would give.
QStringList TfrmMainVarlisk::LogPageLines() const {
    const QString text = ui.logView->toPlainText();
    return text.isEmpty() ? QStringList{} : text.split(QLatin1Char('\n'));
}

// Refills both smart-card lists from the readers present now and selects each one's configured
// name. With keep, a configured reader that is not present is put first so it stays selected. For
// example, configured "X" with only "Y" present gives X, Y with X chosen.
void TfrmMainVarlisk::RefreshReaderLists(bool keep) {
    std::vector<std::string> present;
    TSManager->LoadSmartCardReaders(present);
    QStringList names;
    for (const auto& n : present)
        names << FromCp1252(n);
    const TTSCfg& c = TSManager->Cfg;

    auto fill = [&](QComboBox* box, const std::string& configured) {
        QStringList items = names;
        const QString name = FromCp1252(configured);
        if (keep && !name.isEmpty() && !items.contains(name))
            items.prepend(name);
        box->clear();
        box->addItems(items);
        // findText gives -1 for a name not in the list, so the box ends with no selection. This
        // happens when the configured name is empty or, without keep, not present.
        box->setCurrentIndex(box->findText(name, Qt::MatchExactly));
    };
    fill(ui.cbReader1, c.selectedreader);
    fill(ui.cbReader2, c.selectedreaderNFC);
}

// Like RefreshReaderLists without keep: a configured reader that is no longer present leaves its
// box with nothing selected.
void TfrmMainVarlisk::ReaderListChanged() {
    std::vector<std::string> present;
    TSManager->LoadSmartCardReaders(present);
    QStringList names;
    for (const auto& n : present)
        names << FromCp1252(n);
    ui.cbReader1->clear();
    ui.cbReader1->addItems(names);
    ui.cbReader1->setCurrentIndex(ui.cbReader1->findText(FromCp1252(TSManager->Cfg.selectedreader), Qt::MatchExactly));
    ui.cbReader2->clear();
    ui.cbReader2->addItems(names);
    ui.cbReader2->setCurrentIndex(
        ui.cbReader2->findText(FromCp1252(TSManager->Cfg.selectedreaderNFC), Qt::MatchExactly));
}

// Opens the first candidate guide that exists with the desktop's handler for local files. When
// none exists, nothing happens.
void TfrmMainVarlisk::OpenHelp() {
    // Installed beside the program's other files, or still in the source tree.
    const QStringList candidates = {
        QCoreApplication::applicationDirPath() + QStringLiteral("/../share/doc/Varlisk3/guida.html"),
        QStringLiteral(VARLISK3_INSTALLED_GUIDE),
        QStringLiteral(VARLISK3_SOURCE_GUIDE),
    };
    for (const QString& path : candidates) {
        if (QFileInfo::exists(path)) {
            // canonicalFilePath resolves the "/../" of the first candidate into a plain path
            // before it becomes a URL.
            QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).canonicalFilePath()));
            return;
        }
    }
}

// The about box is modal: exec returns only when it is closed.
void TfrmMainVarlisk::ShowAbout() {
    TfmAbout box(this);
    box.exec();
}

} // namespace varlisk
