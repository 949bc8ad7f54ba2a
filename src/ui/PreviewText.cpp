/*
 * Renders what an output would send for a template and a card record into a list of pieces (text,
 * keys and pauses), then into plain text or HTML for the editor's preview. Byte outputs go through
 * their row's sentText, with control bytes shown as marks. The keyboard output goes through
 * SendToKeyb, and its key language is replayed with modifier state to show the typed characters. A
 * template fault clears the pieces and is reported with its line and column. The file also builds
 * two sample records from fixed values.
 */
#include "ui/PreviewText.h"

#include "card/CardRecord.h"
#include "keys/KeyCodes.h"
#include "keys/KeyText.h"
#include "manager/OutputText.h"
#include "manager/Template.h"
#include "manager/TemplateErrorPlace.h"
#include "system/Cp1252.h"

#include <cctype>

namespace varlisk {

namespace {

const QString kEnterMark = QStringLiteral("\u23CE");
const QString kTabMark = QStringLiteral("\u21E5");

// Consecutive text is appended to the last piece, so only keys and pauses split the text.
void AddText(std::vector<TPreviewPiece>& pieces, const QString& text) {
    if (!pieces.empty() && pieces.back().kind == TPreviewPiece::Kind::Text)
        pieces.back().text += text;
    else
        pieces.push_back({TPreviewPiece::Kind::Text, text});
}

void AddKey(std::vector<TPreviewPiece>& pieces, const QString& mark) {
    pieces.push_back({TPreviewPiece::Kind::Key, mark});
}

// The bytes a file, TCP, UDP or HTTP output sends, with line ends and tabs
// made visible; other control characters show their code as the template
// writes it.
void AddBytes(std::vector<TPreviewPiece>& pieces, const std::string& bytes) {
    // Printable bytes, every byte from 0x20 up including the CP1252 range, collect in run and are
    // converted in one go before each mark.
    std::string run;
    const auto flush = [&] {
        if (!run.empty())
            AddText(pieces, FromCp1252(run));
        run.clear();
    };
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20) {
            run += static_cast<char>(c);
            continue;
        }
        flush();
        if (c == '\r' || c == '\n') {
            // A CR LF pair counts as one line end: "A\r\nB" gives text A, one enter mark, text B;
            // a lone CR or LF also gives one mark.
            if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
                ++i;
            AddKey(pieces, kEnterMark);
        } else if (c == '\t') {
            AddKey(pieces, kTabMark);
        } else {
            // Other control bytes show their decimal code in braces, so byte 7 becomes {7}.
            AddKey(pieces, QStringLiteral("{%1}").arg(c));
        }
    }
    flush();
}

QString KeyName(uint8_t code) {
    for (const auto& k : KeyNameTable())
        if (k.code == code)
            return QString::fromLatin1(k.name);
    // A code missing from the table shows its number, as in "VK 200".
    return QStringLiteral("VK %1").arg(code);
}

// A character as the window would get it with the modifiers held (TShiftState
// bits): a capital for Shift and a letter, a mark for anything else held.
void AddChar(std::vector<TPreviewPiece>& pieces, unsigned char ch, uint8_t held) {
    QString modifiers;
    if (held & ssControl)
        modifiers += QStringLiteral("Ctrl+");
    if (held & ssAlt)
        modifiers += QStringLiteral("Alt+");
    const bool shift = held & ssShift;
    const QString text = FromCp1252(std::string(1, static_cast<char>(ch)));
    // Traced: Ctrl and Shift held with 'a' give the key "Ctrl+Maiusc+A"; Shift alone with 'a'
    // gives the plain text "A"; Shift with '1' gives the key "Maiusc+1".
    if (!modifiers.isEmpty())
        AddKey(pieces, modifiers + (shift ? QStringLiteral("Maiusc+") : QString()) + text.toUpper());
    else if (shift && std::isalpha(ch))
        AddText(pieces, text.toUpper());
    else if (shift)
        AddKey(pieces, QStringLiteral("Maiusc+") + text);
    else
        AddText(pieces, text);
}

void AddNamedKey(std::vector<TPreviewPiece>& pieces, uint8_t key, uint8_t held) {
    QString modifiers;
    if (held & ssControl)
        modifiers += QStringLiteral("Ctrl+");
    if (held & ssAlt)
        modifiers += QStringLiteral("Alt+");
    if (held & ssShift)
        modifiers += QStringLiteral("Maiusc+");
    // Return and Tab without modifiers show the same marks as line ends and tabs in byte outputs.
    if (modifiers.isEmpty() && key == vk::Return)
        AddKey(pieces, kEnterMark);
    else if (modifiers.isEmpty() && key == vk::Tab)
        AddKey(pieces, kTabMark);
    else
        AddKey(pieces, modifiers + KeyName(key));
}

// What the key language of text types, with a layout that has every
// character and held modifiers let go where the emulator lets them go. A
// fault of the text throws its message, as the emulator would show it.
void AddKeyText(std::vector<TPreviewPiece>& pieces, const std::string& text) {
    using Kind = TKeyAction::Kind;
    // held collects modifier bits; outside a group they apply to the next character or key only.
    uint8_t held = 0;
    bool group = false;
    const auto release = [&] {
        if (!group)
            held = 0;
    };
    for (const TKeyAction& a : ParseKeyText(text)) {
        switch (a.kind) {
        case Kind::Text:
            for (char c : a.text) {
                AddChar(pieces, static_cast<unsigned char>(c), held);
                // The release after each character means a modifier before a text reaches only its
                // first character: Shift then "ab" gives "A" then "b".
                release();
            }
            break;
        case Kind::Brace:
            AddChar(pieces, static_cast<unsigned char>(a.text[0]), held);
            release();
            break;
        case Kind::CharKey:
            // A repeated character keeps the same modifiers for every repeat, and they are
            // released after the last one.
            for (int n = 0; n < a.count; ++n)
                AddChar(pieces, static_cast<unsigned char>(a.text[0]), held);
            release();
            break;
        case Kind::Key:
            // Num Lock only flips its light: nothing reaches the window.
            for (int n = 0; n < a.count && a.key != vk::NumLock; ++n)
                AddNamedKey(pieces, a.key, held);
            release();
            break;
        case Kind::Modifier:
            held |= a.modifier;
            break;
        case Kind::GroupStart:
            group = true;
            break;
        case Kind::GroupEnd:
            group = false;
            // Closing a group lets go of everything held inside it.
            release();
            break;
        case Kind::UnknownKey:
            // A fault ends the rendering; RenderPreview catches it and places it in the template.
            throw ETemplateError(UnknownKeyMessage(a.text));
        case Kind::UnclosedBrace:
            throw ETemplateError(UnclosedBraceMessage(a.text));
        }
    }
}

void RenderKeyboard(TPreview& preview, const TTSCfg& cfg, const std::string& text, const TCardValues& record) {
    // Each keyboard step is either a pause or key text in the key language.
    for (const auto& step : SendToKeyb(cfg, text, record, false)) {
        // The pause is shown in whole seconds, rounded down: 1500 ms reads "pausa 1 s".
        if (step.kind == TKeyboardStep::Kind::Pause)
            preview.pieces.push_back(
                {TPreviewPiece::Kind::Pause, QStringLiteral("pausa %1 s").arg(step.pauseMs / 1000)});
        else
            AddKeyText(preview.pieces, step.text);
    }
}

} // namespace

// Gives the byte offset in text of the fault named by message, or npos; RenderPreview turns it
// into a line and column.
size_t LocateTemplateError(const std::string& text, const TCardValues& record, bool klowercase,
                           const std::string& message) {
    return TemplateErrorOffset(text, record, klowercase, message);
}

TPreview RenderPreview(TPreviewOutput output, const TTSCfg& cfg, const QStringList& lines, const TCardValues& record) {
    TPreview preview;
    std::string text;
    std::vector<size_t> lineStarts;
    // Lines are joined as given, with no separator added, and each one's start offset is kept so
    // an error offset can be mapped back.
    for (const QString& line : lines) {
        lineStarts.push_back(text.size());
        text += ToCp1252(line);
    }
    try {
        // A row with a sentText function is a byte output; a row without one is rendered as the
        // keyboard.
        if (const auto sentText = OutputRow(output).sentText)
            AddBytes(preview.pieces, sentText(cfg, text, record));
        else
            RenderKeyboard(preview, cfg, text, record);
    } catch (const std::exception& e) {
        // Pieces made before the fault are dropped, so the preview shows either a full rendering
        // or the error.
        preview.pieces.clear();
        const std::string message = e.what();
        preview.error = FromCp1252(message);
        const size_t at = LocateTemplateError(text, record, cfg.klowercase, message);
        if (at != std::string::npos) {
            size_t line = 0;
            // Finds the last line starting at or before the offset: with starts 0, 10 and 25 and
            // an offset of 12, line index 1 gives errorLine 2 and errorColumn 3.
            while (line + 1 < lineStarts.size() && lineStarts[line + 1] <= at)
                ++line;
            preview.errorLine = static_cast<int>(line) + 1;
            preview.errorColumn = static_cast<int>(at - lineStarts[line]) + 1;
        }
    }
    return preview;
}

QString PreviewPlainText(const TPreview& preview) {
    QString out;
    for (const auto& piece : preview.pieces) {
        switch (piece.kind) {
        case TPreviewPiece::Kind::Text:
            out += piece.text;
            break;
        case TPreviewPiece::Kind::Key:
            // Line ends are followed by a real newline so the plain text breaks where the output
            // does; other keys and pauses go in square brackets.
            if (piece.text == kEnterMark)
                out += kEnterMark + QLatin1Char('\n');
            else if (piece.text == kTabMark)
                out += kTabMark;
            else
                out += QLatin1Char('[') + piece.text + QLatin1Char(']');
            break;
        case TPreviewPiece::Kind::Pause:
            out += QStringLiteral("[") + piece.text + QStringLiteral("]");
            break;
        }
    }
    return out;
}

QString PreviewHtml(const TPreview& preview) {
    // Static so the two templates are built once; arg fills the escaped piece text into %1.
    static const QString kBox =
        QStringLiteral("<span style=\"background-color:#dfe4ea; color:#2b4a6f;\">&nbsp;%1&nbsp;</span>");
    static const QString kMark = QStringLiteral("<span style=\"color:#2b6fb0;\">%1</span>");
    QString out = QStringLiteral("<div style=\"white-space:pre-wrap;\">");
    for (const auto& piece : preview.pieces) {
        // Piece text is escaped before it goes into markup, so a "<" in card data shows as itself.
        const QString escaped = piece.text.toHtmlEscaped();
        switch (piece.kind) {
        case TPreviewPiece::Kind::Text:
            out += escaped;
            break;
        case TPreviewPiece::Kind::Key:
            if (piece.text == kEnterMark)
                out += kMark.arg(escaped) + QStringLiteral("<br>");
            else if (piece.text == kTabMark)
                out += kMark.arg(escaped);
            else
                out += kBox.arg(escaped);
            break;
        case TPreviewPiece::Kind::Pause:
            // A pause gets the same box as a key, with a pause sign in front.
            out += kBox.arg(QStringLiteral("\u23F8 ") + escaped);
            break;
        }
    }
    out += QStringLiteral("</div>");
    return out;
}

namespace {

// Values are written here as UTF-8 and stored converted to CP1252.
TCardValues Lines(std::initializer_list<std::pair<const char*, const char*>> entries) {
    TCardValues v;
    for (const auto& [key, value] : entries)
        v.SetValue(key, Utf8ToCp1252(value));
    return v;
}

TCardValues Stamped(TCardValues record) {
    StampReadTime(record);
    return record;
}

} // namespace

TCardValues SamplePreviewRecord() {
    // The two sets write dates in different orders, day-month-year in the first and year-month-day
    // in the second, and give sex as a letter in one and a digit in the other.
    const TCardValues personal = Lines({
        {"ENTE_EMETTITORE", "0120"},
        {"DATA_EMISSIONE", "15032021"},
        {"DATA_SCADENZA", "14032027"},
        {"COGNOME", "ROSSI"},
        {"NOME", "MARIO"},
        {"DATA_NASCITA", "01011980"},
        {"SESSO", "M"},
        {"CODICE_FISCALE", "RSSMRA80A01H501U"},
        {"COMUNE_NASCITA", "H501"},
        {"COMUNE_RESIDENZA", "H501"},
        {"INDIRIZZO_RESIDENZA", "VIA DEL CORSO  12, ROMA RM"},
    });
    const TCardValues extended = Lines({
        {"CODICE_FISCALE", "RSSMRA80A01H501U"},
        {"ENTE_SETTORE", "80"},
        {"ENTE_NAZIONE", "380"},
        {"ENTE_CODICE", "00120"},
        {"ENTE_CHECK", "7"},
        {"COGNOME", "ROSSI"},
        {"NOME", "MARIO"},
        {"DATA_NASCITA", "19800101"},
        {"SESSO", "1"},
        {"NAZIONE_NASCITA", "380"},
        {"TIPO_INDIRIZZO", "1"},
        {"CAP_INDIRIZZO", "00186"},
        {"NAZIONE_INDIRIZZO", "380"},
        {"INDIRIZZO", "VIA DEL CORSO  12, ROMA RM"},
        {"NAZIONE_AMM", "IT"},
        {"CODICE_ENTE_AMM", "120201"},
        {"ENTE_AMM", "ASL ROMA 1"},
        {"CODICE_SANITARIO", "12345678"},
        {"INIZIO_VALIDITA", "20210315"},
        {"FINE_VALIDITA", "20270314"},
    });
    // The two sets and the 16-digit number are merged by CardValuesFromChip, then passed through
    // StampReadTime.
    return Stamped(CardValuesFromChip(personal, extended, "1234567890123456"));
}

TCardValues ForeignSamplePreviewRecord() {
    // This sample has a surname with a letter outside ASCII, and foreign-birth fields in place of
    // a birth town.
    const TCardValues personal = Lines({
        {"ENTE_EMETTITORE", "0010"},
        {"DATA_EMISSIONE", "02052022"},
        {"DATA_SCADENZA", "01052028"},
        {"COGNOME", "MÜLLER"},
        {"NOME", "ANNA"},
        {"DATA_NASCITA", "05121985"},
        {"SESSO", "F"},
        {"CODICE_FISCALE", "MLLNNA85T45Z112W"},
        {"CITTADINANZA", "276"},
        {"STATO_ESTERO_NASCITA", "Z112"},
        {"COMUNE_RESIDENZA", "L219"},
        {"INDIRIZZO_RESIDENZA", "CORSO VITTORIO EMANUELE II 45 TORINO"},
    });
    const TCardValues extended = Lines({
        {"CODICE_FISCALE", "MLLNNA85T45Z112W"},
        {"ENTE_SETTORE", "80"},
        {"ENTE_NAZIONE", "380"},
        {"ENTE_CODICE", "00010"},
        {"COGNOME", "MÜLLER"},
        {"NOME", "ANNA"},
        {"DATA_NASCITA", "19851205"},
        {"SESSO", "2"},
        {"NAZIONE_NASCITA", "276"},
        {"TIPO_INDIRIZZO", "1"},
        {"CAP_INDIRIZZO", "10121"},
        {"NAZIONE_INDIRIZZO", "380"},
        {"INDIRIZZO", "CORSO VITTORIO EMANUELE II 45 TORINO"},
        {"CODICE_SANITARIO", "87654321"},
        {"INIZIO_VALIDITA", "20220502"},
        {"FINE_VALIDITA", "20280501"},
    });
    return Stamped(CardValuesFromChip(personal, extended, "7654321098765432"));
}

} // namespace varlisk
