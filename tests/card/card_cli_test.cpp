// varlisk3-cli's card commands, run as a user runs them.

#include "support/TestSupport.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

// exitCode keeps -1 when the process could not start or did not exit normally, so it never matches
// an expected 0, 1 or 2.
struct CliRun {
    int exitCode = -1;
    std::string out, err;
};

// Runs the built CLI from the build tree, feeds it the given bytes on standard input and collects
// its exit code and both output streams.
CliRun Cli(const QStringList& args, const QByteArray& input = {}) {
    QProcess p;
    p.start(QString::fromStdString(varlisk::test::BinaryDir() + "/src/varlisk3-cli"), args);
    // A start that fails within 10 s is a test failure, and the default CliRun (exit -1, empty
    // outputs) is returned.
    if (!p.waitForStarted(10000)) {
        ADD_FAILURE() << "cannot start " << p.program().toStdString();
        return {};
    }
    p.write(input);
    // Closing standard input gives the CLI end of input; without it, stripe and --batch would wait
    // for more lines until the 30 s timeout.
    p.closeWriteChannel();
    p.waitForFinished(30000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput().toStdString(),
            p.readAllStandardError().toStdString()};
}

// Matches whole lines only. The leading "\n" lets the first line match, and the trailing one keeps
// "COGNOME=ROSSI" from matching "COGNOME=ROSSIX". A last line with no newline never matches.
// Example: out "A=1\nB=2\n" becomes "\nA=1\nB=2\n", which contains "\nA=1\n".
bool HasLine(const std::string& out, const std::string& line) {
    return ("\n" + out).find("\n" + line + "\n") != std::string::npos;
}

// rfind with position 0 is a prefix test, so CODIFSCALE must be the very first line. The second
// argument is split into COGNOME and NOME.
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

// A code that fails to decode exits 1, names the decoder's result on standard error (-1 for 11
// characters, -2 for day 35) and prints nothing on standard output. Zero or three arguments are a
// usage error, which exits 2.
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

// Case is ignored on input, and the code is echoed in upper case, so all three spellings give
// byte-identical output.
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
    // The single-code runs give the expected blocks. The batch input also tests a tab between code
    // and name, a CRLF ending, a blank line that produces no block, and spaces around a code,
    // which are trimmed.
    const CliRun one = Cli({"decode", "RSSMRA80A01H501U", "ROSSI MARIO"});
    const CliRun other = Cli({"decode", "VRDGPP80A41F205X"});
    const CliRun r = Cli({"decode", "--batch"}, "rssmra80a01h501u\tROSSI MARIO\r\n\n  VRDGPP80A41F205X \n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, one.out + "\n" + other.out + "\n");

    // Errors stay in band as a CODIFSCALE line plus an ERRORE line with the result number.
    // Decoding goes on with the next line, and the exit status becomes 1.
    const CliRun bad = Cli({"decode", "--batch"}, "RSSMRA80A35H501U\nRSSMRA80A01\nRSSMRA80A01H501U\n");
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(bad.out.rfind("CODIFSCALE=RSSMRA80A35H501U\nERRORE=il codice fiscale non si puo' decodificare "
                            "(risultato -2)\n\nCODIFSCALE=RSSMRA80A01\nERRORE=il codice fiscale non ha 16 caratteri "
                            "(risultato -1)\n\nCODIFSCALE=RSSMRA80A01H501U\n",
                            0),
              0u)
        << bad.out;
    // --batch together with a code argument is a usage error.
    EXPECT_EQ(Cli({"decode", "--batch", "RSSMRA80A01H501U"}).exitCode, 2);
}

// Whatever a spreadsheet export or a broken pipe feeds it, --batch answers
// each input line with one block, in order, and never cuts a line at a NUL.
TEST(CardCliTest, decodeBatchKeepsItsOutputAlignedWithAnyInput) {
    // The plain decode output is the expected block for every good line in the cases below.
    const std::string good = Cli({"decode", "RSSMRA80A01H501U"}).out;
    const auto error = [](const std::string& code, const std::string& why) {
        return "CODIFSCALE=" + code + "\nERRORE=" + why + "\n\n";
    };
    // The NUL case passes an explicit length of 37 (16+1+2+1+16+1) so that the literal is not cut
    // at its embedded NUL. The long-line case also checks that a last line without a newline is
    // still decoded.
    const struct {
        const char* what;
        QByteArray input;
        std::string out;
    } cases[] = {
        {"byte-order mark", QByteArray("\xEF\xBB\xBFRSSMRA80A01H501U\n"), good + "\n"},
        {"a line far too long between two good ones",
         "RSSMRA80A01H501U\n" + QByteArray(100000, 'A') + "\nRSSMRA80A01H501U",
         good + "\n" + error("", "riga di oltre 4096 byte, ignorata") + good + "\n"},
        {"a NUL after a good code", QByteArray("RSSMRA80A01H501U\0XX\nRSSMRA80A01H501U\n", 37),
         error("", "la riga contiene un byte nullo, ignorata") + good + "\n"},
        {"a name without a code", QByteArray("\tROSSI MARIO\nRSSMRA80A01H501U\n"),
         error("", "codice fiscale mancante") + good + "\n"},
    };
    for (const auto& c : cases) {
        const CliRun r = Cli({"decode", "--batch"}, c.input);
        EXPECT_EQ(r.out, c.out) << c.what;
        // The expected exit status follows from the expected output: 1 exactly when some block
        // carries ERRORE.
        EXPECT_EQ(r.exitCode, c.out.find("ERRORE=") == std::string::npos ? 0 : 1) << c.what;
    }
}

// UTF-16 input is refused as a whole, with or without the FF FE mark. Nothing is written to
// standard output, and standard error names UTF-16.
TEST(CardCliTest, decodeBatchRefusesWhatIsNoTextAndSaysWhy) {
    // "Unicode text" from a spreadsheet, with and without its byte-order mark
    const QString utf16 = QStringLiteral("RSSMRA80A01H501U\r\n");
    for (const QByteArray& input :
         {QByteArray("\xFF\xFE") + QByteArray(reinterpret_cast<const char*>(utf16.utf16()), utf16.size() * 2),
          QByteArray(reinterpret_cast<const char*>(utf16.utf16()), utf16.size() * 2)}) {
        const CliRun r = Cli({"decode", "--batch"}, input);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_NE(r.err.find("UTF-16"), std::string::npos) << r.err;
    }

    // Standard input redirected from a directory must fail with exit 1 and a message that contains
    // "cartella".
    QProcess folder;
    folder.setStandardInputFile(QDir::tempPath());
    folder.start(QString::fromStdString(varlisk::test::BinaryDir() + "/src/varlisk3-cli"), {"decode", "--batch"});
    ASSERT_TRUE(folder.waitForFinished(30000));
    EXPECT_EQ(folder.exitCode(), 1);
    EXPECT_NE(folder.readAllStandardError().indexOf("cartella"), -1);
}

// A full disk or a reader that went away ends the run with a failure and a
// message, instead of an output cut short without a word.
TEST(CardCliTest, decodeBatchReportsAWriteThatFails) {
    const QString cli = QString::fromStdString(varlisk::test::BinaryDir() + "/src/varlisk3-cli");
    QProcess full;
    // Writes to /dev/full fail as if the disk were full.
    full.setStandardOutputFile(QStringLiteral("/dev/full"));
    full.start(cli, {"decode", "--batch"});
    full.write("RSSMRA80A01H501U\n");
    full.closeWriteChannel();
    ASSERT_TRUE(full.waitForFinished(30000));
    EXPECT_EQ(full.exitCode(), 1);
    EXPECT_NE(full.readAllStandardError().indexOf("disco pieno"), -1);

    // The last head closes the pipe after 10 bytes, so the CLI writes into a closed pipe.
    // PIPESTATUS[2] is the CLI's status, the third command, and "$0" is the CLI path passed after
    // the script. The CLI's standard error reaches bash's standard error.
    QProcess pipe;
    pipe.start(QStringLiteral("bash"),
               {"-c",
                "yes RSSMRA80A01H501U | head -n 200000 | \"$0\" decode --batch | head -c 10 >/dev/null; "
                "echo \"${PIPESTATUS[2]}\"",
                cli});
    ASSERT_TRUE(pipe.waitForFinished(60000));
    EXPECT_EQ(pipe.readAllStandardOutput().trimmed(), "1");
    EXPECT_NE(pipe.readAllStandardError().indexOf("l'ha chiusa"), -1);
}

// Where no period of the birth place covers the birth date, decode says so
// on standard error and in the record; a covered date says nothing.
TEST(CardCliTest, decodeSaysWhenTheBirthPlaceIsUncertain) {
    // Two codes with birth place A357: the first born in 1980, the second in 1928 (year 28, month
    // A). Only the second date is expected to be uncovered.
    const CliRun uncertain = Cli({"decode", "--batch"}, "RSSMRA80A01H501U\nRSSMRA28A01A357X\n");
    EXPECT_EQ(uncertain.exitCode, 0);
    // in the second record only
    const size_t second = uncertain.out.find("\n\nCODIFSCALE=RSSMRA28A01A357X\n");
    ASSERT_NE(second, std::string::npos) << uncertain.out;
    EXPECT_EQ(uncertain.out.find("LUOGOINCERTO"), uncertain.out.find("\nLUOGOINCERTO=S\n", second) + 1);
    EXPECT_NE(uncertain.err.find("riga 2: Luogo di nascita incerto: il codice A357"), std::string::npos)
        << uncertain.err;
    const CliRun covered = Cli({"decode", "RSSMRA35A01A357X"});
    EXPECT_TRUE(HasLine(covered.out, "COMUNE=Mussolinia di Sardegna"));
    EXPECT_EQ(covered.out.find("LUOGOINCERTO"), std::string::npos);
    EXPECT_EQ(covered.err.find("incerto"), std::string::npos) << covered.err;
}

// The tracks are split at "\r": the first holds the code and the name, the second the 20-digit
// card number. A second track of 32 digits is a numeric code. UTF-8 accented names pass through
// unchanged. A card number with no code exits 1 and prints nothing.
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
    // Writes the file inside the temporary directory, which is removed with the fixture, and
    // returns its full path.
    std::string File(const char* name, const std::string& text) {
        const std::string path = dir.path().toStdString() + "/" + name;
        varlisk::test::WriteFile(path, text);
        return path;
    }
    QTemporaryDir dir;
};

// The personal file uses CRLF and has a line with no "=", which must not stop the run. NUMTESSERA
// is 8038000801 from ENTE_EMETTITORE 0801, then serial digits 567890123, then a Luhn digit. A
// record built from files has no read timestamp.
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

// A letter in ENTE_EMETTITORE fails with exit 1, and the message quotes the partly built number. A
// missing file gives exactly one error line. A missing --extended option is a usage error, which
// exits 2.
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
