/*
 * Checks the TCP output end to end: a worker started through TOutputWorkers, or a TSocketClient
 * run directly on the test thread, delivers text to a local listener. Each case then checks both
 * what the listener received and the exact program log lines. The fixture creates the program log
 * before each test and destroys it after, so every delivery's error lines land in a fresh log.
 */
#include "outputs/OutputWorkers.h"
#include "outputs/SocketClient.h"

#include "NetTestSupport.h"

#include <gtest/gtest.h>

using namespace varlisk;
using namespace varlisk::test;

namespace {

class TcpClient : public ::testing::Test {
protected:
    void SetUp() override {
        CreateProgramLog();
        // Drops whatever creating the log wrote, so later checks see only this test's lines.
        TakeLogLines();
    }
    void TearDown() override { DestroyProgramLog(); }
};

// Every byte value, the ones above 127 included, as a Windows-1252 text holds them.
std::string AllByteValues() {
    // The 14-byte prefix, the 256 values 0 to 255 (NUL, CR and LF among them) and the 6-byte tail
    // give 276 bytes, so a stop at a zero byte, a line-ending change or a text conversion shows up
    // as a mismatch.
    std::string s = "COGNOME=Citt\xE0;";
    for (int i = 0; i < 256; ++i)
        s += static_cast<char>(i);
    return s + "\r\nfine";
}

TEST_F(TcpClient, workerSendsTheExactBytesInOneConnectionAndLogsNothing) {
    Fd server = ListenTcp();
    const std::string text = AllByteValues();
    TOutputWorkers workers;
    workers.Start(TOutputKind::Tcp, {.target = "127.0.0.1", .port = LocalPort(server.get()), .text = text});

    const auto received = ReceiveOne(server.get());
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(*received, text);
    EXPECT_TRUE(workers.WaitForWorkers(15000));
    // Zero timeout: once the first connection is received, the listener must hold no further
    // pending connection.
    EXPECT_FALSE(Readable(server.get(), 0)) << "a second connection was opened";
    EXPECT_TRUE(TakeLogLines().empty());
}

TEST_F(TcpClient, hostNameIsResolvedToTheIPv4Listener) {
    Fd server = ListenTcp();
    TSocketClient(TSocketKind::Tcp, "localhost", LocalPort(server.get()), "ABC").Execute();
    const auto received = ReceiveOne(server.get());
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(*received, "ABC");
    EXPECT_TRUE(TakeLogLines().empty());
}

TEST_F(TcpClient, refusedConnectionGivesExactlyOneErrorLine) {
    // No listener is on this port, so the loopback connect is refused at once rather than timing
    // out.
    const uint16_t port = UnusedPort();
    TOutputWorkers workers;
    workers.Start(TOutputKind::Tcp, {.target = "127.0.0.1", .port = port, .text = "dati"});
    ASSERT_TRUE(workers.WaitForWorkers(15000));

    const auto lines = TakeLogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" TCP ERROR: connessione a 127.0.0.1:" + std::to_string(port) +
                            " non riuscita: connessione rifiutata"),
              std::string::npos)
        << lines[0];
}

TEST_F(TcpClient, emptyTextOpensNoConnection) {
    Fd server = ListenTcp();
    TSocketClient(TSocketKind::Tcp, "127.0.0.1", LocalPort(server.get()), "").Execute();
    EXPECT_FALSE(Readable(server.get(), 0));
    EXPECT_TRUE(TakeLogLines().empty());
}

TEST_F(TcpClient, connectionThatNeverCompletesEndsWithTheTimeOutLine) {
    UnansweredListener silent;
    TOutputWorkers workers;
    workers.Start(TOutputKind::Tcp, {.target = "127.0.0.1", .port = silent.Port(), .text = "dati"});
    // Bounded by the connect time-out plus 20 s of slack, so only a worker that overruns its own
    // time-out fails here.
    ASSERT_TRUE(workers.WaitForWorkers(TSocketClient::kConnectTimeoutMs + 20000));

    const auto lines = TakeLogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" TCP ERROR: connessione a 127.0.0.1:" + std::to_string(silent.Port()) +
                            " non riuscita: tempo scaduto (10 s)"),
              std::string::npos)
        << lines[0];
}

TEST_F(TcpClient, cancellingWakesAWaitingConnectAndSaysSo) {
    UnansweredListener silent;
    TOutputWorkers workers;
    workers.Start(TOutputKind::Tcp, {.target = "127.0.0.1", .port = silent.Port(), .text = "dati"});
    // Cancelled right after starting, while the connect still waits; the only line must be the
    // interrupted one, not the time-out one.
    workers.CancelAll();
    ASSERT_TRUE(workers.WaitForWorkers(TSocketClient::kConnectTimeoutMs + 20000));

    const auto lines = TakeLogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("TCP ERROR: connessione a 127.0.0.1:" + std::to_string(silent.Port()) +
                            " interrotta alla chiusura del programma"),
              std::string::npos)
        << lines[0];
}

} // namespace
