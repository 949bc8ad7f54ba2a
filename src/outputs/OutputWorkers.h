#pragma once

// The deliveries of the manager that run in threads. Each output has one
// queue served by one thread, so its deliveries happen in the order of the
// reads; each delivery has its own copies of target and text and logs its
// own failure. A receiver that does not answer holds up only its own output.

#include "manager/Contracts.h"
#include "outputs/DeliveryQueue.h"

#include <array>
#include <functional>
#include <memory>
#include <mutex>

namespace varlisk {

class TOutputWorkers : public IOutputWorkers {
public:
    // What the destructor grants the workers it has interrupted to end.
    static constexpr int kCancelGraceMs = 2000;

    TOutputWorkers();
    // Interrupts the workers still waiting on a connection or a file lock and
    // gives them a bounded time to end, so none runs on into program exit.
    ~TOutputWorkers() override;

    // A job for an output without a worker is dropped; so is an empty text.
    void Start(TOutputKind kind, const TOutputJob& job) override;
    bool WaitForWorkers(int timeoutMs) override;
    void SetResultHandler(std::function<void(const TOutputResult&)> handler) override;

    // Wakes every running delivery's wait at once; each ends with a log line
    // saying it was interrupted. Deliveries still in queue run afterwards and
    // end the same way when they would have to wait.
    void CancelAll();
    size_t RunningWorkers() const;

private:
    // Shared with the workers, which may still run when this object is gone.
    struct TResultSink {
        std::mutex lock;
        std::function<void(const TOutputResult&)> handler;
    };
    TDeliveryDone DoneFor(TOutputKind kind) const;

    std::shared_ptr<TWorkerGroup> fGroup;
    std::shared_ptr<TResultSink> fSink;
    // By output kind; null for an output without a worker. After fGroup:
    // they end before it.
    std::array<std::unique_ptr<TDeliveryQueue>, kOutputKindCount> fQueues;
};

} // namespace varlisk
