#pragma once

// The file, TCP and UDP deliveries of the manager: each starts a worker thread
// with its own copies of target and text, which logs its own failure and ends
// by itself.

#include "manager/Contracts.h"
#include "outputs/WorkerGroup.h"

#include <memory>

namespace varlisk {

class TOutputWorkers : public IOutputWorkers {
public:
    // What the destructor grants the workers it has interrupted to end.
    static constexpr int kCancelGraceMs = 2000;

    TOutputWorkers();
    // Interrupts the workers still waiting on a connection or a file lock and
    // gives them a bounded time to end, so none runs on into program exit.
    ~TOutputWorkers() override;

    void StartFileWorker(const std::string& path, const std::string& text, bool append) override;
    void StartTcpWorker(const std::string& address, uint16_t port, const std::string& text) override;
    void StartUdpWorker(const std::string& address, uint16_t port, const std::string& text) override;
    bool WaitForWorkers(int timeoutMs) override;

    // Wakes every running worker's wait at once; each ends with a log line
    // saying it was interrupted.
    void CancelAll();
    size_t RunningWorkers() const;

private:
    std::shared_ptr<TWorkerGroup> fGroup;
};

} // namespace varlisk
