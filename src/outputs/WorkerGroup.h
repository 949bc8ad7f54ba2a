#pragma once

// The deliveries of one owner, waiting or running. The delivery threads hold
// the group through a shared pointer, so the owner may go away first; the
// owner uses it to wait a bounded time for the deliveries and, at program
// end, to wake the ones still waiting on a connection or a file lock so they
// end at once.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace varlisk {

// Told by a delivery how it ended, in the worker's thread: success, or the
// failure's log line.
using TDeliveryDone = std::function<void(bool ok, const std::string& failure)>;

class TWorkerGroup {
public:
    TWorkerGroup();
    ~TWorkerGroup();
    TWorkerGroup(const TWorkerGroup&) = delete;
    TWorkerGroup& operator=(const TWorkerGroup&) = delete;

    // True when no delivery is left; waits at most timeoutMs.
    bool WaitIdle(int timeoutMs);
    size_t Running() const;

    // From now on every wait of the group's workers ends at once.
    void Cancel();
    bool Cancelled() const;
    // Becomes readable on Cancel: workers poll it beside their socket. -1
    // on Windows, where they look at Cancelled() instead.
    int CancelFd() const { return fCancelFd; }

private:
    friend class TDeliveryQueue;
    void Enter();
    void Leave();
    void WakeCancelled();

    mutable std::mutex fLock;
    std::condition_variable fIdle;
    size_t fRunning = 0;
    bool fCancelled = false;
    int fCancelFd = -1;
};

} // namespace varlisk
