// varlisk3-cli swipe against a socat pty pair: the record of one swipe as
// the manager would deliver it, or why it would not.

#include "BadgeTestSupport.h"
#include "SwipeStreams.h"
#include "support/TestSupport.h"

#include <QProcess>
#include <gtest/gtest.h>

using namespace varlisk;

namespace {

// An exitCode of -1 means the CLI did not start or did not exit normally.
struct SwipeRun {
    int exitCode = -1;
    std::string out, err;
};

// Starts "swipe" on the pty, waits until it listens, sends the bytes.
SwipeRun RunSwipe(test::SocatPair& socat, const std::string& bytes) {
    QProcess p;
    p.start(QString::fromStdString(test::BinaryDir() + "/src/varlisk3-cli"),
            {"swipe", "--port", QString::fromStdString(socat.ReaderPath()), "--wait", "20"});
    // The empty result keeps exitCode at -1, which fails the callers' checks on the code.
    if (!p.waitForStarted(10000)) {
        ADD_FAILURE() << "cannot start varlisk3-cli";
        return {};
    }
    std::string err;
    // The bytes go out only after the CLI has written "In attesa" to standard error; the loop also
    // stops if the process ends first, and then the send still happens.
    while (err.find("In attesa") == std::string::npos && p.state() == QProcess::Running) {
        p.waitForReadyRead(200);
        err += p.readAllStandardError().toStdString();
    }
    EXPECT_TRUE(socat.Send(bytes));
    p.waitForFinished(30000);
    err += p.readAllStandardError().toStdString();
    // An abnormal exit such as a crash is turned into -1, so it never passes for a real exit code.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput().toStdString(), err};
}

bool HasLine(const std::string& out, const std::string& line) {
    // The leading "\n" lets the first line match, and the trailing one makes the match cover a
    // whole line: "COGNOME=ROSSI" does not match a line "COGNOME=ROSSINI". A last line without a
    // newline is never found.
    return ("\n" + out).find("\n" + line + "\n") != std::string::npos;
}

class BadgeCli : public ::testing::Test {
protected:
    // Each test gets fresh links, since socat is started again for every test.
    void SetUp() override { ASSERT_TRUE(socat.Start()); }
    test::ScopedDataHome home;
    test::SocatPair socat;
};

} // namespace

TEST_F(BadgeCli, swipeWithAValidFiscalCodePrintsTheRecord) {
    // An STX frame with two tracks, sent in a single write.
    const SwipeRun r = RunSwipe(socat, "\x02%RSSMRA80A01H501UROSSI  MARIO?;80380001015678901238?\x03");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(HasLine(r.out, "CODIFSCALE=RSSMRA80A01H501U")) << r.out;
    EXPECT_TRUE(HasLine(r.out, "NUMTESSERA=80380001015678901238"));
    EXPECT_TRUE(HasLine(r.out, "COGNOME=ROSSI"));
    EXPECT_TRUE(HasLine(r.out, "COMUNE=Roma"));
    EXPECT_NE(r.out.find("DATAORALETTURA="), std::string::npos);
}

TEST_F(BadgeCli, swipeWhoseFiscalCodeCannotBeDecodedIsNotDelivered) {
    // A CR LF frame carrying a code that the CLI refuses: exit 1, nothing on standard output and
    // the refusal given on standard error.
    const SwipeRun r = RunSwipe(socat, "%RSSMRA80A35H501UROSSI MARIO?;80380001015678901238?\r\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_NE(r.err.find("Lettura non consegnata"), std::string::npos) << r.err;
}

TEST_F(BadgeCli, twoSwipesInOneReadPrintExactlyTheFirstRecord) {
    // Two complete frames arrive in one write; only one record may come out, and it must be the
    // first.
    const SwipeRun r = RunSwipe(socat, "\x02%RSSMRA80A01H501UROSSI  MARIO?;80380001015678901238?\x03"
                                       "%BNCLRA85M41F205XBIANCHI LAURA?;80380001015678901246?\r\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    size_t records = 0;
    for (size_t p = r.out.find("CODIFSCALE="); p != std::string::npos; p = r.out.find("CODIFSCALE=", p + 1))
        ++records;
    EXPECT_EQ(records, 1u) << r.out;
    EXPECT_TRUE(HasLine(r.out, "CODIFSCALE=RSSMRA80A01H501U")) << r.out;
}

TEST_F(BadgeCli, swipeWithoutStxArrivingByteByByteKeepsItsCardNumber) {
    // The CR between the tracks arrives as the last byte of a read.
    QProcess p;
    p.start(QString::fromStdString(test::BinaryDir() + "/src/varlisk3-cli"),
            {"swipe", "--port", QString::fromStdString(socat.ReaderPath()), "--wait", "20"});
    ASSERT_TRUE(p.waitForStarted(10000));
    std::string err;
    while (err.find("In attesa") == std::string::npos && p.state() == QProcess::Running) {
        p.waitForReadyRead(200);
        err += p.readAllStandardError().toStdString();
    }
    // The seed comes from TestSeed, so VK_SEED repeats the same split into pieces.
    test::LinePacer pacer(test::TestSeed());
    // Two paced writes: the first ends with the CR after track 1, so a read can stop there and the
    // card number has to survive across reads.
    ASSERT_TRUE(pacer.Write(socat.DeviceFd(), "%RSSMRA80A01H501UROSSI  MARIO?\r"));
    ASSERT_TRUE(pacer.Write(socat.DeviceFd(), ";80380001015678901238?\r\n"));
    ASSERT_TRUE(p.waitForFinished(30000));
    const std::string out = p.readAllStandardOutput().toStdString();
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_TRUE(HasLine(out, "NUMTESSERA=80380001015678901238")) << out;
}

TEST_F(BadgeCli, missingPortFailsAtOnce) {
    // Stop removes both links, so the port path no longer exists; without --wait the CLI is
    // expected to exit with 1 and not wait.
    socat.Stop();
    QProcess p;
    p.start(QString::fromStdString(test::BinaryDir() + "/src/varlisk3-cli"),
            {"swipe", "--port", QString::fromStdString(socat.ReaderPath())});
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 1);
    EXPECT_NE(p.readAllStandardError().toStdString().find(": porta non trovata (lettore scollegato?)"),
              std::string::npos);
}
