#pragma once

// The HTTP card server: answers a web page on the same desk (or, when the
// administrator opens it to the network, on other machines) with the latest
// card read. Texts kept here are Windows-1252 like the rest of the program;
// answers go out in UTF-8.

#include "manager/Contracts.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace varlisk {

class TdmTSHttpServer : public IHttpServer {
public:
    static constexpr uint16_t kDefaultPort = 80;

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

    // (Re)starts listening with the current port and address choice. Throws
    // std::runtime_error with an Italian message naming the port and the
    // reason when it cannot listen; the server is then stopped.
    void Start() override;
    // Closes the listening sockets and every open connection; returns when the
    // connection threads have ended. Not to be called from the clear handler.
    void Stop() override;
    bool Running() const override;
    // The port listened on while running (0 when stopped).
    uint16_t BoundPort() const;

    void SetDataCard(const std::string& text) override;
    std::string DataCard() const override;
    void SetStatusReaders(const std::string& text) override;
    // Runs in a connection thread on GET /CLEAR, outside the server's lock.
    void SetOnCommandClear(std::function<void()> handler) override;

private:
    struct TRunning;
    void StopLocked();
    // The UTF-8 body for one request of a method the program answers.
    std::string AnswerBody(const std::string& method, const std::string& path);

    // Guards the texts and the handler; held only for copies, never while calling out.
    mutable std::mutex fLock;
    std::string fdataCard;
    std::string fdataCardUtf8;
    std::string fStatusreaderUtf8;
    std::function<void()> fOnCommandClear;

    // Serialises Start, Stop and the settings they use.
    mutable std::mutex fControlLock;
    uint16_t fPort = kDefaultPort;
    bool fListenAll = false;
    std::unique_ptr<TRunning> fRunning;
};

} // namespace varlisk
