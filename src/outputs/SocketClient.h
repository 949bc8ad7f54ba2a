#pragma once

// The TCP and UDP outputs: the text of one read to one receiver, delivered in
// the output's queue, a failure logged once with the output's prefix
// ("TCP ERROR: ", "UDP ERROR: "). They differ only in how the bytes leave,
// which is SocketSend.h's part.

#include "outputs/DeliveryQueue.h"

#include <cstdint>
#include <memory>
#include <string>

namespace varlisk {

enum class TSocketKind { Tcp, Udp };

class TSocketClient {
public:
    // How long a TCP delivery waits for the connection, over every address
    // of the receiver's name together.
    static constexpr int kConnectTimeoutMs = 10000;

    TSocketClient(TSocketKind kind, std::string aServerIp, uint16_t aPort, std::string adatatosend,
                  std::shared_ptr<TWorkerGroup> group = nullptr);
    TSocketClient(const TSocketClient&) = delete;
    TSocketClient& operator=(const TSocketClient&) = delete;

    // Queues the delivery behind the ones already in queue; returns at once.
    static void Create(TSocketKind kind, std::string aServerIp, uint16_t aPort, std::string adatatosend,
                       TDeliveryQueue& queue, TDeliveryDone done = nullptr);

    // The delivery itself; a failure becomes one log line starting with the
    // output's prefix, which Failure() keeps. True when it succeeded; an
    // empty text is not sent and counts as success.
    bool Execute();
    const std::string& Failure() const { return fFailure; }

private:
    TSocketKind fKind;
    std::string fServerip;
    uint16_t fPort;
    std::string fdataTosend;
    std::shared_ptr<TWorkerGroup> fGroup;
    std::string fFailure;
};

} // namespace varlisk
