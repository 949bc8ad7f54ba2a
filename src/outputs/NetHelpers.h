#pragma once

// Socket plumbing shared by the TCP and UDP workers. Address resolution is
// the same on both systems (NetHelpers.cpp); the resolver's texts and the
// descriptor helpers are the OS part (NetHelpersPosix.cpp,
// NetHelpersWin32.cpp).

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <sys/socket.h>
#endif

namespace varlisk {

#ifndef _WIN32
class TUniqueFd {
public:
    TUniqueFd() = default;
    explicit TUniqueFd(int fd) : fFd(fd) {}
    ~TUniqueFd() { Reset(); }
    TUniqueFd(TUniqueFd&& other) noexcept : fFd(other.Release()) {}
    TUniqueFd& operator=(TUniqueFd&& other) noexcept;
    TUniqueFd(const TUniqueFd&) = delete;
    TUniqueFd& operator=(const TUniqueFd&) = delete;

    int Get() const { return fFd; }
    bool Valid() const { return fFd >= 0; }
    int Release();
    void Reset(int fd = -1);

private:
    int fFd = -1;
};

#endif

struct TSocketAddress {
    sockaddr_storage addr{};
    socklen_t length = 0;
    int family = 0;
};

// "host:port" as shown in messages (IPv6 addresses in brackets).
std::string HostPortText(const std::string& host, uint16_t port);

// The addresses of host (a numeric address or a name), IPv4 ones first: the
// receivers this program talks to are IPv4 devices and programs, and a name
// such as "localhost" must reach the one listening on 127.0.0.1. Throws
// std::runtime_error with an Italian message when the name cannot be resolved.
std::vector<TSocketAddress> ResolveHost(const std::string& host, uint16_t port, int socketType);

// Why getaddrinfo failed (its return value), in Italian.
std::string ResolverErrorText(int code);

#ifdef _WIN32
// Winsock is started once per process before any socket call.
void StartWinsock();
#else

enum class TWaitResult { Ready, TimedOut, Cancelled };

// Waits until fd reports one of events, the deadline passes, or cancelFd
// (when >= 0) becomes readable.
TWaitResult WaitForFd(int fd, short events, std::chrono::steady_clock::time_point deadline, int cancelFd);
#endif

} // namespace varlisk
