/*
 * The TCP output's delivery, which TSocketDelivery::Execute runs through Deliver. Create builds a
 * worker bound to the queue's group and enqueues it. Deliver resolves the receiver and tries each
 * address with a non-blocking connect, all under one deadline of kConnectTimeoutMs. It then writes
 * the whole text with non-blocking sends that poll between attempts, and closes the sending side.
 * Both waits also watch the group's cancel descriptor, so Cancel ends them with a thrown error.
 * Every failure is thrown as std::runtime_error for Execute to prefix with "TCP ERROR: " and log.
 */
#include "outputs/TcpClient.h"

#include "outputs/NetHelpers.h"
#include "system/SystemErrors.h"

#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>

namespace varlisk {

namespace {
constexpr int kSendTimeoutMs = 10000;
} // namespace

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
    using namespace std::chrono;
    // Read once and used by both waits; -1 without a group, which leaves only readiness or a
    // time-out to end them.
    const int cancelFd = fGroup ? fGroup->CancelFd() : -1;
    const std::string target = HostPortText(fServerip, fPort);
    const auto addresses = ResolveHost(fServerip, fPort, SOCK_STREAM);

    // Every address of the name shares the one connect time-out.
    const auto deadline = steady_clock::now() + milliseconds(kConnectTimeoutMs);
    TUniqueFd sock;
    std::string failure;
    for (const auto& address : addresses) {
        TUniqueFd s(::socket(address.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!s.Valid()) {
            failure = SystemErrorText(errno);
            continue;
        }
        if (::connect(s.Get(), reinterpret_cast<const sockaddr*>(&address.addr), address.length) != 0) {
            // EINPROGRESS is the normal answer of a non-blocking connect; any other errno moves on
            // to the next address.
            if (errno != EINPROGRESS) {
                failure = SystemErrorText(errno);
                continue;
            }
            const TWaitResult w = WaitForFd(s.Get(), POLLOUT, deadline, cancelFd);
            if (w == TWaitResult::Cancelled)
                throw std::runtime_error("connessione a " + target + " interrotta alla chiusura del programma");
            // The deadline is shared, so once it passes no later address could connect in time;
            // with 10000 ms the reason ends in " (10 s)".
            if (w == TWaitResult::TimedOut) {
                failure = SystemErrorText(ETIMEDOUT) + " (" + std::to_string(kConnectTimeoutMs / 1000) + " s)";
                break;
            }
            // SO_ERROR after the wait holds this address's connect result.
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
    while (sent < fdataTosend.size()) {
        const ssize_t n =
            ::send(sock.Get(), fdataTosend.data() + sent, fdataTosend.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        // An interrupted send is retried at once; a full buffer waits for POLLOUT until
        // sendDeadline or a cancel.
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

} // namespace varlisk
