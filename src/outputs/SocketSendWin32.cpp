// The Windows twin of SocketSendPosix.cpp: the same waits and the same
// Italian texts over winsock. A delivery waiting at program end is not woken
// early here (the group's cancel descriptor is POSIX-only); it ends at the
// latest with its connect or send time-out.

#include "outputs/SocketSend.h"

#include "outputs/NetHelpers.h"
#include "system/SystemErrors.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

namespace varlisk {

namespace {
// Budget for the send loop, counted from the moment the connection is up, as in the POSIX sender.
constexpr int kSendTimeoutMs = 10000;

// Owns one winsock socket and closes it on destruction. Move construction leaves the source
// invalid; move assignment swaps the handles, so the moved-from object closes the old one.
class TSocket {
public:
    explicit TSocket(SOCKET s = INVALID_SOCKET) : fSocket(s) {}
    ~TSocket() {
        if (fSocket != INVALID_SOCKET)
            ::closesocket(fSocket);
    }
    TSocket(TSocket&& other) noexcept : fSocket(std::exchange(other.fSocket, INVALID_SOCKET)) {}
    TSocket& operator=(TSocket&& other) noexcept {
        std::swap(fSocket, other.fSocket);
        return *this;
    }
    TSocket(const TSocket&) = delete;
    TSocket& operator=(const TSocket&) = delete;
    SOCKET Get() const { return fSocket; }
    bool Valid() const { return fSocket != INVALID_SOCKET; }

private:
    SOCKET fSocket;
};

enum class TWait { Ready, Failed, TimedOut };

// Writable, or for a connect under way its failure, which Windows reports
// among the exceptions.
TWait WaitWritable(SOCKET s, std::chrono::steady_clock::time_point deadline) {
    using namespace std::chrono;
    // Remaining time in microseconds; a deadline already past gives TimedOut without calling
    // select.
    const auto left = duration_cast<microseconds>(deadline - steady_clock::now()).count();
    if (left <= 0)
        return TWait::TimedOut;
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    // Each select waits at most 60 s; if it times out before the deadline, WaitWritable calls
    // itself with the same deadline, so a 150 s budget becomes waits of 60, 60 and 30 s.
    const long long wait = std::min<long long>(left, 60'000'000);
    timeval tv{static_cast<long>(wait / 1'000'000), static_cast<long>(wait % 1'000'000)};
    // Winsock's select ignores its first argument; both sets hold only s, so one set bit answers
    // for this socket.
    const int n = ::select(0, nullptr, &writable, &failed, &tv);
    if (n == 0)
        return steady_clock::now() >= deadline ? TWait::TimedOut : WaitWritable(s, deadline);
    // An error of select itself lets the caller's next call report it.
    return n > 0 && FD_ISSET(s, &failed) ? TWait::Failed : TWait::Ready;
}

// Returns the socket's pending error from SO_ERROR, 0 when there is none.
int SocketError(SOCKET s) {
    int error = 0;
    int len = sizeof error;
    ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &len);
    return error;
}
} // namespace

// The cancel descriptor is not named here, so a wait ends only by readiness, failure or time-out.
void SendOverConnection(const std::string& host, uint16_t port, const std::string& bytes, int connectTimeoutMs, int) {
    using namespace std::chrono;
    // Winsock must be started before any socket call, so each delivery calls StartWinsock first.
    StartWinsock();
    const std::string target = HostPortText(host, port);
    const auto addresses = ResolveHost(host, port, SOCK_STREAM);

    // Every address of the name shares the one connect time-out.
    const auto deadline = steady_clock::now() + milliseconds(connectTimeoutMs);
    TSocket sock;
    std::string failure;
    for (const auto& address : addresses) {
        TSocket s(::socket(address.family, SOCK_STREAM, IPPROTO_TCP));
        if (!s.Valid()) {
            failure = WindowsErrorText(::WSAGetLastError());
            continue;
        }
        // Non-blocking mode makes connect return WSAEWOULDBLOCK at once, so the shared deadline
        // can bound the wait below.
        u_long nonBlocking = 1;
        ::ioctlsocket(s.Get(), FIONBIO, &nonBlocking);
        if (::connect(s.Get(), reinterpret_cast<const sockaddr*>(&address.addr), address.length) != 0) {
            const int code = ::WSAGetLastError();
            if (code != WSAEWOULDBLOCK) {
                failure = WindowsErrorText(code);
                continue;
            }
            const TWait w = WaitWritable(s.Get(), deadline);
            // As on POSIX, a time-out stops trying further addresses, because the shared deadline
            // has passed for all of them.
            if (w == TWait::TimedOut) {
                failure = SystemErrorText(ETIMEDOUT) + " (" + std::to_string(connectTimeoutMs / 1000) + " s)";
                break;
            }
            const int error = SocketError(s.Get());
            // A connect reported among the exceptions can still leave SO_ERROR at 0;
            // WSAECONNREFUSED then stands in as the reason, so the failure text is not empty.
            if (w == TWait::Failed || error != 0) {
                failure = WindowsErrorText(static_cast<unsigned long>(error != 0 ? error : WSAECONNREFUSED));
                continue;
            }
        }
        sock = std::move(s);
        break;
    }
    if (!sock.Valid())
        throw std::runtime_error("connessione a " + target + " non riuscita: " + failure);

    // The receivers read the text as it comes: no framing, no terminator.
    const BOOL one = TRUE;
    ::setsockopt(sock.Get(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    const auto sendDeadline = steady_clock::now() + milliseconds(kSendTimeoutMs);
    size_t sent = 0;
    while (sent < bytes.size()) {
        // send takes an int length, so each call covers at most 2^30 bytes (1073741824); a 3 GiB
        // text needs at least three calls.
        const int chunk = static_cast<int>(std::min<size_t>(bytes.size() - sent, 1u << 30));
        // No flags: the socket is already non-blocking, so a full buffer returns WSAEWOULDBLOCK
        // and leads to the wait below.
        const int n = ::send(sock.Get(), bytes.data() + sent, chunk, 0);
        if (n >= 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        const int code = ::WSAGetLastError();
        if (code != WSAEWOULDBLOCK)
            throw std::runtime_error("invio a " + target + " non riuscito: " + WindowsErrorText(code));
        const TWait w = WaitWritable(sock.Get(), sendDeadline);
        // When select reports a failure during sending, the reason is read from SO_ERROR.
        if (w == TWait::Failed)
            throw std::runtime_error("invio a " + target + " non riuscito: " +
                                     WindowsErrorText(static_cast<unsigned long>(SocketError(sock.Get()))));
        if (w == TWait::TimedOut)
            throw std::runtime_error("invio a " + target + " non riuscito: " + SystemErrorText(ETIMEDOUT));
    }
    ::shutdown(sock.Get(), SD_SEND);
}

void SendDatagram(const std::string& host, uint16_t port, const std::string& bytes) {
    StartWinsock();
    const std::string target = HostPortText(host, port);
    // "255.255.255.255" resolves to the limited broadcast address; any other
    // address, a subnet broadcast included, is sent the same way.
    const TSocketAddress address = ResolveHost(host, port, SOCK_DGRAM).front();
    TSocket sock(::socket(address.family, SOCK_DGRAM, IPPROTO_UDP));
    if (!sock.Valid())
        throw std::runtime_error("invio a " + target + " non riuscito: " + WindowsErrorText(::WSAGetLastError()));
    const BOOL one = TRUE;
    ::setsockopt(sock.Get(), SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&one), sizeof one);
    const int n = ::sendto(sock.Get(), bytes.data(), static_cast<int>(bytes.size()), 0,
                           reinterpret_cast<const sockaddr*>(&address.addr), address.length);
    if (n < 0)
        throw std::runtime_error("invio a " + target + " non riuscito: " + WindowsErrorText(::WSAGetLastError()));
    // A short count means the datagram did not leave whole; it is thrown, not sent again.
    if (static_cast<size_t>(n) != bytes.size())
        throw std::runtime_error("invio a " + target + " non riuscito: datagramma troncato");
}

} // namespace varlisk
