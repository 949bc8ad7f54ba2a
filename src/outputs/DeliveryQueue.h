#pragma once

// One output's deliveries in the order of the reads: a FIFO served by one
// long-lived thread. A thread per delivery let two quick reads overtake each
// other, and in replace mode the earlier card then stayed in the file.

#include "outputs/WorkerGroup.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace varlisk {

// Why a delivery the queue refused failed, as its result tells it.
inline constexpr const char* kRefusedFailure = "troppi invii in attesa, letture non inviate";

// Refused deliveries counted into one log line every few seconds: a receiver
// that stopped reading, met by a burst of reads, gave one line per read.
class TRefusalLog {
public:
    static constexpr uint64_t kLineMs = 5000;

    // The line (without the output's prefix) to log for a refusal now, if any.
    std::optional<std::string> Refused(uint64_t nowMs);
    // A delivery was taken again: the refusals not told yet, if any.
    std::optional<std::string> Accepted();

private:
    std::optional<std::string> CountLine();

    bool fTold = false;
    uint64_t fToldAt = 0;
    uint64_t fUntold = 0;
};

class TDeliveryQueue {
public:
    // Reads come from people swiping cards; more than this many waiting means
    // the receiver is gone, and the newest are refused with a log line rather
    // than kept without end.
    static constexpr size_t kMaxWaiting = 100;

    // Every delivery counts in group while it waits or runs; failures to
    // queue are logged with logPrefix ("TCP ERROR: ").
    TDeliveryQueue(std::shared_ptr<TWorkerGroup> group, std::string logPrefix);
    // Ends the thread when it has nothing left to do; a thread still busy
    // (see TWorkerGroup::Cancel) is left to end by itself.
    ~TDeliveryQueue();
    TDeliveryQueue(const TDeliveryQueue&) = delete;
    TDeliveryQueue& operator=(const TDeliveryQueue&) = delete;

    // Runs body after every delivery pushed before it; false when the
    // delivery is refused (too many waiting, no thread), body then never runs.
    bool Push(std::function<void()> body);
    const std::shared_ptr<TWorkerGroup>& Group() const { return fGroup; }

private:
    struct TState;
    static void Serve(const std::shared_ptr<TState>& state);

    std::shared_ptr<TWorkerGroup> fGroup;
    std::string fLogPrefix;
    TRefusalLog fRefusals; // under fState's lock
    std::shared_ptr<TState> fState;
    std::thread fThread;
};

} // namespace varlisk
