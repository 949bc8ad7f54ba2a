#pragma once

// Receivers on 127.0.0.1 for the manager benchmarks: a TCP server that
// accepts and drains every connection, and a UDP socket that drains every
// datagram, each counting what it got so a run can tell that the deliveries
// it timed really arrived.

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace varlisk::bench {

class LocalReceiver {
public:
    explicit LocalReceiver(int type) : fType(type) {
        fSocket = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(fSocket, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::getsockname(fSocket, reinterpret_cast<sockaddr*>(&a), &len);
        fPort = ntohs(a.sin_port);
        if (type == SOCK_STREAM)
            ::listen(fSocket, 128);
        fThread = std::thread([this] { Run(); });
    }
    ~LocalReceiver() {
        fStop = true;
        fThread.join();
        ::close(fSocket);
    }
    LocalReceiver(const LocalReceiver&) = delete;
    LocalReceiver& operator=(const LocalReceiver&) = delete;

    uint16_t Port() const { return fPort; }
    // Connections read to their end (TCP) or datagrams taken (UDP).
    uint64_t Received() const { return fReceived; }
    // Waits (bounded) until n have arrived; false when they did not.
    bool WaitReceived(uint64_t n) const {
        for (int i = 0; i < 1000 && fReceived < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return fReceived >= n;
    }

private:
    void Run() {
        char buf[65536];
        while (!fStop) {
            pollfd p{fSocket, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            if (fType == SOCK_DGRAM) {
                if (::recv(fSocket, buf, sizeof buf, 0) >= 0)
                    ++fReceived;
                continue;
            }
            const int c = ::accept4(fSocket, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            while (::recv(c, buf, sizeof buf, 0) > 0) {
            }
            ::close(c);
            ++fReceived;
        }
    }

    int fType;
    int fSocket = -1;
    uint16_t fPort = 0;
    std::atomic<bool> fStop{false};
    std::atomic<uint64_t> fReceived{0};
    std::thread fThread;
};

} // namespace varlisk::bench
