/*
 * Windows side of the listening interface: Winsock sockets are opened, accepted and closed, their
 * handles are carried in the header's int, and Winsock error codes become the errno values callers
 * expect. Serving is left to libmicrohttpd's internal polling thread, so TServingLoop only adds
 * each handed connection to its daemon and resumes suspended ones, with no thread or processor of
 * its own. TConnectionWaiter waits with select in 50 ms slices and checks between them an atomic
 * flag that Wake sets.
 */
#include "outputs/HttpListen.h"

#include <microhttpd.h>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>

namespace varlisk {

namespace {
// The callers word the causes through errno values, as on Linux.
int ErrnoOf(int wsaError) {
    // Any code not listed becomes EIO; WSAENOBUFS joins WSAEMFILE as EMFILE, so running out of
    // buffers reads the same as running out of sockets.
    switch (wsaError) {
    case WSAEADDRINUSE:
        return EADDRINUSE;
    case WSAEACCES:
        return EACCES;
    case WSAEAFNOSUPPORT:
    case WSAEPFNOSUPPORT:
        return EAFNOSUPPORT;
    case WSAEADDRNOTAVAIL:
        return EADDRNOTAVAIL;
    case WSAEMFILE:
    case WSAENOBUFS:
        return EMFILE;
    default:
        return EIO;
    }
}

// call_once runs WSAStartup a single time, whichever thread opens the first listening socket.
void StartWinsock() {
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 2), &data);
    });
}
} // namespace

int OpenListenSocket(const std::string& host, uint16_t port, int backlog, int& error) {
    StartWinsock();
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* list = nullptr;
    error = 0;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0) {
        error = EADDRNOTAVAIL;
        return -1;
    }
    // Unlike the Posix side, the socket is created blocking and made non-blocking by FIONBIO
    // below.
    SOCKET s = ::socket(list->ai_family, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        error = ErrnoOf(::WSAGetLastError());
    } else {
        // Exclusive use: with SO_REUSEADDR another program could bind the
        // same port and take the card's requests.
        const int one = 1;
        u_long nonBlocking = 1;
        ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
        ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
        // Only the wildcard "::" takes IPv4 clients too; a specific IPv6 address stays IPv6 only.
        if (list->ai_family == AF_INET6) {
            const int only = host != "::" ? 1 : 0;
            ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&only), sizeof only);
        }
        // The || chain stops at the first failing step, so error holds that step's cause before
        // the socket is closed.
        if (::ioctlsocket(s, FIONBIO, &nonBlocking) != 0 ||
            ::bind(s, list->ai_addr, static_cast<int>(list->ai_addrlen)) != 0 || ::listen(s, backlog) != 0) {
            error = ErrnoOf(::WSAGetLastError());
            ::closesocket(s);
            s = INVALID_SOCKET;
        }
    }
    ::freeaddrinfo(list);
    // Socket handles are small numbers in practice, which the int of the
    // interface (and libmicrohttpd's option) carries.
    return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
}

void CloseListenSocket(int sock) {
    if (sock >= 0)
        ::closesocket(static_cast<SOCKET>(sock));
}

uint16_t ListenPortOf(int sock) {
    sockaddr_storage a{};
    int len = sizeof a;
    if (::getsockname(static_cast<SOCKET>(sock), reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return 0;
    if (a.ss_family == AF_INET)
        return ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
    return ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
}

void ShutdownConnection(int sock) {
    ::shutdown(static_cast<SOCKET>(sock), SD_BOTH);
}

// No epoll on Windows: the internal thread waits with select or poll,
// whichever the library was built with.
unsigned HttpDaemonWaitFlags() {
    return MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_AUTO;
}

struct TServingLoop::TImpl {
    MHD_Daemon* daemon = nullptr;
    std::function<void()> refused;
};

// Index and count go unused: no loop is pinned to a processor here.
TServingLoop::TServingLoop(MHD_Daemon* daemon, unsigned, unsigned, std::function<void()> refused)
    : fImpl(std::make_unique<TImpl>()) {
    fImpl->daemon = daemon;
    fImpl->refused = std::move(refused);
}

TServingLoop::~TServingLoop() = default;

// The library's own thread is woken through its inter-thread channel.
void TServingLoop::Resume(MHD_Connection* c) {
    MHD_resume_connection(c);
}

int TServingLoop::Processor() const {
    return -1;
}

// The library's thread takes it (woken through its inter-thread channel).
void TServingLoop::Hand(const TAcceptedConnection& taken) {
    // There is no queue, so refused runs on the caller's thread, at once.
    if (MHD_add_connection(fImpl->daemon, static_cast<MHD_socket>(taken.sock), taken.Address(),
                           static_cast<socklen_t>(taken.addressSize)) != MHD_YES)
        fImpl->refused();
}

bool AcceptConnection(int listener, TAcceptedConnection& taken, int& error) {
    int len = sizeof taken.address;
    // Plain accept reads no processor: taken.processor keeps what the caller left there (-1 by
    // default), and PlaceBurst then goes by room alone.
    const SOCKET s = ::accept(static_cast<SOCKET>(listener), reinterpret_cast<sockaddr*>(taken.address), &len);
    if (s == INVALID_SOCKET) {
        const int wsa = ::WSAGetLastError();
        // WSAEWOULDBLOCK means no connection is left; every other code goes through ErrnoOf.
        error = wsa == WSAEWOULDBLOCK ? EAGAIN : ErrnoOf(wsa);
        return false;
    }
    // Taken sockets keep the listening socket's non-blocking mode.
    taken.sock = static_cast<int>(s);
    taken.addressSize = static_cast<unsigned>(len);
    return true;
}

void CloseConnection(int sock) {
    if (sock >= 0)
        ::closesocket(static_cast<SOCKET>(sock));
}

// Winsock has no descriptor to wake a select with: the wait looks at the
// stop flag between short slices.
struct TConnectionWaiter::TImpl {
    std::vector<int> listeners;
    // Atomic because Wake is called from another thread while Wait reads it.
    std::atomic<bool> woken{false};
};

TConnectionWaiter::TConnectionWaiter(std::vector<int> listeners) : fImpl(std::make_unique<TImpl>()) {
    fImpl->listeners = std::move(listeners);
}

TConnectionWaiter::~TConnectionWaiter() = default;

bool TConnectionWaiter::Wait(bool listen, int timeoutMs, std::vector<int>& ready) {
    constexpr int kSliceMs = 50;
    ready.clear();
    for (int waited = 0; !fImpl->woken.load(); waited += kSliceMs) {
        if (timeoutMs >= 0 && waited >= timeoutMs)
            return true;
        fd_set readable;
        FD_ZERO(&readable);
        if (listen)
            for (int l : fImpl->listeners)
                FD_SET(static_cast<SOCKET>(l), &readable);
        // With timeoutMs 120 the slices are 50, 50 and 20; waited then reaches 150 and the loop
        // returns true with an empty list.
        const int slice = timeoutMs >= 0 ? std::min(kSliceMs, timeoutMs - waited) : kSliceMs;
        timeval tv{0, slice * 1000};
        // A select with every set empty fails at once on Winsock, so a wait for the wake alone
        // sleeps through the slice instead.
        if (!listen || fImpl->listeners.empty()) {
            ::Sleep(static_cast<DWORD>(slice));
            continue;
        }
        // Winsock ignores select's first argument; a failed select counts as one more slice.
        if (::select(0, &readable, nullptr, nullptr, &tv) > 0) {
            for (int l : fImpl->listeners)
                if (FD_ISSET(static_cast<SOCKET>(l), &readable))
                    ready.push_back(l);
            // A Wake that came during the select wins: the listeners found ready are still listed,
            // but false is returned.
            return !fImpl->woken.load();
        }
    }
    return false;
}

void TConnectionWaiter::Wake() {
    // The flag is never cleared: every later Wait returns false at once, as on Linux.
    fImpl->woken = true;
}

} // namespace varlisk
