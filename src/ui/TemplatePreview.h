#pragma once

// The preview under a template editor: what that output would send for the
// record chosen in its menu (a built-in sample card, or the last card read
// in this session), following every keystroke. TTemplatePreviews ties the
// five previews to the window: the editors, the page's unsaved settings and
// the reads.

#include "card/CardValues.h"
#include "ui/OutputEditors.h"
#include "ui/PreviewText.h"

#include <QObject>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QTextBrowser;
class QTimer;

class QLineEdit;
class QPlainTextEdit;

namespace varlisk {

class TTSManager;

// Which record the previews show.
enum class TPreviewRecord { Sample = 0, ForeignSample = 1, LastRead = 2 };

class TTemplatePreview : public QWidget {
    Q_OBJECT
public:
    explicit TTemplatePreview(QWidget* parent = nullptr);

    void Show(const TPreview& preview, const QString& recordLabel);
    QComboBox* RecordChoice() const { return fChoice; }
    // The preview as a person reads it, marks included.
    QString ShownText() const { return fShownText; }
    QString ShownError() const;

private:
    QComboBox* fChoice = nullptr;
    QLabel* fBadge = nullptr;
    QTextBrowser* fView = nullptr;
    QLabel* fError = nullptr;
    QString fShownText;
};

// The window as the previews see it: the editors, the previews under them,
// and the settings the page shows, saved or not.
struct TTemplatePreviewsWindow {
    // The bound controls sit below it.
    QWidget* form = nullptr;
    TOutputEditors ui;
    std::function<bool()> HasManager;
    std::function<TTSManager&()> Manager;
};

class TTemplatePreviews : public QObject {
    Q_OBJECT
public:
    TTemplatePreviews(TTemplatePreviewsWindow window, QObject* parent);

    void SetLastCard(const TCardValues& record);
    // The sample cards built again, as a read builds its record, once the
    // place tables their birth places are decoded from are loaded.
    void ReloadSamples();
    void Choose(TPreviewRecord which);
    // Renders every preview now (also what the pending keystrokes asked for).
    void RefreshAll();

private:
    void Schedule(int editor);
    void Refresh(int editor);
    TCardValues CurrentRecord(QString& label) const;

    TTemplatePreviewsWindow fWindow;
    QTimer* fTimer = nullptr;
    std::array<bool, kOutputCount> fPending{};
    TPreviewRecord fWhich = TPreviewRecord::Sample;
    std::optional<TCardValues> fLastCard;
    TCardValues fSample;
    TCardValues fForeignSample;
};

} // namespace varlisk
