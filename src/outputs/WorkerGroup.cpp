#include "outputs/WorkerGroup.h"

#include <sys/eventfd.h>
#include <unistd.h>

namespace varlisk {

TWorkerGroup::TWorkerGroup() : fCancelFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TWorkerGroup::~TWorkerGroup() {
    if (fCancelFd >= 0)
        ::close(fCancelFd);
}

void TWorkerGroup::Enter() {
    std::lock_guard lock(fLock);
    ++fRunning;
}

void TWorkerGroup::Leave() {
    std::lock_guard lock(fLock);
    if (--fRunning == 0)
        fIdle.notify_all();
}

bool TWorkerGroup::WaitIdle(int timeoutMs) {
    std::unique_lock lock(fLock);
    return fIdle.wait_for(lock, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs),
                          [this] { return fRunning == 0; });
}

size_t TWorkerGroup::Running() const {
    std::lock_guard lock(fLock);
    return fRunning;
}

void TWorkerGroup::Cancel() {
    std::lock_guard lock(fLock);
    if (fCancelled)
        return;
    fCancelled = true;
    if (fCancelFd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(fCancelFd, &one, sizeof one);
    }
}

bool TWorkerGroup::Cancelled() const {
    std::lock_guard lock(fLock);
    return fCancelled;
}

} // namespace varlisk
