// What an integrator's web page does: a page from another local origin fetches
// /GETCARD from the card server and shows it. Headless Chromium runs the page;
// the dumped DOM must hold the card with its accented letters, which needs
// both the CORS header and the UTF-8 body to be right. With a list of allowed
// pages, a page that is not on it must not get to read the card.

#include "outputs/HttpServer.h"
#include "system/Log.h"

#include <QTemporaryDir>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <microhttpd.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace varlisk;

namespace {

// Checked with access(X_OK) in SetUp and run by both RunChromium and RunningChromium, so the tests
// need Chromium at exactly this path.
const char* const kChromium = "/usr/bin/chromium";
// The card as the program hands it to the server, in Windows-1252 bytes; the escaped bytes are the
// letters that must come through converted.
const char* const kCardCp1252 = "COGNOME=ROSSI;LUOGO=Citt\xE0 di Castello;VIA=Corso d'Italia;NOTE=perch\xE9 \x80 5";
// What the page's div must hold: the same card as UTF-8, wrapped in the SCHEDA[ ] that the page
// script puts around the fetched text. It can match only if the server sent the body as UTF-8 and
// the browser was allowed to read it.
const char* const kShownCard = "SCHEDA[COGNOME=ROSSI;LUOGO=Citt\xC3\xA0 di Castello;VIA=Corso d'Italia;"
                               "NOTE=perch\xC3\xA9 \xE2\x82\xAC 5]";

// Runs Chromium once in dump-DOM mode and returns all it printed on stdout. An empty string means
// popen failed or Chromium printed nothing, and Dom then reports that no page was dumped.
std::string RunChromium(const std::string& url, const std::string& profileDir) {
    // timeout 90 bounds a hung browser, and virtual-time-budget lets the page's fetch settle
    // before the DOM is dumped. The URL is put in single quotes for the shell, so it must not
    // contain one.
    const std::string command = std::string("timeout 90 ") + kChromium +
                                " --headless --no-sandbox --disable-gpu --disable-quic --no-first-run"
                                " --disable-background-networking --disable-component-update --disable-sync"
                                " --user-data-dir=" +
                                profileDir + " --virtual-time-budget=5000 --dump-dom '" + url + "' 2>/dev/null";
    std::string out;
    // Reads until EOF, which comes when Chromium exits; pclose then reaps it and its exit status
    // is ignored.
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// The integrator's page, served from a port of its own (its own origin).
class PageServer {
public:
    // The server listens on loopback only, and port 0 lets the OS choose a free port, which is
    // read back from the daemon. If the daemon does not start, fPort stays 0, which the tests
    // assert against.
    PageServer() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The internal polling thread serves requests on libmicrohttpd's own thread, so Chromium
        // can fetch the page while the test thread blocks reading its output.
        fDaemon = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_ITC, 0, nullptr, nullptr, &Serve, this,
                                   MHD_OPTION_SOCK_ADDR, &a, MHD_OPTION_END);
        if (fDaemon)
            fPort = MHD_get_daemon_info(fDaemon, MHD_DAEMON_INFO_BIND_PORT)->port;
    }
    ~PageServer() {
        if (fDaemon)
            MHD_stop_daemon(fDaemon);
    }
    uint16_t Port() const { return fPort; }
    // This is what a browser sends as Origin for this page, so it can go in the card server's list
    // of allowed pages.
    std::string Origin() const { return "http://127.0.0.1:" + std::to_string(fPort); }

    // The page fetches the card and shows it, or the error the browser gave.
    void ShowCardFrom(uint16_t cardPort) {
        // Must be called before the browser loads the page, since Serve reads fPage on the daemon
        // thread without a lock. The script replaces "in attesa" with SCHEDA[text] or with ERRORE
        // and the error; a fetch refused by CORS rejects with a TypeError.
        fPage = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Accettazione</title></head>"
                "<body><div id=\"scheda\">in attesa</div><script>"
                "fetch('http://127.0.0.1:" +
                std::to_string(cardPort) +
                "/GETCARD').then(r => r.text())"
                ".then(t => { document.getElementById('scheda').textContent = 'SCHEDA[' + t + ']'; })"
                ".catch(e => { document.getElementById('scheda').textContent = 'ERRORE ' + e; });"
                "</script></body></html>";
    }

private:
    // Answers every request, whatever its path or method, with the same page. MUST_COPY makes
    // libmicrohttpd copy the buffer, so a later change to fPage cannot touch a response already
    // queued.
    static MHD_Result Serve(void* cls, MHD_Connection* c, const char*, const char*, const char*, const char*, size_t*,
                            void**) {
        const std::string& page = static_cast<PageServer*>(cls)->fPage;
        MHD_Response* r =
            MHD_create_response_from_buffer(page.size(), const_cast<char*>(page.data()), MHD_RESPMEM_MUST_COPY);
        MHD_add_response_header(r, "Content-Type", "text/html; charset=utf-8");
        const MHD_Result ok = MHD_queue_response(c, MHD_HTTP_OK, r);
        MHD_destroy_response(r);
        return ok;
    }

    MHD_Daemon* fDaemon = nullptr;
    uint16_t fPort = 0;
    std::string fPage;
};

// Each test gets a card server holding the Windows-1252 card. Tests call Start themselves, after
// any SetAllowedOrigins.
class HttpBrowser : public ::testing::Test {
protected:
    void SetUp() override {
        // Fails at once when Chromium is missing, instead of letting every browser run fail.
        ASSERT_EQ(::access(kChromium, X_OK), 0) << "Chromium is needed (Debian package chromium)";
        // The log is created before the server is used, and TearDown destroys it only after the
        // server has stopped.
        CreateProgramLog();
        // The port is chosen when the server binds, so tests read it with BoundPort after Start.
        fCardServer.SetPort(0);
        // Windows-1252, as the program keeps it.
        fCardServer.SetDataCard(kCardCp1252);
    }
    void TearDown() override {
        fCardServer.Stop();
        DestroyProgramLog();
    }

    // Loads the page's root with a fresh temporary profile, removed when profile goes out of
    // scope. Checking only for the div tells a browser that dumped nothing apart from a wrong
    // card.
    std::string Dom(const PageServer& page) {
        QTemporaryDir profile;
        EXPECT_TRUE(profile.isValid());
        const std::string dom =
            RunChromium("http://127.0.0.1:" + std::to_string(page.Port()) + "/", profile.path().toStdString());
        EXPECT_NE(dom.find("<div id=\"scheda\">"), std::string::npos) << "no page was dumped:\n" << dom;
        return dom;
    }

    TdmTSHttpServer fCardServer;
};

TEST_F(HttpBrowser, pageFromAnotherLocalOriginShowsTheCardWithItsAccentedLetters) {
    fCardServer.Start();
    PageServer page;
    ASSERT_NE(page.Port(), 0);
    // BoundPort is known only after Start, so the page is built after the server starts.
    page.ShowCardFrom(fCardServer.BoundPort());
    const std::string dom = Dom(page);
    EXPECT_NE(dom.find(kShownCard), std::string::npos) << dom;
}

TEST_F(HttpBrowser, withAListOfAllowedPagesOnlyAListedPageReadsTheCard) {
    PageServer allowed, refused;
    ASSERT_NE(allowed.Port(), 0);
    ASSERT_NE(refused.Port(), 0);
    // Two origins separated by a space: a remote one and the allowed page's. The refused page has
    // the same host, and only its port differs, so its origin is not on the list.
    fCardServer.SetAllowedOrigins("https://gestionale.example " + allowed.Origin());
    fCardServer.Start();
    allowed.ShowCardFrom(fCardServer.BoundPort());
    refused.ShowCardFrom(fCardServer.BoundPort());

    const std::string shown = Dom(allowed);
    EXPECT_NE(shown.find(kShownCard), std::string::npos) << shown;
    const std::string withheld = Dom(refused);
    // The refused page must show nothing of the card, and ERRORE TypeError shows that the fetch
    // was rejected and is not still pending.
    EXPECT_EQ(withheld.find("ROSSI"), std::string::npos) << withheld;
    EXPECT_NE(withheld.find("ERRORE TypeError"), std::string::npos) << withheld;
}

// A page of another local origin that uses the program's own web/varlisk3.js,
// imported from the card server, and reports to its server what it got.
class ClientPage {
public:
    ClientPage() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Unlike PageServer, it has a completion callback that frees each request's POST buffer.
        fDaemon = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_ITC, 0, nullptr, nullptr, &Serve, this,
                                   MHD_OPTION_SOCK_ADDR, &a, MHD_OPTION_NOTIFY_COMPLETED, &Completed, nullptr,
                                   MHD_OPTION_END);
        if (fDaemon)
            fPort = MHD_get_daemon_info(fDaemon, MHD_DAEMON_INFO_BIND_PORT)->port;
    }
    ~ClientPage() {
        if (fDaemon)
            MHD_stop_daemon(fDaemon);
    }
    uint16_t Port() const { return fPort; }

    // The page imports watchCards as a module from the card server's own /varlisk3.js. It posts to
    // its own origin: /connected with the mode, /error with the code, and /cards with the card
    // texts joined by '|' when exactly `reads` of them have come. The 100 ms poll interval is what
    // the polling round's 400 ms pauses are measured against.
    void WatchCardsOf(uint16_t cardPort, int reads, bool events) {
        const std::string base = "http://127.0.0.1:" + std::to_string(cardPort);
        fPage = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body><script type=\"module\">"
                "import { watchCards } from '" +
                base +
                "/varlisk3.js';"
                "const got = [];"
                "const tell = (path, body) => fetch(path, { method: 'POST', body });"
                "const w = watchCards('" +
                base +
                "', {"
                "  onConnect: (c) => tell('/connected', c.mode),"
                "  onCard: (c) => { got.push(c.text); if (got.length === " +
                std::to_string(reads) +
                ") tell('/cards', got.join('|')); },"
                "  onError: (e) => tell('/error', e.code),"
                "}, { events: " +
                (events ? "true" : "false") +
                ", pollInterval: 100 });"
                "</script></body></html>";
    }

    // The body the page posted to path, once it comes.
    std::optional<std::string> WaitFor(const std::string& path, std::chrono::seconds limit) {
        // A zero limit checks without waiting. Posts are kept, so one path can be read again, and
        // a later post to the same path replaces the earlier one.
        std::unique_lock lock(fLock);
        if (!fPosted.wait_for(lock, limit, [&] { return fPosts.count(path) > 0; }))
            return std::nullopt;
        return fPosts[path];
    }

private:
    // libmicrohttpd calls this several times per POST. First *state is null, so a body buffer is
    // allocated. Then each piece of the body is appended, and *size is set to 0 to mark it taken.
    // Last, with *size 0, the body is stored under the URL path and any waiters are woken. A GET
    // and the last POST call are both answered with the page.
    static MHD_Result Serve(void* cls, MHD_Connection* c, const char* url, const char* method, const char*,
                            const char* data, size_t* size, void** state) {
        auto* self = static_cast<ClientPage*>(cls);
        if (std::string(method) == "POST") {
            if (!*state) {
                *state = new std::string;
                return MHD_YES;
            }
            auto* body = static_cast<std::string*>(*state);
            if (*size) {
                body->append(data, *size);
                *size = 0;
                return MHD_YES;
            }
            {
                std::lock_guard lock(self->fLock);
                self->fPosts[url] = *body;
            }
            self->fPosted.notify_all();
        }
        const std::string& page = self->fPage;
        MHD_Response* r =
            MHD_create_response_from_buffer(page.size(), const_cast<char*>(page.data()), MHD_RESPMEM_MUST_COPY);
        MHD_add_response_header(r, "Content-Type", "text/html; charset=utf-8");
        const MHD_Result ok = MHD_queue_response(c, MHD_HTTP_OK, r);
        MHD_destroy_response(r);
        return ok;
    }
    // Runs however a request ends. For a GET, *state is null, and deleting it does nothing.
    static void Completed(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode) {
        delete static_cast<std::string*>(*state);
        *state = nullptr;
    }

    MHD_Daemon* fDaemon = nullptr;
    uint16_t fPort = 0;
    std::string fPage;
    // Guards fPosts, which is written on the daemon thread and read by WaitFor on the test thread.
    std::mutex fLock;
    std::condition_variable fPosted;
    std::map<std::string, std::string> fPosts;
};

// Headless Chromium left running on a page until the test has what it needs.
class RunningChromium {
public:
    // The child sends its stderr to /dev/null and runs Chromium without dump-dom, so it stays on
    // the page until it is killed; if exec fails, it exits with 127. The parent keeps the pid and
    // returns at once.
    RunningChromium(const std::string& url, const std::string& profileDir) {
        fPid = ::fork();
        if (fPid == 0) {
            // Its stderr holds nothing but D-Bus noise here.
            if (const int null = ::open("/dev/null", O_WRONLY); null >= 0)
                ::dup2(null, STDERR_FILENO);
            const std::string dataDir = "--user-data-dir=" + profileDir;
            ::execl(kChromium, kChromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                    "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync",
                    dataDir.c_str(), url.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    // waitpid after SIGTERM reaps the browser, so it has exited before the destructor returns.
    ~RunningChromium() {
        if (fPid <= 0)
            return;
        ::kill(fPid, SIGTERM);
        ::waitpid(fPid, nullptr, 0);
    }

private:
    // Stays -1 if fork failed; 0 only in the child, which never returns from the constructor.
    pid_t fPid = -1;
};

// A burst of reads reaches the page through the client module: every one,
// once and in order, by events, and by polling where events are switched off.
TEST_F(HttpBrowser, pageUsingTheClientModuleGetsEveryReadOfABurstInOrder) {
    // One card server serves both rounds. Each round makes its own page, profile and browser and
    // destroys them at the end of the iteration.
    fCardServer.Start();
    for (const bool events : {true, false}) {
        SCOPED_TRACE(events ? "events" : "polling");
        constexpr int kReads = 8;
        ClientPage page;
        ASSERT_NE(page.Port(), 0);
        page.WatchCardsOf(fCardServer.BoundPort(), kReads, events);
        QTemporaryDir profile;
        // Declared after profile, so the browser is killed and reaped before its profile directory
        // is removed.
        RunningChromium browser("http://127.0.0.1:" + std::to_string(page.Port()) + "/", profile.path().toStdString());
        const auto connected = page.WaitFor("/connected", std::chrono::seconds(60));
        // A zero limit does not wait: the message adds any error code the page has already posted.
        ASSERT_TRUE(connected) << "the page never connected: "
                               << page.WaitFor("/error", std::chrono::seconds(0)).value_or("");
        EXPECT_EQ(*connected, events ? "events" : "polling");
        std::string expected;
        for (int i = 1; i <= kReads; ++i) {
            // Each read is set in Windows-1252 and expected in UTF-8, and the number makes lost,
            // repeated or reordered reads visible. With kReads = 8, expected runs from LETTURA=1
            // through LETTURA=8, joined by '|' like the page's join.
            fCardServer.SetDataCard("LETTURA=" + std::to_string(i) + ";CITT\xC0=Citt\xE0");
            expected += (i > 1 ? "|" : "") + ("LETTURA=" + std::to_string(i) + ";CITT\xC3\x80=Citt\xC3\xA0");
            // Polling sees a read only if it lasts longer than the interval:
            // the page is told of every change it can see.
            if (!events)
                std::this_thread::sleep_for(std::chrono::milliseconds(400));
        }
        const auto cards = page.WaitFor("/cards", std::chrono::seconds(60));
        ASSERT_TRUE(cards) << "the page did not get every read";
        EXPECT_EQ(*cards, expected);
        // No error may have been posted during the round.
        EXPECT_FALSE(page.WaitFor("/error", std::chrono::seconds(0)));
    }
}

// A page the program refuses is told so by the module instead of waiting.
TEST_F(HttpBrowser, clientModuleReportsARefusedPage) {
    // Only a remote origin is listed, so the page's loopback origin is refused.
    fCardServer.SetAllowedOrigins("https://gestionale.example");
    fCardServer.Start();
    ClientPage page;
    // Events are on and one read is awaited, but the module must post /error with "refused" and
    // never /connected.
    page.WatchCardsOf(fCardServer.BoundPort(), 1, true);
    QTemporaryDir profile;
    RunningChromium browser("http://127.0.0.1:" + std::to_string(page.Port()) + "/", profile.path().toStdString());
    const auto error = page.WaitFor("/error", std::chrono::seconds(60));
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, "refused");
    EXPECT_FALSE(page.WaitFor("/connected", std::chrono::seconds(0)));
}

} // namespace
