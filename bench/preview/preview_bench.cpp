// The preview follows every keystroke, so one render must stay well below a
// frame: a 4 KB template rendered for the keyboard (through the key
// interpreter) and for the file output with its rich text, and the same
// keyboard render shown in the preview widget (layout of the rich text
// included).

#include "card/PlaceTables.h"
#include "manager/DefaultTemplates.h"
#include "ui/EditorText.h"
#include "ui/PreviewText.h"
#include "ui/TemplatePreview.h"

#include <QApplication>
#include <benchmark/benchmark.h>

using namespace varlisk;

namespace {

// The default templates repeated until the lines hold about 4 KB.
QStringList FourKilobyteTemplate(const std::vector<std::string>& base) {
    QStringList lines;
    qsizetype size = 0;
    while (size < 4096)
        for (const QString& line : ToQLines(base)) {
            lines << line;
            size += line.size();
        }
    return lines;
}

void Render(benchmark::State& state, TPreviewOutput output, const std::vector<std::string>& base) {
    LoadShippedPlaceTables();
    TTSCfg cfg;
    const QStringList lines = FourKilobyteTemplate(base);
    const TCardValues record = SamplePreviewRecord();
    for (auto _ : state) {
        const TPreview p = RenderPreview(output, cfg, lines, record);
        benchmark::DoNotOptimize(PreviewHtml(p));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * lines.join(QString()).size());
}

void BM_PreviewKeyboard4KB(benchmark::State& state) {
    Render(state, TPreviewOutput::Keyboard, DefaultKeyboardTemplateLines());
}
BENCHMARK(BM_PreviewKeyboard4KB)->Unit(benchmark::kMillisecond);

void BM_PreviewFile4KB(benchmark::State& state) {
    Render(state, TPreviewOutput::File, DefaultRecordTemplateLines());
}
BENCHMARK(BM_PreviewFile4KB)->Unit(benchmark::kMillisecond);

void BM_PreviewWidgetKeyboard4KB(benchmark::State& state) {
    static int argc = 1;
    static char name[] = "preview_bench";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        new QApplication(argc, argv);
    }
    LoadShippedPlaceTables();
    TTSCfg cfg;
    const QStringList lines = FourKilobyteTemplate(DefaultKeyboardTemplateLines());
    const TCardValues record = SamplePreviewRecord();
    TTemplatePreview widget;
    widget.resize(800, 200);
    widget.show();
    for (auto _ : state) {
        widget.Show(RenderPreview(TPreviewOutput::Keyboard, cfg, lines, record), QStringLiteral("(esempio)"));
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_PreviewWidgetKeyboard4KB)->Unit(benchmark::kMillisecond);

} // namespace
