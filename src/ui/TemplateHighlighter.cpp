/*
 * Gives template text its colours one line at a time. The constructor collects keywords from the
 * insertion tables for the keyboard set or the output set. Single non-word characters become
 * escaped symbols, and the other keywords are stored upper-cased with the longest first. Classify
 * gives each character a style in passes, and a later pass overwrites an earlier one.
 * ForEachStyledRun groups equal styles into runs, which highlightBlock applies to a document and
 * the file-name editor applies through its own formatting event.
 */
#include "ui/TemplateHighlighter.h"

#include "ui/InsertionTables.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <algorithm>

namespace varlisk {

namespace {
QString Unbraced(const QString& inserted) {
    // Drops the first and last character: "{TAB}" becomes "TAB".
    return inserted.mid(1, inserted.size() - 2);
}

bool IsWordChar(QChar c) {
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

QTextCharFormat MakeFormat(const QColor& colour, bool bold, bool italic = false) {
    QTextCharFormat f;
    f.setForeground(colour);
    if (bold)
        f.setFontWeight(QFont::Bold);
    f.setFontItalic(italic);
    return f;
}
} // namespace

QFont TemplateEditorFont() {
    QFont f(QStringLiteral("Courier New"));
    f.setStyleHint(QFont::TypeWriter);
    f.setFixedPitch(true);
    f.setPointSize(10);
    // Without Courier New the family falls back by the style hint; when even
    // that is proportional, take the system's fixed font.
    if (!QFontInfo(f).fixedPitch()) {
        QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        fixed.setPointSize(10);
        return fixed;
    }
    return f;
}

TTemplateHighlighter::TTemplateHighlighter(QTextDocument* document, TSet set)
    : QSyntaxHighlighter(document), fSet(set) {
    const QColor green(0x00, 0x80, 0x00);
    fFormats[stKeyb] = MakeFormat(green, true);
    fFormats[stTs] = MakeFormat(Qt::blue, true);
    fFormats[stWait] = MakeFormat(Qt::black, false);
    fFormats[stWait].setBackground(QColor(0xC0, 0xC0, 0xC0));
    fFormats[stModifiers] = MakeFormat(green, true);
    fFormats[stDelim] = MakeFormat(Qt::black, true);
    // Numbers are plain black italic in the keyboard set and bold green italic in the output set.
    fFormats[stNumber] = set == KeyboardSet ? MakeFormat(Qt::black, false, true) : MakeFormat(green, true, true);

    // The keyboard set takes the special keys (skipping entries that unbrace to nothing) and the
    // key names; the output set takes the control characters. Both sets take the values and the
    // read times.
    if (set == KeyboardSet) {
        for (const auto& r : SpecialKeyTable()) {
            const QString k = Unbraced(r.inserted);
            if (!k.isEmpty())
                fKeywords[stKeyb] << k;
        }
        for (const auto& k : EditorKeyNames())
            fKeywords[stKeyb] << k.name;
    } else {
        for (const auto& r : ControlCharTable())
            fKeywords[stKeyb] << Unbraced(r.inserted);
    }
    for (const auto& r : ValueTable())
        fKeywords[stTs] << Unbraced(r.inserted);
    for (const auto& r : ReadTimeTable())
        fKeywords[stTs] << Unbraced(r.inserted);
    if (set == KeyboardSet)
        fKeywords[stTs] << QStringLiteral("IF") << QStringLiteral("SUB");

    for (TStyle s : {stKeyb, stTs, stWait}) {
        for (const QString& k : fKeywords[s]) {
            // A one-character keyword that is not a letter, digit or underscore is styled only
            // when escaped as "{x}". All other keywords are matched without regard to case.
            if (k.size() == 1 && !IsWordChar(k[0]))
                fSymbols.emplace_back(k[0], s);
            else
                fWords.emplace_back(k.toUpper(), s);
        }
    }
    // Longest first, so the first match found is the longest one; the stable sort keeps table
    // order among keywords of equal length.
    std::stable_sort(fWords.begin(), fWords.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
}

QString TTemplateHighlighter::StyleName(TStyle style) {
    // Indexed by style, so the order must follow TStyle's enumerators.
    static const char* const names[kStyleCount] = {"Keyb", "Ts", "Wait", "modifiers", "delim", "number"};
    return QString::fromLatin1(names[style]);
}

QColor TTemplateHighlighter::Background() const {
    return fSet == KeyboardSet ? QColor(Qt::white) : QColor();
}

std::vector<int> TTemplateHighlighter::Classify(const QString& line) const {
    const int n = static_cast<int>(line.size());
    // -1 marks an unstyled character. The passes run in order (numbers, modifiers and braces,
    // escaped symbols, words), and each may overwrite what earlier passes set.
    std::vector<int> style(static_cast<size_t>(n), -1);
    const QString upper = line.toUpper();

    // Numbers standing on their own ("{13}", "{TAB 3}"), not digits inside a word.
    for (int i = 0; i < n;) {
        if (!IsWordChar(line[i])) {
            ++i;
            continue;
        }
        int j = i;
        bool digits = true;
        while (j < n && IsWordChar(line[j])) {
            digits = digits && line[j].isDigit();
            ++j;
        }
        if (digits)
            for (int k = i; k < j; ++k)
                style[static_cast<size_t>(k)] = stNumber;
        i = j;
    }

    for (int i = 0; i < n; ++i) {
        const QChar c = line[i];
        // These characters are modifiers in both sets; the escaped-symbol pass below can restyle
        // one standing between braces.
        if (QStringLiteral("+%^()").contains(c))
            style[static_cast<size_t>(i)] = stModifiers;
        else if (c == QLatin1Char('{') || c == QLatin1Char('}'))
            style[static_cast<size_t>(i)] = stDelim;
    }

    // An escaped symbol: "{~}", "{{}", "{}}".
    for (int i = 1; i + 1 < n; ++i) {
        // Only a character with "{" right before it and "}" right after it is considered, so "{+}"
        // restyles the plus when it is a symbol keyword.
        if (line[i - 1] != QLatin1Char('{') || line[i + 1] != QLatin1Char('}'))
            continue;
        for (const auto& [symbol, s] : fSymbols)
            if (line[i] == symbol)
                style[static_cast<size_t>(i)] = s;
    }

    // Words: the longest keyword that starts on a word boundary and ends on one.
    for (int i = 0; i < n;) {
        // A position inside a word cannot start a keyword.
        if (i > 0 && IsWordChar(line[i - 1]) && IsWordChar(line[i])) {
            ++i;
            continue;
        }
        int matched = 0;
        TStyle matchedStyle = stKeyb;
        for (const auto& [word, s] : fWords) {
            const int len = static_cast<int>(word.size());
            if (i + len > n || QStringView(upper).mid(i, len) != word)
                continue;
            // Rejects a match that ends inside a word: in "F12" the keyword "F1" is skipped and a
            // shorter or no keyword is tried. A keyword ending in a non-word character may be
            // followed by anything.
            if (i + len < n && IsWordChar(line[i + len - 1]) && IsWordChar(line[i + len]))
                continue;
            matched = len;
            matchedStyle = s;
            break;
        }
        if (matched == 0) {
            ++i;
            continue;
        }
        for (int k = i; k < i + matched; ++k)
            style[static_cast<size_t>(k)] = matchedStyle;
        i += matched;
    }
    return style;
}

void TTemplateHighlighter::ForEachStyledRun(
    const QString& line, const std::function<void(int start, int length, const QTextCharFormat&)>& apply) const {
    const std::vector<int> style = Classify(line);
    const size_t n = style.size();
    // Runs of equal style are reported as start and length; unstyled runs are skipped. Styles [-1,
    // -1, Ts, Ts, Keyb] give (2, 2, Ts) and (4, 1, Keyb).
    for (size_t i = 0; i < n;) {
        size_t j = i;
        while (j < n && style[j] == style[i])
            ++j;
        if (style[i] >= 0)
            apply(static_cast<int>(i), static_cast<int>(j - i), fFormats[static_cast<size_t>(style[i])]);
        i = j;
    }
}

// QSyntaxHighlighter calls this for each block that needs highlighting.
void TTemplateHighlighter::highlightBlock(const QString& text) {
    ForEachStyledRun(
        text, [this](int start, int length, const QTextCharFormat& format) { setFormat(start, length, format); });
}

} // namespace varlisk
