// Windows has no termination signals to speak of: Ctrl+C, closing the
// console, logging off and shutting down reach a console program through its
// control handler, which runs in a thread of its own. The handler hands the
// request to the event loop and returns at once.

#include "core/FrontEndLoop.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QSocketNotifier>
#include <windows.h>

#include <atomic>

namespace varlisk {

namespace {
std::atomic<TTerminationSignals*> gTarget{nullptr};
std::atomic<void (*)()> gInHandler{nullptr};
std::function<void()>* gOnSignal = nullptr;

BOOL WINAPI OnControl(DWORD) {
    if (auto hook = gInHandler.load())
        hook();
    if (gTarget.load() && QCoreApplication::instance()) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [] {
                if (gTarget.load() && gOnSignal && *gOnSignal)
                    (*gOnSignal)();
            },
            Qt::QueuedConnection);
        return TRUE;
    }
    return FALSE;
}
} // namespace

TTerminationSignals::TTerminationSignals(std::initializer_list<int>, std::function<void()> onSignal,
                                         void (*inHandler)())
    : fOnSignal(std::move(onSignal)) {
    gInHandler = inHandler;
    gOnSignal = &fOnSignal;
    gTarget = this;
    fInstalled = ::SetConsoleCtrlHandler(OnControl, TRUE) != 0;
}

TTerminationSignals::~TTerminationSignals() {
    ::SetConsoleCtrlHandler(OnControl, FALSE);
    gTarget = nullptr;
    gOnSignal = nullptr;
    gInHandler = nullptr;
}

} // namespace varlisk
