// GET /EVENTS of the real HTTP card server, read off a raw socket as a
// browser's EventSource reads it (chunked HTTP/1.1), and the server with a
// broken HTTP template behind a real manager.

#include "outputs/HttpServer.h"

#include "HttpTestSupport.h"
#include "manager/Manager.h"
#include "system/Log.h"

#include <gtest/gtest.h>
#include <thread>

using namespace varlisk;
using namespace varlisk::test;

namespace {

const std::string kCard = "COGNOME=ROSSI\r\nCITTA=Citt\xE0";
const std::string kCardUtf8Lines = "COGNOME=ROSSI\nCITTA=Citt\xC3\xA0";
const std::string kStatus = "MAGNETIC: DISABLED\r\nSMARTCARD#1: OK\r\nSMARTCARD#2: ERROR";

struct Event {
    std::string kind, id, data;
    bool comment = false;
};

// An open GET /EVENTS: its answer's head, then the events as they come.
class EventStream {
public:
    EventStream(uint16_t port, const std::string& extraHeaders = "") : fSock(ConnectTcp(port)) {
        SendAll(fSock.get(),
                "GET /EVENTS HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n" + extraHeaders + "\r\n");
        head = ReadAnswer(fSock.get(), true, 5000);
    }

    // The next event or comment; nullopt when none comes in time or the stream ended.
    std::optional<Event> Next(int timeoutMs = 5000) {
        while (true) {
            const size_t end = fText.find("\n\n");
            if (end != std::string::npos) {
                const std::string block = fText.substr(0, end);
                fText.erase(0, end + 2);
                if (block.rfind("retry:", 0) == 0)
                    continue;
                return Parse(block);
            }
            if (!MoreText(timeoutMs))
                return std::nullopt;
        }
    }

    // The next event, comments skipped.
    std::optional<Event> NextEvent(int timeoutMs = 5000) {
        for (auto e = Next(timeoutMs); e; e = Next(timeoutMs))
            if (!e->comment)
                return e;
        return std::nullopt;
    }

    // The server ended the stream (last chunk) and closed the connection.
    bool Ended(int timeoutMs = 5000) {
        while (!fEnded)
            if (!MoreText(timeoutMs))
                break;
        return fEnded && ReadUntilClosed(fSock.get(), timeoutMs).empty();
    }

    // The connection was closed, with or without the stream's last chunk.
    bool Closed(int timeoutMs = 5000) {
        char buf[4096];
        while (Readable(fSock.get(), timeoutMs))
            if (::recv(fSock.get(), buf, sizeof buf, 0) <= 0)
                return true;
        return false;
    }

    HttpAnswer head;

private:
    static Event Parse(const std::string& block) {
        Event e;
        size_t start = 0;
        bool firstData = true;
        while (start <= block.size()) {
            const size_t nl = std::min(block.find('\n', start), block.size());
            const std::string line = block.substr(start, nl - start);
            start = nl + 1;
            if (line.rfind(":", 0) == 0) {
                e.comment = true;
                e.data = line.substr(1);
            } else if (line.rfind("event: ", 0) == 0) {
                e.kind = line.substr(7);
            } else if (line.rfind("id: ", 0) == 0) {
                e.id = line.substr(4);
            } else if (line.rfind("data: ", 0) == 0) {
                e.data += (firstData ? "" : "\n") + line.substr(6);
                firstData = false;
            }
        }
        return e;
    }

    // Reads one chunk of the chunked body into fText.
    bool MoreText(int timeoutMs) {
        std::string sizeLine;
        while (sizeLine.size() < 2 || sizeLine.compare(sizeLine.size() - 2, 2, "\r\n") != 0) {
            char c;
            if (!Readable(fSock.get(), timeoutMs) || ::recv(fSock.get(), &c, 1, 0) != 1)
                return false;
            sizeLine += c;
        }
        const size_t size = std::stoul(sizeLine, nullptr, 16);
        std::string chunk;
        while (chunk.size() < size + 2) {
            char buf[4096];
            if (!Readable(fSock.get(), timeoutMs))
                return false;
            const ssize_t n = ::recv(fSock.get(), buf, std::min(sizeof buf, size + 2 - chunk.size()), 0);
            if (n <= 0)
                return false;
            chunk.append(buf, static_cast<size_t>(n));
        }
        if (size == 0) {
            fEnded = true;
            return false;
        }
        fText += chunk.substr(0, size);
        return true;
    }

    Fd fSock;
    std::string fText;
    bool fEnded = false;
};

class HttpEvents : public ::testing::Test {
protected:
    void SetUp() override {
        CreateProgramLog();
        fServer.SetPort(0);
        fServer.SetDataCard("COGNOME=");
        fServer.SetStatusReaders(kStatus);
    }
    void StartServer() {
        fServer.Start();
        fPort = fServer.BoundPort();
        ASSERT_NE(fPort, 0);
    }
    void TearDown() override {
        fServer.Stop();
        DestroyProgramLog();
    }
    std::string CardTag() { return Exchange(fPort, "GET", "/GETCARD").Header("etag"); }

    TdmTSHttpServer fServer;
    uint16_t fPort = 0;
};

TEST_F(HttpEvents, streamCarriesReadsClearsAndReaderChangesInOrderWithGrowingIds) {
    StartServer();
    EventStream s(fPort);
    ASSERT_TRUE(s.head.complete);
    EXPECT_EQ(s.head.status, 200);
    EXPECT_EQ(s.head.Header("content-type"), "text/event-stream; charset=utf-8");
    EXPECT_EQ(s.head.Header("cache-control"), "no-cache");
    EXPECT_EQ(s.head.Header("access-control-allow-origin"), "*");

    fServer.SetDataCard(kCard);
    const auto read = s.NextEvent();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->kind, "card");
    EXPECT_EQ(read->data, kCardUtf8Lines);
    // The card's tag is the read's id: a page can tell a poll from an event.
    EXPECT_EQ(CardTag(), "\"" + read->id + "\"");

    fServer.SetStatusReaders(kStatus); // unchanged: no event
    fServer.SetStatusReaders("MAGNETIC: DISABLED\r\nSMARTCARD#1: ERROR\r\nSMARTCARD#2: ERROR");
    fServer.ClearDataCard("COGNOME=");
    fServer.SetDataCard(kCard); // the same card read again is another read

    const auto status = s.NextEvent();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->kind, "status");
    EXPECT_EQ(status->id, "");
    EXPECT_EQ(status->data, "MAGNETIC: DISABLED\nSMARTCARD#1: ERROR\nSMARTCARD#2: ERROR");
    const auto clear = s.NextEvent();
    ASSERT_TRUE(clear);
    EXPECT_EQ(clear->kind, "clear");
    EXPECT_EQ(clear->data, "COGNOME=");
    const auto again = s.NextEvent();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->kind, "card");

    const auto number = [](const std::string& id) { return std::stoull(id.substr(id.rfind('-') + 1)); };
    const std::string run = read->id.substr(0, read->id.rfind('-'));
    EXPECT_EQ(clear->id.substr(0, clear->id.rfind('-')), run);
    EXPECT_EQ(number(clear->id), number(read->id) + 1);
    EXPECT_EQ(number(again->id), number(read->id) + 2);
    EXPECT_FALSE(s.Next(300)) << "an event nobody caused";
}

// A page whose stream broke gets, on reconnecting with the last id it saw,
// the reads it missed: the kept ones, oldest first.
TEST_F(HttpEvents, lastEventIdReplaysTheMissedReadsUpToTheBound) {
    StartServer();
    std::vector<std::string> ids;
    {
        EventStream s(fPort);
        for (int i = 1; i <= 20; ++i) {
            fServer.SetDataCard("N=" + std::to_string(i));
            const auto e = s.NextEvent();
            ASSERT_TRUE(e);
            ASSERT_EQ(e->data, "N=" + std::to_string(i));
            ids.push_back(e->id);
        }
    }
    const std::string run = ids[0].substr(0, ids[0].rfind('-'));
    const size_t kept = TdmTSHttpServer::kKeptEvents;
    const struct {
        std::string lastId;
        int firstMissed; // 0: none
    } cases[] = {
        {ids[9], 11},                                    // missed 11..20
        {ids[18], 20},                                   // missed one
        {ids[19], 0},                                    // missed none
        {ids[0], static_cast<int>(20 - kept + 1)},       // more than is kept
        {"altrorun-3", static_cast<int>(20 - kept + 1)}, // the program restarted since
        {run + "-x", 0},                                 // not an id of ours
        {"", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("Last-Event-ID " + c.lastId);
        EventStream s(fPort, c.lastId.empty() ? "" : "Last-Event-ID: " + c.lastId + "\r\n");
        ASSERT_EQ(s.head.status, 200);
        if (c.firstMissed) {
            for (int i = c.firstMissed; i <= 20; ++i) {
                const auto e = s.NextEvent();
                ASSERT_TRUE(e);
                EXPECT_EQ(e->data, "N=" + std::to_string(i));
                EXPECT_EQ(e->id, ids[static_cast<size_t>(i - 1)]);
            }
        }
        EXPECT_FALSE(s.Next(200)) << "more than was missed";
    }
    // After the replay a new read comes, once.
    EventStream s(fPort, "Last-Event-ID: " + ids[17] + "\r\n");
    fServer.SetDataCard("N=21");
    for (const char* expected : {"N=19", "N=20", "N=21"}) {
        const auto e = s.NextEvent();
        ASSERT_TRUE(e);
        EXPECT_EQ(e->data, expected);
    }
    EXPECT_FALSE(s.Next(200));
}

// With pages listed, a stream is refused outright to any other page; the
// Host rule is the one of every path.
TEST_F(HttpEvents, streamsAreRefusedToUnlistedPagesAndForeignHosts) {
    StartServer();
    const char* const listed = "https://gestionale.asl.example";
    const struct {
        const char* list;
        std::string headers;
        int status;
        const char* allowOrigin;
    } cases[] = {
        {"", "Origin: http://qualsiasi.example\r\n", 200, "*"},
        {listed, "Origin: https://gestionale.asl.example\r\n", 200, "https://gestionale.asl.example"},
        {listed, "", 200, nullptr},
        {listed, "Sec-Fetch-Site: same-origin\r\n", 200, nullptr},
        {listed, "Origin: http://malevolo.example\r\n", 403, nullptr},
        {listed, "Origin: null\r\n", 403, nullptr},
        {listed, "Sec-Fetch-Site: cross-site\r\n", 403, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.list) + " / " + c.headers);
        fServer.SetAllowedOrigins(c.list);
        EventStream s(fPort, c.headers);
        ASSERT_TRUE(s.head.complete);
        EXPECT_EQ(s.head.status, c.status);
        EXPECT_EQ(s.head.HasHeader("access-control-allow-origin"), c.allowOrigin != nullptr);
        if (c.allowOrigin) {
            EXPECT_EQ(s.head.Header("access-control-allow-origin"), c.allowOrigin);
        }
        if (c.status == 200) {
            fServer.SetDataCard(kCard);
            EXPECT_TRUE(s.NextEvent());
        }
    }
    fServer.SetAllowedOrigins("");
    Fd foreign = ConnectTcp(fPort);
    SendAll(foreign.get(), "GET /EVENTS HTTP/1.1\r\nHost: evil.example\r\n\r\n");
    EXPECT_EQ(ReadAnswer(foreign.get()).status, 403);
}

TEST_F(HttpEvents, idleStreamsGetACommentEveryIntervalAndOutliveTheIdleTimeout) {
    fServer.SetEventKeepAlive(std::chrono::milliseconds(300));
    StartServer();
    EventStream s(fPort);
    for (int i = 0; i < 3; ++i) {
        const auto e = s.Next(3000);
        ASSERT_TRUE(e);
        EXPECT_TRUE(e->comment);
    }
    fServer.Stop();

    // Quiet longer than the 10 s after which other connections are closed.
    fServer.SetEventKeepAlive(std::chrono::minutes(1));
    StartServer();
    EventStream quiet(fPort);
    std::this_thread::sleep_for(std::chrono::milliseconds(11500));
    fServer.SetDataCard(kCard);
    const auto e = quiet.NextEvent();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind, "card");
}

// Past the bound the oldest stream ends; open streams are never the idle
// connection that gives its place to a new one.
TEST_F(HttpEvents, theOldestStreamEndsPastTheBoundAndStreamsAreNeverEvictedAsIdle) {
    fServer.SetConnectionLimit(40);
    StartServer();
    std::vector<std::unique_ptr<EventStream>> streams;
    for (size_t i = 0; i < TdmTSHttpServer::kMaxEventStreams + 1; ++i) {
        streams.push_back(std::make_unique<EventStream>(fPort));
        ASSERT_EQ(streams.back()->head.status, 200);
    }
    EXPECT_TRUE(streams.front()->Ended()) << "the oldest stream is still open";

    // Idle connections beyond the limit take each other's places, not the streams'.
    std::vector<Fd> idle;
    for (int i = 0; i < 30; ++i)
        idle.push_back(ConnectTcp(fPort));
    ASSERT_EQ(Exchange(fPort, "GET", "/STATUS").status, 200);
    fServer.SetDataCard(kCard);
    for (size_t i = 1; i < streams.size(); ++i) {
        SCOPED_TRACE(i);
        const auto e = streams[i]->NextEvent();
        ASSERT_TRUE(e);
        EXPECT_EQ(e->kind, "card");
    }
}

TEST_F(HttpEvents, stopEndsOpenStreamsAndTheServerStartsAgain) {
    StartServer();
    std::vector<std::unique_ptr<EventStream>> streams;
    for (int i = 0; i < 5; ++i)
        streams.push_back(std::make_unique<EventStream>(fPort));
    fServer.Stop();
    for (auto& s : streams)
        EXPECT_TRUE(s->Closed());
    StartServer();
    EventStream s(fPort);
    fServer.SetDataCard(kCard);
    EXPECT_TRUE(s.NextEvent());
}

// A typo in the HTTP template does not switch the server off: /STATUS and
// /EVENTS answer, /GETCARD gives the empty card, and the log names the
// template and the place.
TEST(HttpTemplate, brokenTemplateLeavesStatusEventsAndAnEmptyCard) {
    CreateProgramLog();
    {
        TdmTSHttpServer* server = nullptr;
        TCollaborators c;
        c.httpServer = [&server] {
            auto s = std::make_unique<TdmTSHttpServer>();
            server = s.get();
            return s;
        };
        TTSManager m(std::move(c));
        m.Cfg.httpServer = true;
        m.Cfg.httpport = 0;
        m.SetOutputTemplate(TOutputKind::Http, {"CF={CODFISCALE}", "X={SUB(ROSSI)}"});
        m.Start();
        ASSERT_TRUE(server && server->Running());
        const uint16_t port = server->BoundPort();
        EXPECT_EQ(Exchange(port, "GET", "/STATUS").status, 200);
        EXPECT_NE(Exchange(port, "GET", "/STATUS").body.find("SMARTCARD#1: "), std::string::npos);
        EXPECT_EQ(Exchange(port, "GET", "/GETCARD").body, "<HTML><BODY><B>200 OK</B></BODY></HTML>");
        EventStream s(port);
        EXPECT_EQ(s.head.status, 200);
        EXPECT_EQ(Exchange(port, "GET", "/CLEAR").body, "OK");
        const auto cleared = s.NextEvent();
        ASSERT_TRUE(cleared);
        EXPECT_EQ(cleared->kind, "clear");
        EXPECT_EQ(cleared->data, "");
        const auto lines =
            LinesContaining(TakeLogLines(), "Modello HTTP: Costrutto SUB non valido (riga 2, colonna 3)");
        EXPECT_EQ(lines.size(), 2u) << "one line at the start, one at the clear";
        m.Stop();
    }
    DestroyProgramLog();
}

} // namespace
