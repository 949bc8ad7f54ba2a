#pragma once

// The HTTP server's operating-system part: its listening sockets and the way
// libmicrohttpd waits on them (HttpListenPosix.cpp, HttpListenWin32.cpp).

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct sockaddr;
struct MHD_Daemon;
struct MHD_Connection;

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

// A connection taken from a listening socket, non-blocking, with the
// client's address.
struct TAcceptedConnection {
    int sock = -1;
    alignas(8) unsigned char address[128] = {};
    unsigned addressSize = 0;
    // The processor the system handled the client's side of the connection
    // on, which for a local client is where its thread ran; -1 unknown.
    int processor = -1;
    const sockaddr* Address() const { return reinterpret_cast<const sockaddr*>(address); }
};

// Takes the next waiting connection of a listening socket: false with error
// EAGAIN when none is left, EMFILE when descriptors or buffers ran out, or
// another errno value for a connection that went away before it was taken.
bool AcceptConnection(int listener, TAcceptedConnection& taken, int& error);
void CloseConnection(int sock);

// The processor that serving loop `index` of `count` keeps to, out of those
// the process may run on (in ascending order): a processor of its own, or -1
// (left to the scheduler) where there are fewer than `count` or only one loop.
inline int ServingProcessor(unsigned index, unsigned count, const std::vector<int>& allowed) {
    if (count < 2 || index >= count || allowed.size() < count)
        return -1;
    return allowed[index];
}

// Which serving loop takes each connection of a burst (in the order they
// came), from how many each loop holds and the processor each keeps to
// (-1: none). A connection goes to the loop on the processor it came in on,
// so a client's thread and the loop that answers it stay together and each
// answer wakes it on its own processor, as long as that loop holds no more
// than its even share of all connections after the burst; past it, the loop
// with the most room left takes it. The connections a client thread opens
// come one after another: when all threads of a client connected from one
// processor, that loop takes the first of them up to its share and the next
// loop the ones after, so each thread still finds its connections on one loop.
inline std::vector<size_t> PlaceBurst(const std::vector<long>& held, const std::vector<int>& processors,
                                      const std::vector<int>& incoming) {
    const size_t loops = held.size();
    std::vector<size_t> placed;
    if (loops == 0)
        return placed;
    long total = static_cast<long>(incoming.size());
    for (long h : held)
        total += h;
    const long share = (total + static_cast<long>(loops) - 1) / static_cast<long>(loops);
    std::vector<long> room(loops);
    for (size_t i = 0; i < loops; ++i)
        room[i] = std::max(0L, share - held[i]);
    for (int cpu : incoming) {
        size_t pick = loops;
        for (size_t i = 0; cpu >= 0 && i < loops && i < processors.size(); ++i)
            if (processors[i] == cpu && room[i] > 0)
                pick = i;
        if (pick == loops) {
            pick = 0;
            for (size_t i = 1; i < loops; ++i)
                if (room[i] > room[pick])
                    pick = i;
        }
        --room[pick];
        placed.push_back(pick);
    }
    return placed;
}

// How a daemon is run by a TServingLoop: the libmicrohttpd flags it starts with.
unsigned HttpDaemonWaitFlags();

// Serves the connections handed to one libmicrohttpd daemon that has no
// listening socket of its own. On Linux a thread of its own waits on the
// daemon's sockets and, once they have been busy, keeps looking for a moment
// before it sleeps: a client that asks again at once (a page's next request,
// the next read of a burst) finds it awake, without the wake-up that
// otherwise takes most of a loopback round trip. Where the process may run
// on at least as many processors as there are loops, loop `index` of `count`
// stays on a processor of its own. On Windows the library's own thread
// serves.
class TServingLoop {
public:
    // refused runs, on any thread, for a handed connection the daemon did
    // not take (it is closed).
    TServingLoop(MHD_Daemon* daemon, unsigned index, unsigned count, std::function<void()> refused);
    // Stops the thread and closes the connections not yet given to the
    // daemon; the daemon itself is stopped by its owner afterwards.
    ~TServingLoop();
    TServingLoop(const TServingLoop&) = delete;
    TServingLoop& operator=(const TServingLoop&) = delete;
    // The errno value of why it cannot serve, 0 when it can.
    int Error() const { return fError; }
    void Hand(const TAcceptedConnection& taken);
    // The processor the loop keeps to, -1 when none.
    int Processor() const;
    // Resumes a suspended connection, from any thread, and has its daemon
    // serve it.
    static void Resume(MHD_Connection* c);

private:
    struct TImpl;
    std::unique_ptr<TImpl> fImpl;
    int fError = 0;
};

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
