// A profile's global hot key under a real X server: pressed through XTest
// while another program's window has the focus, it switches the profile, and
// the next card read is typed into that window with the new template.

#include "manager/ConfigFiles.h"
#include "manager/Fakes.h"
#include "manager/Profiles.h"
#include "platform/x11/GlobalHotKeys.h"
#include "platform/x11/X11KeyPlatform.h"
#include "support/TestSupport.h"
#include "support/XvfbServer.h"
#include "system/Log.h"
#include "system/OSInterface.h"
#include "ui/Application.h"
#include "ui/EditingLock.h"
#include "ui/MainWindow.h"
#include "ui/ProfileMenu.h"
#include "ui/QtOSInterface.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>
#include <memory>

namespace varlisk::test {
namespace {

// Owns a private Xvfb display and, optionally, a second program run on it. It runs helper commands
// such as xdotool against that display and reads the second program's standard output one line at
// a time.
class TXServer {
public:
    // fXvfb is declared before fName, so the display exists when its name is read here.
    TXServer() : fName(QString::fromStdString(fXvfb.DisplayName())) {}
    // The client is asked to stop first and killed only if it is still running after five seconds,
    // so it cannot outlive the test and hold the display.
    ~TXServer() {
        if (fClient && fClient->state() != QProcess::NotRunning) {
            fClient->terminate();
            if (!fClient->waitForFinished(5000)) {
                fClient->kill();
                fClient->waitForFinished(2000);
            }
        }
    }
    QString Name() const { return fName; }

    // Returns the command's exit code, or -1 if the command could not start, crashed, or ran past
    // timeoutMs (it is then killed). DISPLAY is set only when the Xvfb name is known; otherwise
    // the inherited value is used.
    int Run(const QStringList& command, int timeoutMs = 20000) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (!fName.isEmpty())
            env.insert(QStringLiteral("DISPLAY"), fName);
        p.setProcessEnvironment(env);
        p.start(command.first(), command.mid(1));
        if (!p.waitForStarted(5000))
            return -1;
        if (!p.waitForFinished(timeoutMs)) {
            p.kill();
            p.waitForFinished(2000);
            return -1;
        }
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    // The other program: a text field that reports what it received when F12 arrives.
    std::string StartFocusedClient(const QString& program) {
        // Returns an empty string on success and otherwise a short reason for the assertion
        // message. The client must print 'READY ' and its window id; xdotool then focuses that
        // window and waits until the focus has moved.
        fClient = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), fName);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        fClient->setProcessEnvironment(env);
        fClient->start(program, {});
        if (!fClient->waitForStarted(10000))
            return "not started";
        const std::string ready = ReadLine(20000);
        // rfind at position 0 tests only for the prefix, and substr(6) skips the six characters of
        // 'READY '.
        if (ready.rfind("READY ", 0) != 0)
            return "no READY: " + ready;
        if (Run({"xdotool", "windowfocus", "--sync", QString::fromStdString(ready.substr(6))}) != 0)
            return "no focus";
        return {};
    }

    // Output stays in fBuffer across calls, so anything after the first newline is returned by the
    // next call rather than lost. An empty result means no full line arrived before the deadline
    // or the client stopped.
    std::string ReadLine(int timeoutMs) {
        QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            fBuffer += fClient->readAllStandardOutput();
            const qsizetype nl = fBuffer.indexOf('\n');
            if (nl >= 0) {
                std::string line = fBuffer.left(nl).toStdString();
                fBuffer.remove(0, nl + 1);
                return line;
            }
            if (deadline.hasExpired() || fClient->state() != QProcess::Running)
                return {};
            // Waits at most 50 ms, so the deadline and the client's state are checked again often.
            fClient->waitForReadyRead(50);
        }
    }

private:
    TXvfbServer fXvfb;
    QString fName;
    // Declared after fXvfb, so the client's QProcess is destroyed before the display it runs on.
    std::unique_ptr<QProcess> fClient;
    QByteArray fBuffer;
};

// The window uses the real X11 keyboard sender and global hot keys, with outputs, HTTP server and
// beep faked. Each hot key is pressed through xdotool while the client window, not the main
// window, has the focus.
TEST(ProfileHotKeyE2E, hotKeyInAnotherWindowSwitchesTheProfileUsedForTyping) {
    TXServer x;
    // An empty name means Xvfb did not start, and every later step needs the display.
    ASSERT_FALSE(x.Name().isEmpty()) << "no Xvfb could be started";
    // Set before the application is built, so Qt connects to the Xvfb display through its xcb
    // platform.
    qputenv("DISPLAY", x.Name().toUtf8());
    qputenv("QT_QPA_PLATFORM", "xcb");
    int argc = 1;
    char arg0[] = "ui_profile_hotkey_e2e_test";
    char* argv[] = {arg0, nullptr};
    TVarliskApplication app(argc, argv);
    // The test, not the closing of the last window, decides when the application ends.
    QApplication::setQuitOnLastWindowClosed(false);

    ScopedDataHome home;
    const std::string dataPath = QDir(QString::fromStdString(home.Root())).filePath("Orvel/").toStdString();
    QDir().mkpath(QString::fromStdString(dataPath));
    TProfileList profiles;
    // Each template types a word, the surname from the card and then F12; the F12 is what makes
    // the client report the text it received.
    SaveProfile(dataPath, profiles, "Uno", 0xC055 /* Ctrl+Alt+U */, {"uno {COGNOME}{F12}"});
    SaveProfile(dataPath, profiles, "Due", 0xC044 /* Ctrl+Alt+D */, {"due {COGNOME}{F12}"});
    TTSCfg cfg;
    cfg.defaultprofile = "Uno";
    cfg.usesmartcard = false;
    cfg.modifichedisab = true; // the hot keys work whatever the editing state
    SaveConfig(cfg, dataPath);

    CreateProgramLog();
    TTS_QtInterface os;
    // The Qt OS interface stays installed while the window lives; it is removed only after the
    // inner block has destroyed the window.
    SetOSInterface(&os);
    {
        TMainWindowOptions options;
        // Any error reported by the X11 keyboard sender fails the test instead of being lost.
        options.collaborators.keyboard = MakeX11KeyboardSender([](const std::string& m) { ADD_FAILURE() << m; });
        options.collaborators.outputs = std::make_shared<FakeOutputs>();
        options.collaborators.httpServer = [] { return std::make_unique<FakeHttpServer>(); };
        options.collaborators.beep = [] {};
        options.dataPath = dataPath;
        options.trayAvailable = [] { return false; };
        options.hotKeys = std::make_shared<TGlobalHotKeys>();
        options.quit = [] {};
        TfrmMainVarlisk window(std::move(options));
        window.StartUp();
        ASSERT_EQ(window.Profiles().ProfileName(), "Uno");
        window.hide(); // a first run would have shown it; the other program must have the focus

        ASSERT_EQ(x.StartFocusedClient(QStringLiteral(VK_TYPING_TARGET)), "");
        // --clearmodifiers keeps modifiers still held from mixing into the chord. The key can
        // reach the program only through its global grab, since another window has the focus.
        ASSERT_EQ(x.Run({"xdotool", "key", "--clearmodifiers", "ctrl+alt+d"}), 0);
        QDeadlineTimer deadline(10000);
        // The switch arrives through the event loop, so events are pumped until it shows or ten
        // seconds pass.
        while (window.Profiles().ProfileName() != "Due" && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        ASSERT_EQ(window.Profiles().ProfileName(), "Due");
        // A hot-key switch leaves editing disabled, as the configuration set it.
        EXPECT_FALSE(window.Lock().EditingEnabled());

        // One magnetic card track. The typed text must use the 'Due' template, with the surname
        // written as 'Rossi'.
        window.Manager().InjectSwipe("MAGNETIC", "RSSMRA80A01H501UROSSI MARIO\r");
        const std::string report = x.ReadLine(20000);
        ASSERT_EQ(report.rfind("REPORT ", 0), 0u) << report;
        // The client reports its text as hex after 'REPORT ', up to the next space. The seven
        // characters of the prefix are skipped before decoding.
        const QByteArray text =
            QByteArray::fromHex(QByteArray::fromStdString(report.substr(7, report.find(' ', 7) - 7)));
        EXPECT_EQ(text.toStdString(), "due Rossi");

        // And back with the other key.
        ASSERT_EQ(x.Run({"xdotool", "key", "--clearmodifiers", "ctrl+alt+u"}), 0);
        // The switch back gets its own ten-second deadline, since the first one may be nearly
        // spent.
        QDeadlineTimer back(10000);
        while (window.Profiles().ProfileName() != "Uno" && !back.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        EXPECT_EQ(window.Profiles().ProfileName(), "Uno");
    }
    // Cleared before os goes out of scope, so nothing keeps pointing at it.
    SetOSInterface(nullptr);
    DestroyProgramLog();
}

} // namespace
} // namespace varlisk::test
