#pragma once

// A private Xvfb for one test. The server picks a free display number itself
// and reports it only once clients can connect, so two tests starting servers
// at the same moment can never end up sharing one display.

#include <QProcess>
#include <memory>
#include <string>

namespace varlisk::test {

class TXvfbServer {
public:
    // Throws std::runtime_error when no server comes up.
    TXvfbServer();
    ~TXvfbServer();
    TXvfbServer(const TXvfbServer&) = delete;
    TXvfbServer& operator=(const TXvfbServer&) = delete;

    // ":N"
    const std::string& DisplayName() const { return fDisplayName; }

private:
    std::unique_ptr<QProcess> fServer;
    std::string fDisplayName;
};

} // namespace varlisk::test
