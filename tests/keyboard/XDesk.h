#pragma once

// A private X server (Xvfb on a free display from :90 up) with the typing
// target of the keyboard tests focused on it. Shared by the end-to-end tests
// and the typing benchmark.

#include "support/XvfbServer.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct _XDisplay;

namespace varlisk::test {

class TXDesk {
public:
    // Starts the X server; throws std::runtime_error when none can be started.
    TXDesk();
    ~TXDesk();
    TXDesk(const TXDesk&) = delete;
    TXDesk& operator=(const TXDesk&) = delete;

    // ":93"
    std::string DisplayName() const { return fDisplayName; }

    // Starts the target window (path of the test client) and gives it the
    // keyboard focus.
    void StartTarget(const std::string& program);

    struct Report {
        std::string text; // UTF-8
        std::vector<uint32_t> keysyms;
    };
    // The next report of the target (it reports when F12 arrives).
    Report WaitReport(int timeoutMs = 20000);

    // Runs a program against this display; returns its exit code (-1 when it
    // could not run or did not end in time).
    int Run(const QString& program, const QStringList& args, std::string* out = nullptr, std::string* err = nullptr,
            int timeoutMs = 30000);

    // setxkbmap LAYOUT on this display.
    void SetLayout(const std::string& layout);

    // Keycodes the server holds down right now.
    std::vector<int> KeysDown();
    bool CapsLockOn();
    bool NumLockOn();
    void SetCapsLock(bool on);
    // Makes group `group` (0 = first layout) the active one.
    void LockGroup(int group);
    // The server's whole keyboard map as xkbcomp writes it (the core map is
    // derived from it).
    std::string KeymapDump();
    // Keyboard map changes the server announced since the last call.
    int MapChanges();

    QProcessEnvironment Environment() const;

private:
    std::string ReadLine(int timeoutMs);

    std::unique_ptr<QCoreApplication> fApp;
    std::unique_ptr<TXvfbServer> fServer;
    std::unique_ptr<QProcess> fTarget;
    std::string fDisplayName;
    QByteArray fBuffer;
    _XDisplay* fDisplay = nullptr;
};

} // namespace varlisk::test
