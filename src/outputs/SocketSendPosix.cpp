/*
 * Sends the TCP and UDP outputs' bytes with POSIX sockets. SendOverConnection resolves the host
 * and tries each address with a non-blocking connect until one succeeds, all sharing one deadline.
 * It then writes every byte with non-blocking sends that wait in poll between attempts, and
 * finally shuts down the sending side. Both waits go through WaitForFd, which also watches the
 * cancel descriptor. SendDatagram sends the whole text as one datagram to the first resolved
 * address, with broadcast allowed. Every failure is thrown as std::runtime_error naming host:port.
 */
#include "outputs/SocketSend.h"

#include "outputs/NetHelpers.h"
#include "system/SystemErrors.h"

#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>

namespace varlisk {

namespace {
// Budget for the whole send loop, counted from the moment the connection is up and separate from
// the connect time-out.
constexpr int kSendTimeoutMs = 10000;
} // namespace

void SendOverConnection(const std::string& host, uint16_t port, const std::string& bytes, int connectTimeoutMs,
                        int cancelFd) {
    using namespace std::chrono;
    const std::string target = HostPortText(host, port);
    const auto addresses = ResolveHost(host, port, SOCK_STREAM);

    // Every address of the name shares the one connect time-out.
    const auto deadline = steady_clock::now() + milliseconds(connectTimeoutMs);
    TUniqueFd sock;
    std::string failure;
    for (const auto& address : addresses) {
        TUniqueFd s(::socket(address.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!s.Valid()) {
            failure = SystemErrorText(errno);
            continue;
        }
        if (::connect(s.Get(), reinterpret_cast<const sockaddr*>(&address.addr), address.length) != 0) {
            // A non-blocking connect normally returns EINPROGRESS; any other errno means this
            // address failed at once, so the next one is tried.
            if (errno != EINPROGRESS) {
                failure = SystemErrorText(errno);
                continue;
            }
            const TWaitResult w = WaitForFd(s.Get(), POLLOUT, deadline, cancelFd);
            if (w == TWaitResult::Cancelled)
                throw std::runtime_error("connessione a " + target + " interrotta alla chiusura del programma");
            // A time-out ends the loop rather than trying more addresses, because the shared
            // deadline has already passed for all of them; with 10000 ms the reason ends in " (10
            // s)".
            if (w == TWaitResult::TimedOut) {
                failure = SystemErrorText(ETIMEDOUT) + " (" + std::to_string(connectTimeoutMs / 1000) + " s)";
                break;
            }
            // After the wait, SO_ERROR holds the connect's result; a non-zero value becomes this
            // address's failure and the next address is tried.
            int error = 0;
            socklen_t len = sizeof error;
            ::getsockopt(s.Get(), SOL_SOCKET, SO_ERROR, &error, &len);
            if (error != 0) {
                failure = SystemErrorText(error);
                continue;
            }
        }
        sock = std::move(s);
        break;
    }
    if (!sock.Valid())
        throw std::runtime_error("connessione a " + target + " non riuscita: " + failure);

    // The receivers read the text as it comes: no framing, no terminator.
    const int one = 1;
    ::setsockopt(sock.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const auto sendDeadline = steady_clock::now() + milliseconds(kSendTimeoutMs);
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL makes a closed peer come back as an errno instead of SIGPIPE; MSG_DONTWAIT
        // makes a full buffer return EAGAIN, which leads to the poll wait below.
        const ssize_t n = ::send(sock.Get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            throw std::runtime_error("invio a " + target + " non riuscito: " + SystemErrorText(errno));
        const TWaitResult w = WaitForFd(sock.Get(), POLLOUT, sendDeadline, cancelFd);
        if (w == TWaitResult::Cancelled)
            throw std::runtime_error("invio a " + target + " interrotto alla chiusura del programma");
        if (w == TWaitResult::TimedOut)
            throw std::runtime_error("invio a " + target + " non riuscito: " + SystemErrorText(ETIMEDOUT));
    }
    ::shutdown(sock.Get(), SHUT_WR);
}

void SendDatagram(const std::string& host, uint16_t port, const std::string& bytes) {
    const std::string target = HostPortText(host, port);
    // "255.255.255.255" resolves to the limited broadcast address; any other
    // address, a subnet broadcast included, is sent the same way.
    const TSocketAddress address = ResolveHost(host, port, SOCK_DGRAM).front();
    TUniqueFd sock(::socket(address.family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!sock.Valid())
        throw std::runtime_error("invio a " + target + " non riuscito: " + SystemErrorText(errno));
    const int one = 1;
    ::setsockopt(sock.Get(), SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    ssize_t n;
    do {
        n = ::sendto(sock.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL,
                     reinterpret_cast<const sockaddr*>(&address.addr), address.length);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        throw std::runtime_error("invio a " + target + " non riuscito: " + SystemErrorText(errno));
    // A short count means the datagram did not leave whole; it is thrown, not sent again.
    if (static_cast<size_t>(n) != bytes.size())
        throw std::runtime_error("invio a " + target + " non riuscito: datagramma troncato");
}

} // namespace varlisk
