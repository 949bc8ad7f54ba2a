#pragma once

// TCP output: one connection per read, the text written as it is, then
// disconnect. Nothing is read from the server.

#include "outputs/SocketDelivery.h"

#include <cstdint>
#include <memory>
#include <string>

namespace varlisk {

class TThreadTSTcpClient : public TSocketDelivery {
public:
    static constexpr int kConnectTimeoutMs = 10000;

    TThreadTSTcpClient(std::string aServerIp, uint16_t aPort, std::string adatatosend,
                       std::shared_ptr<TWorkerGroup> group = nullptr);

    // Queues the delivery behind the ones already in queue; returns at once.
    static void Create(std::string aServerIp, uint16_t aPort, std::string adatatosend, TDeliveryQueue& queue,
                       TDeliveryDone done = nullptr);

private:
    void Deliver() override;
};

} // namespace varlisk
