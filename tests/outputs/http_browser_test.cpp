// What an integrator's web page does: a page from another local origin fetches
// /GETCARD from the card server and shows it. Headless Chromium runs the page;
// the dumped DOM must hold the card with its accented letters, which needs
// both the CORS header and the UTF-8 body to be right. With a list of allowed
// pages, a page that is not on it must not get to read the card.

#include "outputs/HttpServer.h"
#include "system/Log.h"

#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <microhttpd.h>
#include <netinet/in.h>

using namespace varlisk;

namespace {

const char* const kChromium = "/usr/bin/chromium";
const char* const kCardCp1252 = "COGNOME=ROSSI;LUOGO=Citt\xE0 di Castello;VIA=Corso d'Italia;NOTE=perch\xE9 \x80 5";
const char* const kShownCard = "SCHEDA[COGNOME=ROSSI;LUOGO=Citt\xC3\xA0 di Castello;VIA=Corso d'Italia;"
                               "NOTE=perch\xC3\xA9 \xE2\x82\xAC 5]";

std::string RunChromium(const std::string& url, const std::string& profileDir) {
    const std::string command = std::string("timeout 90 ") + kChromium +
                                " --headless --no-sandbox --disable-gpu --disable-quic --no-first-run"
                                " --disable-background-networking --disable-component-update --disable-sync"
                                " --user-data-dir=" +
                                profileDir + " --virtual-time-budget=5000 --dump-dom '" + url + "' 2>/dev/null";
    std::string out;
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
    PageServer() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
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
    std::string Origin() const { return "http://127.0.0.1:" + std::to_string(fPort); }

    // The page fetches the card and shows it, or the error the browser gave.
    void ShowCardFrom(uint16_t cardPort) {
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

class HttpBrowser : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::access(kChromium, X_OK), 0) << "Chromium is needed (Debian package chromium)";
        CreateProgramLog();
        fCardServer.SetPort(0);
        // Windows-1252, as the program keeps it.
        fCardServer.SetDataCard(kCardCp1252);
    }
    void TearDown() override {
        fCardServer.Stop();
        DestroyProgramLog();
    }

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
    page.ShowCardFrom(fCardServer.BoundPort());
    const std::string dom = Dom(page);
    EXPECT_NE(dom.find(kShownCard), std::string::npos) << dom;
}

TEST_F(HttpBrowser, withAListOfAllowedPagesOnlyAListedPageReadsTheCard) {
    PageServer allowed, refused;
    ASSERT_NE(allowed.Port(), 0);
    ASSERT_NE(refused.Port(), 0);
    fCardServer.SetAllowedOrigins("https://gestionale.example " + allowed.Origin());
    fCardServer.Start();
    allowed.ShowCardFrom(fCardServer.BoundPort());
    refused.ShowCardFrom(fCardServer.BoundPort());

    const std::string shown = Dom(allowed);
    EXPECT_NE(shown.find(kShownCard), std::string::npos) << shown;
    const std::string withheld = Dom(refused);
    EXPECT_EQ(withheld.find("ROSSI"), std::string::npos) << withheld;
    EXPECT_NE(withheld.find("ERRORE TypeError"), std::string::npos) << withheld;
}

} // namespace
