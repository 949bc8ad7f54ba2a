#pragma once

// UDP output: the text of one read as one datagram, to one address or as a
// broadcast to "255.255.255.255". No answer is awaited.

#include "outputs/WorkerGroup.h"

#include <cstdint>
#include <memory>
#include <string>

namespace varlisk {

class TThreadTSUDPClient {
public:
    TThreadTSUDPClient(std::string aServerIp, uint16_t aPort, std::string adatatosend);

    // Starts the delivery in a thread of its own that ends by itself; returns at once.
    static void Create(std::string aServerIp, uint16_t aPort, std::string adatatosend,
                       std::shared_ptr<TWorkerGroup> group = nullptr, TDeliveryDone done = nullptr);

    // The delivery itself; a failure becomes one "UDP ERROR: " log line, which
    // Failure() keeps. True when it succeeded.
    bool Execute();
    const std::string& Failure() const { return fFailure; }

private:
    std::string fFailure;
    void Deliver();

    std::string fServerip;
    uint16_t fPort;
    std::string fdataTosend;
};

} // namespace varlisk
