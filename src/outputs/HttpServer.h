#pragma once

// The HTTP card server: answers a web page on the same desk (or, when the
// administrator opens it to the network, on other machines) with the latest
// card read. Texts kept here are Windows-1252 like the rest of the program;
// answers go out in UTF-8.
//
// Connections are served by GNU libmicrohttpd's event loop: a connection that
// sits idle or sends its request a byte at a time costs a little memory, not
// a thread, so it cannot hold up the requests of other clients.

#include "manager/Contracts.h"
#include "outputs/RefusedHostLog.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct MHD_Connection;

namespace varlisk {

struct THttpRequest;
struct THttpAnswer;

class TdmTSHttpServer : public IHttpServer {
public:
    static constexpr uint16_t kDefaultPort = 80;
    // Open connections of both listeners (fewer when the descriptor limit is
    // low); beyond them a new connection takes the place of the one that has
    // gone longest without a request.
    static constexpr size_t kDefaultConnectionLimit = 600;
    // Open event streams (GET /EVENTS); a new one past them closes the oldest.
    static constexpr size_t kMaxEventStreams = 32;
    // Reads and clears kept for a page whose stream comes back.
    static constexpr size_t kKeptEvents = 16;

    TdmTSHttpServer();
    ~TdmTSHttpServer() override;
    TdmTSHttpServer(const TdmTSHttpServer&) = delete;
    TdmTSHttpServer& operator=(const TdmTSHttpServer&) = delete;

    // A different port stops the server; it is used from the next Start. Port
    // 0 lets the system choose one (see BoundPort).
    void SetPort(uint16_t port) override;
    uint16_t Port() const override;
    // Loopback only (127.0.0.1 and ::1) unless set. A different choice stops
    // the server; it is used from the next Start.
    void SetListenAll(bool all) override;
    bool ListenAll() const;
    // Origins ("scheme://host[:port]") separated by blanks. Empty: every page
    // may read the answers ("Access-Control-Allow-Origin: *"). Otherwise only
    // a listed Origin gets the header, and the listed host names are also
    // accepted as names of this computer in the Host header.
    void SetAllowedOrigins(const std::string& origins) override;
    // How many open connections are kept; used from the next Start.
    void SetConnectionLimit(size_t limit);
    // Time between the comment lines that keep an idle event stream open
    // through proxies (15 s); used from the next Start.
    void SetEventKeepAlive(std::chrono::milliseconds interval);

    // (Re)starts listening with the current port and address choice. Throws
    // std::runtime_error with an Italian message naming the port and the
    // reason when it cannot listen; the server is then stopped.
    void Start() override;
    // Closes the listening sockets and every open connection; returns when the
    // server's thread has ended. Not to be called from the clear handler.
    void Stop() override;
    bool Running() const override;
    // The port listened on while running (0 when stopped).
    uint16_t BoundPort() const;

    // A read: the new card, a "card" event with the next read number.
    void SetDataCard(const std::string& text) override;
    // No read (a clear): the new card, a "clear" event with the next number.
    void ClearDataCard(const std::string& text) override;
    std::string DataCard() const override;
    void SetStatusReaders(const std::string& text) override;
    // Runs in the server's thread on GET /CLEAR, outside the server's lock.
    void SetOnCommandClear(std::function<void()> handler) override;

    // The Host header names this computer: an IP address literal, localhost,
    // one of ownNames, with or without a port, ignoring case and a final dot.
    // An empty value (no header) is accepted. The policy's rule
    // (HostNamesThisComputer, HttpPolicy.h), kept here for callers.
    static bool HostIsAllowed(const std::string& host, const std::vector<std::string>& ownNames);
    // The host names of an origin list, lower case.
    static std::vector<std::string> OriginHosts(const std::string& origins);

    struct TRunning;
    struct TStream;
    struct TEvents;
    // What an answer is chosen from: the settings and the card, replaced
    // whole when either changes.
    struct TAnswerState;

private:
    void StopLocked();
    friend struct TRunning;
    // Answers a request (its head alone, or the whole request) as the
    // policy says; runs in the server's thread.
    bool Respond(TRunning& run, MHD_Connection* connection, const THttpRequest& request);
    void RunClearHandler(THttpAnswer& answer);
    void LogRefusedHost(const std::string& host);
    // Under fLock: a new answer state from the current texts and settings.
    void RenewStateLocked();
    void ChangeCard(const std::string& text, const char* event);
    // GET /EVENTS from a page the policy lets in: opens the stream with what
    // the page missed.
    bool OpenEvents(TRunning& run, MHD_Connection* connection, const THttpAnswer& answer,
                    const std::string& lastEventId);

    // Guards the texts, the handler, the settings and the refused-host log;
    // held only for copies and for the log's count, never while calling out.
    mutable std::mutex fLock;
    std::string fdataCard;
    std::shared_ptr<const std::string> fdataCardUtf8;
    // Counts the texts the card has had (reads and clears) in this run: the
    // card's entity tag.
    uint64_t fCardNumber = 0;
    std::string fStatusText;
    std::shared_ptr<const std::string> fStatusreaderUtf8;
    std::function<void()> fOnCommandClear;
    std::vector<std::string> fOrigins;     // as listed, normalised
    std::vector<std::string> fOriginHosts; // their host names
    std::vector<std::string> fOwnNames;
    std::shared_ptr<const TAnswerState> fState;
    TRefusedHostLog fRefusedLog;
    const std::string fRunToken;
    // The event streams and the events kept for them; its lock comes after
    // fLock and is never held while calling the library.
    std::shared_ptr<TEvents> fEvents;
    // Lets the name lookup started by Start find out whether the server is still there.
    struct TAlive {
        std::mutex lock;
        bool alive = true;
    };
    std::shared_ptr<TAlive> fAlive = std::make_shared<TAlive>();

    // Serialises Start, Stop and the settings they use.
    mutable std::mutex fControlLock;
    uint16_t fPort = kDefaultPort;
    bool fListenAll = false;
    size_t fConnectionLimit = kDefaultConnectionLimit;
    std::chrono::milliseconds fKeepAlive = std::chrono::seconds(15);
    std::unique_ptr<TRunning> fRunning;
};

} // namespace varlisk
