// varlisk3-cli serve as a real process against pcscd with the vpcd virtual
// readers: the manager's 500 ms poll, its one-read-per-insertion rule, the
// order of two readers, failures that must not stop it, and the HTTP card
// server it starts, seen from outside as a user of the program sees it (the
// log on standard error, the appended output file, the answers of the server).

#include "PcscdSuite.h"
#include "manager/ConfigFiles.h"
#include "outputs/HttpTestSupport.h"
#include "support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>
#include <memory>
#include <thread>

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using varlisk::test::TPcscdEnv;
using varlisk::test::TPcscdSuite;

namespace {

constexpr int kDeadlineMs = 20000;
// A few poll periods: long enough for a wrong extra read to show up.
constexpr int kQuietMs = 1600;

const char* const kRomeCf = "RSSMRA80A01H501U";
const char* const kAbroadCf = "MLLNNA85T45Z112W";

// The HTTP template as the settings page stores it (Windows-1252): an
// accented letter of its own, and values that an empty record leaves blank.
const char* const kHttpTemplate = "Identit\xE0: {CODFISCALE}{13}{10}Cognome: {COGNOME}{13}{10}Nome: {NOME}";
const char* const kHttpEmptyUtf8 = "Identit\xC3\xA0: \r\nCognome: \r\nNome: ";

uint16_t FreeHttpPort() {
    // vpcd's own ports must stay free for the readers.
    for (;;) {
        const uint16_t port = varlisk::test::UnusedPort();
        if (port != 35963 && port != 35964)
            return port;
    }
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

// One running `varlisk3-cli serve` with its data folder, its output file and
// its log, collected from standard error as it comes.
class TServe {
public:
    struct Options {
        bool secondReader = false;
        const char* httpTemplate = kHttpTemplate;
        // A newcomer's settings instead: the defaults, only the HTTP port
        // moved to a free one (and reader 1 chosen, when asked), no template
        // file; started as scripts/run starts it, with or without the HTTP
        // server for the session.
        bool newcomer = false;
        bool readerChosen = false;
        bool httpForSession = false;
    };

    explicit TServe(Options options) : fPort(FreeHttpPort()) {
        const QString data = fDir.path() + "/data";
        fDataFolder = (data + "/Orvel/").toStdString();
        fOutFolder = (fDir.path() + "/out").toStdString();
        QDir().mkpath(data + "/Orvel");
        QDir().mkpath(QString::fromStdString(fOutFolder));
        QStringList args{"serve"};
        if (options.httpForSession)
            args << "--http";

        varlisk::TTSCfg cfg;
        varlisk::DefaultConfig(cfg);
        if (options.newcomer) {
            cfg.httpport = fPort;
            if (options.readerChosen)
                cfg.selectedreader = TPcscdEnv::ReaderName(0);
            varlisk::WriteConfigFile(cfg, varlisk::ConfigFileName(fDataFolder));
            Start(data, args);
            return;
        }
        cfg.usesmartcard = true;
        cfg.selectedreader = TPcscdEnv::ReaderName(0);
        cfg.selectedreaderNFC = options.secondReader ? TPcscdEnv::ReaderName(1) : "";
        cfg.sendemutas = false;
        cfg.klowercase = false;
        cfg.usebru = false;
        cfg.httpServer = true;
        cfg.httpport = fPort;
        cfg.savefile = true;
        cfg.appendtofile = true;
        cfg.filefolder = fOutFolder;
        cfg.filename = "letture.txt";
        cfg.memotofile = "{CODFISCALE}{13}{10}";
        cfg.memotohttp = options.httpTemplate;
        varlisk::SaveConfig(cfg, fDataFolder);
        Start(data, args);
    }

    ~TServe() {
        if (fProcess.state() != QProcess::NotRunning) {
            fProcess.kill();
            fProcess.waitForFinished(5000);
        }
    }

    uint16_t Port() const { return fPort; }
    const std::string& DataFolder() const { return fDataFolder; }
    bool Running() const { return fProcess.state() == QProcess::Running; }

    // The log as UTF-8 lines (the date and time stamp included).
    std::vector<std::string> Lines() {
        Pump(0);
        return SplitLines(fLog);
    }
    std::vector<std::string> LinesWith(const std::string& text) {
        std::vector<std::string> found;
        for (const auto& l : Lines())
            if (l.find(text) != std::string::npos)
                found.push_back(l);
        return found;
    }
    // Fiscal codes of the deliveries, in order: the log counts them
    // ("Tessera letta (SMARTCARD#1)", no personal data), the appended file
    // names them.
    std::vector<std::string> Deliveries() {
        const size_t logged = LinesWith(" Tessera letta (SMARTCARD#").size();
        std::vector<std::string> cfs = FileLines();
        cfs.resize(std::min(cfs.size(), logged));
        return cfs;
    }
    // The lines the file output appended so far.
    std::vector<std::string> FileLines() const {
        const QString path = QString::fromStdString(fOutFolder + "/letture.txt");
        if (!QFile::exists(path))
            return {};
        std::vector<std::string> lines;
        for (auto& l : SplitLines(varlisk::test::ReadFile(path.toStdString()))) {
            if (!l.empty() && l.back() == '\r')
                l.pop_back();
            lines.push_back(l);
        }
        return lines;
    }

    bool WaitUntil(const std::function<bool()>& done, int timeoutMs = kDeadlineMs) {
        QElapsedTimer t;
        t.start();
        while (!done()) {
            if (t.elapsed() > timeoutMs)
                return false;
            Pump(50);
        }
        return true;
    }
    bool WaitForLine(const std::string& text, size_t count = 1) {
        return WaitUntil([&] { return LinesWith(text).size() >= count; });
    }
    bool WaitForDeliveries(size_t count) {
        return WaitUntil([&] { return Deliveries().size() >= count && FileLines().size() >= count; });
    }
    // Keeps collecting the log while the poll runs on its own.
    void Idle(int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms)
            Pump(50);
    }

    // /GETCARD etc.; an answer with status 0 when nobody listens.
    varlisk::test::HttpAnswer Get(const std::string& path) {
        try {
            return varlisk::test::Exchange(fPort, "GET", path);
        } catch (const std::exception&) {
            return {};
        }
    }
    bool WaitForHttp() {
        return WaitUntil([&] { return Get("/STATUS").status == 200; });
    }

    // SIGTERM, as a service manager ends it; true when it ended on its own with 0.
    bool Terminate() {
        fProcess.terminate();
        const bool ended = fProcess.waitForFinished(15000);
        Pump(0);
        fLog += fProcess.readAll().toStdString();
        return ended && fProcess.exitStatus() == QProcess::NormalExit && fProcess.exitCode() == 0;
    }

    std::string Log() {
        Pump(0);
        return fLog;
    }

private:
    void Start(const QString& data, const QStringList& args) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_DATA_HOME", data);
        env.insert("XDG_CONFIG_HOME", fDir.path() + "/config");
        fProcess.setProcessEnvironment(env);
        fProcess.setProcessChannelMode(QProcess::MergedChannels);
        fProcess.start(QString::fromStdString(varlisk::test::BinaryDir() + "/src/varlisk3-cli"), args);
        if (!fProcess.waitForStarted(10000))
            throw std::runtime_error("varlisk3-cli serve non parte");
    }

    void Pump(int waitMs) {
        if (waitMs > 0) {
            if (fProcess.state() == QProcess::Running)
                fProcess.waitForReadyRead(waitMs);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
        }
        fLog += fProcess.readAll().toStdString();
    }

    QTemporaryDir fDir;
    uint16_t fPort;
    std::string fDataFolder;
    std::string fOutFolder;
    QProcess fProcess;
    std::string fLog;
};

class ServeWithReaders : public TPcscdSuite {};

} // namespace

TEST_F(ServeWithReaders, cardInBeforeStart_isDeliveredOnce_andOnceMorePerReinsertion) {
    sEnv->Insert(0, "rome");
    TServe serve({});
    ASSERT_TRUE(serve.WaitForDeliveries(1)) << serve.Log();
    // The first poll that does anything is the read: nothing logged between
    // "Start" and the delivery.
    const auto lines = serve.Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_THAT(lines[0], HasSubstr(" Start"));
    EXPECT_THAT(lines[1], HasSubstr(" Tessera letta (SMARTCARD#1)"));

    serve.Idle(kQuietMs);
    EXPECT_THAT(serve.Deliveries(), ElementsAre(kRomeCf)) << "the card left in the reader was read again";

    // Out for a few polls, as a hand would take it: a card swapped back
    // within one poll period keeps its ATR and is not seen as new.
    sEnv->Remove(0);
    serve.Idle(kQuietMs);
    sEnv->Insert(0, "rome");
    ASSERT_TRUE(serve.WaitForDeliveries(2)) << serve.Log();
    serve.Idle(kQuietMs);
    EXPECT_THAT(serve.Deliveries(), ElementsAre(kRomeCf, kRomeCf));
    EXPECT_THAT(serve.FileLines(), ElementsAre(kRomeCf, kRomeCf));
    // The log reaches the journal: it names the reader, never the person.
    for (const char* personal : {kRomeCf, "ROSSI", "MARIO"})
        EXPECT_EQ(serve.Log().find(personal), std::string::npos) << personal;
    EXPECT_TRUE(serve.LinesWith("ERROR").empty()) << serve.Log();
    EXPECT_TRUE(serve.Terminate()) << serve.Log();
}

TEST_F(ServeWithReaders, newcomerWithHttpForTheSession_isServedTheCardInTheDefaultTemplate_andNoFileChanges) {
    sEnv->Insert(0, "rome");
    TServe serve({.newcomer = true, .readerChosen = true, .httpForSession = true});
    const std::string settings = varlisk::test::ReadFile(varlisk::ConfigFileName(serve.DataFolder()));
    ASSERT_TRUE(serve.WaitForHttp()) << serve.Log();
    ASSERT_TRUE(serve.WaitUntil([&] { return serve.Get("/GETCARD").body.find(kRomeCf) != std::string::npos; }))
        << serve.Get("/GETCARD").body << serve.Log();
    // The template a first run of the settings page offers.
    EXPECT_THAT(serve.Get("/GETCARD").body,
                HasSubstr("CODICE_FISCALE=" + std::string(kRomeCf) + "\r\nCOGNOME=Rossi\r\nNOME=Mario\r\n"));
    EXPECT_EQ(serve
                  .LinesWith("Server HTTP attivo per questa sessione sulla porta " + std::to_string(serve.Port()) +
                             " (impostazioni invariate)")
                  .size(),
              1u)
        << serve.Log();
    EXPECT_TRUE(serve.LinesWith("Nessuna uscita attiva").empty()) << serve.Log();
    EXPECT_TRUE(serve.Terminate()) << serve.Log();
    // The session's server is not a setting: nothing written, no template file made.
    EXPECT_EQ(varlisk::test::ReadFile(varlisk::ConfigFileName(serve.DataFolder())), settings);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(serve.DataFolder() + "http.dfx")));
}

TEST_F(ServeWithReaders, twoReadersWithACardEach_deliverReaderOneThenReaderTwo) {
    sEnv->Insert(0, "rome");
    sEnv->Insert(1, "abroad");
    TServe serve({.secondReader = true});
    ASSERT_TRUE(serve.WaitForDeliveries(2)) << serve.Log();
    serve.Idle(kQuietMs);
    EXPECT_THAT(serve.Deliveries(), ElementsAre(kRomeCf, kAbroadCf));
    EXPECT_THAT(serve.FileLines(), ElementsAre(kRomeCf, kAbroadCf));
    EXPECT_TRUE(serve.Terminate()) << serve.Log();
}

TEST_F(ServeWithReaders, notAHealthCard_logsItsFailureOnce_deliversNothing_andReadingGoesOn) {
    sEnv->Insert(0, "not-health");
    TServe serve({.secondReader = true});
    ASSERT_TRUE(serve.WaitForLine("SMARTCARD#1 ERROR: reading card serial (file 1000/1003): SW 6A82: Comando fallito."))
        << serve.Log();
    // The card in reader #1 stays unreadable; a health card in reader #2
    // is still read, and nothing of the first one is delivered.
    sEnv->Insert(1, "rome");
    ASSERT_TRUE(serve.WaitForDeliveries(1)) << serve.Log();
    serve.Idle(kQuietMs);
    EXPECT_THAT(serve.Deliveries(), ElementsAre(kRomeCf));
    EXPECT_THAT(serve.FileLines(), ElementsAre(kRomeCf));
    // A card whose files cannot be read is not tried again while it stays in.
    EXPECT_EQ(serve.LinesWith("SMARTCARD#1 ERROR: ").size(), 1u) << serve.Log();
    EXPECT_TRUE(serve.Terminate()) << serve.Log();
}

TEST_F(ServeWithReaders, pcscdStoppedWhileRunning_isLogged_andReadingResumesWhenItIsBack) {
    sEnv->Insert(0, "rome");
    TServe serve({});
    ASSERT_TRUE(serve.WaitForDeliveries(1)) << serve.Log();

    sEnv->StopPcscd();
    // No service: the context cannot be had, the reader is reported missing.
    ASSERT_TRUE(serve.WaitForLine("SmartCard: errore 8010001D")) << serve.Log();
    ASSERT_TRUE(serve.WaitForLine("SMARTCARD#1: ERRORE lettore SMARTCARD#1")) << serve.Log();
    EXPECT_TRUE(serve.Running());
    EXPECT_TRUE(serve.WaitUntil([&] {
        return serve.Get("/STATUS").body.find("SMARTCARD#1: ERROR") != std::string::npos;
    })) << serve.Get("/STATUS").body;

    // The card goes while the service is away: whether a card left in would
    // count as new again depends on whether a poll saw the reader before the
    // card came back, which is pcscd's timing, not ours.
    sEnv->Remove(0);
    sEnv->StartPcscd();
    ASSERT_TRUE(serve.WaitForLine("SMARTCARD#1: OK")) << serve.Log();
    // The state event is logged just before the status text is rebuilt.
    EXPECT_TRUE(serve.WaitUntil([&] { return serve.Get("/STATUS").body.find("SMARTCARD#1: OK") != std::string::npos; }))
        << serve.Get("/STATUS").body;
    sEnv->Insert(0, "abroad");
    ASSERT_TRUE(serve.WaitForDeliveries(2)) << serve.Log();
    EXPECT_THAT(serve.Deliveries(), ElementsAre(kRomeCf, kAbroadCf));
    EXPECT_TRUE(serve.Terminate()) << serve.Log();
}

TEST_F(ServeWithReaders, httpServer_emptyTemplateBeforeAnyRead_cardAfterARead_clearResets) {
    TServe serve({});
    ASSERT_TRUE(serve.WaitForHttp()) << serve.Log();

    struct Expect {
        const char* path;
        std::string body;
    };
    const std::string card = std::string("Identit\xC3\xA0: ") + kAbroadCf + "\r\nCognome: M\xC3\x9CLLER\r\nNome: ANNA";
    const std::string status = "MAGNETIC: DISABLED\r\nSMARTCARD#1: OK\r\nSMARTCARD#2: OK";
    auto check = [&](const std::vector<Expect>& table, const char* when) {
        for (const auto& e : table) {
            const auto a = serve.Get(e.path);
            EXPECT_EQ(a.status, 200) << when << " " << e.path;
            EXPECT_EQ(a.body, e.body) << when << " " << e.path;
            EXPECT_EQ(a.Header("content-type"), "text/html; charset=utf-8") << when << " " << e.path;
        }
    };

    check({{"/GETCARD", kHttpEmptyUtf8}, {"/STATUS", status}}, "before any read");

    sEnv->Insert(0, "abroad");
    ASSERT_TRUE(serve.WaitForDeliveries(1)) << serve.Log();
    check({{"/GETCARD", card}, {"/getcard?x=1", card}, {"/STATUS", status}}, "after a read");

    const auto cleared = serve.Get("/CLEAR");
    EXPECT_EQ(cleared.status, 200);
    check({{"/GETCARD", kHttpEmptyUtf8}}, "after /CLEAR");
    EXPECT_TRUE(serve.Terminate()) << serve.Log();
}

// A card pulled out after its Nth command, for every N up to the last
// command of a whole read: each insertion delivers nothing or exactly what a
// whole read delivers, byte for byte, and the card put back whole is read.
// The same for a card without the extended file, delivered with the card
// number of the fallback rule.
TEST_F(ServeWithReaders, cardPulledOutAfterEachCommand_deliversNothingOrTheWholeRecord_andIsReadWhenPutBack) {
    const char* const kEveryField =
        "{CODFISCALE}|{COGNOME}|{NOME}|{NUMTESSERA}|{SERIAL}|{CODICE_SANITARIO}|{INDIRIZZO}|"
        "{CAP}|{COMUNE_RESIDENZA}|{GG/MM/AAAA}|{F:GG/MM/AAAA}|{I:GG/MM/AAAA}";
    TServe serve({.httpTemplate = kEveryField});
    ASSERT_TRUE(serve.WaitForHttp()) << serve.Log();
    const std::string empty = serve.Get("/GETCARD").body;

    for (const std::string card : {"rome", "no-extended"}) {
        sEnv->Insert(0, card);
        ASSERT_TRUE(serve.WaitForDeliveries(serve.Deliveries().size() + 1)) << serve.Log();
        const std::string whole = serve.Get("/GETCARD").body;
        sEnv->Remove(0);
        ASSERT_NE(whole, empty);

        bool readWhole = false;
        for (int n = 1; n <= 30 && !readWhole; ++n) {
            const std::string at = card + " leave-after=" + std::to_string(n);
            ASSERT_EQ(serve.Get("/CLEAR").status, 200);
            const size_t delivered = serve.Deliveries().size();
            const size_t pulled = serve.LinesWith("carta rimossa durante la lettura, nessun dato inviato").size();
            const size_t failed = serve.LinesWith(" ERROR: ").size();
            sEnv->InsertWith(0, card, {"leave-after=" + std::to_string(n)});
            ASSERT_TRUE(serve.WaitUntil([&] {
                return serve.Deliveries().size() > delivered ||
                       serve.LinesWith("carta rimossa durante la lettura, nessun dato inviato").size() > pulled ||
                       serve.LinesWith(" ERROR: ").size() > failed;
            })) << at
                << "\n"
                << serve.Log();
            sEnv->Remove(0);
            // As long as a hand takes to put it back: vpcd needs a moment
            // after a card vanished in the middle of a command.
            serve.Idle(1000);
            readWhole = serve.Deliveries().size() > delivered;
            EXPECT_EQ(serve.Get("/GETCARD").body, readWhole ? whole : empty) << at;
            EXPECT_EQ(serve.LinesWith(" ERROR: ").size(), failed) << at << "\n" << serve.Log();
            if (readWhole)
                break;
            // Put back whole: read as a new card.
            sEnv->Insert(0, card);
            ASSERT_TRUE(serve.WaitForDeliveries(delivered + 1)) << at << "\n" << serve.Log();
            EXPECT_EQ(serve.Get("/GETCARD").body, whole) << at;
            sEnv->Remove(0);
        }
        EXPECT_TRUE(readWhole) << card << ": the card never finished a read";
    }
    EXPECT_TRUE(serve.Terminate()) << serve.Log();
}

namespace {
class ServeWithoutReaders : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        try {
            sEnv = std::make_unique<TPcscdEnv>(/*noReaders=*/true);
        } catch (const std::exception& e) {
            sStartError = e.what();
        }
    }
    static void TearDownTestSuite() { sEnv.reset(); }
    void SetUp() override { ASSERT_TRUE(sEnv) << sStartError; }
    static std::unique_ptr<TPcscdEnv> sEnv;
    static std::string sStartError;
};
std::unique_ptr<TPcscdEnv> ServeWithoutReaders::sEnv;
std::string ServeWithoutReaders::sStartError;
} // namespace

TEST_F(ServeWithoutReaders, noReaderAtAll_logsTheNoReaderCodeOncePerReader_reportsBothReadersMissing_keepsRunning) {
    TServe serve({.secondReader = true});
    ASSERT_TRUE(serve.WaitForLine("SmartCard: errore 8010002E")) << serve.Log();
    // Every poll meets the same error; it is logged when it first appears
    // (by each reader), then at most once a minute.
    serve.Idle(kQuietMs);
    EXPECT_EQ(serve.LinesWith("SmartCard: errore 8010002E").size(), 2u) << serve.Log();
    // A state change is reported once, not on every tick.
    EXPECT_EQ(serve.LinesWith("SMARTCARD#1: ERRORE lettore SMARTCARD#1").size(), 1u) << serve.Log();
    EXPECT_EQ(serve.LinesWith("SMARTCARD#2: ERRORE lettore SMARTCARD#2").size(), 1u) << serve.Log();
    EXPECT_TRUE(serve.Deliveries().empty());
    ASSERT_TRUE(serve.WaitForHttp()) << serve.Log();
    EXPECT_EQ(serve.Get("/STATUS").body, "MAGNETIC: DISABLED\r\nSMARTCARD#1: ERROR\r\nSMARTCARD#2: ERROR");
    EXPECT_TRUE(serve.Terminate()) << serve.Log();
}

TEST_F(ServeWithoutReaders, newcomerWithoutAnyOutput_saysSoBeforeStart_withTheCommandsThatTurnOneOn) {
    TServe serve({.newcomer = true});
    ASSERT_TRUE(serve.WaitForLine(" Start")) << serve.Log();
    const std::string port = std::to_string(serve.Port());
    for (const std::string& advice :
         {std::string("Nessuna uscita attiva: le tessere lette non vengono consegnate a nessun programma"),
          "varlisk3-cli config httpServer=1 httpport=" + port + ", poi curl http://127.0.0.1:" + port + "/GETCARD",
          std::string("varlisk3-cli config sendtcp=1, savefile=1, sendudp=1"),
          "(file " + varlisk::ConfigFileName(serve.DataFolder()) + ")",
          std::string("Nessun lettore scelto: varlisk3-cli readers elenca quelli collegati, varlisk3-cli config "
                      "selectedreader=NOME ne sceglie uno")})
        EXPECT_EQ(serve.LinesWith(advice).size(), 1u) << advice << "\n" << serve.Log();
    // Said before "Start", where whoever started the service looks first.
    const auto lines = serve.Lines();
    const auto at = [&](const std::string& text) {
        return std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != l.npos; });
    };
    EXPECT_LT(at("Nessuna uscita attiva"), at(" Start"));
    EXPECT_NE(serve.Get("/STATUS").status, 200) << "no server was asked for";
    EXPECT_TRUE(serve.Terminate()) << serve.Log();
}
