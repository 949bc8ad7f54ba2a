/*
 * The UDP output's delivery. Create enqueues a worker bound to the queue's group. Deliver, called
 * by TSocketDelivery::Execute, sends the whole text as one datagram to the receiver's first
 * resolved address, with broadcast allowed on the socket, and reads no answer. Errors are thrown
 * as std::runtime_error naming host:port, for Execute to prefix with "UDP ERROR: ".
 */
#include "outputs/UdpClient.h"

#include "outputs/NetHelpers.h"
#include "system/SystemErrors.h"

#include <cerrno>
#include <stdexcept>
#include <sys/socket.h>

namespace varlisk {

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
    const std::string target = HostPortText(fServerip, fPort);
    // "255.255.255.255" resolves to the limited broadcast address; any other
    // address, a subnet broadcast included, is sent the same way.
    const TSocketAddress address = ResolveHost(fServerip, fPort, SOCK_DGRAM).front();
    TUniqueFd sock(::socket(address.family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!sock.Valid())
        throw std::runtime_error("invio a " + target + " non riuscito: " + SystemErrorText(errno));
    const int one = 1;
    ::setsockopt(sock.Get(), SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    ssize_t n;
    // sendto is repeated only while a signal interrupts it; there is no wait, so the cancel
    // descriptor plays no part.
    do {
        n = ::sendto(sock.Get(), fdataTosend.data(), fdataTosend.size(), MSG_NOSIGNAL,
                     reinterpret_cast<const sockaddr*>(&address.addr), address.length);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        throw std::runtime_error("invio a " + target + " non riuscito: " + SystemErrorText(errno));
    // A count shorter than the text means a truncated datagram, which is thrown and not resent.
    if (static_cast<size_t>(n) != fdataTosend.size())
        throw std::runtime_error("invio a " + target + " non riuscito: datagramma troncato");
}

} // namespace varlisk
