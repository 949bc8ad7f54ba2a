#pragma once

// Real sockets on 127.0.0.1 for the output tests: a TCP server that records
// the exact bytes of each connection, a UDP receiver, raw HTTP exchanges, and
// the program log.

#include "system/Log.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace varlisk::test {

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fFd(fd) {}
    ~Fd() {
        if (fFd >= 0)
            ::close(fFd);
    }
    Fd(Fd&& o) noexcept : fFd(o.fFd) { o.fFd = -1; }
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            if (fFd >= 0)
                ::close(fFd);
            fFd = o.fFd;
            o.fFd = -1;
        }
        return *this;
    }
    int get() const { return fFd; }
    void reset() {
        if (fFd >= 0)
            ::close(fFd);
        fFd = -1;
    }

private:
    int fFd = -1;
};

inline sockaddr_in Loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

inline uint16_t LocalPort(int fd) {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    if (a.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
}

// A TCP listener on 127.0.0.1 (port chosen by the system unless given).
inline Fd ListenTcp(int backlog = 16, uint16_t port = 0) {
    Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int one = 1;
    ::setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = Loopback(port);
    if (::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s.get(), backlog) != 0)
        throw std::runtime_error(std::string("listen: ") + std::strerror(errno));
    return s;
}

// A port on 127.0.0.1 where nothing listens (bound and released at once).
inline uint16_t UnusedPort() {
    Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a = Loopback(0);
    ::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    return LocalPort(s.get());
}

inline bool Readable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) > 0;
}

// Accepts one connection and reads it to its end; nullopt when nobody came
// within timeoutMs.
inline std::optional<std::string> ReceiveOne(int listener, int timeoutMs = 15000) {
    if (!Readable(listener, timeoutMs))
        return std::nullopt;
    Fd c(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    std::string bytes;
    char buf[65536];
    while (Readable(c.get(), timeoutMs)) {
        const ssize_t n = ::recv(c.get(), buf, sizeof buf, 0);
        if (n <= 0)
            break;
        bytes.append(buf, static_cast<size_t>(n));
    }
    return bytes;
}

// A UDP socket bound to a port the system chooses on the given address.
inline Fd UdpReceiver(in_addr_t address = INADDR_LOOPBACK) {
    Fd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    if (::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        throw std::runtime_error("bind");
    return s;
}

// The next datagram, whole; nothing when none comes in time.
inline std::optional<std::string> ReceiveDatagram(int fd, int timeoutMs = 15000) {
    if (!Readable(fd, timeoutMs))
        return std::nullopt;
    std::string buf(70000, '\0');
    const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n < 0)
        return std::nullopt;
    buf.resize(static_cast<size_t>(n));
    return buf;
}

inline Fd ConnectTcp(uint16_t port) {
    Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a = Loopback(port);
    if (::connect(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        throw std::runtime_error(std::string("connect: ") + std::strerror(errno));
    return s;
}

// A listener whose accept queue is full drops new handshakes, so a connect to
// it hangs as one to an unreachable machine would, without leaving 127.0.0.1.
class UnansweredListener {
public:
    UnansweredListener() : fServer(ListenTcp(0)), fFiller(ConnectTcp(LocalPort(fServer.get()))) {}
    uint16_t Port() const { return LocalPort(fServer.get()); }

private:
    Fd fServer;
    Fd fFiller;
};

inline bool SendAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Everything the peer sends until it closes, or until timeoutMs of silence.
inline std::string ReadUntilClosed(int fd, int timeoutMs = 10000) {
    std::string bytes;
    char buf[65536];
    while (Readable(fd, timeoutMs)) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        bytes.append(buf, static_cast<size_t>(n));
    }
    return bytes;
}

// The program log's lines collected so far (and emptied).
inline std::vector<std::string> TakeLogLines() {
    std::vector<std::string> lines;
    TSGetLogs(lines);
    return lines;
}

inline std::vector<std::string> LinesContaining(const std::vector<std::string>& lines, const std::string& part) {
    std::vector<std::string> found;
    for (const auto& l : lines)
        if (l.find(part) != std::string::npos)
            found.push_back(l);
    return found;
}

} // namespace varlisk::test
