/*
 * Exercises the program's HTTP server end to end over real loopback sockets. Each fixture test
 * starts a TdmTSHttpServer on a port the system picks, sends raw request bytes, and checks the
 * status, headers and body that come back. The fixture sets a data card and a reader status before
 * Start, and tests read BoundPort only after Start, because port 0 is resolved only then. The
 * tests cover the path table, CORS and preflight rules, Host checks, conditional requests,
 * malformed input, slow and crowding clients, and stop, restart and setting changes; most end with
 * a plain card request to show the server still answers.
 */
#include "outputs/HttpServer.h"

#include "HttpTestSupport.h"

#include <atomic>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <random>
#include <set>
#include <sstream>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

using namespace varlisk;
using namespace varlisk::test;

namespace {

// The stored card holds two bytes above 0x7F that are not valid UTF-8 alone; since every test
// expects kCardUtf8 back, the server converts the text before sending it.
const std::string kCard = "COGNOME=ROSSI;CITTA=Citt\xE0 di Castello;PREZZO=\x80 5";
// The same card as a client receives it: the first high byte became two bytes and the second
// three, so this text is 3 bytes longer than kCard, which the Content-Length checks rely on.
const std::string kCardUtf8 = "COGNOME=ROSSI;CITTA=Citt\xC3\xA0 di Castello;PREZZO=\xE2\x82\xAC 5";
// Lines are separated by CR LF and the body is expected back byte for byte, so the server must
// pass these line ends through unchanged.
const std::string kStatus = "MAGNETIC: DISABLED\r\nSMARTCARD#1: OK\r\nSMARTCARD#2: ERROR";
const std::string kRunning = "Varlisk3 HTTP SERVER running";
const std::string kDefaultPage = "<HTML><BODY><B>200 OK</B></BODY></HTML>";

// Reports whether the other end closed or reset the connection before timeoutMs of silence.
// Anything still arriving is read and dropped, and each chunk starts a new wait, so a peer that
// keeps sending is not taken as closed. recv returning 0 (orderly close) or a negative value
// (error) counts as closed; a full timeout with nothing to read returns false.
bool ClosedByPeer(int fd, int timeoutMs) {
    char buf[4096];
    while (Readable(fd, timeoutMs)) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return true;
    }
    return false;
}

// Gives every TEST_F a running server with a known card and status, so each expected body can be
// written as a constant.
class HttpServer : public ::testing::Test {
protected:
    // Settings go in before Start, and BoundPort is read only after it, because port 0 asks the
    // system for a free port that is known only once bound.
    void SetUp() override {
        CreateProgramLog();
        // The lines returned here are dropped, so a later TakeLogLines in a test compares only
        // what was logged after this point.
        TakeLogLines();
        fServer.SetPort(0);
        fServer.SetDataCard(kCard);
        fServer.SetStatusReaders(kStatus);
        fServer.Start();
        fPort = fServer.BoundPort();
        // A zero port means the server did not bind, and every test would then talk to nothing, so
        // the fixture stops here.
        ASSERT_NE(fPort, 0);
    }
    void TearDown() override {
        // Stop runs first, so the server is down before the program log it may write to is
        // destroyed.
        fServer.Stop();
        DestroyProgramLog();
    }

    // A plain request that must get the data card: the server is still serving.
    void ExpectServing() { ExpectServingOn(fPort); }
    // ASSERT_TRUE returns at once on an incomplete answer, so a half-read reply is never compared
    // against the card.
    void ExpectServingOn(uint16_t port) {
        const HttpAnswer a = Exchange(port, "GET", "/GETCARD");
        ASSERT_TRUE(a.complete);
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.body, kCardUtf8);
    }

    // A fixture member, so it is constructed before SetUp and destroyed only after TearDown's
    // Stop.
    TdmTSHttpServer fServer;
    // Set from BoundPort in SetUp; a test that restarts on port 0 must refresh it.
    uint16_t fPort = 0;
};

// Each row is a method, a target and the expected body. Paths match in any letter case, a query
// string is ignored, and escapes such as %43 are decoded before matching. A trailing slash or an
// unknown path falls back to the running text, and so does every POST, whatever its path.
TEST_F(HttpServer, requestTable) {
    const struct {
        const char* method;
        const char* target;
        std::string body;
    } cases[] = {
        {"GET", "/GETCARD", kCardUtf8},
        {"GET", "/getcard", kCardUtf8},
        {"GET", "/GetCard", kCardUtf8},
        {"GET", "/getcard?x=1", kCardUtf8},
        {"GET", "/GET%43ARD", kCardUtf8},
        {"GET", "/STATUS", "MAGNETIC: DISABLED\r\nSMARTCARD#1: OK\r\nSMARTCARD#2: ERROR"},
        {"GET", "/status?refresh=1", "MAGNETIC: DISABLED\r\nSMARTCARD#1: OK\r\nSMARTCARD#2: ERROR"},
        {"GET", "/PROFILE", "NOT YET IMPLEMENTED"},
        {"GET", "/profile", "NOT YET IMPLEMENTED"},
        {"GET", "/", kRunning},
        {"GET", "/index.html", kRunning},
        {"GET", "/GETCARD/", kRunning},
        {"POST", "/GETCARD", kRunning},
        {"POST", "/anything?x=1", kRunning},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        // POST rows carry a small body "a=1"; GET rows send none.
        const HttpAnswer a = Exchange(fPort, c.method, c.target, "", c.method == std::string("POST") ? "a=1" : "");
        ASSERT_TRUE(a.complete);
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.body, c.body);
        // Every program answer carries the wildcard CORS header and the UTF-8 HTML type.
        // Content-Length is the size of the bytes sent, so for the card it is kCardUtf8.size(),
        // not kCard.size().
        EXPECT_EQ(a.Header("access-control-allow-origin"), "*");
        EXPECT_EQ(a.Header("content-type"), "text/html; charset=utf-8");
        EXPECT_EQ(a.Header("content-length"), std::to_string(c.body.size()));
    }
    // DataCard still returns the stored single-byte text, so the conversion to UTF-8 happens only
    // on the way out, and no request, /PROFILE included, rewrote the card.
    EXPECT_EQ(fServer.DataCard(), kCard) << "/PROFILE or another path changed the card";
    // None of these requests may write to the log.
    EXPECT_TRUE(TakeLogLines().empty());
}

// A HEAD request, even on /GETCARD, gets the headers the running text would get, so Content-Length
// is kRunning's size and not the card's.
TEST_F(HttpServer, headGetsTheHeadersOfTheRunningTextAndNoBody) {
    Fd s = ConnectTcp(fPort);
    SendAll(s.get(), Request("HEAD", "/GETCARD"));
    const HttpAnswer a = ReadAnswer(s.get(), true);
    ASSERT_TRUE(a.complete);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.Header("access-control-allow-origin"), "*");
    EXPECT_EQ(a.Header("content-length"), std::to_string(kRunning.size()));
    // Everything that arrives after the headers, up to the close, must be empty; any byte would be
    // a body.
    EXPECT_EQ(ReadUntilClosed(s.get()), "") << "a HEAD answer carried a body";
}

// Methods other than GET, POST and HEAD are answered by the library. The status is not 200, none
// of the program's headers appear, and the card never leaks.
TEST_F(HttpServer, otherMethodsGetTheLibrarysOwnAnswerWithoutTheProgramsHeaders) {
    for (const char* method : {"PUT", "DELETE", "OPTIONS", "PATCH"}) {
        SCOPED_TRACE(method);
        // Content-Length: 0 lets each request complete without a body, so the answer depends on
        // the method alone.
        const HttpAnswer a = Exchange(fPort, method, "/GETCARD", "Content-Length: 0\r\n");
        ASSERT_TRUE(a.complete);
        EXPECT_NE(a.status, 200);
        EXPECT_FALSE(a.HasHeader("access-control-allow-origin"));
        EXPECT_EQ(a.body.find("ROSSI"), std::string::npos);
    }
    // An unusual method must not disturb later requests.
    ExpectServing();
}

// An empty card is not sent as an empty 200 body; the default page takes its place and still
// carries the CORS header.
TEST_F(HttpServer, emptyDataCardIsAnsweredWithTheDefaultPage) {
    fServer.SetDataCard("");
    const HttpAnswer a = Exchange(fPort, "GET", "/GETCARD");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, kDefaultPage);
    EXPECT_EQ(a.Header("access-control-allow-origin"), "*");
}

TEST_F(HttpServer, clearRunsTheHandlerInTheRequestAndAnswersOk) {
    std::atomic<int> calls{0};
    // The manager's handler rebuilds the card over an empty record and sets it, taking the server's lock.
    fServer.SetOnCommandClear([&] {
        // The counter is atomic because the handler runs on a server thread, not on the test's
        // thread.
        ++calls;
        // If the server held its own lock while calling the handler, this SetDataCard could wait
        // forever and the exchange below would never complete.
        fServer.SetDataCard("COGNOME=");
    });
    const HttpAnswer a = Exchange(fPort, "GET", "/clear");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "OK");
    EXPECT_EQ(calls.load(), 1);
    // This request is sent after the clear answer arrived, so the handler's new card must already
    // be in place.
    EXPECT_EQ(Exchange(fPort, "GET", "/GETCARD").body, "COGNOME=");
}

TEST_F(HttpServer, failingClearHandlerIsLoggedAndGetsTheDefaultPage) {
    // The exception leaves the handler and reaches the server's request handling.
    fServer.SetOnCommandClear([] { throw std::runtime_error("modello non valido"); });
    const HttpAnswer a = Exchange(fPort, "GET", "/CLEAR");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, kDefaultPage);
    const auto lines = TakeLogLines();
    // There must be exactly one log line carrying the exception's message after " HTTP ERROR: ".
    // The client sees only the default page, never the message.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" HTTP ERROR: modello non valido"), std::string::npos) << lines[0];
    ExpectServing();
}

TEST_F(HttpServer, rangeRequestStillGetsTheWholeCard) {
    // A Range header is ignored: the whole card comes back with status 200, not a partial answer.
    const HttpAnswer a = Exchange(fPort, "GET", "/GETCARD", "Range: bytes=0-3\r\n");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, kCardUtf8);
}

TEST_F(HttpServer, keptAliveConnectionServesSeveralRequests) {
    Fd s = ConnectTcp(fPort);
    // Two requests go in one write. The server must split them at the blank line and answer both,
    // in order, on the same connection.
    const std::string two =
        "GET /GETCARD HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nGET /STATUS HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    SendAll(s.get(), two);
    EXPECT_EQ(ReadAnswer(s.get()).body, kCardUtf8);
    // The second body is compared with a fresh /STATUS exchange on another connection rather than
    // with a constant.
    EXPECT_EQ(ReadAnswer(s.get()).body, Exchange(fPort, "GET", "/STATUS").body);
    // A third request after both answers shows the connection stayed open.
    SendAll(s.get(), "GET /profile HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(ReadAnswer(s.get()).body, "NOT YET IMPLEMENTED");
}

TEST_F(HttpServer, malformedAndOversizedRequestsLeaveTheServerAnswering) {
    // A fixed seed gives the same garbage on every run, so a failure can be repeated.
    std::mt19937 random(42);
    std::string garbage;
    for (int i = 0; i < 4096; ++i)
        garbage += static_cast<char>(random() & 0xFF);
    // This header block never ends. Lines of 116 bytes are added to the 40-byte start until the
    // size reaches 200000, which takes 1724 lines and gives 200024 bytes, with no blank line after
    // them.
    std::string manyHeaders = "GET /GETCARD HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    while (manyHeaders.size() < 200000)
        manyHeaders += "X-Riempitivo: " + std::string(100, 'z') + "\r\n";
    // Each case is a name and the exact bytes sent. Some are cut short and some exceed size
    // limits, but none may make the server hand out the card.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"garbage bytes", garbage},
        {"request cut midway", "GET /GETC"},
        {"headers cut midway", "GET /GETCARD HTTP/1.1\r\nHost: 127.0.0.1\r\nAcc"},
        {"body cut midway", "POST /x HTTP/1.1\r\nContent-Length: 100\r\n\r\nabc"},
        {"endless request line", "GET /" + std::string(100000, 'a')},
        {"too many headers", manyHeaders},
        {"body over the limit", Request("POST", "/x", "", std::string(100000, 'b'))},
        {"binary zeros", std::string(1000, '\0')},
        {"only line ends", std::string(2000, '\n')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            Fd s = ConnectTcp(fPort);
            SendAll(s.get(), c.bytes);
            ::shutdown(s.get(), SHUT_WR);
            // Shutting down the write side tells the server no more bytes will come, so it must
            // answer or close now; it gets up to 15 s to do so.
            const std::string answer = ReadUntilClosed(s.get(), 15000);
            // Whatever the server answered, no part of the card may appear, even for the oversized
            // request that names /GETCARD.
            EXPECT_EQ(answer.find("ROSSI"), std::string::npos);
        }
        // Checked after each case, once Fd's destructor has closed the previous socket at the end
        // of the inner block.
        ExpectServing();
    }
}

TEST_F(HttpServer, slowClientThatNeverFinishesItsHeadersIsDroppedWithoutBlockingOthers) {
    Fd slow = ConnectTcp(fPort);
    // The header block lacks its final blank line, so this request can never complete.
    SendAll(slow.get(), "GET /GETCARD HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    // Answered at once while the slow connection is still open, so one stuck client does not hold
    // up others.
    ExpectServing();
    // Dribbling a header byte now and then does not keep it alive either.
    Fd dribbler = ConnectTcp(fPort);
    SendAll(dribbler.get(), "GET /GETCARD HTTP/1.1\r\n");
    // Sends one byte a second for up to 30 s, stopping early once the socket turns readable, that
    // is, once the server has sent something or closed the connection.
    for (int i = 0; i < 30 && !Readable(dribbler.get(), 1000); ++i)
        SendAll(dribbler.get(), "X");
    EXPECT_TRUE(ClosedByPeer(slow.get(), 30000));
    // Both connections must be closed within 30 s. The dribbler never goes quiet for long, so the
    // server must limit the time for the whole header block, not only the gaps between bytes.
    EXPECT_TRUE(ClosedByPeer(dribbler.get(), 30000));
    ExpectServing();
}

TEST_F(HttpServer, idleConnectionsBeyondThePoolOnlyDelayTheNextRequest) {
    std::vector<Fd> idle;
    // These 60 connections send nothing; the test only requires that a new request is still
    // answered while they are open.
    for (int i = 0; i < 60; ++i)
        idle.push_back(ConnectTcp(fPort));
    ExpectServing();
}

TEST_F(HttpServer, burstOfAThousandRequestsLeavesTheServerAnswering) {
    const std::string request = Request("GET", "/GETCARD");
    int answered = 0;
    for (int batch = 0; batch < 5; ++batch) {
        std::vector<Fd> sockets;
        for (int i = 0; i < 200; ++i) {
            // A raw socket and connect are used instead of ConnectTcp, so a refused connection or
            // failed send just skips that socket instead of failing the test.
            Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            sockaddr_in a = Loopback(fPort);
            if (::connect(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && SendAll(s.get(), request))
                sockets.push_back(std::move(s));
        }
        for (auto& s : sockets) {
            // Each answer gets up to 15 s. Under this load the server may turn connections away,
            // which the incomplete case allows.
            const HttpAnswer a = ReadAnswer(s.get(), false, 15000);
            if (!a.complete)
                continue; // turned away: the connection was closed without an answer
            ++answered;
            EXPECT_EQ(a.status, 200);
            EXPECT_EQ(a.body, kCardUtf8);
        }
    }
    // At least one of the 1000 requests must have been served, and every served one must be
    // correct.
    EXPECT_GT(answered, 0);
    // Each batch's sockets closed at the end of the loop body; after all five the server must
    // still answer.
    ExpectServing();
}

TEST_F(HttpServer, requestsRacingACardUpdateSeeTheOldOrTheNewTextNeverAMixture) {
    // Both cards are 100000 bytes long, large enough that handing a card out takes time the writer
    // can race with.
    const std::string oldCard(100000, 'a');
    const std::string newCard = std::string(100000, 'b') + "\xE0";
    const std::string oldUtf8 = oldCard;
    // The trailing high byte becomes two bytes in the UTF-8 form (100002 bytes in all), so every
    // new-card answer goes through the conversion.
    const std::string newUtf8 = std::string(100000, 'b') + "\xC3\xA0";
    fServer.SetDataCard(oldCard);
    std::atomic<bool> done{false};
    // Swaps the card as fast as it can until the readers finish.
    std::thread writer([&] {
        for (bool flip = false; !done; flip = !flip)
            fServer.SetDataCard(flip ? newCard : oldCard);
    });
    std::vector<std::thread> readers;
    std::atomic<int> mixtures{0}, answers{0};
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            Fd s = ConnectTcp(fPort);
            for (int i = 0; i < 50; ++i) {
                SendAll(s.get(), "GET /GETCARD HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
                const HttpAnswer a = ReadAnswer(s.get());
                if (!a.complete) {
                    // An incomplete answer counts as neither result. The reader reconnects and
                    // moves on, and move-assigning the Fd closes the old socket.
                    s = ConnectTcp(fPort);
                    continue;
                }
                ++answers;
                // Any body that is not exactly one whole card, in its UTF-8 form, is a mixture of
                // the two.
                if (a.body != oldUtf8 && a.body != newUtf8)
                    ++mixtures;
            }
        });
    for (auto& r : readers)
        r.join();
    // Set only after every reader has joined, so all reads ran while the writer was still
    // swapping.
    done = true;
    writer.join();
    EXPECT_GT(answers.load(), 0);
    EXPECT_EQ(mixtures.load(), 0);
}

TEST_F(HttpServer, stopClosesOpenConnectionsAndTheServerStartsAgainOnItsPort) {
    // Stop, then Start on the port the fixture just held; binding must succeed immediately, with
    // no wait for the old socket to go away.
    fServer.Stop();
    fServer.SetPort(fPort);
    fServer.Start();
    ASSERT_EQ(fServer.BoundPort(), fPort);

    Fd kept = ConnectTcp(fPort);
    SendAll(kept.get(), "GET /GETCARD HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_EQ(ReadAnswer(kept.get()).body, kCardUtf8);
    Fd halfway = ConnectTcp(fPort);
    // The half-sent request leaves a connection stuck in the header read when Stop is called.
    SendAll(halfway.get(), "GET /GETCARD HTTP/1.1\r\n");

    fServer.Stop();
    // Stop must close the kept-alive connection, the one mid-request and the listening socket, the
    // first two within 5 s.
    EXPECT_FALSE(fServer.Running());
    EXPECT_TRUE(ClosedByPeer(kept.get(), 5000));
    EXPECT_TRUE(ClosedByPeer(halfway.get(), 5000));
    Fd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a = Loopback(fPort);
    // A failed connect proves nothing listens on the port any more.
    EXPECT_NE(::connect(probe.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << "still listening";

    // Started again with unchanged settings, so it binds fPort once more.
    fServer.Start();
    ExpectServing();
}

TEST_F(HttpServer, sameSettingsKeepTheServerRunningAndAChangeStopsIt) {
    Fd kept = ConnectTcp(fPort);
    SendAll(kept.get(), "GET /GETCARD HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_EQ(ReadAnswer(kept.get()).body, kCardUtf8);

    // Both setters get values the server already has: port 0 from SetUp, and listen-all off as in
    // the default shown by the loopback listening test. So the server keeps running and the open
    // connection is still answered.
    fServer.SetPort(0);
    fServer.SetListenAll(false);
    EXPECT_TRUE(fServer.Running());
    SendAll(kept.get(), "GET /GETCARD HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(ReadAnswer(kept.get()).body, kCardUtf8) << "the open connection was dropped";

    // A changed setting stops the server and does not restart it; the caller must call Start.
    fServer.SetListenAll(true);
    EXPECT_FALSE(fServer.Running());
    fServer.Start();
    // A port change does the same after the restart.
    fServer.SetPort(UnusedPort());
    EXPECT_FALSE(fServer.Running());
}

// Enough descriptors for hundreds of connections at both ends in this process.
void RaiseDescriptorLimit() {
    // Only the soft limit is raised, to at most 4096 and never above the hard limit. A failing
    // call is ignored, and the test then runs with the current limit.
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < 4096) {
        r.rlim_cur = std::min<rlim_t>(4096, r.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &r);
    }
}

TEST_F(HttpServer, hundredsOfIdleAndHalfSentConnectionsDoNotKeepOthersFromBeingAnswered) {
    // 300 idle, 150 half-sent and 50 dribbling connections make 500 clients. With the server's
    // ends in the same process that is about 1000 descriptors, hence the raised limit.
    RaiseDescriptorLimit();
    std::vector<Fd> held;
    for (int i = 0; i < 300; ++i)
        held.push_back(ConnectTcp(fPort));
    for (int i = 0; i < 150; ++i) {
        held.push_back(ConnectTcp(fPort));
        // Each request stops inside a header value, so none of them can complete.
        SendAll(held.back().get(), "GET /GETCARD HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: te");
    }
    // Clients that keep dribbling one byte of a header now and then.
    std::vector<Fd> dribblers;
    for (int i = 0; i < 50; ++i) {
        dribblers.push_back(ConnectTcp(fPort));
        SendAll(dribblers.back().get(), "GET /GETCARD HTTP/1.1\r\nX-Lento: ");
    }
    // In each of the 20 rounds, every dribbler gets one more byte. Then a card request and a
    // status request, each on a new connection, must both complete correctly.
    for (int round = 0; round < 20; ++round) {
        for (auto& d : dribblers)
            SendAll(d.get(), "z");
        ExpectServing();
        Fd kept = ConnectTcp(fPort);
        SendAll(kept.get(), "GET /STATUS HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        const HttpAnswer a = ReadAnswer(kept.get());
        ASSERT_TRUE(a.complete);
        EXPECT_EQ(a.body, kStatus);
    }
    EXPECT_TRUE(fServer.Running());
}

TEST_F(HttpServer, aFullServerGivesTheConnectionIdleLongestsPlaceToANewOne) {
    // The connection limit is set while the server is stopped and applies from the next Start.
    // Port 0 gives a new port, so fPort is read again.
    fServer.Stop();
    fServer.SetConnectionLimit(16);
    fServer.Start();
    fPort = fServer.BoundPort();
    std::vector<Fd> held;
    // Fills all 16 places with connections that stay open after one answered request each.
    for (int i = 0; i < 16; ++i) {
        held.push_back(ConnectTcp(fPort));
        // An answered request proves the connection is counted; it stays open afterwards.
        SendAll(held.back().get(), "GET /PROFILE HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        ASSERT_EQ(ReadAnswer(held.back().get()).status, 200) << "connection " << i;
    }
    // The oldest one asks again: the second is now the one idle longest.
    SendAll(held[0].get(), "GET /PROFILE HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_EQ(ReadAnswer(held[0].get()).status, 200);

    // This 17th connection needs a place. held[1] must be the one closed, and connections 0, 2 and
    // 15 must still answer.
    const HttpAnswer a = Exchange(fPort, "GET", "/GETCARD");
    ASSERT_TRUE(a.complete);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, kCardUtf8);
    EXPECT_TRUE(ClosedByPeer(held[1].get(), 5000)) << "the connection idle longest was kept";
    for (size_t i : {size_t{0}, size_t{2}, size_t{15}}) {
        SCOPED_TRACE(i);
        SendAll(held[i].get(), "GET /STATUS HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        EXPECT_EQ(ReadAnswer(held[i].get()).body, kStatus);
    }
}

// A local program holding more slow connections than the server keeps, each
// sending a byte every half second so that none ever times out: a browser's
// request still gets the card, each time it asks, while they go on.
TEST_F(HttpServer, sevenHundredDribblingConnectionsDoNotShutOutARequest) {
    // 700 client sockets plus the server's ends need the raised descriptor limit.
    RaiseDescriptorLimit();
    std::vector<Fd> dribblers;
    for (int i = 0; i < 700; ++i) {
        dribblers.push_back(ConnectTcp(fPort));
        SendAll(dribblers.back().get(), "GET /GETCARD HTTP/1.1\r\nX-Lento: ");
    }
    std::atomic<bool> stop{false};
    // Sends one byte to each connection about every 500 ms, as ten sleeps of 50 ms, so stop is
    // noticed within 50 ms.
    std::thread dribble([&] {
        while (!stop) {
            for (auto& d : dribblers)
                ::send(d.get(), "z", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            for (int i = 0; i < 10 && !stop; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    // Three card requests while the dribbling goes on; each must be answered.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ExpectServing();
    }
    // stop is set before join, or the thread would loop forever.
    stop = true;
    dribble.join();
    EXPECT_TRUE(fServer.Running());
}

TEST_F(HttpServer, fiftyPipelinedRequestsAreAnsweredInOrder) {
    const struct {
        const char* path;
        std::string body;
    } kinds[] = {{"/GETCARD", kCardUtf8}, {"/STATUS", kStatus}, {"/PROFILE", "NOT YET IMPLEMENTED"}, {"/x", kRunning}};
    std::string all;
    for (int i = 0; i < 50; ++i)
        all += std::string("GET ") + kinds[i % 4].path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    Fd s = ConnectTcp(fPort);
    ASSERT_TRUE(SendAll(s.get(), all)); // in one go: the server finds them all waiting
    // Answers must come back on the one connection in the order the requests were sent.
    for (int i = 0; i < 50; ++i) {
        SCOPED_TRACE(i);
        const HttpAnswer a = ReadAnswer(s.get());
        ASSERT_TRUE(a.complete);
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.body, kinds[i % 4].body);
    }
}

// The columns are the allowed-origin list, the Origin sent, the Access-Control-Allow-Origin
// expected, and whether Vary: Origin is expected.
TEST_F(HttpServer, allowedOriginsDecideWhichPagesGetTheCorsHeader) {
    const struct {
        const char* list;
        const char* origin;      // nullptr: no Origin header
        const char* allowOrigin; // nullptr: no such header in the answer
        bool vary;
    } cases[] = {
        {"", "http://malevolo.example", "*", false},
        {"", nullptr, "*", false},
        {"http://127.0.0.1:3000 https://gestionale.asl.example", "http://127.0.0.1:3000", "http://127.0.0.1:3000",
         true},
        {"http://127.0.0.1:3000 https://gestionale.asl.example", "https://gestionale.asl.example",
         "https://gestionale.asl.example", true},
        {"  HTTPS://Gestionale.ASL.example/  ", "https://gestionale.asl.example", "https://gestionale.asl.example",
         true},
        {"http://localhost:80", "http://localhost", "http://localhost", true},
        {"http://127.0.0.1:3000", "http://127.0.0.1:3001", nullptr, true},
        {"http://127.0.0.1:3000", "https://127.0.0.1:3000", nullptr, true},
        {"http://127.0.0.1:3000", "http://malevolo.example", nullptr, true},
        {"http://127.0.0.1:3000", "null", nullptr, true},
        {"http://127.0.0.1:3000", nullptr, nullptr, true},
    };
    // With an empty list every answer carries "*" and no Vary. With a list, a listed origin is
    // echoed exactly. Entries are matched after trimming spaces, lowering scheme and host, and
    // dropping a trailing slash and port 80. Another port, scheme or host, "null" or no Origin
    // gets no allow header, and Vary: Origin appears in every listed case.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("list '") + c.list + "' origin " + (c.origin ? c.origin : "(none)"));
        // The list changes on the running server between requests; no restart is needed.
        fServer.SetAllowedOrigins(c.list);
        const HttpAnswer a =
            Exchange(fPort, "GET", "/GETCARD", c.origin ? std::string("Origin: ") + c.origin + "\r\n" : "");
        ASSERT_TRUE(a.complete);
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.body, kCardUtf8);
        EXPECT_EQ(a.HasHeader("access-control-allow-origin"), c.allowOrigin != nullptr);
        if (c.allowOrigin) {
            EXPECT_EQ(a.Header("access-control-allow-origin"), c.allowOrigin);
        }
        EXPECT_EQ(a.Header("vary") == "Origin", c.vary);
    }
}

// Any web page can make the browser ask for /CLEAR (an image is enough);
// with pages listed only they, or a request from no page at all, may clear.
TEST_F(HttpServer, clearObeysOnlyListedPagesWhenPagesAreListed) {
    std::atomic<int> clears{0};
    // Counted atomically because the handler runs on a server thread.
    fServer.SetOnCommandClear([&] { ++clears; });
    const char* const listed = "http://127.0.0.1:3000";
    const struct {
        const char* list;
        const char* headers;
        int status;
    } cases[] = {
        {"", "", 200},
        {"", "Origin: http://malevolo.example\r\nSec-Fetch-Site: cross-site\r\n", 200},
        {listed, "", 200},
        {listed, "Origin: http://127.0.0.1:3000\r\nSec-Fetch-Site: same-site\r\n", 200},
        {listed, "Sec-Fetch-Site: none\r\n", 200},
        {listed, "Sec-Fetch-Site: same-origin\r\n", 200},
        {listed, "Origin: http://malevolo.example\r\n", 403},
        {listed, "Origin: null\r\n", 403},
        {listed, "Origin: http://127.0.0.1:3001\r\nSec-Fetch-Site: same-site\r\n", 403},
        {listed, "Sec-Fetch-Site: cross-site\r\n", 403},
        {listed, "Sec-Fetch-Site: Cross-Site\r\nSec-Fetch-Dest: image\r\n", 403},
    };
    // With an empty list a clear always runs. With a list it runs with no headers at all, with
    // Sec-Fetch-Site none or same-origin, or with a listed Origin. An unlisted Origin, "null", the
    // listed host on another port, or Sec-Fetch-Site cross-site in any letter case gives 403.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("list '") + c.list + "' headers " + c.headers);
        fServer.SetAllowedOrigins(c.list);
        // Reset for each case, so every count belongs to that request alone.
        clears = 0;
        const HttpAnswer a = Exchange(fPort, "GET", "/clear", c.headers);
        ASSERT_TRUE(a.complete);
        EXPECT_EQ(a.status, c.status);
        // The handler ran once for a 200 and never for a 403.
        EXPECT_EQ(clears.load(), c.status == 200 ? 1 : 0);
        if (c.status == 403) {
            // A refusal carries neither the CORS header nor the "OK" body.
            EXPECT_FALSE(a.HasHeader("access-control-allow-origin"));
            EXPECT_EQ(a.body.find("OK"), std::string::npos);
        } else {
            EXPECT_EQ(a.body, "OK");
        }
    }
}

// Browsers ask with OPTIONS before a page may fetch (and before a public
// page may reach this computer's private addresses).
TEST_F(HttpServer, preflightsFromListedPagesAreAllowedAndOthersRefused) {
    const char* const list = "http://127.0.0.1:3000 https://gestionale.asl.example";
    const struct {
        const char* list;
        const char* origin;
        bool privateNetwork;
        int status;
        const char* allowOrigin; // nullptr: no CORS headers at all
    } cases[] = {
        {list, "http://127.0.0.1:3000", false, 204, "http://127.0.0.1:3000"},
        {list, "https://gestionale.asl.example", true, 204, "https://gestionale.asl.example"},
        {list, "http://malevolo.example", false, 403, nullptr},
        {list, "http://malevolo.example", true, 403, nullptr},
        {list, "null", true, 403, nullptr},
        {"", "http://qualsiasi.example", true, 204, "*"},
    };
    // A listed origin gets 204 with its own origin and GET as the allowed method, and
    // Allow-Private-Network: true only when the request asked for it. An unlisted origin or "null"
    // gets 403 and none of these headers, whether or not it asked. With an empty list any origin
    // is allowed with "*".
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("list '") + c.list + "' origin " + c.origin + (c.privateNetwork ? " private" : ""));
        fServer.SetAllowedOrigins(c.list);
        std::string headers =
            std::string("Origin: ") + c.origin + "\r\nAccess-Control-Request-Method: GET\r\nContent-Length: 0\r\n";
        if (c.privateNetwork)
            headers += "Access-Control-Request-Private-Network: true\r\n";
        const HttpAnswer a = Exchange(fPort, "OPTIONS", "/GETCARD", headers);
        ASSERT_TRUE(a.complete);
        EXPECT_EQ(a.status, c.status);
        // No preflight answer, allowed or refused, contains the card.
        EXPECT_EQ(a.body.find("ROSSI"), std::string::npos);
        if (!c.allowOrigin) {
            EXPECT_FALSE(a.HasHeader("access-control-allow-origin"));
            EXPECT_FALSE(a.HasHeader("access-control-allow-methods"));
            EXPECT_FALSE(a.HasHeader("access-control-allow-private-network"));
            continue;
        }
        EXPECT_EQ(a.Header("access-control-allow-origin"), c.allowOrigin);
        EXPECT_EQ(a.Header("access-control-allow-methods"), "GET");
        EXPECT_EQ(a.HasHeader("access-control-allow-private-network"), c.privateNetwork);
        if (c.privateNetwork) {
            EXPECT_EQ(a.Header("access-control-allow-private-network"), "true");
        }
    }
    ExpectServing();
}

// Requests a browser never sends: each is refused with the named status
// and does nothing, whatever path it names, and the connection is closed.
TEST_F(HttpServer, malformedRequestTableIsRefusedBeforeAnythingRuns) {
    std::atomic<int> clears{0};
    fServer.SetOnCommandClear([&] { ++clears; });
    using namespace std::string_literals;
    // Each row is refused with 400, except rows naming a transfer coding the server does not
    // handle, which get 501. Literals split as "\x01" "AR" end the hex escape there; written as
    // one, \x01A would take the A, and \x01b the b, as more hex digits.
    const struct {
        const char* name;
        std::string bytes;
        int status;
    } cases[] = {
        {"two Host headers, a foreign one second",
         "GET /CLEAR HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\n\r\n", 400},
        {"two Host headers, the same", "GET /CLEAR HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: 127.0.0.1\r\n\r\n", 400},
        {"HTTP/1.1 without Host", "GET /CLEAR HTTP/1.1\r\n\r\n", 400},
        {"NUL inside the Host", "GET /CLEAR HTTP/1.1\r\nHost: 127.0.0.1\0.evil.example\r\n\r\n"s, 400},
        {"NUL inside the path", "GET /CLEAR\0x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"s, 400},
        {"NUL inside another header", "GET /CLEAR HTTP/1.1\r\nHost: 127.0.0.1\r\nX-A: a\0b\r\n\r\n"s, 400},
        {"percent-encoded NUL in the path", "GET /CLEAR%00x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400},
        {"percent-encoded line feed in the path", "GET /CLEAR%0a HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400},
        {"control byte in the path",
         "GET /CLE\x01"
         "AR HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
         400},
        {"DEL in the path",
         "GET /CLE\x7F"
         "AR HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
         400},
        {"control byte in a header value",
         "GET /CLEAR HTTP/1.1\r\nHost: 127.0.0.1\r\nX-A: a\x01"
         "b\r\n\r\n",
         400},
        {"escape in the Host", "GET /CLEAR HTTP/1.1\r\nHost: 127.0.0.1\x1B\r\n\r\n", 400},
        {"bare CR ending a header", "GET /CLEAR HTTP/1.1\r\nHost: 127.0.0.1\rX-A: 1\r\n\r\n", 400},
        {"folded header line", "GET /CLEAR HTTP/1.1\r\nHost: 127.0.0.1\r\nX-A: a\r\n b\r\n\r\n", 400},
        {"conflicting Content-Length",
         "POST /CLEAR HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 3\r\nContent-Length: 5\r\n\r\nabcde", 400},
        {"Content-Length list that disagrees",
         "POST /CLEAR HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 3, 5\r\n\r\nabcde", 400},
        {"negative Content-Length", "POST /CLEAR HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: -1\r\n\r\n", 400},
        {"Transfer-Encoding and Content-Length",
         "POST /CLEAR HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n"
         "3\r\nabc\r\n0\r\n\r\n",
         400},
        {"Transfer-Encoding in HTTP/1.0",
         "POST /CLEAR HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 400},
        {"unknown Transfer-Encoding", "POST /CLEAR HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: gzip\r\n\r\nabc",
         501},
        {"compressed chunks", "POST /CLEAR HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
         501},
        {"unknown Transfer-Encoding on GET",
         "GET /CLEAR HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: x-mine\r\n\r\n", 501},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fd s = ConnectTcp(fPort);
        SendAll(s.get(), c.bytes);
        // Each refusal gets 5 s to arrive on its own new connection.
        const HttpAnswer a = ReadAnswer(s.get(), false, 5000);
        ASSERT_TRUE(a.complete) << "no answer";
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.body.find("OK"), std::string::npos);
        EXPECT_FALSE(a.HasHeader("access-control-allow-origin"));
        // After a refusal the server must close the connection rather than read more requests from
        // the remaining bytes.
        EXPECT_TRUE(ClosedByPeer(s.get(), 5000)) << "the connection stayed open after a malformed request";
    }
    // Every row targets /CLEAR, and none of them may have run the handler.
    EXPECT_EQ(clears.load(), 0);
    ExpectServing();
}

// The forms clients really send keep working next to the refusals above.
TEST_F(HttpServer, wellFormedVariantsAreStillAnswered) {
    using namespace std::string_literals;
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"HTTP/1.0 without Host", "GET /GETCARD HTTP/1.0\r\n\r\n"},
        {"header names in any case", "GET /GETCARD HTTP/1.1\r\nhOsT: 127.0.0.1\r\nconnection: close\r\n\r\n"},
        {"the same Content-Length twice",
         "POST /GETCARD HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\nabc"},
        {"chunked body", "POST /GETCARD HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                         "3\r\nabc\r\n0\r\n\r\n"},
        {"tab inside a value", "GET /GETCARD HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: a\tb\r\n\r\n"},
        {"empty header value", "GET /GETCARD HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Vuoto: \r\n\r\n"},
        {"escaped letters in the path", "GET /GET%43ARD HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
    };
    // Each row is a legitimate form that sits next to a refused one above: HTTP/1.0 without Host,
    // header names in any case, an equal Content-Length twice, a chunked body, a tab in a value,
    // an empty value, and letter escapes in the path.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fd s = ConnectTcp(fPort);
        SendAll(s.get(), c.bytes);
        const HttpAnswer a = ReadAnswer(s.get(), false, 5000);
        ASSERT_TRUE(a.complete);
        EXPECT_EQ(a.status, 200);
        // rfind at position 0 matches only at the start, so POST rows expect the running text and
        // GET rows the card.
        EXPECT_EQ(a.body, c.bytes.rfind("POST", 0) == 0 ? kRunning : kCardUtf8);
    }
}

// A poller that sends back the tag of the card it has gets 304 and no body
// until the card changes, by a read or by a clear.
TEST_F(HttpServer, cardTagAnswersNotModifiedUntilTheCardChanges) {
    // The clear handler sets a new card, so a clear changes the card during this test.
    fServer.SetOnCommandClear([&] { fServer.SetDataCard("COGNOME="); });
    const HttpAnswer first = Exchange(fPort, "GET", "/GETCARD");
    ASSERT_TRUE(first.complete);
    // The tag comes from the first answer. It must be a quoted string, and Cache-Control: no-cache
    // makes a browser ask again each time.
    const std::string tag = first.Header("etag");
    ASSERT_FALSE(tag.empty());
    EXPECT_EQ(tag.front(), '"');
    EXPECT_EQ(first.Header("cache-control"), "no-cache");

    // Each conditional request uses a new connection; a 304 must have an empty body, with nothing
    // after it until the close.
    const auto conditional = [&](const std::string& ifNoneMatch) {
        Fd s = ConnectTcp(fPort);
        SendAll(s.get(), Request("GET", "/GETCARD", "If-None-Match: " + ifNoneMatch + "\r\n"));
        const HttpAnswer a = ReadAnswer(s.get());
        EXPECT_TRUE(a.complete);
        if (a.status == 304) {
            EXPECT_EQ(a.body, "");
            EXPECT_EQ(ReadUntilClosed(s.get()), "") << "a 304 carried a body";
        }
        return a;
    };
    // The exact tag, its weak form, a list containing it and "*" all match and give 304; another
    // tag or an empty value gives 200.
    const struct {
        std::string ifNoneMatch;
        int status;
    } cases[] = {
        {tag, 304}, {"W/" + tag, 304}, {"\"altro\", " + tag, 304}, {"*", 304}, {"\"altro\"", 200}, {"", 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ifNoneMatch);
        const HttpAnswer a = conditional(c.ifNoneMatch);
        EXPECT_EQ(a.status, c.status);
        // The tag and the CORS header come back on 304 answers too.
        EXPECT_EQ(a.Header("etag"), tag);
        EXPECT_EQ(a.Header("access-control-allow-origin"), "*");
    }

    // Setting the same text again still counts as a new card, so the old tag stops matching and
    // the full card comes back under a new tag.
    fServer.SetDataCard(kCard); // another read of the same card is another read
    const HttpAnswer again = conditional(tag);
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.body, kCardUtf8);
    const std::string second = again.Header("etag");
    EXPECT_NE(second, tag);

    // A clear replaces the card through the handler, so the tag taken before it stops matching
    // too.
    ASSERT_EQ(Exchange(fPort, "GET", "/CLEAR").body, "OK");
    const HttpAnswer cleared = conditional(second);
    EXPECT_EQ(cleared.status, 200);
    EXPECT_EQ(cleared.body, "COGNOME=");
    EXPECT_NE(cleared.Header("etag"), second);

    // Another run of the program numbers its reads from the start again.
    TdmTSHttpServer other;
    other.SetPort(0);
    other.SetDataCard(kCard);
    other.Start();
    const HttpAnswer otherRun = Exchange(other.BoundPort(), "GET", "/GETCARD");
    EXPECT_NE(otherRun.Header("etag"), tag);
}

// A listed page that adds headers of its own (a token, X-Requested-With)
// gets them allowed, and the browser may keep the answer for a while.
TEST_F(HttpServer, preflightAllowsTheRequestedHeadersAndSaysHowLongToKeepIt) {
    fServer.SetAllowedOrigins("https://gestionale.asl.example");
    const struct {
        const char* requested; // nullptr: no Access-Control-Request-Headers
        const char* allowed;   // nullptr: no Access-Control-Allow-Headers
    } cases[] = {
        {"X-Requested-With", "x-requested-with"},
        {"authorization, x-token", "authorization, x-token"},
        {"Last-Event-ID", "last-event-id"},
        {"x-ok, bad header, (x)", "x-ok"},
        {nullptr, nullptr},
    };
    // Requested names come back in lower case. Names that are not valid header tokens, such as one
    // with a space or one in parentheses, are dropped, and with none requested there is no
    // Access-Control-Allow-Headers at all.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested ? c.requested : "(none)");
        std::string headers = "Origin: https://gestionale.asl.example\r\nAccess-Control-Request-Method: GET\r\n";
        if (c.requested)
            headers += std::string("Access-Control-Request-Headers: ") + c.requested + "\r\n";
        const HttpAnswer a = Exchange(fPort, "OPTIONS", "/GETCARD", headers + "Content-Length: 0\r\n");
        ASSERT_TRUE(a.complete);
        EXPECT_EQ(a.status, 204);
        EXPECT_EQ(a.HasHeader("access-control-allow-headers"), c.allowed != nullptr);
        if (c.allowed) {
            EXPECT_EQ(a.Header("access-control-allow-headers"), c.allowed);
        }
        // Every allowed preflight tells the browser to keep the result for 7200 seconds, two
        // hours.
        EXPECT_EQ(a.Header("access-control-max-age"), "7200");
    }
    const HttpAnswer refused = Exchange(fPort, "OPTIONS", "/GETCARD",
                                        "Origin: http://malevolo.example\r\nAccess-Control-Request-Headers: x-token\r\n"
                                        "Content-Length: 0\r\n");
    // An unlisted origin gets 403 with neither allowed headers nor a keep time.
    EXPECT_EQ(refused.status, 403);
    EXPECT_FALSE(refused.HasHeader("access-control-allow-headers"));
    EXPECT_FALSE(refused.HasHeader("access-control-max-age"));
}

// The pages' client is served as a module any page may import, whatever
// pages are listed, and byte for byte the file of the source tree.
TEST_F(HttpServer, javascriptClientIsServedToEveryPage) {
    // The expected bytes are read from the file named by VARLISK3_WEB_CLIENT_PATH, in binary mode
    // so nothing is altered.
    std::ifstream file(VARLISK3_WEB_CLIENT_PATH, std::ios::binary);
    ASSERT_TRUE(file) << VARLISK3_WEB_CLIENT_PATH;
    const std::string source((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The file is served the same way with an empty list and with a list that omits the requesting
    // origin: JavaScript type, wildcard CORS header, and the file byte for byte.
    for (const char* list : {"", "https://gestionale.asl.example"}) {
        SCOPED_TRACE(list);
        fServer.SetAllowedOrigins(list);
        const HttpAnswer a = Exchange(fPort, "GET", "/varlisk3.js", "Origin: https://altro.example\r\n");
        ASSERT_TRUE(a.complete);
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.Header("content-type"), "text/javascript; charset=utf-8");
        EXPECT_EQ(a.Header("access-control-allow-origin"), "*");
        EXPECT_EQ(a.body, source);
    }
    // The file must export watchCards, so an unrelated file at that path would not pass.
    EXPECT_NE(source.find("export function watchCards("), std::string::npos);
}

std::string ThisHostName() {
    // The buffer starts zeroed and gethostname may fill only 255 bytes, so the result ends in NUL
    // even if the name was cut. A failing call leaves an empty string, which the test then
    // rejects.
    char buf[256] = {};
    ::gethostname(buf, sizeof buf - 1);
    return buf;
}

TEST_F(HttpServer, onlyRequestsAddressedToThisComputerAreAnswered) {
    const std::string own = ThisHostName();
    ASSERT_FALSE(own.empty());
    std::string upper = own;
    for (char& ch : upper)
        ch = static_cast<char>(::toupper(static_cast<unsigned char>(ch)));
    const std::string port = std::to_string(fPort);
    // Listing an origin also admits its host name as a Host value, with any port and in any letter
    // case.
    fServer.SetAllowedOrigins("http://cartella.ambulatorio.lan:8080");
    // "-" sends an HTTP/1.0 request with no Host line, and an empty Host value is answered too.
    // Accepted are loopback names and addresses with or without a port, an IP literal, localhost
    // in any case or with a trailing dot, this computer's name and its short name under .local,
    // and the listed host. Refused are other names, names that only start with a local name, a
    // parent of the listed host, and a malformed bracket or port.
    const struct {
        std::string host; // "-": no Host header at all
        bool answered;
    } cases[] = {
        {"127.0.0.1", true},
        {"127.0.0.1:" + port, true},
        {"[::1]", true},
        {"[::1]:" + port, true},
        {"192.168.1.20:" + port, true},
        {"localhost", true},
        {"LocalHost:" + port, true},
        {"localhost.", true},
        {own, true},
        {upper + ":" + port, true},
        {own + ".", true},
        {own.substr(0, own.find('.')) + ".local:" + port, true},
        {"cartella.ambulatorio.lan:" + port, true},
        {"CARTELLA.ambulatorio.lan.", true},
        {"-", true},
        {"attacker.example:" + port, false},
        {"attacker.example", false},
        {"localhost.attacker.example", false},
        {"127.0.0.1.attacker.example", false},
        {"ambulatorio.lan", false},
        {"[::1", false},
        {"127.0.0.1:80:80", false},
        {"127.0.0.1:abc", false},
        {"", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("Host: " + c.host);
        Fd s = ConnectTcp(fPort);
        const std::string head = c.host == "-"
                                     ? "GET /GETCARD HTTP/1.0\r\n\r\n"
                                     : "GET /GETCARD HTTP/1.1\r\nHost: " + c.host + "\r\nConnection: close\r\n\r\n";
        SendAll(s.get(), head);
        const HttpAnswer a = ReadAnswer(s.get());
        ASSERT_TRUE(a.complete);
        if (c.answered) {
            EXPECT_EQ(a.status, 200);
            EXPECT_EQ(a.body, kCardUtf8);
        } else {
            // A refusal is a 403 with a non-empty body, no card and no CORS header.
            EXPECT_EQ(a.status, 403);
            EXPECT_EQ(a.body.find("ROSSI"), std::string::npos);
            EXPECT_FALSE(a.body.empty());
            EXPECT_FALSE(a.HasHeader("access-control-allow-origin"));
        }
    }
}

TEST_F(HttpServer, aForeignHostIsRefusedOnEveryPathAndMethodAndLoggedOnceAMinute) {
    std::atomic<int> clears{0};
    fServer.SetOnCommandClear([&] { ++clears; });
    TakeLogLines();
    // Four methods times five paths give 20 refusals for one foreign host, and none of them may
    // run the clear handler.
    for (const char* method : {"GET", "HEAD", "POST", "PUT"})
        for (const char* path : {"/GETCARD", "/STATUS", "/CLEAR", "/PROFILE", "/"}) {
            SCOPED_TRACE(std::string(method) + " " + path);
            Fd s = ConnectTcp(fPort);
            SendAll(s.get(), std::string(method) + " " + path +
                                 " HTTP/1.1\r\nHost: Rebind.Attacker.example:8080\r\nContent-Length: 0\r\n"
                                 "Connection: close\r\n\r\n");
            const HttpAnswer a = ReadAnswer(s.get(), std::string(method) == "HEAD");
            ASSERT_TRUE(a.complete);
            EXPECT_EQ(a.status, 403);
        }
    EXPECT_EQ(clears.load(), 0);
    {
        Fd s = ConnectTcp(fPort);
        SendAll(s.get(), "GET / HTTP/1.1\r\nHost: altro.example\r\n\r\n");
        EXPECT_EQ(ReadAnswer(s.get()).status, 403);
    }
    const auto lines = LinesContaining(TakeLogLines(), "HTTP: richiesta rifiutata per l'host ");
    // Two lines: the 20 refusals of the first name logged once, and the second name once, each
    // showing the name as sent with its letter case kept.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("l'host Rebind.Attacker.example:8080"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("l'host altro.example"), std::string::npos) << lines[1];
    ExpectServing();
}

// Made-up names cost a sender nothing: however many, the log gets a bounded
// number of lines a minute.
TEST_F(HttpServer, threeThousandRefusedNamesSentTwiceGiveABoundedNumberOfLines) {
    TakeLogLines();
    // 3000 distinct names are each sent twice, over 6000 connections. The log may hold only 1 to
    // 20 refusal lines, so the count is bounded overall, not one line per name.
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 3000; ++i) {
            // A refusal closes the connection: one each.
            Fd s = ConnectTcp(fPort);
            SendAll(s.get(), "GET / HTTP/1.1\r\nHost: nome" + std::to_string(i) + ".example\r\n\r\n");
            ASSERT_EQ(ReadAnswer(s.get()).status, 403) << i;
        }
    const auto lines = LinesContaining(TakeLogLines(), "HTTP: richiesta rifiutata per l'host ");
    EXPECT_GE(lines.size(), 1u);
    EXPECT_LE(lines.size(), 20u);
    ExpectServing();
}

// Listening sockets of a port in /proc/net/tcp{,6}: the local address fields, no traffic needed.
std::set<std::string> ListeningAddresses(const char* table, uint16_t port) {
    // The first line is the column header and is skipped. Each row begins with slot, local address
    // and remote address, both as hex address:port, then the state, where 0A is listening. The
    // port is compared as four upper-case hex digits, so 8080 is matched as "1F90", and the
    // address part before the colon is collected.
    std::set<std::string> found;
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);
    char portHex[8];
    std::snprintf(portHex, sizeof portHex, "%04X", port);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        const size_t colon = local.find(':');
        if (state == "0A" && local.substr(colon + 1) == portHex)
            found.insert(local.substr(0, colon));
    }
    return found;
}

TEST_F(HttpServer, listensOnLoopbackOnlyUnlessOpenedToTheNetwork) {
    // By default there is exactly one IPv4 listener, on the loopback address as the kernel prints
    // it, and one IPv6 listener on ::1.
    EXPECT_EQ(ListeningAddresses("/proc/net/tcp", fPort), std::set<std::string>{"0100007F"});
    EXPECT_EQ(ListeningAddresses("/proc/net/tcp6", fPort), std::set<std::string>{"00000000000000000000000001000000"});

    // The change stops the server, as tested above, so Start is called again and the new port is
    // read from BoundPort.
    fServer.SetListenAll(true);
    fServer.Start();
    const uint16_t port = fServer.BoundPort();
    // Listening on all interfaces uses one IPv6 socket on the all-zero address and no IPv4 socket,
    // and the port still answers requests.
    EXPECT_TRUE(ListeningAddresses("/proc/net/tcp", port).empty());
    EXPECT_EQ(ListeningAddresses("/proc/net/tcp6", port), std::set<std::string>{std::string(32, '0')});
    ExpectServingOn(port);
}

// Another socket holds the port. Start must throw with a message naming the port as in use and
// leave the server stopped, then succeed on that same port once the holder closes.
TEST(HttpServerStart, portTakenByAnotherProgramGivesAnItalianMessageNamingIt) {
    Fd holder = ListenTcp();
    const uint16_t port = LocalPort(holder.get());
    TdmTSHttpServer server;
    // A new server's port is 80 until SetPort is called.
    EXPECT_EQ(server.Port(), 80);
    server.SetPort(port);
    try {
        server.Start();
        FAIL() << "started on a port in use";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Impossibile avviare il server HTTP sulla porta " + std::to_string(port) + ": porta gi\xE0 in uso");
    }
    EXPECT_FALSE(server.Running());

    holder.reset();
    server.Start();
    EXPECT_TRUE(server.Running());
    EXPECT_EQ(server.BoundPort(), port);
}

TEST(HttpServerStart, portTakenOnTheIPv6LoopbackFailsAndReleasesTheIPv4One) {
    Fd holder(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int one = 1;
    ::setsockopt(holder.get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    if (::bind(holder.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(holder.get(), 4) != 0)
        GTEST_SKIP() << "no IPv6 loopback here";
    const uint16_t port = LocalPort(holder.get());
    TdmTSHttpServer server;
    server.SetPort(port);
    // Start needs both loopback listeners, so failing on the IPv6 one must throw.
    EXPECT_THROW(server.Start(), std::runtime_error);
    EXPECT_FALSE(server.Running());
    // Listening on the port again must work, which shows the failed Start released the IPv4
    // socket.
    EXPECT_NO_THROW(ListenTcp(4, port)) << "the IPv4 loopback port was kept";
}

} // namespace
