#include "outputs/HttpServer.h"

#include "outputs/HttpListen.h"
#include "outputs/HttpPolicy.h"
#include "system/Clock.h"
#include "system/Cp1252.h"
#include "system/Descriptors.h"
#include "system/Log.h"
#include "system/SystemErrors.h"
#include "system/Text.h"

#include <microhttpd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <random>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <utility>
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>
#endif

namespace varlisk {

namespace {

const char* const kStoppingBody = "Server HTTP in arresto";

// The server's peers are a few browser tabs and integrations; these bounds
// keep a misbehaving or hostile client from tying up the program.
constexpr int kListenBacklog = 128;
// Descriptors the connections leave to the outputs, the readers, the log
// and the libraries: a full server must not make a delivery fail.
constexpr size_t kDescriptorReserve = 256;
constexpr size_t kMinConnections = 16;
// A connection that takes the place of an idle one is accepted before the
// idle one is closed: room for those in flight.
constexpr size_t kEvictionRoom = 32;
constexpr unsigned kMaxServerThreads = 4;
// Connections taken from one listening socket before looking at the other.
constexpr int kAcceptBatch = 16;
// Out of descriptors or full, taking connections waits this long for some to
// close.
constexpr int kAcceptPauseMs = 50;
// Connections that come in a burst are placed on the serving loops together
// (see PlaceBurst): a client thread opens its connections a few to a few
// hundred microseconds apart, so a burst ends once none came for a
// millisecond, or at this many connections or milliseconds. The first
// request of a new connection waits that long; those that follow on it do
// not.
constexpr int kBurstGapMs = 1;
constexpr size_t kBurstMax = 64;
constexpr auto kBurstLongest = std::chrono::milliseconds(2);
// Connections from one address of the network (not this computer's loopback,
// which every local program shares).
constexpr size_t kMaxPerRemoteAddress = 64;
// Idle or silent for this long, a connection is closed.
constexpr unsigned kConnectionTimeoutSeconds = 10;
// Request line and headers of one request, and the connection's buffers.
constexpr size_t kConnectionMemory = 32 * 1024;

std::string WithoutFinalDot(std::string name) {
    if (!name.empty() && name.back() == '.')
        name.pop_back();
    return name;
}

bool IsLoopback(const sockaddr* a) {
    if (!a)
        return false;
    if (a->sa_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr) >> 24) == 127;
    if (a->sa_family == AF_INET6) {
        const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr;
        if (IN6_IS_ADDR_LOOPBACK(&v6))
            return true;
        return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
    }
    return false;
}

std::string AddressKey(const sockaddr* a) {
    if (a->sa_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in*>(a)->sin_addr;
        return std::string(reinterpret_cast<const char*>(&v4), sizeof v4);
    }
    const auto& v6 = reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr;
    return std::string(reinterpret_cast<const char*>(&v6), sizeof v6);
}

// The names this computer answers to besides address literals and localhost.
std::vector<std::string> LocalNames() {
    std::vector<std::string> names;
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) == 0 && buf[0]) {
        const std::string name = WithoutFinalDot(LowerAscii(buf));
        names.push_back(name);
        const std::string shortName = name.substr(0, name.find('.'));
        names.push_back(shortName + ".local");
        if (shortName != name)
            names.push_back(shortName);
    }
    return names;
}

// The fully qualified name may need the network's name service: looked up
// away from the caller, added when it arrives.
std::string FullyQualifiedName(const std::string& name) {
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    addrinfo* list = nullptr;
    std::string fqdn;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &list) == 0 && list) {
        if (list->ai_canonname)
            fqdn = WithoutFinalDot(LowerAscii(list->ai_canonname));
        ::freeaddrinfo(list);
    }
    return fqdn;
}

// Tells this run's read numbers from an earlier run's: a page that kept a
// tag or an event id across a restart of the program must not take the new
// run's read of the same number for the one it has.
std::string RunToken() {
    std::random_device random;
    const uint64_t value = (uint64_t{random()} << 32 | random()) ^
                           static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string token;
    for (uint64_t v = value; token.size() < 8; v /= 36)
        token += digits[v % 36];
    return token;
}

// A listening socket that closes itself unless handed over.
class TListenSocket {
public:
    TListenSocket(const std::string& host, uint16_t port, int& error)
        : fSock(OpenListenSocket(host, port, kListenBacklog, error)) {}
    ~TListenSocket() { CloseListenSocket(fSock); }
    TListenSocket(const TListenSocket&) = delete;
    TListenSocket& operator=(const TListenSocket&) = delete;
    bool Valid() const { return fSock >= 0; }
    int Get() const { return fSock; }
    int Release() { return std::exchange(fSock, -1); }

private:
    int fSock;
};

std::string StartErrorMessage(uint16_t port, int error) {
    std::string reason = error ? SystemErrorText(error) : std::string("motivo sconosciuto");
    if (error == EACCES && port < 1024)
        reason += " (le porte sotto la 1024 richiedono i privilegi di amministratore)";
    return "Impossibile avviare il server HTTP sulla porta " + std::to_string(port) + ": " + reason;
}

MHD_Response* ResponseOf(const THttpAnswer& a) {
    MHD_Response* r =
        MHD_create_response_from_buffer(a.body.size(), const_cast<char*>(a.body.data()), MHD_RESPMEM_MUST_COPY);
    if (!r)
        return nullptr;
    for (const auto& [name, value] : a.headers)
        MHD_add_response_header(r, name, value.c_str());
    if (a.close)
        MHD_add_response_header(r, MHD_HTTP_HEADER_CONNECTION, "close");
    return r;
}

MHD_Result Queue(MHD_Connection* c, const THttpAnswer& a) {
    MHD_Response* r = ResponseOf(a);
    if (!r)
        return MHD_NO;
    const MHD_Result ok = MHD_queue_response(c, a.status, r);
    MHD_destroy_response(r);
    return ok;
}

} // namespace

// One GET /EVENTS connection. The library asks for its bytes; with none
// waiting the connection is suspended (no polling, no timeout) until an
// event or a keep-alive wakes it.
struct TdmTSHttpServer::TStream {
    MHD_Connection* connection = nullptr;
    std::mutex lock;
    std::string pending;
    bool suspended = false;
    bool closing = false; // ends once pending is sent
    bool gone = false;    // the library has let go of it

    // Under lock: adds text, and says whether the caller must wake the
    // connection (after letting go of every lock: the library takes its own).
    bool Add(const std::string& text, bool close) {
        if (gone)
            return false;
        pending += text;
        closing = closing || close;
        return std::exchange(suspended, false);
    }

    static ssize_t Read(void* cls, uint64_t, char* buf, size_t max) {
        TStream& s = *static_cast<std::pair<std::shared_ptr<TStream>, std::shared_ptr<TEvents>>*>(cls)->first;
        std::lock_guard guard(s.lock);
        if (!s.pending.empty()) {
            const size_t n = std::min(max, s.pending.size());
            std::memcpy(buf, s.pending.data(), n);
            s.pending.erase(0, n);
            return static_cast<ssize_t>(n);
        }
        if (s.closing)
            return MHD_CONTENT_READER_END_OF_STREAM;
        s.suspended = true;
        MHD_suspend_connection(s.connection);
        return 0;
    }
};

// The open streams, oldest first, and the reads and clears kept for pages
// that come back.
struct TdmTSHttpServer::TEvents {
    std::mutex lock;
    std::vector<std::shared_ptr<TStream>> streams;
    std::vector<TKeptEvent> kept;
    bool accepting = false;

    static void Wake(const std::vector<MHD_Connection*>& connections) {
        for (MHD_Connection* c : connections)
            TServingLoop::Resume(c);
    }

    // Under lock.
    void AddToAll(const std::string& text, bool close, std::vector<MHD_Connection*>& wake) {
        for (const auto& s : streams) {
            std::lock_guard guard(s->lock);
            if (s->Add(text, close))
                wake.push_back(s->connection);
        }
    }

    // Returns the connections to wake, for the caller to wake once it holds no lock.
    [[nodiscard]] std::vector<MHD_Connection*> Publish(const std::string& text, uint64_t keepAs) {
        std::vector<MHD_Connection*> wake;
        std::lock_guard guard(lock);
        if (keepAs) {
            kept.push_back({keepAs, text});
            if (kept.size() > kKeptEvents)
                kept.erase(kept.begin());
        }
        AddToAll(text, false, wake);
        return wake;
    }

    void CloseAll() {
        std::vector<MHD_Connection*> wake;
        {
            std::lock_guard guard(lock);
            accepting = false;
            AddToAll("", true, wake);
            streams.clear();
        }
        Wake(wake);
    }

    void Forget(const TStream* stream) {
        std::lock_guard guard(lock);
        std::erase_if(streams, [stream](const auto& s) { return s.get() == stream; });
    }

    static void Free(void* cls) {
        auto* holder = static_cast<std::pair<std::shared_ptr<TStream>, std::shared_ptr<TEvents>>*>(cls);
        holder->second->Forget(holder->first.get());
        {
            std::lock_guard guard(holder->first->lock);
            holder->first->gone = true;
        }
        delete holder;
    }
};

// The settings and the card an answer is chosen from, and the answer to a
// plain GET /GETCARD made once for them: every poller gets the same one
// until the card or the settings change.
struct TdmTSHttpServer::TAnswerState {
    std::shared_ptr<const THttpSettings> settings;
    std::shared_ptr<const THttpCard> card;
    // By status (200, 304): built by the first request that needs it.
    mutable std::atomic<MHD_Response*> cardAnswers[2] = {nullptr, nullptr};

    TAnswerState(std::shared_ptr<const THttpSettings> s, std::shared_ptr<const THttpCard> c)
        : settings(std::move(s)), card(std::move(c)) {}
    TAnswerState(const TAnswerState&) = delete;
    TAnswerState& operator=(const TAnswerState&) = delete;
    ~TAnswerState() {
        for (auto& r : cardAnswers)
            if (MHD_Response* response = r.load())
                MHD_destroy_response(response);
    }

    // The kept response for a shared answer; null when there is none.
    MHD_Response* Kept(const THttpAnswer& a) const {
        if (!a.shared || (a.status != MHD_HTTP_OK && a.status != MHD_HTTP_NOT_MODIFIED))
            return nullptr;
        auto& slot = cardAnswers[a.status == MHD_HTTP_OK ? 0 : 1];
        if (MHD_Response* r = slot.load(std::memory_order_acquire))
            return r;
        MHD_Response* made = ResponseOf(a);
        if (!made)
            return nullptr;
        MHD_Response* expected = nullptr;
        if (slot.compare_exchange_strong(expected, made, std::memory_order_acq_rel))
            return made;
        MHD_destroy_response(made); // another thread was first
        return expected;
    }
};

// What runs while the server listens: the listening sockets (loopback has
// two, IPv4 and IPv6), one thread that takes their connections, and one
// libmicrohttpd daemon per serving thread (HttpListen.h). Each new
// connection goes to the daemon holding the fewest: with the library's own
// pool, threads waiting on a shared listening socket take unequal shares and
// the busiest one sets the slowest answers.
struct TdmTSHttpServer::TRunning {
    TdmTSHttpServer* server = nullptr;
    size_t limit = kDefaultConnectionLimit;
    std::vector<MHD_Daemon*> daemons;
    uint16_t port = 0;
    std::vector<int> listeners;
    std::unique_ptr<TConnectionWaiter> waiter;
    std::thread acceptor;
    std::vector<std::unique_ptr<TServingLoop>> loops; // one per daemon
    // Connections handed to each daemon and not yet closed, and how many
    // all of them may hold.
    std::unique_ptr<std::atomic<long>[]> held;
    size_t cap = 0;

    void AcceptLoop() {
        std::vector<int> ready;
        std::vector<TAcceptedConnection> burst;
        auto burstStart = std::chrono::steady_clock::now();
        bool listen = true;
        std::vector<int> processors;
        for (const auto& loop : loops)
            processors.push_back(loop->Processor());
        const bool steering = std::ranges::any_of(processors, [](int p) { return p >= 0; });
        while (waiter->Wait(listen, !burst.empty() ? kBurstGapMs : listen ? -1 : kAcceptPauseMs, ready)) {
            listen = true;
            bool took = false;
            for (int l : ready) {
                TAcceptedConnection taken;
                int error = 0;
                for (int n = 0; n < kAcceptBatch; ++n) {
                    // Full, new connections wait in the system's queue
                    // until others close (the one idle longest makes room
                    // as soon as a new one comes in).
                    if (Full(burst.size())) {
                        listen = false;
                        break;
                    }
                    if (!AcceptConnection(l, taken, error))
                        break;
                    if (burst.empty())
                        burstStart = std::chrono::steady_clock::now();
                    burst.push_back(taken);
                    took = true;
                }
                // The socket stays readable while descriptors are short:
                // waiting for some to close, not spinning on it.
                if (error == EMFILE)
                    listen = false;
            }
            // A burst ends when the connections stop coming; where no loop
            // keeps to a processor there is nothing to place them by.
            if (!steering || !took || !listen || burst.size() >= kBurstMax ||
                std::chrono::steady_clock::now() - burstStart >= kBurstLongest)
                HandBurst(burst, processors);
        }
        for (const TAcceptedConnection& c : burst)
            CloseConnection(c.sock);
    }

    // Past the limit and the room for those in flight, with `arriving`
    // taken and not yet handed.
    bool Full(size_t arriving) const {
        long total = static_cast<long>(arriving);
        for (size_t i = 0; i < daemons.size(); ++i)
            total += held[i].load(std::memory_order_relaxed);
        return total >= static_cast<long>(cap);
    }

    // `processors`: the one each loop keeps to.
    void HandBurst(std::vector<TAcceptedConnection>& burst, const std::vector<int>& processors) {
        if (burst.empty())
            return;
        std::vector<long> counts(daemons.size());
        for (size_t i = 0; i < daemons.size(); ++i)
            counts[i] = held[i].load(std::memory_order_relaxed);
        std::vector<int> incoming;
        for (const TAcceptedConnection& c : burst)
            incoming.push_back(c.processor);
        const std::vector<size_t> placed = PlaceBurst(counts, processors, incoming);
        for (size_t k = 0; k < burst.size(); ++k) {
            held[placed[k]].fetch_add(1, std::memory_order_relaxed);
            loops[placed[k]]->Hand(burst[k]);
        }
        burst.clear();
    }

    void Released(MHD_Connection* c) {
        const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_DAEMON);
        for (size_t i = 0; info && i < daemons.size(); ++i)
            if (daemons[i] == info->daemon)
                held[i].fetch_sub(1, std::memory_order_relaxed);
    }

    // Every open connection of both listeners. When they are as many as the
    // limit, a new one takes the place of the one that has gone longest
    // without a request: a local program holding hundreds of slow
    // connections cannot shut the browser out.
    struct TOpen {
        int fd = -1;
        // Steady clock ticks; written by the connection's thread without the
        // pool's lock, read under it when making room.
        std::atomic<int64_t> lastRequest{0};
        bool closing = false;
        // An event stream: counted, but never the idle one that makes room.
        bool stream = false;
        // The request being read, kept between the library's calls; only the
        // connection's thread touches it. Its target is the one the client
        // wrote, before the library decodes it (and stops at a NUL).
        THttpRequest request;
    };
    // Sends the keep-alive comments to the event streams.
    std::thread ticker;
    std::mutex tickLock;
    std::condition_variable tick;
    bool stopping = false;

    void StartTicker(std::chrono::milliseconds interval) {
        ticker = std::thread([this, interval, events = server->fEvents] {
            std::unique_lock lock(tickLock);
            while (!tick.wait_for(lock, interval, [this] { return stopping; })) {
                lock.unlock();
                TEvents::Wake(events->Publish(": keep-alive\n\n", 0));
                lock.lock();
            }
        });
    }

    // The connection pool: the open connections and, per network address,
    // how many there are.
    std::mutex openLock;
    std::unordered_map<MHD_Connection*, TOpen> open;
    size_t closing = 0;
    std::map<std::string, size_t> remote;

    static int64_t Now() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

    void MarkStream(MHD_Connection* c) {
        std::lock_guard lock(openLock);
        if (const auto it = open.find(c); it != open.end())
            it->second.stream = true;
    }

    TOpen* Opened(MHD_Connection* c) {
        const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
        std::lock_guard lock(openLock);
        TOpen& added = open.try_emplace(c).first->second;
        added.fd = info ? static_cast<int>(info->connect_fd) : -1;
        added.lastRequest = Now();
        if (open.size() - closing <= limit)
            return &added;
        auto idlest = open.end();
        for (auto it = open.begin(); it != open.end(); ++it)
            if (it->first != c && !it->second.closing && !it->second.stream && it->second.fd >= 0 &&
                (idlest == open.end() || it->second.lastRequest < idlest->second.lastRequest))
                idlest = it;
        if (idlest == open.end())
            return &added;
        // The library closes it when it sees the end, in its own thread. The
        // descriptor stays valid until then: the library closes it only after
        // telling Closed, which waits for this lock.
        ShutdownConnection(idlest->second.fd);
        idlest->second.closing = true;
        ++closing;
        return &added;
    }

    void Closed(MHD_Connection* c) {
        std::lock_guard lock(openLock);
        const auto it = open.find(c);
        if (it == open.end())
            return;
        if (it->second.closing)
            --closing;
        open.erase(it);
    }

    // The connection's entry, set when it opened.
    static TOpen* EntryOf(MHD_Connection* c) {
        const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        return info ? static_cast<TOpen*>(info->socket_context) : nullptr;
    }

    static void* TargetSeen(void*, const char* uri, MHD_Connection* c) {
        if (TOpen* entry = EntryOf(c))
            entry->request.head.target = uri ? uri : "";
        return nullptr; // the request's own word starts empty
    }

    static MHD_Result CollectHeader(void* cls, MHD_ValueKind, const char* key, const char* value) {
        static_cast<THttpHead*>(cls)->headers.emplace_back(key ? key : "", value ? value : "");
        return MHD_YES;
    }

    // The head as it arrived, into the request kept for the connection.
    static void ReadHead(MHD_Connection* c, THttpRequest& request, const char* method, const char* version) {
        THttpHead& head = request.head;
        head.method = method ? method : "";
        head.version = version ? version : "";
        head.headers.clear();
        MHD_get_connection_values(c, MHD_HEADER_KIND, &TRunning::CollectHeader, &head);
        const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
        head.headSize = info ? info->header_size : 0;
        request.complete = false;
    }

    ~TRunning() {
        // No new connection from here on; the daemons stay until it is told.
        if (acceptor.joinable()) {
            waiter->Wake();
            acceptor.join();
        }
        for (int l : listeners)
            CloseListenSocket(l);
        // The library stops only connections it is not keeping suspended.
        server->fEvents->CloseAll();
        if (ticker.joinable()) {
            {
                std::lock_guard lock(tickLock);
                stopping = true;
            }
            tick.notify_all();
            ticker.join();
        }
        loops.clear();
        // Closes every open connection and joins the thread.
        for (MHD_Daemon* d : daemons)
            MHD_stop_daemon(d);
    }

    static MHD_Result Accept(void* cls, const sockaddr* addr, socklen_t) {
        auto* self = static_cast<TRunning*>(cls);
        if (IsLoopback(addr))
            return MHD_YES;
        std::lock_guard lock(self->openLock);
        const auto it = self->remote.find(AddressKey(addr));
        return it == self->remote.end() || it->second < kMaxPerRemoteAddress ? MHD_YES : MHD_NO;
    }

    static void Connection(void* cls, MHD_Connection* c, void** context, MHD_ConnectionNotificationCode code) {
        auto* self = static_cast<TRunning*>(cls);
        const bool started = code == MHD_CONNECTION_NOTIFY_STARTED;
        if (started) {
            *context = self->Opened(c);
        } else {
            self->Closed(c);
            self->Released(c);
        }
        const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        const sockaddr* addr = info ? info->client_addr : nullptr;
        if (!addr || IsLoopback(addr))
            return;
        std::lock_guard lock(self->openLock);
        const std::string key = AddressKey(addr);
        if (started)
            ++self->remote[key];
        else if (auto it = self->remote.find(key); it != self->remote.end() && --it->second == 0)
            self->remote.erase(it);
    }

    // Called when the headers are in, once per piece of body, and once when
    // the request is complete; the request's own word (*state) counts the
    // body bytes, plus one so that it is never null once seen.
    static MHD_Result Request(void* cls, MHD_Connection* c, const char* url, const char* method, const char* version,
                              const char*, size_t* uploadSize, void** state) {
        auto* self = static_cast<TRunning*>(cls);
        try {
            TOpen* entry = EntryOf(c);
            if (!entry)
                return MHD_NO;
            THttpRequest& request = entry->request;
            auto seen = reinterpret_cast<uintptr_t>(*state);
            if (seen == 0) {
                *state = reinterpret_cast<void*>(uintptr_t{1});
                entry->lastRequest.store(Now(), std::memory_order_relaxed);
                ReadHead(c, request, method, version);
                request.path = url ? url : "";
                return self->server->Respond(*self, c, request) ? MHD_YES : MHD_NO;
            }
            if (*uploadSize > 0) {
                seen += *uploadSize;
                *uploadSize = 0;
                *state = reinterpret_cast<void*>(seen);
                return seen - 1 > kHttpMaxBodyBytes ? MHD_NO : MHD_YES;
            }
            request.complete = true;
            return self->server->Respond(*self, c, request) ? MHD_YES : MHD_NO;
        } catch (...) {
            return MHD_NO;
        }
    }
};

TdmTSHttpServer::TdmTSHttpServer()
    : fdataCardUtf8(std::make_shared<const std::string>()), fStatusreaderUtf8(std::make_shared<const std::string>()),
      fRunToken(RunToken()), fEvents(std::make_shared<TEvents>()) {
    std::lock_guard lock(fLock);
    RenewStateLocked();
}

TdmTSHttpServer::~TdmTSHttpServer() {
    Stop();
    std::lock_guard lock(fAlive->lock);
    fAlive->alive = false;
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

void TdmTSHttpServer::SetConnectionLimit(size_t limit) {
    std::lock_guard control(fControlLock);
    fConnectionLimit = limit;
}

void TdmTSHttpServer::SetAllowedOrigins(const std::string& origins) {
    std::vector<std::string> list = ListedOrigins(origins);
    std::vector<std::string> hosts = OriginHosts(origins);
    std::lock_guard lock(fLock);
    fOrigins = std::move(list);
    fOriginHosts = std::move(hosts);
    RenewStateLocked();
}

std::vector<std::string> TdmTSHttpServer::OriginHosts(const std::string& origins) {
    return varlisk::OriginHosts(origins);
}

bool TdmTSHttpServer::HostIsAllowed(const std::string& value, const std::vector<std::string>& ownNames) {
    return HostNamesThisComputer(value, ownNames);
}

void TdmTSHttpServer::RenewStateLocked() {
    auto settings = std::make_shared<THttpSettings>();
    settings->origins = fOrigins;
    settings->hostNames = fOwnNames;
    settings->hostNames.insert(settings->hostNames.end(), fOriginHosts.begin(), fOriginHosts.end());
    auto card = std::make_shared<THttpCard>();
    card->card = fdataCardUtf8;
    card->status = fStatusreaderUtf8;
    card->etag = "\"" + fRunToken + "-" + std::to_string(fCardNumber) + "\"";
    fState = std::make_shared<const TAnswerState>(std::move(settings), std::move(card));
}

void TdmTSHttpServer::LogRefusedHost(const std::string& host) {
    const auto nowMs = static_cast<uint64_t>(TickCountMs());
    std::vector<std::string> lines;
    {
        std::lock_guard lock(fLock);
        lines = fRefusedLog.Note(host, nowMs);
    }
    for (const std::string& line : lines)
        TSLog(line);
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
    ChangeCard(text, "card");
}

void TdmTSHttpServer::ClearDataCard(const std::string& text) {
    ChangeCard(text, "clear");
}

void TdmTSHttpServer::ChangeCard(const std::string& text, const char* event) {
    auto utf8 = std::make_shared<const std::string>(Cp1252ToUtf8(text));
    std::vector<MHD_Connection*> wake;
    {
        // Under the lock, so that every stream gets the events in the order of their numbers.
        std::lock_guard lock(fLock);
        fdataCard = text;
        fdataCardUtf8 = utf8;
        ++fCardNumber;
        RenewStateLocked();
        wake = fEvents->Publish(EventText(event, fRunToken + "-" + std::to_string(fCardNumber), *utf8), fCardNumber);
    }
    TEvents::Wake(wake);
}

void TdmTSHttpServer::SetEventKeepAlive(std::chrono::milliseconds interval) {
    std::lock_guard control(fControlLock);
    fKeepAlive = interval;
}

bool TdmTSHttpServer::OpenEvents(TRunning& run, MHD_Connection* c, const THttpAnswer& answer,
                                 const std::string& lastEventId) {
    auto stream = std::make_shared<TStream>();
    stream->connection = c;
    // A page that comes back soon after a restart of the program finds it again.
    stream->pending = "retry: 2000\n\n";
    std::vector<MHD_Connection*> wake;
    {
        std::lock_guard lock(fEvents->lock);
        if (!fEvents->accepting) {
            THttpAnswer stopping;
            stopping.status = MHD_HTTP_SERVICE_UNAVAILABLE;
            stopping.headers.emplace_back(MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain; charset=utf-8");
            stopping.body = kStoppingBody;
            stopping.close = true;
            return Queue(c, stopping) == MHD_YES;
        }
        for (const TKeptEvent* e : MissedEvents(fEvents->kept, fRunToken, lastEventId))
            stream->pending += e->text;
        if (fEvents->streams.size() >= kMaxEventStreams) {
            const auto& oldest = fEvents->streams.front();
            std::lock_guard guard(oldest->lock);
            if (oldest->Add("", true))
                wake.push_back(oldest->connection);
            fEvents->streams.erase(fEvents->streams.begin());
        }
        fEvents->streams.push_back(stream);
    }
    TEvents::Wake(wake);
    run.MarkStream(c);
    // Quiet for minutes between reads is normal here; a peer that went away
    // shows when a keep-alive cannot be sent.
    MHD_set_connection_option(c, MHD_CONNECTION_OPTION_TIMEOUT, 0u);

    auto* holder = new std::pair<std::shared_ptr<TStream>, std::shared_ptr<TEvents>>(stream, fEvents);
    MHD_Response* r = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 4096, &TStream::Read, holder, &TEvents::Free);
    if (!r) {
        TEvents::Free(holder);
        return false;
    }
    for (const auto& [name, value] : answer.headers)
        MHD_add_response_header(r, name, value.c_str());
    const MHD_Result ok = MHD_queue_response(c, answer.status, r);
    MHD_destroy_response(r);
    return ok == MHD_YES;
}

std::string TdmTSHttpServer::DataCard() const {
    std::lock_guard lock(fLock);
    return fdataCard;
}

void TdmTSHttpServer::SetStatusReaders(const std::string& text) {
    auto utf8 = std::make_shared<const std::string>(Cp1252ToUtf8(text));
    std::vector<MHD_Connection*> wake;
    {
        std::lock_guard lock(fLock);
        fStatusreaderUtf8 = utf8;
        RenewStateLocked();
        if (std::exchange(fStatusText, text) != text)
            wake = fEvents->Publish(EventText("status", "", *utf8), 0);
    }
    TEvents::Wake(wake);
}

void TdmTSHttpServer::SetOnCommandClear(std::function<void()> handler) {
    std::lock_guard lock(fLock);
    fOnCommandClear = std::move(handler);
}

void TdmTSHttpServer::RunClearHandler(THttpAnswer& answer) {
    try {
        std::function<void()> handler;
        {
            std::lock_guard lock(fLock);
            handler = fOnCommandClear;
        }
        // The handler rebuilds the data card and takes the lock itself.
        if (handler)
            handler();
        return;
    } catch (const std::exception& e) {
        TSLog(std::string("HTTP ERROR: ") + e.what());
    } catch (...) {
        TSLog("HTTP ERROR: errore sconosciuto");
    }
    answer.body = kHttpDefaultPage;
}

bool TdmTSHttpServer::Respond(TRunning& run, MHD_Connection* c, const THttpRequest& request) {
    std::shared_ptr<const TAnswerState> state;
    {
        std::lock_guard lock(fLock);
        state = fState;
    }
    THttpAnswer answer = HttpAnswer(request, *state->settings, *state->card);
    switch (answer.action) {
    case THttpAction::kReadBody:
        return true;
    case THttpAction::kEvents:
        return OpenEvents(run, c, answer, HeadValue(request.head, "Last-Event-ID"));
    case THttpAction::kClear:
        RunClearHandler(answer);
        break;
    case THttpAction::kAnswer:
        break;
    }
    if (!answer.refusedHost.empty())
        LogRefusedHost(answer.refusedHost);
    if (MHD_Response* kept = state->Kept(answer))
        return MHD_queue_response(c, answer.status, kept) == MHD_YES;
    return Queue(c, answer) == MHD_YES;
}

void TdmTSHttpServer::Start() {
    std::lock_guard control(fControlLock);
    StopLocked();

    const std::vector<std::string> own = LocalNames();
    {
        std::lock_guard lock(fLock);
        fOwnNames = own;
        RenewStateLocked();
    }
    // The fully qualified name joins the list when the name service answers,
    // which may take long on a desk without one: the lookup runs on its own
    // and finds out whether the server is still there before using it.
    if (!own.empty()) {
        try {
            std::thread([this, name = own.front(), alive = fAlive] {
                const std::string fqdn = FullyQualifiedName(name);
                std::lock_guard aliveLock(alive->lock);
                if (fqdn.empty() || !alive->alive)
                    return;
                std::lock_guard lock(fLock);
                if (std::find(fOwnNames.begin(), fOwnNames.end(), fqdn) == fOwnNames.end())
                    fOwnNames.push_back(fqdn);
                RenewStateLocked();
            }).detach();
        } catch (const std::system_error&) {
            // No thread to spare: the short names and literals still work.
        }
    }
    auto run = std::make_unique<TRunning>();
    run->server = this;
    const size_t descriptors = DescriptorLimit();
    run->limit = std::max(kMinConnections, std::min(fConnectionLimit, descriptors > kDescriptorReserve * 2
                                                                          ? descriptors - kDescriptorReserve
                                                                          : descriptors / 2));

    // Loopback by default: the card server hands out personal health data
    // without a login, and its usual client is a page in a browser on this desk.
    std::vector<std::string> hosts =
        fListenAll ? std::vector<std::string>{"::"} : std::vector<std::string>{"127.0.0.1", "::1"};
    uint16_t port = fPort;
    // One thread per core answers the requests of a busy desk or of a whole
    // office.
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxServerThreads);
    for (size_t i = 0; i < hosts.size(); ++i) {
        const std::string host = hosts[i];
        int error = 0;
        TListenSocket sock(host, port, error);
        if (!sock.Valid()) {
            const bool noIPv6 = error == EAFNOSUPPORT || error == EADDRNOTAVAIL;
            if (host == "::1" && (noIPv6 || (fPort == 0 && error == EADDRINUSE)))
                continue; // no IPv6 loopback here: IPv4 serves alone
            if (host == "::" && noIPv6) {
                hosts.push_back("0.0.0.0");
                continue;
            }
            throw std::runtime_error(StartErrorMessage(port, error));
        }
        if (port == 0)
            port = ListenPortOf(sock.Get());
        run->listeners.push_back(sock.Release()); // closed when the run ends
    }
    // The limit, with room for those in flight on every thread. The sum is
    // kept by the thread that takes the connections; any one daemon may
    // hold them all.
    run->cap = run->limit + kEvictionRoom * threads;
    const auto perDaemon = static_cast<unsigned>(run->cap);
    const unsigned flags =
        HttpDaemonWaitFlags() | MHD_USE_NO_LISTEN_SOCKET | MHD_USE_ITC | MHD_USE_TURBO | MHD_ALLOW_SUSPEND_RESUME;
    run->held = std::make_unique<std::atomic<long>[]>(threads);
    for (unsigned i = 0; i < threads; ++i) {
        MHD_Daemon* d = MHD_start_daemon(flags, 0, &TRunning::Accept, run.get(), &TRunning::Request, run.get(),
                                         MHD_OPTION_CONNECTION_TIMEOUT, kConnectionTimeoutSeconds,
                                         MHD_OPTION_CONNECTION_LIMIT, perDaemon, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
                                         kConnectionMemory, MHD_OPTION_NOTIFY_CONNECTION, &TRunning::Connection,
                                         run.get(), MHD_OPTION_URI_LOG_CALLBACK, &TRunning::TargetSeen, run.get(),
                                         // The library's own checks (HTTP/1.1 without Host, blanks in a
                                         // header name); StrictHeadStatus does the rest.
                                         MHD_OPTION_STRICT_FOR_CLIENT, 1, MHD_OPTION_END);
        if (!d) {
            const int startError = errno;
            throw std::runtime_error(StartErrorMessage(port, startError));
        }
        run->daemons.push_back(d);
        // Refused (the address's share, the limit), the library has closed it.
        run->loops.push_back(std::make_unique<TServingLoop>(
            d, i, threads, [held = &run->held[i]] { held->fetch_sub(1, std::memory_order_relaxed); }));
        if (const int error = run->loops.back()->Error())
            throw std::runtime_error(StartErrorMessage(port, error));
    }
    run->waiter = std::make_unique<TConnectionWaiter>(run->listeners);
    if (const int error = run->waiter->Error())
        throw std::runtime_error(StartErrorMessage(port, error));
    run->acceptor = std::thread([r = run.get()] { r->AcceptLoop(); });
    run->port = port;
    {
        std::lock_guard lock(fEvents->lock);
        fEvents->accepting = true;
    }
    run->StartTicker(fKeepAlive);
    fRunning = std::move(run);
}

void TdmTSHttpServer::Stop() {
    std::lock_guard control(fControlLock);
    StopLocked();
}

void TdmTSHttpServer::StopLocked() {
    fRunning.reset();
}

} // namespace varlisk
