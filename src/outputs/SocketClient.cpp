/*
 * Runs one TCP or UDP delivery of a text to one receiver on the output's delivery queue. Create
 * builds a shared worker bound to the queue's worker group and pushes a task that calls Execute
 * and then reports the result to the done callback on the worker's thread. Execute hands the bytes
 * to SendOverConnection or SendDatagram and turns any thrown exception into a prefixed, logged
 * failure text that Failure() returns.
 */
#include "outputs/SocketClient.h"

#include "outputs/SocketSend.h"
#include "system/Log.h"

#include <stdexcept>

namespace varlisk {

TSocketClient::TSocketClient(TSocketKind kind, std::string aServerIp, uint16_t aPort, std::string adatatosend,
                             std::shared_ptr<TWorkerGroup> group)
    : fKind(kind), fServerip(std::move(aServerIp)), fPort(aPort), fdataTosend(std::move(adatatosend)),
      fGroup(std::move(group)) {}

void TSocketClient::Create(TSocketKind kind, std::string aServerIp, uint16_t aPort, std::string adatatosend,
                           TDeliveryQueue& queue, TDeliveryDone done) {
    auto worker =
        std::make_shared<TSocketClient>(kind, std::move(aServerIp), aPort, std::move(adatatosend), queue.Group());
    // The lambda holds the worker through the shared pointer, so the object outlives Create until
    // the task has run.
    const bool queued = queue.Push([worker = std::move(worker), done] {
        const bool ok = worker->Execute();
        if (done)
            done(ok, worker->Failure());
    });
    // The receiver that keeps the queue full is failing as much as one that refuses.
    if (!queued && done)
        done(false, (kind == TSocketKind::Tcp ? "TCP ERROR: " : "UDP ERROR: ") + std::string(kRefusedFailure));
}

bool TSocketClient::Execute() {
    // Cleared first so a repeated Execute never reports an earlier failure.
    fFailure.clear();
    if (fdataTosend.empty())
        return true;
    try {
        if (fKind == TSocketKind::Tcp)
            SendOverConnection(fServerip, fPort, fdataTosend, kConnectTimeoutMs, fGroup ? fGroup->CancelFd() : -1);
        else
            SendDatagram(fServerip, fPort, fdataTosend);
        return true;
    } catch (const std::exception& e) {
        fFailure = (fKind == TSocketKind::Tcp ? "TCP ERROR: " : "UDP ERROR: ") + std::string(e.what());
        TSLog(fFailure);
    }
    return false;
}

} // namespace varlisk
