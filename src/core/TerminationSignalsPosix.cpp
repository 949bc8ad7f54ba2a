/*
 * Turns termination signals into a call on the Qt event loop through a pipe the process writes to
 * itself. The signal handler writes one byte to the pipe, and a QSocketNotifier on the read end
 * runs onSignal in the loop's thread. The pipe and the hook are globals, so only one object can be
 * active at a time.
 */
#include "core/FrontEndLoop.h"

#include <QSocketNotifier>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace varlisk {

namespace {
int gPipe[2] = {-1, -1};
// Read by the handler: -1 once the pipe is closed, so a late signal writes nowhere.
std::atomic<int> gWriteEnd{-1};
std::atomic<void (*)()> gInHandler{nullptr};

// Uses only atomic loads and write(), which are allowed inside a signal handler.
void OnSignal(int) {
    if (auto hook = gInHandler.load())
        hook();
    const int fd = gWriteEnd.load();
    if (fd >= 0) {
        const char c = 1;
        [[maybe_unused]] auto n = ::write(fd, &c, 1);
    }
}
} // namespace

TTerminationSignals::TTerminationSignals(std::initializer_list<int> signalNumbers, std::function<void()> onSignal,
                                         void (*inHandler)())
    : fOnSignal(std::move(onSignal)) {
    // On failure no handler is installed and Installed() stays false.
    if (::pipe2(gPipe, O_CLOEXEC) != 0) {
        gPipe[0] = gPipe[1] = -1;
        return;
    }
    gInHandler = inHandler;
    // The write end is published only after the pipe exists.
    gWriteEnd = gPipe[1];
    fInstalled = true;
    fNotifier = std::make_unique<QSocketNotifier>(gPipe[0], QSocketNotifier::Read);
    QObject::connect(fNotifier.get(), &QSocketNotifier::activated, [this] {
        char c;
        // One byte is read for each activation, so each signal leads to one onSignal call.
        [[maybe_unused]] auto n = ::read(gPipe[0], &c, 1);
        if (fOnSignal)
            fOnSignal();
    });
    // The handlers go in last, so no signal can arrive before the notifier is ready.
    for (int s : signalNumbers)
        std::signal(s, OnSignal);
}

TTerminationSignals::~TTerminationSignals() {
    if (!fNotifier)
        return;
    fNotifier.reset();
    // Cleared before the close, so a late signal does not write to a descriptor that was closed or
    // reused.
    gWriteEnd = -1;
    ::close(gPipe[0]);
    ::close(gPipe[1]);
    gPipe[0] = gPipe[1] = -1;
}

} // namespace varlisk
