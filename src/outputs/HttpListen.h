#pragma once

// The HTTP server's operating-system part: its listening sockets and the way
// libmicrohttpd waits on them (HttpListenPosix.cpp, HttpListenWin32.cpp).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct sockaddr;

namespace varlisk {

// A non-blocking listening socket on the numeric host and port (0: the
// system chooses); -1 and error set to the errno value of the cause when it
// cannot be had (EADDRINUSE, EACCES, EAFNOSUPPORT, EADDRNOTAVAIL, ...).
int OpenListenSocket(const std::string& host, uint16_t port, int backlog, int& error);
void CloseListenSocket(int sock);
// The port the socket listens on; 0 when it cannot be read.
uint16_t ListenPortOf(int sock);
// Ends both directions of a connection the library still holds.
void ShutdownConnection(int sock);
// libmicrohttpd's flags for the internal thread that waits on the sockets.
unsigned HttpDaemonWaitFlags();

// A connection taken from a listening socket, non-blocking, with the
// client's address.
struct TAcceptedConnection {
    int sock = -1;
    alignas(8) unsigned char address[128] = {};
    unsigned addressSize = 0;
    const sockaddr* Address() const { return reinterpret_cast<const sockaddr*>(address); }
};

// Takes the next waiting connection of a listening socket: false with error
// EAGAIN when none is left, EMFILE when descriptors or buffers ran out, or
// another errno value for a connection that went away before it was taken.
bool AcceptConnection(int listener, TAcceptedConnection& taken, int& error);
void CloseConnection(int sock);

// Waits on listening sockets for connections, on the thread that calls Wait,
// until another thread calls Wake.
class TConnectionWaiter {
public:
    explicit TConnectionWaiter(std::vector<int> listeners);
    ~TConnectionWaiter();
    TConnectionWaiter(const TConnectionWaiter&) = delete;
    TConnectionWaiter& operator=(const TConnectionWaiter&) = delete;
    // The errno value of why it cannot wait, 0 when it can.
    int Error() const { return fError; }
    // The listening sockets with a connection waiting, after at most
    // timeoutMs (-1: no limit; an empty list when it passed); only for the
    // wake when listen is false. False once woken.
    bool Wait(bool listen, int timeoutMs, std::vector<int>& ready);
    void Wake();

private:
    struct TImpl;
    std::unique_ptr<TImpl> fImpl;
    int fError = 0;
};

} // namespace varlisk
