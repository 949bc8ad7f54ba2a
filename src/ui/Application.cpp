/*
 * Holds what every window of the tray program relies on: the title, the path that turns an
 * exception into a message box and a log line, the Fusion look with a blue palette, and the
 * Italian translators for Qt's dialogs. ShowApplicationError is reached from notify and from
 * Guarded slots; while a TDeferredErrors is alive it queues texts in gDeferred instead of showing
 * them, and the outermost guard's destructor posts one joined box to the event loop. The two
 * file-scope globals have no locking, so guards and reports must all run on the main thread.
 */
#include "ui/Application.h"

#include "system/Log.h"
#include "system/OSInterface.h"

#include <QColor>
#include <QHash>
#include <QLibraryInfo>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>
#include <QTranslator>
#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace varlisk {

QString AppTitle() {
    return QStringLiteral("Varlisk3");
}

namespace {
// Nesting count of live TDeferredErrors; above zero, messages queue in gDeferred instead of being
// shown.
int gDeferDepth = 0;
std::vector<std::string> gDeferred;

// Swallows anything MyShowMessage throws, so neither the posted lambda nor the destructor lets an
// exception out.
void ShowNow(const std::string& msg) {
    try {
        if (auto* os = OSInterface())
            os->MyShowMessage(msg);
    } catch (...) {
    }
}
} // namespace

TDeferredErrors::TDeferredErrors() {
    ++gDeferDepth;
}

TDeferredErrors::~TDeferredErrors() {
    // Only the outermost guard flushes; inner ones just decrement. An empty queue shows nothing.
    if (--gDeferDepth > 0 || gDeferred.empty())
        return;
    std::string all;
    for (const auto& m : gDeferred)
        all += (all.empty() ? "" : "\n") + m;
    // Cleared before posting, so a later guard starts with an empty queue even if the box has not
    // appeared yet.
    gDeferred.clear();
    // With an application the box is posted with a zero timeout and appears after the current
    // work, the text captured by value since the queue is already cleared; without one it is shown
    // at once.
    if (QCoreApplication::instance())
        QTimer::singleShot(0, QCoreApplication::instance(), [all] { ShowNow(all); });
    else
        ShowNow(all);
}

void ShowApplicationError(const std::exception& e) {
    // A cancel produces neither a box nor a log line.
    if (dynamic_cast<const EAbort*>(&e))
        return;
    const std::string msg = e.what();
    if (gDeferDepth > 0) {
        // A repeated text is queued once, but each occurrence is still logged below.
        if (std::find(gDeferred.begin(), gDeferred.end(), msg) == gDeferred.end())
            gDeferred.push_back(msg);
        if (!dynamic_cast<const EDontLogException*>(&e))
            TSLog("ERROR: " + msg);
        return;
    }
    try {
        if (auto* os = OSInterface())
            os->MyShowMessage(msg);
    } catch (...) {
    }
    if (!dynamic_cast<const EDontLogException*>(&e))
        TSLog("ERROR: " + msg);
}

TVarliskApplication::TVarliskApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TVarliskApplication::notify(QObject* receiver, QEvent* event) {
    try {
        // An exception escaping a handler is reported and the event counts as not handled, so the
        // loop goes on.
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ShowApplicationError(e);
    } catch (...) {
        ShowApplicationError(std::runtime_error("Errore sconosciuto"));
    }
    return false;
}

bool ApplyVarliskStyle(QApplication& app) {
    // Returns a new style or null; QApplication::setStyle takes ownership of the style.
    QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"));
    if (!fusion)
        return false;
    app.setStyle(fusion);
    QPalette p = fusion->standardPalette();
    const QColor window(0xE8, 0xF0, 0xFA);
    const QColor button(0xD6, 0xE6, 0xF7);
    const QColor highlight(0x1E, 0x5A, 0xA8);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, QColor(0x10, 0x20, 0x38));
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::AlternateBase, QColor(0xF2, 0xF7, 0xFD));
    p.setColor(QPalette::Text, Qt::black);
    p.setColor(QPalette::Button, button);
    p.setColor(QPalette::ButtonText, QColor(0x10, 0x20, 0x38));
    p.setColor(QPalette::Highlight, highlight);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, QColor(0xFF, 0xFF, 0xE8));
    p.setColor(QPalette::ToolTipText, Qt::black);
    p.setColor(QPalette::Link, QColor(0x00, 0x00, 0x80));
    // Disabled text, labels and button captions share one grey; disabled fields get a pale
    // background.
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x88, 0x94));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x88, 0x94));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x88, 0x94));
    p.setColor(QPalette::Disabled, QPalette::Base, QColor(0xF0, 0xF3, 0xF7));
    app.setPalette(p);
    return true;
}

namespace {
// The program's own texts for Qt's standard buttons win over the catalogue:
// they carry no accelerator marks.
class TItalianButtonTexts : public QTranslator {
public:
    using QTranslator::QTranslator;
    // Reports itself non-empty because its texts live in code, not in a loaded file.
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* sourceText, const char* disambiguation, int n) const override {
        Q_UNUSED(disambiguation);
        Q_UNUSED(n);
        // Any other context returns a null string, which lets the next translator, Qt's catalogue,
        // answer.
        if (qstrcmp(context, "QPlatformTheme") != 0 && qstrcmp(context, "QMessageBox") != 0 &&
            qstrcmp(context, "QDialogButtonBox") != 0)
            return {};
        // Built once on first use. "&OK" and "OK" both map to a plain "OK" with no accelerator,
        // while Cancel, Yes and No keep one.
        static const QHash<QString, QString> texts = {
            {QStringLiteral("Open"), QStringLiteral("Apri")},
            {QStringLiteral("OK"), QStringLiteral("OK")},
            {QStringLiteral("&OK"), QStringLiteral("OK")},
            // A question's answers take their letter, as Qt's own do.
            {QStringLiteral("Cancel"), QStringLiteral("&Annulla")},
            {QStringLiteral("&Cancel"), QStringLiteral("&Annulla")},
            {QStringLiteral("&Yes"), QStringLiteral("&S\u00EC")},
            {QStringLiteral("&No"), QStringLiteral("&No")},
            {QStringLiteral("Help"), QStringLiteral("Aiuto")},
            {QStringLiteral("Close"), QStringLiteral("Chiudi")},
            {QStringLiteral("&Close"), QStringLiteral("Chiudi")},
            {QStringLiteral("Ignore"), QStringLiteral("Ignora")},
            {QStringLiteral("Retry"), QStringLiteral("Riprova")},
            {QStringLiteral("Abort"), QStringLiteral("Interrompi")},
            {QStringLiteral("N&o to All"), QStringLiteral("No a tutti")},
            {QStringLiteral("Yes to &All"), QStringLiteral("S\u00EC a tutti")},
        };
        // Source texts are ASCII keys; an unknown one yields a null string and falls through to
        // the catalogue.
        return texts.value(QString::fromLatin1(sourceText));
    }
};
} // namespace

bool InstallItalianDialogTexts(QApplication& app) {
    // Parented to the application, so once installed it lives as long as the application.
    auto* catalogue = new QTranslator(&app);
    // Compiled in where the build found it, so a desk without Qt's
    // translations package still gets it; otherwise where Qt keeps it.
    bool loaded = catalogue->load(QStringLiteral("qtbase_it"), QStringLiteral(":/translations"));
    // Qt's own translations directory is tried next, then the usual Qt 6 system folder.
    if (!loaded)
        loaded = catalogue->load(QStringLiteral("qtbase_it"), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    if (!loaded)
        loaded = catalogue->load(QStringLiteral("qtbase_it"), QStringLiteral("/usr/share/qt6/translations"));
    // A translator that loaded nothing is deleted rather than installed.
    if (loaded)
        app.installTranslator(catalogue);
    else
        delete catalogue;
    // Installed last, so asked first.
    app.installTranslator(new TItalianButtonTexts(&app));
    return loaded;
}

} // namespace varlisk
