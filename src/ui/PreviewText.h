#pragma once

// What an output would produce for one record, worked out for the preview
// beside a template editor: the same expansion and, for the keyboard, the
// actions of the key language the program types, shown instead of pressed.
// Nothing here touches the desktop, a socket or a file.

#include "card/CardValues.h"
#include "manager/Config.h"
#include "manager/Outputs.h"

#include <QString>
#include <QStringList>
#include <vector>

namespace varlisk {

using TPreviewOutput = TOutputKind;

// One piece of the preview: plain text, a key shown as a mark (⏎, ⇥, or the
// key's name in a box) or a keyboard pause.
struct TPreviewPiece {
    enum class Kind { Text, Key, Pause };
    Kind kind = Kind::Text;
    QString text;
    bool operator==(const TPreviewPiece&) const = default;
};

struct TPreview {
    std::vector<TPreviewPiece> pieces;
    // Empty when the template expands. Otherwise the Italian message and,
    // where it can be found, the place in the editor (1-based; 0 = unknown).
    QString error;
    int errorLine = 0;
    int errorColumn = 0;
};

// lines are the editor's lines, joined with nothing as the program stores them.
TPreview RenderPreview(TPreviewOutput output, const TTSCfg& cfg, const QStringList& lines, const TCardValues& record);

// The pieces as the text a person reads, marks included (tests and OCR read this).
QString PreviewPlainText(const TPreview& preview);
// The pieces as rich text for the preview widget: marks in grey boxes.
QString PreviewHtml(const TPreview& preview);

// Where in text (Windows-1252, the joined template) the failure named by
// message starts; npos when it cannot be told.
size_t LocateTemplateError(const std::string& text, const TCardValues& record, bool klowercase,
                           const std::string& message);

// The built-in records shown before any read: a resident of Rome and a
// person born abroad. Both carry a read time of now.
TCardValues SamplePreviewRecord();
TCardValues ForeignSamplePreviewRecord();

} // namespace varlisk
