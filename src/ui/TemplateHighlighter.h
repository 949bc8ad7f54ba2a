#pragma once

// Colours a template while it is edited: the words the template language
// knows, the key-language modifiers, the braces and the numbers. Two sets:
// the keyboard template knows key names and the IF/SUB macros, the other
// outputs know character codes.

#include <QColor>
#include <QStringList>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>
#include <array>
#include <functional>

namespace varlisk {

class TTemplateHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    enum TSet { KeyboardSet, OutputSet };
    // The styles, in their order.
    enum TStyle { stKeyb = 0, stTs = 1, stWait = 2, stModifiers = 3, stDelim = 4, stNumber = 5, kStyleCount = 6 };

    TTemplateHighlighter(QTextDocument* document, TSet set);

    TSet Set() const { return fSet; }
    static QString StyleName(TStyle style);
    QTextCharFormat Format(TStyle style) const { return fFormats[style]; }
    const QStringList& Keywords(TStyle style) const { return fKeywords[style]; }
    // The editor background the set asks for; invalid for "none".
    QColor Background() const;

    // The style each character of a line gets (-1: none); what highlightBlock
    // applies, open to tests.
    std::vector<int> Classify(const QString& line) const;
    // Calls apply(start, length, format) for each run of equally styled
    // characters of the line, the unstyled ones left out.
    void ForEachStyledRun(const QString& line,
                          const std::function<void(int start, int length, const QTextCharFormat&)>& apply) const;

protected:
    void highlightBlock(const QString& text) override;

private:
    TSet fSet;
    std::array<QTextCharFormat, kStyleCount> fFormats;
    std::array<QStringList, kStyleCount> fKeywords;
    // Word keywords (starting with a letter or digit), longest first, upper case, with their style.
    std::vector<std::pair<QString, TStyle>> fWords;
    // Keywords that are a single symbol: coloured only when escaped in braces ("{~}").
    std::vector<std::pair<QChar, TStyle>> fSymbols;
};

// The editors' font: "Courier New", or the nearest fixed-pitch font the system has.
QFont TemplateEditorFont();

} // namespace varlisk
