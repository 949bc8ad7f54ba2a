#pragma once

// What both front ends do around their event loop: the signals that end the
// process reach the main thread as an ordinary callback, the event log is
// copied to standard error, the reading manager is polled.

#include <functional>
#include <initializer_list>
#include <memory>

class QObject;
class QSocketNotifier;
class QTimer;

namespace varlisk {

// The handler only writes one byte to a pipe that a QSocketNotifier watches,
// so onSignal runs in the thread of the Qt event loop, once per signal. One
// object at a time per process. inHandler, when given, runs inside the
// signal handler itself and must be async-signal-safe.
class TTerminationSignals {
public:
    TTerminationSignals(std::initializer_list<int> signalNumbers, std::function<void()> onSignal,
                        void (*inHandler)() = nullptr);
    ~TTerminationSignals();
    TTerminationSignals(const TTerminationSignals&) = delete;
    TTerminationSignals& operator=(const TTerminationSignals&) = delete;

    // False when no pipe could be made: then no handler was installed.
    bool Installed() const { return fInstalled; }

private:
    bool fInstalled = false;
    std::unique_ptr<QSocketNotifier> fNotifier;
    std::function<void()> fOnSignal;
};

// Every line of the program's event log also goes to standard error (UTF-8),
// where a service manager or the desktop session's journal keeps it.
void MirrorLogToStandardError();

// The reading manager's poll (TTSManager::TimerCns every 500 ms), not yet
// started: tick runs it, catching what the front end wants caught.
QTimer* MakeManagerPollTimer(QObject* parent, std::function<void()> tick);

} // namespace varlisk
