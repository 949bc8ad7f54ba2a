/*
 * Checks the configuration file. FormatConfigText turns a TTSCfg into 36 CR LF lines, and
 * ParseConfigText reads them back with a rule per line. ReadConfigFile, WriteConfigFile,
 * LoadConfig and SaveConfig move the record, and the last two also the four templates, to and from
 * a data folder. kSampleFile is the exact text of SampleConfig, and WithLine and FirstLines derive
 * changed or cut copies of it. Each case thus compares a whole record with SampleConfig plus only
 * the expected field changes. The settings table tests check that each row owns one distinct line
 * and that a change on that line reaches only that row's field.
 */
#include "manager/ConfigFiles.h"
#include "manager/SettingsTable.h"

#include "SettingsFixtures.h"
#include "support/TestSupport.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <variant>
#include <vector>

using namespace varlisk;
using namespace varlisk::test;

namespace {

// SampleConfig as the file holds it: 36 lines, CR LF, nothing else.
const std::string kSampleFile = "Sala d'attesa, piano 1\r\n"          // 1 defaultprofile
                                "0\r\n"                               // 2 usesmartcard
                                "1\r\n"                               // 3 pausechar
                                "120\r\n"                             // 4 pausesec
                                "1\r\n"                               // 5 usebru
                                "0\r\n"                               // 6 sendemutas
                                "0\r\n"                               // 7 klowercase
                                "1\r\n"                               // 8 sendtcp
                                "192.168.1.20\r\n"                    // 9 tcpip
                                "9100\r\n"                            // 10 tcpport
                                "1\r\n"                               // 11 savefile
                                "1\r\n"                               // 12 appendtofile
                                "/home/utente/Scrivania/Citt\xE0\r\n" // 13 filefolder
                                "{CODFISCALE}.txt\r\n"                // 14 filename
                                "1\r\n"                               // 15 httpServer
                                "8080\r\n"                            // 16 httpport
                                "ACS ACR38U 00 00\r\n"                // 17 selectedreader
                                "/dev/ttyUSB0\r\n"                    // 18 selectedcom
                                "1\r\n"                               // 19 modifichedisab
                                "1\r\n"                               // 20 disabonclose
                                "1\r\n"                               // 21 requirepwd
                                "p\xE0ss word\r\n"                    // 22 pwdmodifiche
                                "1\r\n"                               // 23 soundlettura
                                "1\r\n"                               // 24 sendudp
                                "255.255.255.255\r\n"                 // 25 udpip
                                "65535\r\n"                           // 26 udpport
                                "1\r\n"                               // 27 hideicon
                                "1\r\n"                               // 28 usetimerinterread
                                "1500\r\n"                            // 29 timeinterread
                                "1\r\n"                               // 30 ricalcolacheckid
                                "1\r\n"                               // 31 advchiplog
                                "ACS ACR122U PICC 01 00\r\n"          // 32 selectedreaderNFC
                                "1\r\n"                               // 33 httpallinterfaces
                                "http://a.it https://b.it\r\n"        // 34 httporigins
                                "1\r\n"                               // 35 usebarcode
                                "/dev/ttyACM0\r\n";                   // 36 barcodeport

// Returns the first count lines with their CR LF, or "" for count 0. Each find starts after the
// previous break, so count 2 on kSampleFile ends after "0\r\n". The text must hold at least count
// line breaks.
std::string FirstLines(const std::string& file, int count) {
    size_t pos = 0;
    for (int i = 0; i < count; ++i)
        pos = file.find("\r\n", pos) + 2;
    return file.substr(0, pos);
}

// Replaces the text of the 1-based line and keeps its CR LF and every other byte. The line must
// exist and end with CR LF, as every line of kSampleFile does.
std::string WithLine(const std::string& file, int line, const std::string& text) {
    size_t begin = 0;
    for (int i = 1; i < line; ++i)
        begin = file.find("\r\n", begin) + 2;
    const size_t end = file.find("\r\n", begin);
    return file.substr(0, begin) + text + file.substr(end);
}

// Parses into a copy of start, so a test can choose the values that absent or unreadable lines
// leave in place.
TTSCfg Parsed(const std::string& bytes, TTSCfg start = TTSCfg{}) {
    ParseConfigText(start, bytes);
    return start;
}

// Which field each line fills.
using FieldCopy = std::function<void(TTSCfg& to, const TTSCfg& from)>;
#define FIELD(f) [](TTSCfg& to, const TTSCfg& from) { to.f = from.f; }
// Entry n-1 copies the field of line n, so copying entries 0 to k-1 from SampleConfig gives the
// fields a file cut after line k sets.
const FieldCopy kLineFields[] = {
    FIELD(defaultprofile),
    FIELD(usesmartcard),
    FIELD(pausechar),
    FIELD(pausesec),
    FIELD(usebru),
    FIELD(sendemutas),
    FIELD(klowercase),
    FIELD(sendtcp),
    FIELD(tcpip),
    FIELD(tcpport),
    FIELD(savefile),
    FIELD(appendtofile),
    FIELD(filefolder),
    FIELD(filename),
    FIELD(httpServer),
    FIELD(httpport),
    FIELD(selectedreader),
    FIELD(selectedcom),
    FIELD(modifichedisab),
    FIELD(disabonclose),
    FIELD(requirepwd),
    FIELD(pwdmodifiche),
    FIELD(soundlettura),
    FIELD(sendudp),
    FIELD(udpip),
    FIELD(udpport),
    FIELD(hideicon),
    FIELD(usetimerinterread),
    FIELD(timeinterread),
    FIELD(ricalcolacheckid),
    FIELD(advchiplog),
    FIELD(selectedreaderNFC),
    FIELD(httpallinterfaces),
    FIELD(httporigins),
    FIELD(usebarcode),
    FIELD(barcodeport),
};
#undef FIELD

} // namespace

TEST(ConfigFile, writesThe36LinesOfTheRecordWithCrLf) {
    EXPECT_EQ(FormatConfigText(SampleConfig()), kSampleFile);
}

// ReadConfigFile must give back SampleConfig, and writing it again must reproduce every byte.
TEST(ConfigFile, roundTripsByteForByteThroughTheDisk) {
    TempDataFolder dir;
    const std::string path = ConfigFileName(dir.Path());
    WriteFile(path, kSampleFile);
    TTSCfg cfg;
    ASSERT_TRUE(ReadConfigFile(cfg, path));
    EXPECT_EQ(cfg, SampleConfig());
    WriteConfigFile(cfg, path);
    EXPECT_EQ(ReadFile(path), kSampleFile);

    // The defaults survive too (empty texts, zero ports, line 33 off).
    WriteConfigFile(TTSCfg{}, path);
    // Starting from the sample means every default field must come from the file, not from the
    // record's starting values.
    TTSCfg back = SampleConfig();
    ASSERT_TRUE(ReadConfigFile(back, path));
    EXPECT_EQ(back, TTSCfg{});
}

TEST(ConfigFile, isReadableByItsOwnerOnlyBecauseItHoldsThePassword) {
    TempDataFolder dir;
    const std::string path = ConfigFileName(dir.Path());
    WriteConfigFile(SampleConfig(), path);
#ifdef _WIN32
    GTEST_SKIP() << "no mode bits on Windows: the data folder's permissions apply";
#else
    // Only the permission bits are compared: 0600 is read and write for the owner alone.
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
}

TEST(ConfigFile, fieldsOfLinesTheFileDoesNotReachTakeTheirMissingLineValues) {
    TTSCfg missing; // what every field becomes when its line is absent
    missing.klowercase = false;
    const TTSCfg full = SampleConfig();
    // kept runs from 0, an empty text, to 36, the whole file, covering a cut after every line.
    for (int kept = 0; kept <= 36; ++kept) {
        TTSCfg expected = missing;
        for (int line = 1; line <= kept; ++line)
            kLineFields[line - 1](expected, full);
        expected.ricalcolacheckid = true;
        EXPECT_EQ(Parsed(FirstLines(kSampleFile, kept)), expected) << "file stops after line " << kept;
    }
    // The same cut without the final line break reads the same.
    EXPECT_EQ(Parsed(FirstLines(kSampleFile, 7).substr(0, FirstLines(kSampleFile, 7).size() - 2)),
              Parsed(FirstLines(kSampleFile, 7)));
    // Lines after the last known one are ignored.
    EXPECT_EQ(Parsed(kSampleFile + "extra\r\n0\r\n"), full);
}

TEST(ConfigFile, missingTimeAndChipLogLinesKeepTheCurrentValues) {
    TTSCfg start;
    start.timeinterread = 777;
    start.advchiplog = true;
    const TTSCfg cfg = Parsed(FirstLines(kSampleFile, 28), start);
    EXPECT_EQ(cfg.timeinterread, 777u);
    EXPECT_TRUE(cfg.advchiplog);
    EXPECT_EQ(cfg.selectedreaderNFC, "");
}

// A one-line change to kSampleFile and the edit it makes to SampleConfig.
struct LineCase {
    int line;
    std::string text;
    std::function<void(TTSCfg&)> expect; // applied to the sample record
};

TEST(ConfigFile, convertsEachLineByItsFieldsRule) {
    const LineCase cases[] = {
        // Booleans of lines 2 to 26 and 33: exactly "1" is true.
        {2, "1", [](TTSCfg& c) { c.usesmartcard = true; }},
        {5, "0", [](TTSCfg& c) { c.usebru = false; }},
        {5, " 1", [](TTSCfg& c) { c.usebru = false; }},
        {5, "1 ", [](TTSCfg& c) { c.usebru = false; }},
        {5, "true", [](TTSCfg& c) { c.usebru = false; }},
        {5, "2", [](TTSCfg& c) { c.usebru = false; }},
        {15, "", [](TTSCfg& c) { c.httpServer = false; }},
        {33, "0", [](TTSCfg& c) { c.httpallinterfaces = false; }},
        {33, "yes", [](TTSCfg& c) { c.httpallinterfaces = false; }},
        {33, "01", [](TTSCfg& c) { c.httpallinterfaces = false; }},
        // Numbers: signed decimal, else the field's fallback.
        {4, "abc", [](TTSCfg& c) { c.pausesec = 15; }},
        {4, "", [](TTSCfg& c) { c.pausesec = 15; }},
        {4, "-7", [](TTSCfg& c) { c.pausesec = -7; }},
        {4, "+20", [](TTSCfg& c) { c.pausesec = 20; }},
        {4, "0x10", [](TTSCfg& c) { c.pausesec = 15; }},
        {4, "99999999999", [](TTSCfg& c) { c.pausesec = 15; }},
        // Ports keep the low 16 bits.
        {10, "70000", [](TTSCfg& c) { c.tcpport = 4464; }},
        {10, "-1", [](TTSCfg& c) { c.tcpport = 65535; }},
        {10, "x", [](TTSCfg& c) { c.tcpport = 0; }},
        {16, "65616", [](TTSCfg& c) { c.httpport = 80; }},
        {16, "80x", [](TTSCfg& c) { c.httpport = 80; }},
        {26, "65537", [](TTSCfg& c) { c.udpport = 1; }},
        {26, "", [](TTSCfg& c) { c.udpport = 0; }},
        // Integer flags: any integer but 0 is true, anything else false.
        {27, "2", [](TTSCfg& c) { c.hideicon = true; }},
        {27, "0", [](TTSCfg& c) { c.hideicon = false; }},
        {27, "si", [](TTSCfg& c) { c.hideicon = false; }},
        {28, "-1", [](TTSCfg& c) { c.usetimerinterread = true; }},
        {28, "", [](TTSCfg& c) { c.usetimerinterread = false; }},
        // The time keeps the value it had before reading (300) when unreadable.
        {29, "x", [](TTSCfg& c) { c.timeinterread = 300; }},
        {29, "4294967295", [](TTSCfg& c) { c.timeinterread = 4294967295u; }},
        {29, "-1", [](TTSCfg& c) { c.timeinterread = 4294967295u; }},
        // Always recomputed.
        {30, "0", [](TTSCfg&) {}},
        {30, "", [](TTSCfg&) {}},
        // Chip log: integer decides, anything else keeps the value it had (false).
        {31, "0", [](TTSCfg& c) { c.advchiplog = false; }},
        {31, "5", [](TTSCfg& c) { c.advchiplog = true; }},
        {31, "s", [](TTSCfg& c) { c.advchiplog = false; }},
        // Reader #2's name loses blanks and control characters around it; other texts are kept as they are.
        {32, " \t ACS Reader 01 \x01", [](TTSCfg& c) { c.selectedreaderNFC = "ACS Reader 01"; }},
        {17, "  ACS Reader 00 ", [](TTSCfg& c) { c.selectedreader = "  ACS Reader 00 "; }},
        {22, " segreta ", [](TTSCfg& c) { c.pwdmodifiche = " segreta "; }},
        // The allowed web pages: blanks around the list go, the list itself stays as written.
        {34, "  http://localhost:3000  https://a.example \t",
         [](TTSCfg& c) { c.httporigins = "http://localhost:3000  https://a.example"; }},
        {34, "", [](TTSCfg& c) { c.httporigins = ""; }},
        // The scanner: only "1" turns it on; its port loses the blanks around it.
        {35, "0", [](TTSCfg& c) { c.usebarcode = false; }},
        {35, " 1", [](TTSCfg& c) { c.usebarcode = false; }},
        {36, " /dev/serial/by-id/usb-Scanner-if00 \t",
         [](TTSCfg& c) { c.barcodeport = "/dev/serial/by-id/usb-Scanner-if00"; }},
        {36, "", [](TTSCfg& c) { c.barcodeport = ""; }},
        {9, "", [](TTSCfg& c) { c.tcpip = ""; }},
    };
    // Each case starts from the full sample file, so any field a rule touches wrongly shows up as
    // a difference beyond the case's own edit.
    for (const auto& c : cases) {
        TTSCfg expected = SampleConfig();
        c.expect(expected);
        EXPECT_EQ(Parsed(WithLine(kSampleFile, c.line, c.text)), expected)
            << "line " << c.line << " = " << testing::PrintToString(c.text);
    }
}

TEST(ConfigFile, anEmptyFileGivesAnEmptyDefaultProfileAndMissingLineValues) {
    const TTSCfg cfg = Parsed("");
    EXPECT_EQ(cfg.defaultprofile, "");
    EXPECT_TRUE(cfg.usesmartcard);
    EXPECT_TRUE(cfg.sendemutas);
    EXPECT_FALSE(cfg.klowercase);
    EXPECT_EQ(cfg.httpport, 80);
    EXPECT_EQ(cfg.tcpip, "127.0.0.1");
}

TEST(ConfigFile, aMissingFileIsNotReadAndLeavesTheRecordAlone) {
    TempDataFolder dir;
    TTSCfg cfg = SampleConfig();
    // A false return means there is no file, and the record must be left untouched, not reset.
    EXPECT_FALSE(ReadConfigFile(cfg, dir.At("none.cf1")));
    EXPECT_EQ(cfg, SampleConfig());
}

TEST(ConfigFile, aFileThatCannotBeReadReachesTheCaller) {
    TempDataFolder dir;
    // A folder at the file's path exists but cannot be read as a file, so ReadConfigFile throws
    // instead of returning false as it does for a missing file.
    std::filesystem::create_directory(dir.At(kConfigFileName)); // a folder where the file should be
    TTSCfg cfg;
    EXPECT_THROW(ReadConfigFile(cfg, ConfigFileName(dir.Path())), std::runtime_error);
}

TEST(LoadConfig, readsTheConfigurationAndTheFourTemplatesWithALineBreakAfterTheLast) {
    TempDataFolder dir;
    WriteFile(dir.At("tesserasanitaria.cf1"), kSampleFile);
    WriteFile(dir.At("tcp.dfx"), "{COGNOME}\r\n{NOME}\r\n");
    WriteFile(dir.At("udp.dfx"), "senza a capo");
    // A UTF-8 byte order mark and a lone LF are read back in the single-byte form, without the
    // mark and with CR LF.
    WriteFile(dir.At("file.dfx"), "\xEF\xBB\xBF"
                                  "Citt\xC3\xA0\n"); // UTF-8 with mark
    // http.dfx missing
    TTSCfg cfg;
    // Set before loading, so the missing http.dfx must clear it to empty.
    cfg.memotohttp = "stale";
    cfg.autostart = true;
    ASSERT_TRUE(LoadConfig(cfg, dir.Path()));
    TTSCfg expected = SampleConfig();
    expected.memototcp = "{COGNOME}\r\n{NOME}\r\n";
    // A template without a final line break gets one.
    expected.memotoudp = "senza a capo\r\n";
    expected.memotofile = "Citt\xE0\r\n";
    expected.memotohttp = "";
    EXPECT_EQ(cfg, expected);
}

TEST(LoadConfig, withoutAConfigurationFileGivesTheDefaultsAndFalse) {
    TempDataFolder dir;
    TTSCfg cfg = SampleConfig();
    // Without the configuration file the whole record, templates included, becomes TTSCfg{} and
    // false is returned.
    EXPECT_FALSE(LoadConfig(cfg, dir.Path()));
    EXPECT_EQ(cfg, TTSCfg{});
}

TEST(SaveConfig, writesTheConfigurationAndTemplatesThatLoadConfigReadsBack) {
    TempDataFolder dir;
    TTSCfg cfg = SampleConfig();
    cfg.memototcp = "{COGNOME}\r\n{NOME}\r\n";
    cfg.memotoudp = "uno\ndue\rtre"; // lone breaks end lines too
    cfg.memotofile = "";
    cfg.memotohttp = "\r\n";
    SaveConfig(cfg, dir.Path());
    EXPECT_EQ(ReadFile(dir.At("tesserasanitaria.cf1")), kSampleFile);
    EXPECT_EQ(ReadFile(dir.At("tcp.dfx")), "{COGNOME}\r\n{NOME}\r\n");
    // Each lone CR or LF becomes CR LF and a final CR LF is added, so "uno\ndue\rtre" becomes
    // three CR LF lines.
    EXPECT_EQ(ReadFile(dir.At("udp.dfx")), "uno\r\ndue\r\ntre\r\n");
    // An empty template stays an empty file, with no line break added.
    EXPECT_EQ(ReadFile(dir.At("file.dfx")), "");
    EXPECT_EQ(ReadFile(dir.At("http.dfx")), "\r\n");

    TTSCfg back;
    ASSERT_TRUE(LoadConfig(back, dir.Path()));
    // LoadConfig returns the normalised udp text, so the expectation takes that form before
    // comparing.
    cfg.memotoudp = "uno\r\ndue\r\ntre\r\n";
    EXPECT_EQ(back, cfg);
    SaveConfig(back, dir.Path());
    // Saving the normalised text again leaves it as it is.
    EXPECT_EQ(ReadFile(dir.At("udp.dfx")), "uno\r\ndue\r\ntre\r\n");
    // The configuration file and four templates only.
    EXPECT_EQ(CountFiles(dir.Path()), 5); // no temporary file left behind
}

namespace {

TEST(SettingsTableTest, storedRowsCoverLinesOneToThirtySixOnceEach) {
    // Index 0 is unused, so seen[line] counts the rows on that line.
    std::vector<int> seen(37, 0);
    std::set<std::string> names;
    for (const TSettingRow& row : SettingsTable()) {
        EXPECT_TRUE(names.insert(row.name).second) << "name twice: " << row.name;
        // FindSettingRow must return the table's own entry both by member pointer and by name.
        EXPECT_EQ(FindSettingRow(row.member), &row) << "field twice: " << row.name;
        EXPECT_EQ(FindSettingRow(std::string_view(row.name)), &row);
        ASSERT_GE(row.line, 0) << row.name;
        ASSERT_LE(row.line, 36) << row.name;
        if (row.line > 0)
            ++seen[static_cast<size_t>(row.line)];
    }
    for (int line = 1; line <= 36; ++line)
        EXPECT_EQ(seen[static_cast<size_t>(line)], 1) << "line " << line;
}

// Every stored row is read from its own line: a file whose line N alone
// differs from the defaults changes exactly the field of row N.
TEST(SettingsTableTest, eachLineReachesItsOwnField) {
    TTSCfg defaults;
    // The default record formatted, so every line starts at its default text.
    const std::string base = FormatConfigText(defaults);
    for (const TSettingRow& row : SettingsTable()) {
        if (row.line == 0 || row.rule == TLineRule::AlwaysTrue)
            continue;
        TLines lines = SplitLines(base);
        const bool isText = std::holds_alternative<std::string TTSCfg::*>(row.member);
        const bool isFlag = std::holds_alternative<bool TTSCfg::*>(row.member);
        std::string& line = lines[static_cast<size_t>(row.line - 1)];
        // Texts become "x", flags are flipped, and numbers become 4321, which fits every port. The
        // field must then format back to exactly that text.
        line = isText ? "x" : isFlag ? (line == "1" ? "0" : "1") : "4321";
        TTSCfg cfg;
        ParseConfigText(cfg, JoinLinesCrLf(lines));
        EXPECT_EQ(FormatSettingValue(cfg, row), line) << row.name;
        // Every other row keeps its default.
        for (const TSettingRow& other : SettingsTable()) {
            if (&other != &row) {
                EXPECT_EQ(FormatSettingValue(cfg, other), FormatSettingValue(defaults, other))
                    << row.name << " changed " << other.name;
            }
        }
    }
}

} // namespace
