// The scanner as the manager's third reader, against fakes: a scanned fiscal
// code takes the path of a card, anything else is refused out loud but
// without its content.

#include "manager/Manager.h"

#include "barcode/BarcodeRecord.h"
#include "card/CardFixtures.h"
#include "manager/Fakes.h"
#include "support/TestSupport.h"
#include "system/Log.h"
#include "system/OSInterface.h"

#include <gtest/gtest.h>

using namespace varlisk;
using namespace varlisk::test;

namespace {

// A fake scanner that only records what the manager asks of it. The starting port value marks
// "never set" apart from an empty port. Ok is true only while the scanner is active and the test
// has not cleared ok.
struct FakeBarcodeScanner : IBarcodeScanner {
    Events events;
    std::string port = "<mai impostata>", avoided;
    bool active = false;
    bool ok = true;
    void SetEvents(Events e) override { events = std::move(e); }
    void SetPort(const std::string& p) override { port = p; }
    void AvoidPort(const std::string& p) override { avoided = p; }
    std::string PortInUse() const override { return port; }
    void SetActive(bool a) override { active = a; }
    bool Active() const override { return active; }
    bool Ok() const override { return active && ok; }
    // Injects a scan through the events the manager handed over in SetEvents, always with the
    // overflow flag false.
    void Scan(const std::string& text) { events.OnLine({text, false}); }
};

// Cuts the timestamp from each log line by the length of its pattern, so tests compare message
// text only. The constructor calls it to discard earlier lines.
std::vector<std::string> LogLines() {
    std::vector<std::string> lines;
    TSGetLogs(lines);
    for (auto& l : lines)
        l.erase(0, std::string("dd/mm/yyyy hh:nn:ss ").size());
    return lines;
}

// Builds a TTSManager from fakes. Each factory hands ownership to the manager but keeps a raw
// pointer, so tests can drive the fake; these pointers are valid only while m lives.
struct Harness {
    std::shared_ptr<FakeOutputs> outputs = std::make_shared<FakeOutputs>();
    std::shared_ptr<FakeKeyboard> keyboard = std::make_shared<FakeKeyboard>();
    std::shared_ptr<FakeDiscovery> discovery = std::make_shared<FakeDiscovery>();
    FakeHttpServer* http = nullptr;
    FakeBadgeReader* badge = nullptr;
    FakeBarcodeScanner* scanner = nullptr;
    int beeps = 0;
    uint64_t now = 1000000;
    std::vector<TCardValues> delivered;
    std::vector<std::string> devices;
    std::vector<std::string> dispoErrors;
    THeadlessOSInterface os;
    // A fixed date, so decoded ages and the read timestamp do not depend on the day the test runs.
    ScopedNow today{TDateTime{{2024, 6, 15}, 10, 0, 0}};
    std::unique_ptr<TTSManager> m;

    // The log, tables and OS interface are set up before the manager is built.
    Harness() {
        CreateProgramLog();
        LoadFixtureTables();
        SetOSInterface(&os);
        TCollaborators c;
        c.badgeReader = [this] {
            auto b = std::make_unique<FakeBadgeReader>();
            badge = b.get();
            return b;
        };
        c.barcodeScanner = [this] {
            auto s = std::make_unique<FakeBarcodeScanner>();
            scanner = s.get();
            return s;
        };
        c.httpServer = [this] {
            auto h = std::make_unique<FakeHttpServer>();
            http = h.get();
            return h;
        };
        c.outputs = outputs;
        c.keyboard = keyboard;
        c.serialDiscovery = discovery;
        c.beep = [this] { ++beeps; };
        m = std::make_unique<TTSManager>(std::move(c));
        // Tests advance now by hand; the timer test counts it in milliseconds.
        m->SetTickSourceForTests([this] { return now; });
        // http is dereferenced here, so this relies on the manager's constructor having already
        // called the httpServer factory. Sharing one order vector records which output ran first.
        http->order = &outputs->order;
        keyboard->order = &outputs->order;
        // Pushing "event" into the same order vector places the delivery callback among the
        // outputs.
        m->OnCardReaded = [this](TTSManager& manager, const TCardValues& v) {
            outputs->order.push_back("event");
            delivered.push_back(v);
            devices.push_back(manager.ReadingDeviceName());
        };
        m->OnDispoError = [this](TTSManager&, int d, const std::string& e) {
            dispoErrors.push_back(std::to_string(d) + " " + e);
        };
        // Each template's leading letter tells which output a text came from. For a scan the
        // surname is empty, so the keyboard IF types the code instead.
        m->getStringToKeyb({"{IF({COGNOME} == ? {CODFISCALE} : {COGNOME})}{TAB}"});
        m->getStringToTcp({"T{CODFISCALE}|{COGNOME}|{NOME}|{NUMTESSERA}"});
        m->getStringToUDP({"U{CODFISCALE}"});
        m->getStringToFile({"F{CODFISCALE}|{SESSO}|{GG/MM/AAAA}|{COMUNE}|{STATO}"});
        m->getStringToHttp({"H{CODFISCALE}"});
        m->Cfg.usesmartcard = false;
        m->Cfg.usebarcode = true;
        m->Cfg.klowercase = false;
        LogLines(); // start from an empty log
    }
    // Teardown runs in reverse of setup: the manager goes first, then the OS interface and the
    // log.
    ~Harness() {
        m.reset();
        SetOSInterface(nullptr);
        DestroyProgramLog();
    }
    // Turns on every network and file output at once, with fixed ports and path, so the order test
    // can see them all.
    void EnableAllOutputs() {
        m->Cfg.sendudp = m->Cfg.sendtcp = m->Cfg.httpServer = m->Cfg.savefile = m->Cfg.sendemutas = true;
        m->Cfg.udpport = 9000;
        m->Cfg.tcpport = 9001;
        m->Cfg.filefolder = "/tmp/out";
        m->Cfg.filename = "card.txt";
    }
};

} // namespace

// A scan follows the card path: udp, tcp, http and file, then the event, then the keyboard.
// texts[1] is the tcp text behind its address; the empty surname, name and card leave trailing
// separators. There is no beep because soundlettura is off.
TEST(ManagerBarcode, scannedFiscalCodeReachesEveryOutputInTheCardsOrderNamedAsTheScanner) {
    Harness h;
    h.EnableAllOutputs();
    h.m->Start();
    h.outputs->order.clear();
    h.scanner->Scan("RSSMRA80A01H501U");
    EXPECT_EQ(h.outputs->order, (std::vector<std::string>{"udp", "tcp", "http", "file", "event", "keyboard"}));
    EXPECT_EQ(h.devices, (std::vector<std::string>{"CODICE A BARRE"}));
    EXPECT_EQ(h.outputs->texts[1], "127.0.0.1:9001|TRSSMRA80A01H501U|||");
    EXPECT_EQ(h.outputs->texts[2], "/tmp/out/card.txt|FRSSMRA80A01H501U|M|01/01/1980|Roma|ITALIA");
    EXPECT_EQ(h.http->dataCard, "HRSSMRA80A01H501U");
    // The keyboard template's IF gives the code where a card would give the surname.
    EXPECT_EQ(h.keyboard->typed, (std::vector<std::string>{"RSSMRA80A01H501U{TAB}"}));
    ASSERT_EQ(h.delivered.size(), 1u);
    EXPECT_FALSE(h.delivered[0].Value("DATAORALETTURA").empty());
    EXPECT_EQ(h.beeps, 0);
}

// With no minimum time between reads, three scans 50 ms apart are all delivered, in the order
// scanned.
TEST(ManagerBarcode, scansInQuickSuccessionAreEachDeliveredOnceInOrder) {
    Harness h;
    h.m->Start();
    for (const char* code : {"RSSMRA80A01H501U", "BNCLRA85M41F205C", "RSSMRAULALMHRLMD"}) {
        h.scanner->Scan(code);
        h.now += 50;
    }
    std::vector<std::string> codes;
    for (const auto& r : h.delivered)
        codes.push_back(r.Value("CODIFSCALE"));
    EXPECT_EQ(codes, (std::vector<std::string>{"RSSMRA80A01H501U", "BNCLRA85M41F205C", "RSSMRAULALMHRLMD"}));
}

// The minimum interval is shared across readers. The second scan at +50 ms (under 300) is dropped.
// The swipe at +301 ms is accepted. The last scan, 100 ms after that swipe, is dropped. Drops
// neither beep nor log.
TEST(ManagerBarcode, minimumTimeBetweenReadsAppliesToScansAsToSwipes) {
    Harness h;
    h.m->Cfg.usetimerinterread = true;
    h.m->Cfg.timeinterread = 300;
    h.m->Start();
    h.scanner->Scan("RSSMRA80A01H501U");
    h.now += 50;
    h.scanner->Scan("BNCLRA85M41F205C"); // too soon: dropped silently
    h.now += 251;
    h.m->BruReadedBadge("BNCLRA85M41F205XBIANCHI LAURA\r"); // 301 ms after the scan
    h.now += 100;
    h.scanner->Scan("RSSMRAULALMHRLMD"); // too soon after the swipe
    ASSERT_EQ(h.delivered.size(), 2u);
    EXPECT_EQ(h.devices, (std::vector<std::string>{"CODICE A BARRE", "MAGNETIC"}));
    EXPECT_EQ(h.beeps, 0);
    EXPECT_TRUE(LogLines().empty());
}

// With soundlettura on, each delivered scan beeps twice, so two here.
TEST(ManagerBarcode, confirmationSoundBeepsTwicePerDeliveredScan) {
    Harness h;
    h.m->Cfg.soundlettura = true;
    h.m->Start();
    h.scanner->Scan("RSSMRA80A01H501U");
    EXPECT_EQ(h.beeps, 2);
}

// Each refusal beeps once, three in all, and logs its refusal text. An overflow report gets the
// plain text. Nothing reaches any output, the callback or the http card data.
TEST(ManagerBarcode, refusedScansBeepLogWhyWithoutTheirContentAndDeliverNothing) {
    Harness h;
    h.EnableAllOutputs();
    h.m->Start();
    h.outputs->order.clear();
    const std::string before = h.http->dataCard;
    h.scanner->Scan("4006381333931");    // a product's EAN-13
    h.scanner->Scan("RSSMRA80A01H501X"); // a misread check letter
    h.scanner->events.OnLine({"", true}); // a long line of noise
    EXPECT_TRUE(h.delivered.empty());
    EXPECT_TRUE(h.outputs->order.empty());
    EXPECT_EQ(h.http->dataCard, before);
    EXPECT_EQ(h.beeps, 3);
    EXPECT_EQ(LogLines(), (std::vector<std::string>{
                              "Codice a barre non riconosciuto",
                              "Codice a barre non riconosciuto: codice fiscale con carattere di controllo errato",
                              "Codice a barre non riconosciuto",
                          }));
}

// A configured port that exists is used as is. One gone from the computer falls back to the
// automatic choice, shown as an empty port. The port to avoid is set only in the case with usebru
// on. Suspend deactivates the scanner, and Start with usebarcode off keeps it off.
TEST(ManagerBarcode, startOpensTheConfiguredPortOrTheAutomaticOneBesideTheMagneticReader) {
    struct Case {
        const char* configured;
        bool usebru;
        std::string port, avoided;
    };
    for (const Case& c : {Case{"/dev/ttyUSB0", false, "/dev/ttyUSB0", ""},
                          // Gone from the computer: the automatic choice, as for the magnetic reader.
                          Case{"/dev/ttyACM7", false, "", ""}, Case{"", true, "", "/dev/ttyUSB1"}}) {
        Harness h;
        h.m->Cfg.barcodeport = c.configured;
        h.m->Cfg.usebru = c.usebru;
        h.m->Start();
        EXPECT_TRUE(h.scanner->active) << c.configured;
        EXPECT_EQ(h.scanner->port, c.port) << c.configured;
        EXPECT_EQ(h.scanner->avoided, c.avoided) << c.configured;
        h.m->Suspend();
        EXPECT_FALSE(h.scanner->active) << c.configured;
        h.m->Start();
        h.m->Cfg.usebarcode = false;
        h.m->Start();
        EXPECT_FALSE(h.scanner->active) << c.configured;
    }
}

// With the scanner off, the status keeps its three lines; enabled, it adds a CODICE A BARRE line.
// ok is cleared before OnError because the status follows Ok(). The error is forwarded to
// OnDispoError as device 3 with its message, and OnRestore brings the line back to OK.
TEST(ManagerBarcode, statusTextNamesTheScannerAndFollowsItsErrors) {
    Harness h;
    h.m->Cfg.httpServer = true;
    h.m->Cfg.usebarcode = false;
    h.m->Start();
    // Off, the text stays the three lines pages were written for.
    EXPECT_EQ(h.http->status, "MAGNETIC: DISABLED\r\nSMARTCARD#1: DISABLED\r\nSMARTCARD#2: DISABLED");
    h.m->Cfg.usebarcode = true;
    h.m->Start();
    EXPECT_NE(h.m->StatusReadersText().find("\r\nCODICE A BARRE: OK"), std::string::npos);
    EXPECT_TRUE(h.m->BarcodeScannerStateOk());

    h.scanner->ok = false;
    h.scanner->events.OnError("Lettore codici a barre: la porta /dev/ttyACM0 non \xE8 pi\xF9 collegata");
    EXPECT_NE(h.http->status.find("\r\nCODICE A BARRE: ERROR"), std::string::npos) << h.http->status;
    EXPECT_EQ(h.dispoErrors,
              (std::vector<std::string>{"3 Lettore codici a barre: la porta /dev/ttyACM0 non \xE8 pi\xF9 collegata"}));
    EXPECT_FALSE(h.m->BarcodeScannerStateOk());

    h.scanner->ok = true;
    h.scanner->events.OnRestore();
    EXPECT_NE(h.http->status.find("\r\nCODICE A BARRE: OK"), std::string::npos) << h.http->status;
}
