#include "outputs/HttpListen.h"

#include <microhttpd.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace varlisk {

namespace {
void SetListenOptions(int sock, int family, bool v6Only) {
    const int one = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (family == AF_INET6) {
        const int only = v6Only ? 1 : 0;
        ::setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
    }
}
} // namespace

int OpenListenSocket(const std::string& host, uint16_t port, int backlog, int& error) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* list = nullptr;
    error = 0;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0) {
        error = EADDRNOTAVAIL;
        return -1;
    }
    int s = ::socket(list->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) {
        error = errno;
    } else {
        SetListenOptions(s, list->ai_family, host != "::");
        if (::bind(s, list->ai_addr, list->ai_addrlen) != 0 || ::listen(s, backlog) != 0) {
            error = errno;
            ::close(s);
            s = -1;
        }
    }
    ::freeaddrinfo(list);
    return s;
}

void CloseListenSocket(int sock) {
    if (sock >= 0)
        ::close(sock);
}

uint16_t ListenPortOf(int sock) {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (::getsockname(sock, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return 0;
    if (a.ss_family == AF_INET)
        return ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
    return ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
}

void ShutdownConnection(int sock) {
    ::shutdown(sock, SHUT_RDWR);
}

unsigned HttpDaemonWaitFlags() {
    return MHD_USE_EPOLL_INTERNAL_THREAD;
}

bool AcceptConnection(int listener, TAcceptedConnection& taken, int& error) {
    socklen_t len = sizeof taken.address;
    for (;;) {
        const int s =
            ::accept4(listener, reinterpret_cast<sockaddr*>(taken.address), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (s >= 0) {
            taken.sock = s;
            taken.addressSize = len;
            return true;
        }
        if (errno == EINTR)
            continue;
        error = errno == EWOULDBLOCK ? EAGAIN : errno;
        if (error == ENFILE || error == ENOBUFS || error == ENOMEM)
            error = EMFILE;
        return false;
    }
}

void CloseConnection(int sock) {
    if (sock >= 0)
        ::close(sock);
}

struct TConnectionWaiter::TImpl {
    std::vector<pollfd> polled;
    int wake = -1;
};

TConnectionWaiter::TConnectionWaiter(std::vector<int> listeners) : fImpl(std::make_unique<TImpl>()) {
    fImpl->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fImpl->wake < 0)
        fError = errno;
    fImpl->polled.push_back({fImpl->wake, POLLIN, 0});
    for (int l : listeners)
        fImpl->polled.push_back({l, POLLIN, 0});
}

TConnectionWaiter::~TConnectionWaiter() {
    if (fImpl->wake >= 0)
        ::close(fImpl->wake);
}

bool TConnectionWaiter::Wait(bool listen, int timeoutMs, std::vector<int>& ready) {
    ready.clear();
    std::vector<pollfd>& polled = fImpl->polled;
    const nfds_t count = listen ? polled.size() : 1;
    int n = 0;
    do
        n = ::poll(polled.data(), count, timeoutMs);
    while (n < 0 && errno == EINTR);
    if (polled[0].revents != 0 || fImpl->wake < 0)
        return false;
    for (nfds_t i = 1; n > 0 && i < count; ++i)
        if (polled[i].revents != 0)
            ready.push_back(polled[i].fd);
    return true;
}

void TConnectionWaiter::Wake() {
    const uint64_t one = 1;
    // Stays readable from now on: every later wait returns at once.
    [[maybe_unused]] const ssize_t written = ::write(fImpl->wake, &one, sizeof one);
}

} // namespace varlisk
