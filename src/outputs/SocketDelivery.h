#pragma once

// What the TCP and UDP outputs share: one text to one receiver, delivered in a
// the output's queue, a failure logged once with the output's prefix.

#include "outputs/DeliveryQueue.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace varlisk {

class TSocketDelivery {
public:
    virtual ~TSocketDelivery() = default;
    TSocketDelivery(const TSocketDelivery&) = delete;
    TSocketDelivery& operator=(const TSocketDelivery&) = delete;

    // The delivery itself; a failure becomes one log line starting with the
    // output's prefix ("TCP ERROR: "), which Failure() keeps. True when it
    // succeeded; an empty text is not sent and counts as success.
    bool Execute();
    const std::string& Failure() const { return fFailure; }

protected:
    TSocketDelivery(std::string logPrefix, std::string aServerIp, uint16_t aPort, std::string adatatosend,
                    std::shared_ptr<TWorkerGroup> group)
        : fServerip(std::move(aServerIp)), fPort(aPort), fdataTosend(std::move(adatatosend)), fGroup(std::move(group)),
          fLogPrefix(std::move(logPrefix)) {}

    // Runs worker->Execute() after the deliveries already in queue.
    static void Enqueue(TDeliveryQueue& queue, std::shared_ptr<TSocketDelivery> worker, TDeliveryDone done);

    // Sends fdataTosend; throws with the Italian reason on failure.
    virtual void Deliver() = 0;

    std::string fServerip;
    uint16_t fPort;
    std::string fdataTosend;
    std::shared_ptr<TWorkerGroup> fGroup;

private:
    std::string fLogPrefix;
    std::string fFailure;
};

} // namespace varlisk
