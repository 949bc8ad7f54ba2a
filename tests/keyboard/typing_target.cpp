// The window the keyboard tests type into: one text field that takes the
// focus. It prints "READY <window id>" once it has the focus, and each time
// F12 arrives "REPORT <text> <keys>", then empties itself: <text> is what the
// field holds as hexadecimal UTF-8 ("-" when empty), <keys> the keysyms of
// the key presses since the last report as hexadecimal numbers separated by
// commas ("-" when none). F12 itself is not part of the report, so the tests
// use it as a mark: every key typed before it has arrived.

#include <QApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTimer>
#include <QWindow>
#include <cstdio>

namespace {

constexpr quint32 kMarkKeysym = 0xFFC9; // F12

class TTarget : public QPlainTextEdit {
protected:
    void keyPressEvent(QKeyEvent* e) override {
        if (e->nativeVirtualKey() == kMarkKeysym) {
            Report();
            return;
        }
        fKeys.append(QString::number(e->nativeVirtualKey(), 16));
        QPlainTextEdit::keyPressEvent(e);
    }

private:
    void Report() {
        const QByteArray text = toPlainText().toUtf8();
        const QString keys = fKeys.isEmpty() ? QStringLiteral("-") : fKeys.join(QLatin1Char(','));
        std::printf("REPORT %s %s\n", text.isEmpty() ? "-" : text.toHex().constData(), keys.toLatin1().constData());
        std::fflush(stdout);
        clear();
        fKeys.clear();
    }
    QStringList fKeys;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    TTarget target;
    target.setWindowTitle(QStringLiteral("varlisk3 keyboard target"));
    target.resize(600, 300);
    target.show();
    target.activateWindow();
    target.setFocus();

    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!target.windowHandle() || !target.windowHandle()->isExposed())
            return;
        if (!target.isActiveWindow()) {
            target.activateWindow();
            return;
        }
        poll.stop();
        std::printf("READY %llu\n", static_cast<unsigned long long>(target.winId()));
        std::fflush(stdout);
    });
    poll.start(20);
    return app.exec();
}
