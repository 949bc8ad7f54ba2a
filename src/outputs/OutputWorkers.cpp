#include "outputs/OutputWorkers.h"

#include "outputs/FileSave.h"
#include "outputs/TcpClient.h"
#include "outputs/UdpClient.h"

namespace varlisk {

TOutputWorkers::TOutputWorkers() : fGroup(std::make_shared<TWorkerGroup>()) {}

TOutputWorkers::~TOutputWorkers() {
    if (fGroup->Running() == 0)
        return;
    CancelAll();
    fGroup->WaitIdle(kCancelGraceMs);
}

void TOutputWorkers::StartFileWorker(const std::string& path, const std::string& text, bool append) {
    if (text.empty())
        return;
    TThreadTSFileSaveClient::Create(path, text, append, fGroup);
}

void TOutputWorkers::StartTcpWorker(const std::string& address, uint16_t port, const std::string& text) {
    if (text.empty())
        return;
    TThreadTSTcpClient::Create(address, port, text, fGroup);
}

void TOutputWorkers::StartUdpWorker(const std::string& address, uint16_t port, const std::string& text) {
    if (text.empty())
        return;
    TThreadTSUDPClient::Create(address, port, text, fGroup);
}

bool TOutputWorkers::WaitForWorkers(int timeoutMs) {
    return fGroup->WaitIdle(timeoutMs);
}

void TOutputWorkers::CancelAll() {
    fGroup->Cancel();
}

size_t TOutputWorkers::RunningWorkers() const {
    return fGroup->Running();
}

} // namespace varlisk
