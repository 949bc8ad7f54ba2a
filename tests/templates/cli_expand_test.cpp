// varlisk3-cli expand, run as a user would run it.

#include "support/TestSupport.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace varlisk::test;

namespace {

// The result of one run; exitCode stays -1 when the process did not exit normally.
struct CliRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

class CliExpand : public ::testing::Test {
protected:
    // Every file goes into the fixture's temporary folder, which is removed together with the
    // fixture.
    std::string Path(const std::string& name) { return fDir.path().toStdString() + "/" + name; }

    std::string File(const std::string& name, const std::string& bytes) {
        WriteFile(Path(name), bytes);
        return Path(name);
    }

    // Runs the built varlisk3-cli with "expand" ahead of args, waits up to 30 seconds, and keeps
    // both streams as raw bytes so tests can compare exact encodings.
    CliRun Expand(const QStringList& args) {
        QProcess p;
        p.start(QString::fromStdString(BinaryDir() + "/src/varlisk3-cli"), QStringList{"expand"} + args);
        EXPECT_TRUE(p.waitForFinished(30000));
        CliRun r;
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = p.readAllStandardOutput().toStdString();
        r.err = p.readAllStandardError().toStdString();
        return r;
    }

    QString Q(const std::string& s) { return QString::fromStdString(s); }

    QTemporaryDir fDir;
};

// The record file holds key=value lines in UTF-8, mixing LF and CR LF endings and including a
// blank line, and every expansion below reads it successfully.
const char* kRecordUtf8 = "CODIFSCALE=RSSMRA80C05D704X\n"
                          "COGNOME=DE LUCA\r\n"
                          "COMUNE=FORL\xC3\x8C\n"
                          "\n"
                          "DATANASCITA=05/03/1980\n"
                          "DATAORALETTURA=07/03/2024 09:05:31\n";

} // namespace

TEST_F(CliExpand, textOutputIsTheExactWindows1252BytesTheOutputsSend) {
    const std::string tmpl = File("tcp.dfx", "CF={CODFISCALE}{13}{10}\r\n"
                                             "LUOGO={COMUNE}{9}{G}|{L:HHMMSS}{13}{10}\r\n"
                                             "{WAIT1}{0}\r\n");
    const CliRun r = Expand({"--template", Q(tmpl), "--record", Q(File("rec.txt", kRecordUtf8))});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The file's own CR LF line ends do not reach the output, only the coded {13}{10} do; COMUNE
    // is written as one Windows-1252 byte, {9} as a tab, {0} as a NUL, and {WAIT1} leaves nothing.
    EXPECT_EQ(r.out, std::string("CF=RSSMRA80C05D704X\r\nLUOGO=FORL\xCC\t5 |090531\r\n") + '\0');
}

TEST_F(CliExpand, keyboardOutputIsUtf8WithKeyNamesAndApostrophes) {
    const std::string tmpl = File("kb.pfx", "{COGNOME}`s {COMUNE}{ENTER}\r\n{13}{WAIT2}\r\n");
    // Keyboard output leaves codes such as {ENTER} and {13} in braces, turns the backtick into an
    // apostrophe, and with --lowercase capitalises the names.
    const CliRun r = Expand(
        {"--template", Q(tmpl), "--record", Q(File("rec.txt", kRecordUtf8)), "--output", "keyboard", "--lowercase"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // accented capitals stay as they are
    EXPECT_EQ(r.out, "De Luca's Forl\xC3\x8C{ENTER}{13}{WAIT2}");
}

TEST_F(CliExpand, templateWithByteOrderMarkIsReadInItsEncoding) {
    // UTF-16LE "{COGNOME}è" with a BOM
    std::string utf16 = "\xFF\xFE";
    for (char c : std::string("{COGNOME}"))
        utf16 += std::string{c, '\0'};
    utf16 += std::string("\xE8\x00", 2);
    const CliRun r16 = Expand({"--template", Q(File("u16.dfx", utf16)), "--record", Q(File("rec.txt", kRecordUtf8))});
    // The accented letter comes out as its single Windows-1252 byte.
    EXPECT_EQ(r16.out, "DE LUCA\xE8");
    // With a UTF-8 BOM the mark is dropped, {SESSO} is empty without a record, the two-byte letter
    // becomes one byte, and the file's CR LF is gone again.
    const CliRun r8 = Expand({"--template", Q(File("u8.dfx", "\xEF\xBB\xBF{SESSO}\xC3\xA8\r\nx")), "--output", "text"});
    EXPECT_EQ(r8.out, "\xE8x");
}

TEST_F(CliExpand, withoutRecordTheRecordIsEmpty) {
    const CliRun r = Expand({"--template", Q(File("t.dfx", "[{COGNOME}|{GG/MM/AAAA}|{G}|{L:GG/MM/AAAA}]"))});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Without a record the fields are empty and dates give zeros; {G} gives "0 " and the read-time
    // date {L:...} is empty.
    EXPECT_EQ(r.out, "[|00/00/0000|0 |]");
}

TEST_F(CliExpand, recordWithoutReadTimeIsStampedWithNow) {
    const CliRun r = Expand({"--template", Q(File("t.dfx", "{L:GG/MM/AAAA} {L:HH:MM:SS}")), "--record",
                             Q(File("rec.txt", "COGNOME=ROSSI\n"))});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Only the shape of the result is checked, since the stamp is the current time.
    EXPECT_TRUE(QRegularExpression("^\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d$").match(Q(r.out)).hasMatch()) << r.out;
}

TEST_F(CliExpand, expansionErrorPrintsItsItalianTextAndFails) {
    const CliRun r = Expand({"--template", Q(File("t.dfx", "{IF({COGNOME}==X ? a : b)}"))});
    // An expansion error exits with 1, prints nothing on standard output and puts the message on
    // standard error.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Costrutto IF non valido\n");
    const CliRun g = Expand(
        {"--template", Q(File("g.dfx", "{G}")), "--record", Q(File("r.txt", "DATANASCITA=\xC3\xA8x/01/2000\n"))});
    EXPECT_EQ(g.exitCode, 1);
    // The message reaches standard error in UTF-8, with the bad value shown as the record gave it.
    EXPECT_EQ(g.err, "'\xC3\xA8x' non \xC3\xA8 un valore intero valido\n");
}

TEST_F(CliExpand, badInvocationsAreRefused) {
    const std::string t = File("t.dfx", "x");
    struct Case {
        QStringList args;
        int exitCode;
    };
    // Usage errors (a missing option value, a bad --output value, an unknown option, an extra
    // argument) exit with 2; a missing template file or a record line without '=' exits with 1.
    const Case cases[] = {
        {{}, 2},
        {{"--template"}, 2},
        {{"--template", Q(t), "--output", "html"}, 2},
        {{"--template", Q(t), "--colore"}, 2},
        {{"--template", Q(t), "extra"}, 2},
        {{"--template", Q(Path("manca.dfx"))}, 1},
        {{"--template", Q(t), "--record", Q(File("bad.txt", "COGNOME ROSSI\n"))}, 1},
    };
    for (const auto& c : cases) {
        const CliRun r = Expand(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args.join(' ').toStdString();
        EXPECT_FALSE(r.err.empty());
        EXPECT_EQ(r.out, "");
    }
}
