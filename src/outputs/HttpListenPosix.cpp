#include "outputs/HttpListen.h"

#include <microhttpd.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <mutex>
#include <thread>
#include <utility>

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
    return MHD_USE_EPOLL;
}

namespace {
// How long a serving thread keeps looking after its sockets were last busy.
// A loopback client's next request comes well within it; a desk that is
// quiet costs this much processor time after its last request, no more.
constexpr auto kBusyWait = std::chrono::microseconds(50);

// The loops' wakes by daemon, for resuming a connection from another thread:
// the library wakes only a thread of its own for that.
std::mutex gLoopsLock;
std::vector<std::pair<MHD_Daemon*, int>> gLoops;

void DrainEventFd(int fd) {
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = ::read(fd, &count, sizeof count);
}

void PostEventFd(int fd) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
}

// Left to the scheduler, two serving threads on a machine of two cores end
// up sharing one while the client has the other, and a request then waits
// for a time slice: the 99th percentile doubles under load.
int OwnProcessor(unsigned index, unsigned count) {
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) != 0)
        return -1;
    std::vector<int> allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set))
            allowed.push_back(cpu);
    return ServingProcessor(index, count, allowed);
}

// How long the library may wait before it has something to do: its
// earliest connection time-out, or no limit (-1).
int LibraryTimeoutMs(MHD_Daemon* daemon) {
    MHD_UNSIGNED_LONG_LONG ms = 0;
    if (MHD_get_timeout(daemon, &ms) != MHD_YES)
        return -1;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}
} // namespace

struct TServingLoop::TImpl {
    MHD_Daemon* daemon = nullptr;
    std::function<void()> refused;
    int outer = -1; // the daemon's epoll set and the wake
    int wake = -1;
    std::mutex lock;
    std::vector<TAcceptedConnection> handed;
    bool stopping = false;
    int processor = -1;
    std::thread thread;

    // Gives the daemon what was handed; false once stopping.
    bool TakeHanded() {
        std::vector<TAcceptedConnection> taken;
        {
            std::lock_guard guard(lock);
            if (stopping)
                return false;
            taken.swap(handed);
        }
        for (const TAcceptedConnection& c : taken)
            if (MHD_add_connection(daemon, c.sock, c.Address(), c.addressSize) != MHD_YES)
                refused();
        return true;
    }

    void Run() {
        if (processor >= 0) {
            cpu_set_t own;
            CPU_ZERO(&own);
            CPU_SET(processor, &own);
            ::sched_setaffinity(0, sizeof own, &own); // refused: the scheduler places it
        }
        auto lastBusy = std::chrono::steady_clock::now();
        epoll_event events[2];
        for (;;) {
            const bool looking = std::chrono::steady_clock::now() - lastBusy < kBusyWait;
            const int n = ::epoll_wait(outer, events, 2, looking ? 0 : LibraryTimeoutMs(daemon));
            for (int i = 0; i < n; ++i) {
                if (events[i].data.fd != wake)
                    continue;
                DrainEventFd(wake);
                if (!TakeHanded())
                    return;
            }
            if (n > 0) {
                lastBusy = std::chrono::steady_clock::now();
            } else if (looking && LibraryTimeoutMs(daemon) != 0) {
                // Nothing new and nothing the library holds back (a
                // pipelined request, an answer that did not fit at once).
                ::sched_yield(); // anything else runnable on this core goes first
                continue;
            }
            // Requests, answers, resumed event streams and time-outs.
            MHD_run_wait(daemon, 0);
        }
    }
};

TServingLoop::TServingLoop(MHD_Daemon* daemon, unsigned index, unsigned count, std::function<void()> refused)
    : fImpl(std::make_unique<TImpl>()) {
    TImpl& l = *fImpl;
    l.daemon = daemon;
    l.refused = std::move(refused);
    l.processor = OwnProcessor(index, count);
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_EPOLL_FD);
    l.outer = ::epoll_create1(EPOLL_CLOEXEC);
    l.wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event library{};
    library.events = EPOLLIN;
    library.data.fd = info ? info->epoll_fd : -1;
    epoll_event woken{};
    woken.events = EPOLLIN;
    woken.data.fd = l.wake;
    if (!info || l.outer < 0 || l.wake < 0 || ::epoll_ctl(l.outer, EPOLL_CTL_ADD, library.data.fd, &library) != 0 ||
        ::epoll_ctl(l.outer, EPOLL_CTL_ADD, l.wake, &woken) != 0) {
        fError = errno ? errno : EINVAL;
        return;
    }
    l.thread = std::thread([&l] { l.Run(); });
    std::lock_guard guard(gLoopsLock);
    gLoops.emplace_back(daemon, l.wake);
}

void TServingLoop::Resume(MHD_Connection* c) {
    // Once resumed, the connection may end and be freed on its thread at
    // any moment: its daemon is read first.
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_DAEMON);
    MHD_Daemon* const owner = info ? info->daemon : nullptr;
    MHD_resume_connection(c);
    std::lock_guard guard(gLoopsLock);
    for (const auto& [daemon, wake] : gLoops)
        if (daemon == owner)
            PostEventFd(wake);
}

TServingLoop::~TServingLoop() {
    TImpl& l = *fImpl;
    {
        std::lock_guard guard(gLoopsLock);
        std::erase_if(gLoops, [&l](const auto& entry) { return entry.first == l.daemon; });
    }
    if (l.thread.joinable()) {
        {
            std::lock_guard guard(l.lock);
            l.stopping = true;
        }
        PostEventFd(l.wake);
        l.thread.join();
    }
    for (const TAcceptedConnection& c : l.handed)
        CloseConnection(c.sock);
    if (l.outer >= 0)
        ::close(l.outer);
    if (l.wake >= 0)
        ::close(l.wake);
}

int TServingLoop::Processor() const {
    return fImpl->processor;
}

void TServingLoop::Hand(const TAcceptedConnection& taken) {
    TImpl& l = *fImpl;
    bool first = false;
    {
        std::lock_guard guard(l.lock);
        if (l.stopping) {
            CloseConnection(taken.sock);
            return;
        }
        first = l.handed.empty();
        l.handed.push_back(taken);
    }
    if (first)
        PostEventFd(l.wake);
}

bool AcceptConnection(int listener, TAcceptedConnection& taken, int& error) {
    socklen_t len = sizeof taken.address;
    for (;;) {
        const int s =
            ::accept4(listener, reinterpret_cast<sockaddr*>(taken.address), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (s >= 0) {
            taken.sock = s;
            taken.addressSize = len;
            socklen_t size = sizeof taken.processor;
            if (::getsockopt(s, SOL_SOCKET, SO_INCOMING_CPU, &taken.processor, &size) != 0)
                taken.processor = -1;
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

// The wake stays readable from now on: every later wait returns at once.
void TConnectionWaiter::Wake() {
    PostEventFd(fImpl->wake);
}

} // namespace varlisk
