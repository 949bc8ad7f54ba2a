// varlisk3-cli serve with a barcode scanner on a socat pty, its reads
// appended to a real file: what a scanner in serial mode sends, line by
// line, paced at 9600 baud or in one write.

#include "badge/BadgeTestSupport.h"
#include "badge/SwipeStreams.h"
#include "manager/Config.h"
#include "manager/ConfigFiles.h"
#include "support/ServeFixture.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QProcess>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <thread>

using namespace varlisk;
using namespace varlisk::test;
using namespace std::chrono_literals;

namespace {

// What the file output appends for a scan: no name on a barcode.
std::string RecordOf(const std::string& code, const std::string& sex, const std::string& date, const std::string& place,
                     const std::string& state) {
    return code + "|" + sex + "|" + date + "|" + place + "|" + state + "||;";
}

std::string Rossi(const std::string& code, const std::string& day) {
    return RecordOf(code, "M", day + "/01/1980", "Roma", "ITALIA");
}

class ScannerServeE2E : public ServeOnPtyTest {
protected:
    void SetUp() override {
        ServeOnPtyTest::SetUp();
        if (HasFatalFailure())
            return;
        cfg.usebarcode = true;
        cfg.barcodeport = socat.ReaderPath();
        cfg.usebru = false;
        cfg.appendtofile = true;
        cfg.filename = "letture.txt";
        cfg.memotofile = "{CODFISCALE}|{SESSO}|{GG/MM/AAAA}|{COMUNE}|{STATO}|{COGNOME}|{NOME};";
    }
    std::string WaitForFile(const std::string& expected) {
        return ServeOnPtyTest::WaitForFile(outDir + "/letture.txt", expected);
    }
    // The scan as a 9600-baud line hands it over, or in one write as USB does.
    void Scan(const std::string& bytes, bool paced) {
        if (paced)
            ASSERT_TRUE(pacer.Write(socat.DeviceFd(), bytes));
        else
            ASSERT_TRUE(socat.Send(bytes));
    }
    size_t Reads() { return CountOf(Log(), "Tessera letta (CODICE A BARRE)"); }

    LinePacer pacer{TestSeed()};
};

} // namespace

TEST_F(ScannerServeE2E, everySuffixPacedOrWholeDeliversTheScanOnce) {
    struct Case {
        std::string code, day, suffix;
        bool paced;
    };
    const Case cases[] = {
        {"RSSMRA80A01H501U", "01", "\r", true},
        {"RSSMRA80A02H501Z", "02", "\r", false},
        {"RSSMRA80A03H501B", "03", "\n", true},
        {"RSSMRA80A04H501D", "04", "\n", false},
        {"RSSMRA80A05H501H", "05", "\r\n", true},
        {"RSSMRA80A06H501J", "06", "\r\n", false},
        {"RSSMRA80A07H501L", "07", "\t", true},
        {"RSSMRA80A08H501N", "08", "\t", false},
        // With the AIM identifier some scanners put first, and blanks.
        {"RSSMRA80A09H501P", "09", "\r", true},
    };
    StartServe();
    std::string expected;
    for (const Case& c : cases) {
        const std::string prefix = c.day == "09" ? "]A0 " : "";
        Scan(prefix + c.code + c.suffix, c.paced);
        expected += Rossi(c.code, c.day);
        // Each scan lands before the next: a person scans one card at a time.
        EXPECT_EQ(WaitForFile(expected), expected)
            << "suffix " << testing::PrintToString(c.suffix) << (c.paced ? " paced" : " whole") << "\n"
            << Log();
    }
    StopServe();
    EXPECT_EQ(Reads(), std::size(cases)) << Log();
    EXPECT_EQ(Log().find("RSSMRA80"), std::string::npos) << "the journal must not name the person\n" << Log();
}

TEST_F(ScannerServeE2E, twoScans50msApartAreBothDeliveredInOrder) {
    StartServe();
    Scan("RSSMRA80A01H501U\r", false);
    std::this_thread::sleep_for(50ms);
    Scan("BNCLRA85M41F205C\r", false);
    const std::string expected =
        Rossi("RSSMRA80A01H501U", "01") + RecordOf("BNCLRA85M41F205C", "F", "01/08/1985", "Milano", "ITALIA");
    EXPECT_EQ(WaitForFile(expected), expected) << Log();
    StopServe();
    EXPECT_EQ(Reads(), 2u) << Log();
}

TEST_F(ScannerServeE2E, minimumTimeBetweenReadsDropsTheSecondOfTwoQuickScans) {
    cfg.usetimerinterread = true;
    cfg.timeinterread = 1000;
    StartServe();
    Scan("RSSMRA80A01H501U\r", false);
    ASSERT_TRUE(WaitFor([&] { return Reads() == 1; })) << Log();
    std::this_thread::sleep_for(50ms);
    Scan("BNCLRA85M41F205C\r", false); // within the second: dropped, as a swipe would be
    std::this_thread::sleep_for(1500ms);
    Scan("RSSMRA80A02H501Z\r", false);
    const std::string expected = Rossi("RSSMRA80A01H501U", "01") + Rossi("RSSMRA80A02H501Z", "02");
    EXPECT_EQ(WaitForFile(expected), expected) << Log();
    StopServe();
    EXPECT_EQ(Reads(), 2u) << Log();
}

TEST_F(ScannerServeE2E, omocodeAndForeignBirthAreDecoded) {
    StartServe();
    Scan("RSSMRAULALMHRLMD\r\n", true);
    Scan("VRDGPP90C55Z110Z\r\n", true);
    const std::string expected =
        Rossi("RSSMRAULALMHRLMD", "01") + RecordOf("VRDGPP90C55Z110Z", "F", "15/03/1990", "", "FRANCIA");
    EXPECT_EQ(WaitForFile(expected), expected) << Log();
    StopServe();
}

TEST_F(ScannerServeE2E, whatIsNoFiscalCodeDeliversNothingAndIsLoggedWithoutItsContent) {
    StartServe();
    std::mt19937 rng(TestSeed());
    std::string noise(5000, ' ');
    for (char& c : noise)
        c = static_cast<char>(std::uniform_int_distribution<int>('!', '~')(rng));
    Scan("RSSMRA80A01H501X\r", true);    // a misread check letter
    Scan("]E04006381333931\r\n", false); // a product's EAN-13
    Scan(noise, false);                  // a long line of noise, without a suffix
    ASSERT_TRUE(WaitFor([&] { return CountOf(Log(), "Codice a barre non riconosciuto") == 3; })) << Log();
    Scan("\rRSSMRA80A01H501U\r", false); // the suffix that ends the noise, then a good scan
    const std::string expected = Rossi("RSSMRA80A01H501U", "01");
    EXPECT_EQ(WaitForFile(expected), expected) << Log();
    StopServe();
    const std::string log = Log();
    EXPECT_EQ(CountOf(log, "Codice a barre non riconosciuto"), 3u) << log;
    EXPECT_EQ(CountOf(log, "codice fiscale con carattere di controllo errato"), 1u) << log;
    EXPECT_EQ(Reads(), 1u) << log;
    for (const std::string& content : {std::string("H501X"), std::string("4006381333931"), noise.substr(100, 12)})
        EXPECT_EQ(log.find(content), std::string::npos) << content << " in\n" << log;
}

TEST_F(ScannerServeE2E, scannerPortVanishingIsLoggedOnceAndScansWorkAgainWhenItComesBack) {
    cfg.httpServer = false;
    StartServe();
    Scan("RSSMRA80A01H501U\r", false);
    std::string expected = Rossi("RSSMRA80A01H501U", "01");
    ASSERT_EQ(WaitForFile(expected), expected) << Log();

    socat.Stop();
    ASSERT_TRUE(WaitFor([&] { return Log().find("READER ERROR 3 ") != std::string::npos; })) << Log();
    std::this_thread::sleep_for(1500ms); // several attempts to open it again
    EXPECT_EQ(CountOf(Log(), "READER ERROR 3 "), 1u) << Log();
    EXPECT_EQ(serve.state(), QProcess::Running);

    ASSERT_TRUE(socat.Start());
    ASSERT_TRUE(WaitFor([&] { return HoldsOpen(serve.processId(), socat.ReaderPath()); })) << Log();
    Scan("RSSMRA80A02H501Z\r", false);
    expected += Rossi("RSSMRA80A02H501Z", "02");
    EXPECT_EQ(WaitForFile(expected), expected) << Log();
    StopServe();
    EXPECT_NE(Log().find("di nuovo aperta"), std::string::npos) << Log();
}
