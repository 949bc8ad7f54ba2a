// The group's bookkeeping; waking its waiting workers is the OS part
// (WorkerGroupPosix.cpp, WorkerGroupWin32.cpp).

#include "outputs/WorkerGroup.h"

namespace varlisk {

void TWorkerGroup::Enter() {
    std::lock_guard lock(fLock);
    ++fRunning;
}

void TWorkerGroup::Leave() {
    std::lock_guard lock(fLock);
    // Only the worker that brings the count to 0 wakes the WaitIdle waiters, so each Enter must be
    // paired with a Leave.
    if (--fRunning == 0)
        fIdle.notify_all();
}

bool TWorkerGroup::WaitIdle(int timeoutMs) {
    std::unique_lock lock(fLock);
    // A negative time-out counts as 0, which turns the call into a bare check; the predicate
    // guards against spurious wake-ups.
    return fIdle.wait_for(lock, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs),
                          [this] { return fRunning == 0; });
}

size_t TWorkerGroup::Running() const {
    std::lock_guard lock(fLock);
    return fRunning;
}

void TWorkerGroup::Cancel() {
    std::lock_guard lock(fLock);
    // A repeated Cancel returns at once, so WakeCancelled runs only once.
    if (fCancelled)
        return;
    fCancelled = true;
    WakeCancelled();
}

bool TWorkerGroup::Cancelled() const {
    std::lock_guard lock(fLock);
    return fCancelled;
}

} // namespace varlisk
