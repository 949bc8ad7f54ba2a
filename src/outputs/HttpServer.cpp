#include "outputs/HttpServer.h"

#include "outputs/NetHelpers.h"
#include "outputs/SystemErrors.h"
#include "system/Cp1252.h"
#include "system/Log.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace varlisk {

namespace {

const char* const kProgramTitle = "Varlisk3";
const char* const kDefaultPage = "<HTML><BODY><B>200 OK</B></BODY></HTML>";
const char* const kContentType = "text/html; charset=utf-8";

// The server's peers are a few browser tabs and integrations; these bounds
// keep a misbehaving or hostile client from tying up the program.
constexpr size_t kMaxConnectionThreads = 64;
constexpr size_t kMaxWaitingConnections = 128;
constexpr int kListenBacklog = 128;
constexpr size_t kMaxRequestsPerConnection = 100;
constexpr int kKeepAliveSeconds = 5;
constexpr int kIdleSliceMs = 100;
// Whole request (line, headers and body) must arrive within this time and size.
constexpr int kRequestTimeoutMs = 10000;
constexpr size_t kMaxRequestBytes = 64 * 1024;
constexpr size_t kMaxBodyBytes = 16 * 1024;
constexpr int kWriteTimeoutMs = 5000;
constexpr size_t kWriteBufferBytes = 64 * 1024;
constexpr int kStartWaitMs = 5000;

using Clock = std::chrono::steady_clock;

// Set while the accept thread disposes of a connection the pool has no room for.
thread_local bool tTurnAway = false;

std::string UpperAscii(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// Connection threads shared by the listening sockets. Threads are made as
// connections need them, up to the limit; connections beyond what the
// waiting list holds are turned away rather than piling up.
class TConnectionPool {
public:
    TConnectionPool(size_t maxThreads, size_t maxWaiting) : fMaxThreads(maxThreads), fMaxWaiting(maxWaiting) {}
    ~TConnectionPool() { Shutdown(); }

    // Takes the job only when there is room for it.
    bool TryEnqueue(std::function<void()>& job) {
        std::unique_lock lock(fMutex);
        if (fShutdown || fJobs.size() >= fMaxWaiting)
            return false;
        fJobs.push_back(std::move(job));
        fWaiting = fJobs.size();
        if (fIdle < fJobs.size() && fThreads.size() < fMaxThreads) {
            try {
                fThreads.emplace_back([this] { Work(); });
            } catch (const std::system_error&) {
                if (fThreads.empty()) {
                    job = std::move(fJobs.back());
                    fJobs.pop_back();
                    fWaiting = fJobs.size();
                    return false;
                }
            }
        }
        lock.unlock();
        fWake.notify_one();
        return true;
    }

    // Lets the waiting jobs run (they see the stop and close at once) and joins the threads.
    void Shutdown() {
        {
            std::lock_guard lock(fMutex);
            if (fShutdown)
                return;
            fShutdown = true;
        }
        fWake.notify_all();
        for (auto& t : fThreads)
            t.join();
        fThreads.clear();
    }

    // Connections accepted but not yet given a thread.
    bool HasWaiting() const { return fWaiting.load(std::memory_order_relaxed) > 0; }

private:
    void Work() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(fMutex);
                ++fIdle;
                fWake.wait(lock, [this] { return fShutdown || !fJobs.empty(); });
                --fIdle;
                if (fJobs.empty())
                    return;
                job = std::move(fJobs.front());
                fJobs.pop_front();
                fWaiting = fJobs.size();
            }
            job();
        }
    }

    const size_t fMaxThreads;
    const size_t fMaxWaiting;
    std::mutex fMutex;
    std::condition_variable fWake;
    std::deque<std::function<void()>> fJobs;
    std::vector<std::thread> fThreads;
    std::atomic<size_t> fWaiting{0};
    size_t fIdle = 0;
    bool fShutdown = false;
};

// What the library's accept loop hands each connection to.
class TPoolQueue : public httplib::TaskQueue {
public:
    explicit TPoolQueue(TConnectionPool& pool) : fPool(pool) {}
    void enqueue(std::function<void()> fn) override {
        if (!fPool.TryEnqueue(fn)) {
            tTurnAway = true;
            fn();
            tTurnAway = false;
        }
    }
    // The pool outlives the listeners; it is shut down after all of them.
    void shutdown() override {}

private:
    TConnectionPool& fPool;
};

// One connection's socket as the library reads and writes it: reads are
// buffered and bounded in size and time per request, and every wait also
// watches the server's stop signal; writes are gathered so an answer leaves
// in one piece.
class TConnectionStream : public httplib::Stream {
public:
    TConnectionStream(int sock, int stopFd) : fSock(sock), fStopFd(stopFd) {}

    void BeginRequest() {
        fDeadline = Clock::now() + std::chrono::milliseconds(kRequestTimeoutMs);
        fBudget = kMaxRequestBytes;
    }
    bool HasBuffered() const { return fInPos < fInEnd; }

    bool Flush() {
        const auto deadline = Clock::now() + std::chrono::milliseconds(kWriteTimeoutMs);
        size_t done = 0;
        while (done < fOut.size()) {
            const ssize_t n = ::send(fSock, fOut.data() + done, fOut.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n >= 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (errno == EINTR)
                continue;
            if ((errno != EAGAIN && errno != EWOULDBLOCK) ||
                WaitForFd(fSock, POLLOUT, deadline, fStopFd) != TWaitResult::Ready) {
                fOut.clear();
                return false;
            }
        }
        fOut.clear();
        return true;
    }

    bool is_readable() const override {
        return HasBuffered() || WaitForFd(fSock, POLLIN, fDeadline, fStopFd) == TWaitResult::Ready;
    }
    bool is_writable() const override {
        return WaitForFd(fSock, POLLOUT, Clock::now() + std::chrono::milliseconds(kWriteTimeoutMs), fStopFd) ==
               TWaitResult::Ready;
    }

    ssize_t read(char* ptr, size_t size) override {
        if (fBudget == 0)
            return -1;
        if (!HasBuffered()) {
            // An answer still gathered (100 Continue) must leave before we wait.
            if (!fOut.empty() && !Flush())
                return -1;
            if (!Fill())
                return -1;
        }
        const size_t n = std::min({size, fInEnd - fInPos, fBudget});
        std::memcpy(ptr, fIn + fInPos, n);
        fInPos += n;
        fBudget -= n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (fOut.size() + size > kWriteBufferBytes && !Flush())
            return -1;
        fOut.append(ptr, size);
        return static_cast<ssize_t>(size);
    }

    // Asked for on every request; the answer does not change within a connection.
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        if (fRemotePort < 0)
            AddressOf(::getpeername, fRemoteIp, fRemotePort);
        ip = fRemoteIp;
        port = fRemotePort;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        if (fLocalPort < 0)
            AddressOf(::getsockname, fLocalIp, fLocalPort);
        ip = fLocalIp;
        port = fLocalPort;
    }
    socket_t socket() const override { return fSock; }

private:
    bool Fill() {
        for (;;) {
            // Usually the bytes are there already: try before waiting.
            const ssize_t n = ::recv(fSock, fIn, sizeof fIn, MSG_DONTWAIT);
            if (n > 0) {
                fInPos = 0;
                fInEnd = static_cast<size_t>(n);
                return true;
            }
            if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK))
                return false;
            if (errno != EINTR && WaitForFd(fSock, POLLIN, fDeadline, fStopFd) != TWaitResult::Ready)
                return false;
        }
    }

    void AddressOf(int (*query)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
        sockaddr_storage a{};
        socklen_t len = sizeof a;
        ip.clear();
        port = 0;
        if (query(fSock, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        char host[NI_MAXHOST];
        char serv[NI_MAXSERV];
        if (::getnameinfo(reinterpret_cast<sockaddr*>(&a), len, host, sizeof host, serv, sizeof serv,
                          NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
            ip = host;
            port = std::atoi(serv);
        }
    }

    int fSock;
    int fStopFd;
    char fIn[4096];
    size_t fInPos = 0;
    size_t fInEnd = 0;
    size_t fBudget = kMaxRequestBytes;
    Clock::time_point fDeadline = Clock::now();
    std::string fOut;
    mutable std::string fRemoteIp, fLocalIp;
    mutable int fRemotePort = -1, fLocalPort = -1;
};

// One listening socket. The library parses requests and writes answers; the
// connection loop around it is ours, so that limits, time-outs and stopping
// apply to every connection.
class TCardHttpListener : public httplib::Server {
public:
    TCardHttpListener(int stopFd, const std::atomic<bool>& stopping, const TConnectionPool& pool)
        : fStopFd(stopFd), fStopping(stopping), fPool(pool) {}

    void RaiseBacklog() { ::listen(svr_sock_, kListenBacklog); }

    // Closes the listening socket, whether or not the accept loop has started:
    // the loop ends at its next turn, or never starts.
    void Halt() {
        const socket_t s = svr_sock_.exchange(INVALID_SOCKET);
        if (s != INVALID_SOCKET) {
            ::shutdown(s, SHUT_RDWR);
            ::close(s);
        }
    }

private:
    bool process_and_close_socket(socket_t sock) override {
        TUniqueFd owned(sock);
        if (tTurnAway || fStopping)
            return false;
        try {
            Serve(sock);
        } catch (const std::exception& e) {
            TSLog(std::string("HTTP ERROR: ") + e.what());
        } catch (...) {
            TSLog("HTTP ERROR: errore sconosciuto");
        }
        ::shutdown(sock, SHUT_RDWR);
        return true;
    }

    void Serve(int sock) {
        const int one = 1;
        ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        TConnectionStream strm(sock, fStopFd);
        // A byte range would turn the answer into a 206; every answer of the card server is whole.
        const std::function<void(httplib::Request&)> wholeAnswers = [](httplib::Request& req) { req.ranges.clear(); };
        for (size_t served = 0; served < kMaxRequestsPerConnection && !fStopping; ++served) {
            if (!strm.HasBuffered() && !NextRequestArrives(sock))
                return;
            strm.BeginRequest();
            bool closed = false;
            // With connections waiting for a thread, this one gets its answer
            // with "Connection: close" and queues again like everybody else.
            const bool last = served + 1 == kMaxRequestsPerConnection || fPool.HasWaiting();
            const bool ok = process_request(strm, last, closed, wholeAnswers);
            if (!strm.Flush() || !ok || closed)
                return;
        }
    }

    // Waits for the next request. While other connections wait for a thread,
    // an idle one gives its thread up instead of holding it for the whole
    // keep-alive time (a server may close an idle connection at any time).
    bool NextRequestArrives(int sock) {
        using namespace std::chrono;
        const auto deadline = Clock::now() + seconds(kKeepAliveSeconds);
        for (;;) {
            const auto slice = std::min(deadline, Clock::now() + milliseconds(kIdleSliceMs));
            const TWaitResult w = WaitForFd(sock, POLLIN, slice, fStopFd);
            if (w == TWaitResult::Ready)
                return true;
            if (w == TWaitResult::Cancelled || Clock::now() >= deadline || fPool.HasWaiting())
                return false;
        }
    }

    const int fStopFd;
    const std::atomic<bool>& fStopping;
    const TConnectionPool& fPool;
};

void SetListenOptions(socket_t sock, bool v6Only) {
    const int one = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int domain = 0;
    socklen_t len = sizeof domain;
    if (::getsockopt(sock, SOL_SOCKET, SO_DOMAIN, &domain, &len) == 0 && domain == AF_INET6) {
        const int only = v6Only ? 1 : 0;
        ::setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
    }
}

// The library only says that binding failed; a bind of our own tells why.
int BindError(const std::string& host, uint16_t port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* list = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0)
        return EADDRNOTAVAIL;
    TUniqueFd s(::socket(list->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int error = 0;
    if (!s.Valid()) {
        error = errno;
    } else {
        SetListenOptions(s.Get(), host != "::");
        if (::bind(s.Get(), list->ai_addr, list->ai_addrlen) != 0 || ::listen(s.Get(), 1) != 0)
            error = errno;
    }
    ::freeaddrinfo(list);
    return error;
}

std::string StartErrorMessage(uint16_t port, int error) {
    std::string reason = error ? SystemErrorText(error) : std::string("motivo sconosciuto");
    if (error == EACCES && port < 1024)
        reason += " (le porte sotto la 1024 richiedono i privilegi di amministratore)";
    return "Impossibile avviare il server HTTP sulla porta " + std::to_string(port) + ": " + reason;
}

} // namespace

struct TdmTSHttpServer::TRunning {
    TRunning() : stopFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~TRunning() {
        pool.Shutdown();
        for (auto& l : listeners)
            l->Halt();
        if (stopFd >= 0)
            ::close(stopFd);
    }

    int stopFd;
    std::atomic<bool> stopping{false};
    std::vector<std::unique_ptr<TCardHttpListener>> listeners;
    std::vector<std::thread> threads;
    // Declared last: destroyed (and joined) before the listeners its jobs use.
    TConnectionPool pool{kMaxConnectionThreads, kMaxWaitingConnections};
    uint16_t port = 0;
};

TdmTSHttpServer::TdmTSHttpServer() = default;

TdmTSHttpServer::~TdmTSHttpServer() {
    Stop();
}

// A changed port or address choice stops the server, so the caller's next
// Start applies it; the same value keeps it running with its connections.
void TdmTSHttpServer::SetPort(uint16_t port) {
    std::lock_guard control(fControlLock);
    if (port != fPort)
        StopLocked();
    fPort = port;
}

uint16_t TdmTSHttpServer::Port() const {
    std::lock_guard control(fControlLock);
    return fPort;
}

void TdmTSHttpServer::SetListenAll(bool all) {
    std::lock_guard control(fControlLock);
    if (all != fListenAll)
        StopLocked();
    fListenAll = all;
}

bool TdmTSHttpServer::ListenAll() const {
    std::lock_guard control(fControlLock);
    return fListenAll;
}

bool TdmTSHttpServer::Running() const {
    std::lock_guard control(fControlLock);
    return fRunning != nullptr;
}

uint16_t TdmTSHttpServer::BoundPort() const {
    std::lock_guard control(fControlLock);
    return fRunning ? fRunning->port : 0;
}

void TdmTSHttpServer::SetDataCard(const std::string& text) {
    std::string utf8 = Cp1252ToUtf8(text);
    std::lock_guard lock(fLock);
    fdataCard = text;
    fdataCardUtf8 = std::move(utf8);
}

std::string TdmTSHttpServer::DataCard() const {
    std::lock_guard lock(fLock);
    return fdataCard;
}

void TdmTSHttpServer::SetStatusReaders(const std::string& text) {
    std::string utf8 = Cp1252ToUtf8(text);
    std::lock_guard lock(fLock);
    fStatusreaderUtf8 = std::move(utf8);
}

void TdmTSHttpServer::SetOnCommandClear(std::function<void()> handler) {
    std::lock_guard lock(fLock);
    fOnCommandClear = std::move(handler);
}

std::string TdmTSHttpServer::AnswerBody(const std::string& method, const std::string& path) {
    const std::string running = std::string(kProgramTitle) + " HTTP SERVER running";
    if (method != "GET")
        return running;
    const std::string p = UpperAscii(path);
    if (p == "/GETCARD") {
        std::lock_guard lock(fLock);
        return fdataCardUtf8;
    }
    if (p == "/STATUS") {
        std::lock_guard lock(fLock);
        return fStatusreaderUtf8;
    }
    if (p == "/CLEAR") {
        std::function<void()> handler;
        {
            std::lock_guard lock(fLock);
            handler = fOnCommandClear;
        }
        // The handler rebuilds the data card and takes the lock itself.
        if (handler)
            handler();
        return "OK";
    }
    if (p == "/PROFILE")
        return "NOT YET IMPLEMENTED";
    return running;
}

void TdmTSHttpServer::Start() {
    std::lock_guard control(fControlLock);
    StopLocked();

    auto run = std::make_unique<TRunning>();
    if (run->stopFd < 0)
        throw std::runtime_error(StartErrorMessage(fPort, errno));

    const auto answer = [this](const httplib::Request& req, httplib::Response& res) {
        res.headers.clear();
        res.set_header("Access-Control-Allow-Origin", "*");
        std::string body;
        try {
            body = AnswerBody(req.method, req.path);
        } catch (const std::exception& e) {
            TSLog(std::string("HTTP ERROR: ") + e.what());
        } catch (...) {
            TSLog("HTTP ERROR: errore sconosciuto");
        }
        if (body.empty())
            body = kDefaultPage;
        res.status = 200;
        res.set_content(body, kContentType);
    };

    // Loopback by default: the card server hands out personal health data
    // without a login, and its usual client is a page in a browser on this desk.
    std::vector<std::string> hosts =
        fListenAll ? std::vector<std::string>{"::"} : std::vector<std::string>{"127.0.0.1", "::1"};
    uint16_t port = fPort;
    for (size_t i = 0; i < hosts.size(); ++i) {
        const std::string host = hosts[i];
        auto listener = std::make_unique<TCardHttpListener>(run->stopFd, run->stopping, run->pool);
        listener->set_socket_options([v6Only = host != "::"](socket_t s) { SetListenOptions(s, v6Only); });
        listener->set_keep_alive_max_count(kMaxRequestsPerConnection);
        listener->set_keep_alive_timeout(kKeepAliveSeconds);
        listener->set_payload_max_length(kMaxBodyBytes);
        listener->set_pre_routing_handler([answer](const httplib::Request& req, httplib::Response& res) {
            if (req.method != "GET" && req.method != "HEAD")
                return httplib::Server::HandlerResponse::Unhandled;
            answer(req, res);
            return httplib::Server::HandlerResponse::Handled;
        });
        listener->Post(".*", answer);
        TConnectionPool* pool = &run->pool;
        listener->new_task_queue = [pool] { return new TPoolQueue(*pool); };

        bool bound;
        if (port == 0) {
            const int chosen = listener->bind_to_any_port(host);
            bound = chosen > 0;
            if (bound)
                port = static_cast<uint16_t>(chosen);
        } else {
            bound = listener->bind_to_port(host, port);
        }
        if (!bound) {
            const int error = BindError(host, port);
            const bool noIPv6 = error == EAFNOSUPPORT || error == EADDRNOTAVAIL;
            if (host == "::1" && (noIPv6 || (fPort == 0 && error == EADDRINUSE)))
                continue; // no IPv6 loopback here: IPv4 serves alone
            if (host == "::" && noIPv6) {
                hosts.push_back("0.0.0.0");
                continue;
            }
            throw std::runtime_error(StartErrorMessage(port, error));
        }
        listener->RaiseBacklog();
        run->listeners.push_back(std::move(listener));
    }

    run->port = port;
    fRunning = std::move(run);
    TRunning& running = *fRunning;
    std::vector<std::shared_ptr<std::atomic<bool>>> ended;
    try {
        for (auto& l : running.listeners) {
            auto done = std::make_shared<std::atomic<bool>>(false);
            ended.push_back(done);
            TCardHttpListener* listener = l.get();
            running.threads.emplace_back([listener, done] {
                if (!listener->listen_after_bind())
                    TSLog("HTTP ERROR: il server ha smesso di accettare connessioni");
                *done = true;
            });
        }
    } catch (const std::system_error& e) {
        StopLocked();
        throw std::runtime_error(StartErrorMessage(port, e.code().value()));
    }
    // Connections are taken from here on; waiting for the accept loops keeps
    // a Stop that follows at once from racing their start.
    const auto deadline = Clock::now() + std::chrono::milliseconds(kStartWaitMs);
    for (size_t i = 0; i < running.listeners.size(); ++i)
        while (!running.listeners[i]->is_running() && !*ended[i] && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void TdmTSHttpServer::Stop() {
    std::lock_guard control(fControlLock);
    StopLocked();
}

void TdmTSHttpServer::StopLocked() {
    if (!fRunning)
        return;
    TRunning& run = *fRunning;
    run.stopping = true;
    const uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(run.stopFd, &one, sizeof one);
    for (auto& l : run.listeners)
        l->Halt();
    for (auto& t : run.threads)
        if (t.joinable())
            t.join();
    run.pool.Shutdown();
    fRunning.reset();
}

} // namespace varlisk
