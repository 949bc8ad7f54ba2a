#include "badge/ReleasableThread.h"

#include "system/SystemErrors.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <sys/eventfd.h>
#include <unistd.h>

namespace varlisk {

TReleasableThread::TReleasableThread() {
    hCloseEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (hCloseEvent < 0)
        throw std::runtime_error("eventfd: " + SystemErrorText(errno));
}

TReleasableThread::~TReleasableThread() {
    if (fThread.joinable()) {
        ReleaseThread();
        WaitFor();
    }
    ::close(hCloseEvent);
}

void TReleasableThread::Start() {
    fThread = std::thread([this] { Execute(); });
}

void TReleasableThread::ReleaseThread() {
    fTerminated = true;
    const uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(hCloseEvent, &one, sizeof one);
}

void TReleasableThread::WaitFor() {
    if (!fThread.joinable())
        return;
    if (OnThisThread())
        fThread.detach();
    else
        fThread.join();
}

} // namespace varlisk
