// varlisk3-cli readers / read against pcscd with the virtual readers: the
// support tool's answer to "does this card read on this PC?".

#include "PcscdSuite.h"
#include "support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QProcess>
#include <memory>

using ::testing::HasSubstr;
using ::testing::Not;
using varlisk::test::TPcscdEnv;
using varlisk::test::TPcscdSuite;

namespace {

// exitCode stays -1 when the process timed out or did not exit normally, so a test expecting 0, 1
// or 2 fails in either case.
struct TCliResult {
    int exitCode = -1;
    std::string out, err;
};

// Runs the CLI from the build tree's src folder and collects its exit code and both streams. After
// 60 s it kills the process and returns the default result with empty output.
TCliResult Cli(const QStringList& args) {
    QProcess p;
    p.start(QString::fromStdString(varlisk::test::BinaryDir() + "/src/varlisk3-cli"), args);
    TCliResult r;
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    // A crash gives no meaningful exit code, so it is reported as -1.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput().toStdString();
    r.err = p.readAllStandardError().toStdString();
    return r;
}

// Besides pcscd with the virtual readers from the suite, each test gets a fresh data folder; the
// CLI started by Cli() inherits the environment variables pointing at it.
class SmartCardCli : public TPcscdSuite {
protected:
    varlisk::test::ScopedDataHome fHome;
};

} // namespace

TEST_F(SmartCardCli, readers_listsTheVirtualReadersOnePerLine) {
    const TCliResult r = Cli({"readers"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Exact match: both virtual readers, in this order, each on its own line, and nothing else.
    EXPECT_EQ(r.out, "Virtual PCD 00 00\nVirtual PCD 00 01\n");
}

TEST_F(SmartCardCli, read_printsTheRecordOfTheCardInTheFirstReader) {
    sEnv->Insert(0, "rome");
    const TCliResult r = Cli({"read", "--wait", "5"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (const char* line :
         {"CODIFSCALE=RSSMRA80A01H501U\n", "COGNOME=ROSSI\n", "NOME=MARIO\n", "SERIAL=1234567890123456\n",
          "NUMTESSERA=80380001205678901235\n", "CODICE_SANITARIO=12345678\n", "DATANASCITA=01/01/1980\n"})
        EXPECT_THAT(r.out, HasSubstr(line));
}

// Reader 0 holds the other card, so the output proves the CLI read only the named reader.
TEST_F(SmartCardCli, read_namedReader_printsEightBitTextsAsUtf8) {
    sEnv->Insert(0, "rome");
    sEnv->Insert(1, "abroad");
    const TCliResult r = Cli({"read", "--reader", "Virtual PCD 00 01", "--wait", "5"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("COGNOME=M\xC3\x9CLLER\n"));
    EXPECT_THAT(r.out, Not(HasSubstr("ROSSI")));
}

TEST_F(SmartCardCli, read_failures_exitWithOneAndSayWhy) {
    struct Case {
        const char* card; // empty: no card
        QStringList args;
        const char* message;
    };
    for (const Case& c :
         {Case{"", {"read", "--wait", "0"}, "Nessuna carta letta nel tempo di attesa (0 s)"},
          Case{"", {"read", "--reader", "Lettore assente", "--wait", "0"}, "lettore Lettore assente non presente"},
          Case{"not-health", {"read", "--wait", "5"}, "SW 6A82: Comando fallito."}}) {
        // An empty card name inserts nothing, so the first two cases run against empty readers.
        // Remove(0) at the end of each case leaves reader 0 empty for the next one.
        if (*c.card)
            sEnv->Insert(0, c.card);
        const TCliResult r = Cli(c.args);
        // The message is streamed so a failure names the case it belongs to.
        EXPECT_EQ(r.exitCode, 1) << c.message;
        EXPECT_THAT(r.err, HasSubstr(c.message));
        EXPECT_EQ(r.out, "");
        sEnv->Remove(0);
    }
}

TEST_F(SmartCardCli, read_badWait_isAUsageError) {
    const TCliResult r = Cli({"read", "--wait", "dieci"});
    // Exit code 2 separates a bad argument from a failed read, which exits with 1.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_THAT(r.err, HasSubstr("--wait"));
}
