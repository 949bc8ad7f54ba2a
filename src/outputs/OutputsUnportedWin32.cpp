// The file output on Windows until its file calls get a Win32 twin: every
// delivery fails with a message saying so. The delivery group has no cancel
// descriptor here (the socket sends end with their time-outs).

#include "outputs/FileSave.h"
#include "outputs/WorkerGroup.h"

#include <stdexcept>

namespace varlisk {

namespace {
// Appended to every file-save failure message on this system.
const char kMissing[] = "non ancora disponibile nella versione per Windows";
}

TWorkerGroup::TWorkerGroup() = default;
TWorkerGroup::~TWorkerGroup() = default;

// Enter and Leave keep a count of running deliveries; each Enter needs a matching Leave, or
// WaitIdle never sees zero.
void TWorkerGroup::Enter() {
    std::lock_guard lock(fLock);
    ++fRunning;
}

void TWorkerGroup::Leave() {
    std::lock_guard lock(fLock);
    // Waiters are woken only when the last running delivery leaves.
    if (--fRunning == 0)
        fIdle.notify_all();
}

bool TWorkerGroup::WaitIdle(int timeoutMs) {
    std::unique_lock lock(fLock);
    // A negative timeout is treated as zero, which just checks the count. The predicate form
    // returns at once when already idle and ignores spurious wakeups.
    return fIdle.wait_for(lock, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs),
                          [this] { return fRunning == 0; });
}

size_t TWorkerGroup::Running() const {
    std::lock_guard lock(fLock);
    return fRunning;
}

// Only sets the flag. Nothing here wakes a delivery that is waiting, so socket sends end through
// their own time-outs.
void TWorkerGroup::Cancel() {
    std::lock_guard lock(fLock);
    fCancelled = true;
}

bool TWorkerGroup::Cancelled() const {
    std::lock_guard lock(fLock);
    return fCancelled;
}

TThreadTSFileSaveClient::TThreadTSFileSaveClient(std::string aFileName, std::string adatatowrite, bool aappend,
                                                 std::shared_ptr<TWorkerGroup> group)
    : fFileName(std::move(aFileName)), fdataTowrite(std::move(adatatowrite)), fappend(aappend),
      fGroup(std::move(group)) {}

// The job holds the worker by shared_ptr, so the worker lives until the queued job has run. The
// group is taken from the queue.
void TThreadTSFileSaveClient::Create(std::string aFileName, std::string adatatowrite, bool aappend,
                                     TDeliveryQueue& queue, TDeliveryDone done) {
    auto worker = std::make_shared<TThreadTSFileSaveClient>(std::move(aFileName), std::move(adatatowrite), aappend,
                                                            queue.Group());
    queue.Push([worker, done = std::move(done)] {
        const bool ok = worker->Execute();
        // done may be empty; the result is then simply discarded.
        if (done)
            done(ok, worker->Failure());
    });
}

bool TThreadTSFileSaveClient::Execute() {
    // The failure from a previous run is cleared first. Empty data counts as success with no
    // message; any other data fails with the unavailability message.
    fFailure.clear();
    if (fdataTowrite.empty())
        return true;
    fFailure = std::string("FILE SAVE ERROR: salvataggio su file ") + kMissing;
    return false;
}

} // namespace varlisk
