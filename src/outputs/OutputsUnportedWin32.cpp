// The TCP, UDP and file outputs on Windows until their socket and file calls
// get Win32 twins: every delivery fails with a message saying so.

#include "outputs/FileSave.h"
#include "outputs/TcpClient.h"
#include "outputs/UdpClient.h"
#include "outputs/WorkerGroup.h"

#include <stdexcept>

namespace varlisk {

namespace {
const char kMissing[] = "non ancora disponibile nella versione per Windows";
}

TWorkerGroup::TWorkerGroup() = default;
TWorkerGroup::~TWorkerGroup() = default;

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
    fCancelled = true;
}

bool TWorkerGroup::Cancelled() const {
    std::lock_guard lock(fLock);
    return fCancelled;
}

TThreadTSTcpClient::TThreadTSTcpClient(std::string aServerIp, uint16_t aPort, std::string adatatosend,
                                       std::shared_ptr<TWorkerGroup> group)
    : TSocketDelivery("TCP ERROR: ", std::move(aServerIp), aPort, std::move(adatatosend), std::move(group)) {}

void TThreadTSTcpClient::Create(std::string aServerIp, uint16_t aPort, std::string adatatosend, TDeliveryQueue& queue,
                                TDeliveryDone done) {
    Enqueue(queue,
            std::make_shared<TThreadTSTcpClient>(std::move(aServerIp), aPort, std::move(adatatosend), queue.Group()),
            std::move(done));
}

void TThreadTSTcpClient::Deliver() {
    throw std::runtime_error(std::string("invio TCP ") + kMissing);
}

TThreadTSUDPClient::TThreadTSUDPClient(std::string aServerIp, uint16_t aPort, std::string adatatosend,
                                       std::shared_ptr<TWorkerGroup> group)
    : TSocketDelivery("UDP ERROR: ", std::move(aServerIp), aPort, std::move(adatatosend), std::move(group)) {}

void TThreadTSUDPClient::Create(std::string aServerIp, uint16_t aPort, std::string adatatosend, TDeliveryQueue& queue,
                                TDeliveryDone done) {
    Enqueue(queue,
            std::make_shared<TThreadTSUDPClient>(std::move(aServerIp), aPort, std::move(adatatosend), queue.Group()),
            std::move(done));
}

void TThreadTSUDPClient::Deliver() {
    throw std::runtime_error(std::string("invio UDP ") + kMissing);
}

TThreadTSFileSaveClient::TThreadTSFileSaveClient(std::string aFileName, std::string adatatowrite, bool aappend,
                                                 std::shared_ptr<TWorkerGroup> group)
    : fFileName(std::move(aFileName)), fdataTowrite(std::move(adatatowrite)), fappend(aappend),
      fGroup(std::move(group)) {}

void TThreadTSFileSaveClient::Create(std::string aFileName, std::string adatatowrite, bool aappend,
                                     TDeliveryQueue& queue, TDeliveryDone done) {
    auto worker = std::make_shared<TThreadTSFileSaveClient>(std::move(aFileName), std::move(adatatowrite), aappend,
                                                            queue.Group());
    queue.Push([worker, done = std::move(done)] {
        const bool ok = worker->Execute();
        if (done)
            done(ok, worker->Failure());
    });
}

bool TThreadTSFileSaveClient::Execute() {
    fFailure.clear();
    if (fdataTowrite.empty())
        return true;
    fFailure = std::string("FILE SAVE ERROR: salvataggio su file ") + kMissing;
    return false;
}

} // namespace varlisk
