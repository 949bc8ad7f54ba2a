// varlisk3-cli's card commands, run as a user runs them.

#include "support/TestSupport.h"

#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

struct CliRun {
    int exitCode = -1;
    std::string out, err;
};

CliRun Cli(const QStringList& args, const QByteArray& input = {}) {
    QProcess p;
    p.start(QString::fromStdString(varlisk::test::BinaryDir() + "/src/varlisk3-cli"), args);
    if (!p.waitForStarted(10000)) {
        ADD_FAILURE() << "cannot start " << p.program().toStdString();
        return {};
    }
    p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(30000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput().toStdString(),
            p.readAllStandardError().toStdString()};
}

bool HasLine(const std::string& out, const std::string& line) {
    return ("\n" + out).find("\n" + line + "\n") != std::string::npos;
}

TEST(CardCliTest, decodePrintsTheRecordInOrder) {
    const CliRun r = Cli({"decode", "RSSMRA80A01H501U", "ROSSI MARIO"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.rfind("CODIFSCALE=RSSMRA80A01H501U\n", 0), 0u) << r.out;
    EXPECT_TRUE(HasLine(r.out, "COGNOME=ROSSI"));
    EXPECT_TRUE(HasLine(r.out, "NOME=MARIO"));
    EXPECT_TRUE(HasLine(r.out, "DATANASCITA=01/01/1980"));
    EXPECT_TRUE(HasLine(r.out, "SESSO=M"));
    EXPECT_TRUE(HasLine(r.out, "SIGLA=RM"));
}

TEST(CardCliTest, decodeFailuresNameTheResult) {
    const CliRun shortCode = Cli({"decode", "RSSMRA80A01"});
    EXPECT_EQ(shortCode.exitCode, 1);
    EXPECT_NE(shortCode.err.find("-1"), std::string::npos) << shortCode.err;
    EXPECT_TRUE(shortCode.out.empty());
    const CliRun badDay = Cli({"decode", "RSSMRA80A35H501U"});
    EXPECT_EQ(badDay.exitCode, 1);
    EXPECT_NE(badDay.err.find("-2"), std::string::npos) << badDay.err;
    EXPECT_EQ(Cli({"decode"}).exitCode, 2);
    EXPECT_EQ(Cli({"decode", "A", "B", "C"}).exitCode, 2);
}

TEST(CardCliTest, decodeTakesLowerCaseCodesAsTheSameCode) {
    const CliRun upper = Cli({"decode", "RSSMRA80A01H501U"});
    const CliRun lower = Cli({"decode", "rssmra80a01h501u"});
    const CliRun mixed = Cli({"decode", "RssMra80a01H501u"});
    ASSERT_EQ(lower.exitCode, 0) << lower.err;
    EXPECT_EQ(lower.out, upper.out);
    EXPECT_EQ(mixed.out, upper.out);
    EXPECT_TRUE(HasLine(lower.out, "CODIFSCALE=RSSMRA80A01H501U")) << lower.out;
}

// For integrators: one process and one table load for many codes, a block of
// KEY=VALUE lines and an empty line per code, in input order; a bad code
// does not stop the others and makes the exit status 1.
TEST(CardCliTest, decodeBatchDecodesOneCodePerLine) {
    const CliRun one = Cli({"decode", "RSSMRA80A01H501U", "ROSSI MARIO"});
    const CliRun other = Cli({"decode", "VRDGPP80A41F205X"});
    const CliRun r = Cli({"decode", "--batch"}, "rssmra80a01h501u\tROSSI MARIO\r\n\n  VRDGPP80A41F205X \n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, one.out + "\n" + other.out + "\n");

    const CliRun bad = Cli({"decode", "--batch"}, "RSSMRA80A35H501U\nRSSMRA80A01\nRSSMRA80A01H501U\n");
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(bad.out.rfind("CODIFSCALE=RSSMRA80A35H501U\nERRORE=il codice fiscale non si puo' decodificare "
                            "(risultato -2)\n\nCODIFSCALE=RSSMRA80A01\nERRORE=il codice fiscale non ha 16 caratteri "
                            "(risultato -1)\n\nCODIFSCALE=RSSMRA80A01H501U\n",
                            0),
              0u)
        << bad.out;
    EXPECT_EQ(Cli({"decode", "--batch", "RSSMRA80A01H501U"}).exitCode, 2);
}

TEST(CardCliTest, stripeReadsTracksFromStandardInput) {
    const CliRun r = Cli({"stripe"}, "RSSMRA80A01H501UROSSI  MARIO\r80380001015678901238\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(HasLine(r.out, "NUMTESSERA=80380001015678901238")) << r.out;
    EXPECT_TRUE(HasLine(r.out, "COGNOME=ROSSI"));
    EXPECT_TRUE(HasLine(r.out, "COMUNE=Roma"));

    const CliRun numeric = Cli({"stripe"}, "\r28292923281108001100011805000131");
    ASSERT_EQ(numeric.exitCode, 0) << numeric.err;
    EXPECT_TRUE(HasLine(numeric.out, "CODIFSCALE=RSSMRA80A01H501U")) << numeric.out;

    const CliRun accented = Cli({"stripe"}, "RSSNCL80A01H501UROSSI  NICOL\xC3\x92\r80380001015678901238");
    ASSERT_EQ(accented.exitCode, 0) << accented.err;
    EXPECT_TRUE(HasLine(accented.out, "NOME=NICOL\xC3\x92")) << accented.out;

    const CliRun onlyNumber = Cli({"stripe"}, "\r80380001015678901238");
    EXPECT_EQ(onlyNumber.exitCode, 1);
    EXPECT_FALSE(onlyNumber.err.empty());
    EXPECT_TRUE(onlyNumber.out.empty());
}

class CardCliRecordTest : public ::testing::Test {
protected:
    std::string File(const char* name, const std::string& text) {
        const std::string path = dir.path().toStdString() + "/" + name;
        varlisk::test::WriteFile(path, text);
        return path;
    }
    QTemporaryDir dir;
};

TEST_F(CardCliRecordTest, recordBuildsAChipReadFromUtf8Files) {
    const std::string p = File("p.txt", "CODICE_FISCALE=RSSMRA80A01H501U\r\nCOGNOME=ROSSI\r\nNOME=MARIO\r\n"
                                        "SESSO=M\r\nDATA_NASCITA=01011980\r\nENTE_EMETTITORE=0801\r\n"
                                        "COMUNE_RESIDENZA=H501\r\nriga senza uguale\r\n");
    const std::string d = File("d.txt", "INDIRIZZO=VIA CITT\xC3\x80 DI CASTELLO  7, ROMA RM\nCAP_INDIRIZZO=00185\n");
    const CliRun r = Cli({"record", "--personal", QString::fromStdString(p), "--extended", QString::fromStdString(d),
                          "--serial", "1234567890123456"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(HasLine(r.out, "INDIRIZZO=VIA CITT\xC3\x80 DI CASTELLO")) << r.out;
    EXPECT_TRUE(HasLine(r.out, "NUMCIVICO=7"));
    EXPECT_TRUE(HasLine(r.out, "COMUNERESIDENZA=ROMA"));
    EXPECT_TRUE(HasLine(r.out, "NUMTESSERA=80380008015678901231"));
    EXPECT_TRUE(HasLine(r.out, "SERIAL=1234567890123456"));
    EXPECT_EQ(r.out.find("DATAORALETTURA"), std::string::npos);
}

TEST_F(CardCliRecordTest, recordRejectsBadInputWithOneLine) {
    const std::string p = File("p.txt", "ENTE_EMETTITORE=0X01\n");
    const std::string d = File("d.txt", "");
    const CliRun nonDigit = Cli({"record", "--personal", QString::fromStdString(p), "--extended",
                                 QString::fromStdString(d), "--serial", "1234567890123456"});
    EXPECT_EQ(nonDigit.exitCode, 1);
    EXPECT_NE(nonDigit.err.find("8038000X01"), std::string::npos) << nonDigit.err;

    const CliRun missingFile =
        Cli({"record", "--personal", QString::fromStdString(p), "--extended",
             QString::fromStdString(dir.path().toStdString() + "/nessuno.txt"), "--serial", "1"});
    EXPECT_EQ(missingFile.exitCode, 1);
    EXPECT_EQ(std::count(missingFile.err.begin(), missingFile.err.end(), '\n'), 1) << missingFile.err;

    const CliRun missingOption = Cli({"record", "--personal", QString::fromStdString(p), "--serial", "1"});
    EXPECT_EQ(missingOption.exitCode, 2);
    EXPECT_FALSE(missingOption.err.empty());
}

} // namespace
