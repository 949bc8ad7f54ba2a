#include "outputs/HttpListen.h"

#include <microhttpd.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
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

} // namespace varlisk
