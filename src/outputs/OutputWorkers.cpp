#include "outputs/OutputWorkers.h"

#include "outputs/FileSave.h"
#include "outputs/SocketClient.h"

namespace varlisk {

TOutputWorkers::TOutputWorkers()
    : fGroup(std::make_shared<TWorkerGroup>()), fSink(std::make_shared<TResultSink>()),
      fFileQueue(fGroup, "FILE SAVE ERROR: "), fTcpQueue(fGroup, "TCP ERROR: "), fUdpQueue(fGroup, "UDP ERROR: ") {}

TOutputWorkers::~TOutputWorkers() {
    if (fGroup->Running() == 0)
        return;
    CancelAll();
    fGroup->WaitIdle(kCancelGraceMs);
}

void TOutputWorkers::StartFileWorker(const std::string& path, const std::string& text, bool append) {
    if (text.empty())
        return;
    TThreadTSFileSaveClient::Create(path, text, append, fFileQueue, DoneFor(TOutputResult::Kind::File));
}

void TOutputWorkers::StartTcpWorker(const std::string& address, uint16_t port, const std::string& text) {
    if (text.empty())
        return;
    TSocketClient::Create(TSocketKind::Tcp, address, port, text, fTcpQueue, DoneFor(TOutputResult::Kind::Tcp));
}

void TOutputWorkers::StartUdpWorker(const std::string& address, uint16_t port, const std::string& text) {
    if (text.empty())
        return;
    TSocketClient::Create(TSocketKind::Udp, address, port, text, fUdpQueue, DoneFor(TOutputResult::Kind::Udp));
}

bool TOutputWorkers::WaitForWorkers(int timeoutMs) {
    return fGroup->WaitIdle(timeoutMs);
}

void TOutputWorkers::SetResultHandler(std::function<void(const TOutputResult&)> handler) {
    std::lock_guard lock(fSink->lock);
    fSink->handler = std::move(handler);
}

TDeliveryDone TOutputWorkers::DoneFor(TOutputResult::Kind kind) const {
    return [sink = fSink, kind](bool ok, const std::string& failure) {
        std::lock_guard lock(sink->lock);
        if (sink->handler)
            sink->handler(TOutputResult{kind, ok, failure});
    };
}

void TOutputWorkers::CancelAll() {
    fGroup->Cancel();
}

size_t TOutputWorkers::RunningWorkers() const {
    return fGroup->Running();
}

} // namespace varlisk
