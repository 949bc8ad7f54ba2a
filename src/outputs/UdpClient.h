#pragma once

// UDP output: the text of one read as one datagram, to one address or as a
// broadcast to "255.255.255.255". No answer is awaited.

#include "outputs/SocketDelivery.h"

#include <cstdint>
#include <memory>
#include <string>

namespace varlisk {

class TThreadTSUDPClient : public TSocketDelivery {
public:
    TThreadTSUDPClient(std::string aServerIp, uint16_t aPort, std::string adatatosend,
                       std::shared_ptr<TWorkerGroup> group = nullptr);

    // Queues the delivery behind the ones already in queue; returns at once.
    static void Create(std::string aServerIp, uint16_t aPort, std::string adatatosend, TDeliveryQueue& queue,
                       TDeliveryDone done = nullptr);

private:
    void Deliver() override;
};

} // namespace varlisk
