/*
 * Runs keyboard tests against a private X server. The constructor starts a TXvfbServer, opens an
 * Xlib connection to it and subscribes to XKB map notices, and the destructor closes that
 * connection, stops a still-running target and then releases the server. StartTarget launches a
 * program on that display and waits for its READY line, after which WaitReport parses REPORT lines
 * that ReadLine takes from the shared fBuffer. Helper tools run through Run with the same DISPLAY,
 * while lock, group and key state are read and set over the Xlib connection.
 */
#include "keyboard/XDesk.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>
#include <stdexcept>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace varlisk::test {

namespace {

// These live in static storage because QCoreApplication keeps using argc and argv for its whole
// lifetime.
int gArgc = 1;
char gArg0[] = "keyboard-test";
char* gArgv[] = {gArg0, nullptr};

} // namespace

TXDesk::TXDesk() {
    // A QCoreApplication is created, and owned by fApp, only when none exists yet.
    if (!QCoreApplication::instance())
        fApp = std::make_unique<QCoreApplication>(gArgc, gArgv);
    fServer = std::make_unique<TXvfbServer>();
    fDisplayName = fServer->DisplayName();
    fDisplay = XOpenDisplay(fDisplayName.c_str());
    if (!fDisplay)
        throw std::runtime_error("impossibile collegarsi a Xvfb");
    // Subscribing to map notices is what gives MapChanges events to count on this connection.
    XkbSelectEvents(fDisplay, XkbUseCoreKbd, XkbMapNotifyMask, XkbMapNotifyMask);
}

TXDesk::~TXDesk() {
    // The display connection closes first, the target then gets five seconds to exit after
    // terminate before it is killed, and the server is released last.
    if (fDisplay)
        XCloseDisplay(fDisplay);
    if (fTarget && fTarget->state() != QProcess::NotRunning) {
        fTarget->terminate();
        if (!fTarget->waitForFinished(5000)) {
            fTarget->kill();
            fTarget->waitForFinished(2000);
        }
    }
    fServer.reset();
}

QProcessEnvironment TXDesk::Environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // DISPLAY points child processes at the private server, and QT_QPA_PLATFORM makes Qt programs
    // use X11.
    env.insert(QStringLiteral("DISPLAY"), QString::fromStdString(fDisplayName));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return env;
}

void TXDesk::StartTarget(const std::string& program) {
    fTarget = std::make_unique<QProcess>();
    fTarget->setProcessEnvironment(Environment());
    // Only stdout stays captured for ReadLine, while stderr passes through to the test's own
    // stderr.
    fTarget->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    fTarget->start(QString::fromStdString(program), {});
    if (!fTarget->waitForStarted(10000))
        throw std::runtime_error("la finestra di prova non parte: " + program);
    // The first line must be "READY <window>", and the text after the 6-character prefix is passed
    // to xdotool as the window to focus.
    const std::string line = ReadLine(20000);
    if (!line.starts_with("READY "))
        throw std::runtime_error("la finestra di prova non risponde: " + line);
    // Without a window manager the focus would follow the pointer; pin it.
    if (Run(QStringLiteral("xdotool"), {"windowfocus", "--sync", QString::fromStdString(line.substr(6))}) != 0)
        throw std::runtime_error("xdotool windowfocus non riuscito");
}

std::string TXDesk::ReadLine(int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // The event loop may already have read the output into the process's buffer.
        fBuffer += fTarget->readAllStandardOutput();
        // Only whole lines are returned, so a partial line, or any line after the first, stays in
        // fBuffer for the next call.
        const qsizetype nl = fBuffer.indexOf('\n');
        if (nl >= 0) {
            std::string line = fBuffer.left(nl).toStdString();
            fBuffer.remove(0, nl + 1);
            return line;
        }
        // An empty string is returned on timeout or when the process is no longer running, and
        // callers then reject it for lacking the expected prefix.
        if (deadline.hasExpired() || fTarget->state() != QProcess::Running)
            return {};
        // The wait is clamped to at least 1 ms, so a nearly expired deadline still gets one short
        // wait before the next check.
        fTarget->waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
    }
}

TXDesk::Report TXDesk::WaitReport(int timeoutMs) {
    const std::string line = ReadLine(timeoutMs);
    if (!line.starts_with("REPORT "))
        throw std::runtime_error("nessun resoconto dalla finestra di prova (" + line + ")");
    // A report must have exactly three space-separated fields: the prefix, the text in hex, and
    // comma-separated hex keysyms, with "-" for an empty field. For example, "REPORT 6162 61,62"
    // gives text "ab" and keysyms 0x61 and 0x62.
    const QList<QByteArray> parts = QByteArray::fromStdString(line).split(' ');
    if (parts.size() != 3)
        throw std::runtime_error("resoconto malformato: " + line);
    Report r;
    if (parts[1] != "-")
        r.text = QByteArray::fromHex(parts[1]).toStdString();
    if (parts[2] != "-")
        for (const QByteArray& k : parts[2].split(','))
            r.keysyms.push_back(k.toUInt(nullptr, 16));
    return r;
}

// Returns -1 if the program fails to start, outruns timeoutMs (it is then killed) or exits
// abnormally; otherwise it returns the exit code, and output is read only after the program
// finishes.
int TXDesk::Run(const QString& program, const QStringList& args, std::string* out, std::string* err, int timeoutMs) {
    QProcess p;
    p.setProcessEnvironment(Environment());
    p.start(program, args);
    if (!p.waitForStarted(10000))
        return -1;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(2000);
        return -1;
    }
    if (out)
        *out = p.readAllStandardOutput().toStdString();
    if (err)
        *err = p.readAllStandardError().toStdString();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

void TXDesk::SetLayout(const std::string& layout) {
    if (Run(QStringLiteral("setxkbmap"),
            {"-display", QString::fromStdString(fDisplayName), QString::fromStdString(layout)}) != 0)
        throw std::runtime_error("setxkbmap " + layout + " non riuscito");
}

std::vector<int> TXDesk::KeysDown() {
    // XQueryKeymap fills a 32-byte bit vector with one bit per keycode from 0 to 255, low bit
    // first within each byte; for example, bit 2 of byte 4 is keycode 34.
    char keys[32] = {};
    XQueryKeymap(fDisplay, keys);
    std::vector<int> down;
    for (int i = 0; i < 256; ++i)
        if (keys[i / 8] & (1 << (i % 8)))
            down.push_back(i);
    return down;
}

bool TXDesk::CapsLockOn() {
    XkbStateRec state{};
    XkbGetState(fDisplay, XkbUseCoreKbd, &state);
    return (state.locked_mods & LockMask) != 0;
}

bool TXDesk::NumLockOn() {
    XkbStateRec state{};
    XkbGetState(fDisplay, XkbUseCoreKbd, &state);
    // The modifier bound to Num_Lock is looked up in the current map, and Mod2Mask is assumed when
    // none is bound.
    const unsigned mask = XkbKeysymToModifiers(fDisplay, 0xff7f /* Num_Lock */);
    return (state.locked_mods & (mask ? mask : Mod2Mask)) != 0;
}

void TXDesk::SetCapsLock(bool on) {
    // Only the Lock bit is changed, and XSync makes sure the server has applied it before the
    // caller checks its effects.
    XkbLockModifiers(fDisplay, XkbUseCoreKbd, LockMask, on ? LockMask : 0);
    XSync(fDisplay, False);
}

void TXDesk::LockGroup(int group) {
    // XSync waits for the server to handle the request, so later queries see the new group.
    XkbLockGroup(fDisplay, XkbUseCoreKbd, static_cast<unsigned>(group));
    XSync(fDisplay, False);
}

std::string TXDesk::KeymapDump() {
    std::string xkb;
    // xkbcomp writes the compiled keymap to stdout, which Run captures into xkb.
    if (Run(QStringLiteral("xkbcomp"), {"-xkb", QString::fromStdString(fDisplayName), "-"}, &xkb) != 0)
        throw std::runtime_error("impossibile leggere la mappa della tastiera");
    return xkb;
}

int TXDesk::MapChanges() {
    // XSync first, so that notices caused by earlier requests have arrived before the queue is
    // drained.
    XSync(fDisplay, False);
    int n = 0;
    // Every pending event is consumed and counted, so a second call right after this one returns 0
    // unless new changes arrive.
    while (XPending(fDisplay)) {
        XEvent ev;
        XNextEvent(fDisplay, &ev);
        // Core MappingNotify and the XKB map notices: the only events this
        // connection gets.
        ++n;
    }
    return n;
}

} // namespace varlisk::test
