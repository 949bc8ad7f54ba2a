// What an integrator's web page does: a page from another local origin fetches
// /GETCARD from the card server and shows it. Headless Chromium runs the page;
// the dumped DOM must hold the card with its accented letters, which needs
// both the CORS header and the UTF-8 body to be right.

#include "outputs/HttpServer.h"
#include "system/Log.h"

#include <QTemporaryDir>
#include <cstdio>
#include <gtest/gtest.h>
#include <httplib.h>
#include <thread>

using namespace varlisk;

namespace {

const char* const kChromium = "/usr/bin/chromium";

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

// The integrator's page, served from its own port.
class PageServer {
public:
    explicit PageServer(uint16_t cardPort) {
        const std::string page = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Accettazione</title></head>"
                                 "<body><div id=\"scheda\">in attesa</div><script>"
                                 "fetch('http://127.0.0.1:" +
                                 std::to_string(cardPort) +
                                 "/GETCARD').then(r => r.text())"
                                 ".then(t => { document.getElementById('scheda').textContent = 'SCHEDA[' + t + ']'; })"
                                 ".catch(e => { document.getElementById('scheda').textContent = 'ERRORE ' + e; });"
                                 "</script></body></html>";
        fServer.Get("/", [page](const httplib::Request&, httplib::Response& res) {
            res.set_content(page, "text/html; charset=utf-8");
        });
        fPort = static_cast<uint16_t>(fServer.bind_to_any_port("127.0.0.1"));
        fThread = std::thread([this] { fServer.listen_after_bind(); });
        while (!fServer.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~PageServer() {
        fServer.stop();
        fThread.join();
    }
    uint16_t Port() const { return fPort; }

private:
    httplib::Server fServer;
    uint16_t fPort = 0;
    std::thread fThread;
};

TEST(HttpBrowser, pageFromAnotherLocalOriginShowsTheCardWithItsAccentedLetters) {
    ASSERT_EQ(::access(kChromium, X_OK), 0) << "Chromium is needed (Debian package chromium)";
    CreateProgramLog();
    TdmTSHttpServer cardServer;
    cardServer.SetPort(0);
    // Windows-1252, as the program keeps it.
    cardServer.SetDataCard("COGNOME=ROSSI;LUOGO=Citt\xE0 di Castello;VIA=Corso d'Italia;NOTE=perch\xE9 \x80 5");
    cardServer.Start();
    PageServer page(cardServer.BoundPort());
    QTemporaryDir profile;
    ASSERT_TRUE(profile.isValid());

    const std::string dom =
        RunChromium("http://127.0.0.1:" + std::to_string(page.Port()) + "/", profile.path().toStdString());
    ASSERT_NE(dom.find("<div id=\"scheda\">"), std::string::npos) << "no page was dumped:\n" << dom;
    EXPECT_NE(dom.find("SCHEDA[COGNOME=ROSSI;LUOGO=Citt\xC3\xA0 di Castello;VIA=Corso d'Italia;"
                       "NOTE=perch\xC3\xA9 \xE2\x82\xAC 5]"),
              std::string::npos)
        << dom;
    cardServer.Stop();
    DestroyProgramLog();
}

} // namespace
