/*
 * TTemplatePreview is the widget under one template editor. It shows a caption, a badge naming the
 * record, a menu of three records, a monospace view of the rendered text, and a red error line
 * that stays hidden until a render fails. TTemplatePreviews drives one such widget per editor.
 * Edits to an editor, to the file name or to a bound control mark editors pending and start a
 * zero-interval single-shot timer, whose timeout renders each pending editor once. A render copies
 * the manager's settings (or defaults), reads the page's controls over the copy, renders the
 * editor's lines against the chosen record and passes the result to Show. Choose sets every menu
 * to the same record, so a pick in one preview changes them all.
 */
#include "ui/TemplatePreview.h"

#include "manager/Manager.h"
#include "system/Cp1252.h"
#include "ui/EditorText.h"
#include "ui/MainWindow.h"
#include "ui/SettingsBinder.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStandardItemModel>
#include <QTextBrowser>
#include <QTimer>
#include <QVBoxLayout>

namespace varlisk {

TTemplatePreview::TTemplatePreview(QWidget* parent) : QWidget(parent) {
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 2, 0, 0);
    v->setSpacing(2);
    auto* head = new QHBoxLayout;
    auto* caption = new QLabel(QStringLiteral("Anteprima"));
    QFont bold = caption->font();
    bold.setBold(true);
    caption->setFont(bold);
    fBadge = new QLabel;
    fBadge->setObjectName(QStringLiteral("lbPreviewRecord"));
    fBadge->setStyleSheet(QStringLiteral("QLabel { color: #7a4b00; }"));
    fChoice = new QComboBox;
    fChoice->setObjectName(QStringLiteral("cbPreviewRecord"));
    fChoice->setToolTip(QStringLiteral("La tessera su cui si calcola l'anteprima"));
    // The item order must match TPreviewRecord (Sample 0, ForeignSample 1, LastRead 2), because
    // Choose and the activated handler cast between menu index and enum.
    fChoice->addItem(QStringLiteral("Tessera di esempio (ROSSI MARIO, Roma)"));
    fChoice->addItem(QStringLiteral("Tessera di esempio (MÜLLER ANNA, nata all'estero)"));
    fChoice->addItem(QStringLiteral("Ultima tessera letta"));
    head->addWidget(caption);
    head->addWidget(fBadge);
    head->addStretch(1);
    head->addWidget(fChoice);
    v->addLayout(head);

    fView = new QTextBrowser;
    fView->setObjectName(QStringLiteral("tbPreview"));
    fView->setOpenLinks(false);
    fView->setFocusPolicy(Qt::ClickFocus);
    fView->setMinimumHeight(72);
    QFont mono(QStringLiteral("Monospace"));
    mono.setStyleHint(QFont::TypeWriter);
    fView->setFont(mono);
    v->addWidget(fView, 1);

    fError = new QLabel;
    fError->setObjectName(QStringLiteral("lbPreviewError"));
    fError->setWordWrap(true);
    fError->setStyleSheet(QStringLiteral("QLabel { color: #b00020; }"));
    fError->hide();
    v->addWidget(fError);
}

void TTemplatePreview::Show(const TPreview& preview, const QString& recordLabel) {
    fBadge->setText(recordLabel);
    // The plain text is kept apart from the HTML so ShownText can return it without reading the
    // view back.
    fShownText = PreviewPlainText(preview);
    fView->setHtml(PreviewHtml(preview));
    if (preview.error.isEmpty()) {
        fError->clear();
        fError->hide();
        return;
    }
    QString where;
    if (preview.errorLine > 0)
        where = QStringLiteral(" (riga %1, colonna %2)").arg(preview.errorLine).arg(preview.errorColumn);
    // Some template errors begin with the word this line already starts with.
    QString cause = preview.error;
    // "Errore: " is 8 characters long, so "Errore: x" becomes "x" and shows as "Errore nel modello
    // (riga 3, colonna 7): x".
    if (cause.startsWith(QStringLiteral("Errore: ")))
        cause.remove(0, 8);
    fError->setText(QStringLiteral("Errore nel modello%1: %2").arg(where, cause));
    fError->show();
}

QString TTemplatePreview::ShownError() const {
    // The label is hidden exactly when the last Show had no error, and its text was cleared then
    // as well.
    return fError->isHidden() ? QString() : fError->text();
}

namespace {

// The output whose template an editor page holds.
TOutputKind OutputOfEditor(int editor) {
    for (const auto& output : kOutputTable)
        if (output.editorPage == editor)
            return output.kind;
    // An editor page missing from the table is rendered as the keyboard output.
    return TOutputKind::Keyboard;
}

} // namespace

TTemplatePreviews::TTemplatePreviews(TTemplatePreviewsWindow window, QObject* parent)
    : QObject(parent), fWindow(std::move(window)), fSample(SamplePreviewRecord()),
      fForeignSample(ForeignSamplePreviewRecord()) {
    // Keystrokes that arrive together are rendered once, before the next paint.
    fTimer = new QTimer(this);
    fTimer->setSingleShot(true);
    fTimer->setInterval(0);
    connect(fTimer, &QTimer::timeout, this, [this] {
        // Only pending editors render again; Refresh clears each flag, so a burst of edits costs
        // one render per editor.
        for (int i = 0; i < kEditorCount; ++i)
            if (fPending[static_cast<size_t>(i)])
                Refresh(i);
    });
    auto& ui = fWindow.ui;
    for (int i = 0; i < kEditorCount; ++i) {
        // Every change counts here, a re-highlight too: rendering again costs little.
        connect(ui.editors[static_cast<size_t>(i)], &QPlainTextEdit::textChanged, this, [this, i] { Schedule(i); });
        auto* choice = ui.previews[static_cast<size_t>(i)]->RecordChoice();
        // activated is emitted only for the user's own pick, not for the setCurrentIndex calls in
        // Choose, so syncing the menus does not call Choose again.
        connect(choice, &QComboBox::activated, this, [this](int index) { Choose(static_cast<TPreviewRecord>(index)); });
    }
    connect(ui.editFileName, &QLineEdit::textChanged, this,
            [this] { Schedule(static_cast<int>(EditorOf(TOutputKind::File))); });
    // Settings that change the texts (lower case names, the file's name) show at once.
    ConnectBoundControls(fWindow.form, this, [this] {
        for (int i = 0; i < kEditorCount; ++i)
            Schedule(i);
    });
    // This first render also disables the "Ultima tessera letta" item, since no card has been read
    // yet.
    Choose(TPreviewRecord::Sample);
}

void TTemplatePreviews::SetLastCard(const TCardValues& record) {
    fLastCard = record;
    Choose(TPreviewRecord::LastRead);
}

void TTemplatePreviews::ReloadSamples() {
    fSample = SamplePreviewRecord();
    fForeignSample = ForeignSamplePreviewRecord();
    RefreshAll();
}

void TTemplatePreviews::Choose(TPreviewRecord which) {
    // fWhich is assigned only here, so with this fallback CurrentRecord never dereferences an
    // empty fLastCard.
    if (which == TPreviewRecord::LastRead && !fLastCard)
        which = TPreviewRecord::Sample;
    fWhich = which;
    for (auto* preview : fWindow.ui.previews) {
        QComboBox* choice = preview->RecordChoice();
        choice->setCurrentIndex(static_cast<int>(which));
        // Nothing to show before the first read.
        if (auto* model = qobject_cast<QStandardItemModel*>(choice->model()))
            model->item(static_cast<int>(TPreviewRecord::LastRead))->setEnabled(fLastCard.has_value());
    }
    RefreshAll();
}

void TTemplatePreviews::RefreshAll() {
    // Every editor renders below and clears its flag, so a timeout still queued would find nothing
    // to do.
    fTimer->stop();
    for (int i = 0; i < kEditorCount; ++i)
        Refresh(i);
}

void TTemplatePreviews::Schedule(int editor) {
    fPending[static_cast<size_t>(editor)] = true;
    fTimer->start();
}

TCardValues TTemplatePreviews::CurrentRecord(QString& label) const {
    switch (fWhich) {
    case TPreviewRecord::LastRead:
        label = QStringLiteral("(ultima tessera letta)");
        return *fLastCard;
    case TPreviewRecord::ForeignSample:
        label = QStringLiteral("(esempio)");
        return fForeignSample;
    case TPreviewRecord::Sample:
        break;
    }
    label = QStringLiteral("(esempio)");
    return fSample;
}

void TTemplatePreviews::Refresh(int editor) {
    fPending[static_cast<size_t>(editor)] = false;
    // The page as it stands, saved or not: a copy of the settings with the
    // controls read over it, never the manager's own.
    TTSCfg scratch = fWindow.HasManager() ? fWindow.Manager().Cfg : TTSCfg{};
    // The controls are read over the copy, so unsaved edits show in the preview while the
    // manager's Cfg stays untouched.
    ReadBoundControls(fWindow.form, scratch);
    QString fileName = fWindow.ui.editFileName->text();
    // The line break is removed before trimming; the name then goes through ToCp1252 and replaces
    // the one in the copied settings.
    fileName.remove(QStringLiteral("\r\n"));
    scratch.filename = ToCp1252(fileName.trimmed());
    QString label;
    const TCardValues record = CurrentRecord(label);
    const TPreview preview = RenderPreview(OutputOfEditor(editor), scratch,
                                           EditorLines(fWindow.ui.editors[static_cast<size_t>(editor)]), record);
    fWindow.ui.previews[static_cast<size_t>(editor)]->Show(preview, label);
}

} // namespace varlisk
