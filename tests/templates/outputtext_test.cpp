/*
 * Tests how each output builds what it delivers from a template and a card read: SendToNetwork for
 * TCP and UDP, MakeHttpData, SendToFile, and SendToKeyb with KeyboardText, along with
 * StampReadTime and JoinTemplateLines. A template is trimmed, expanded and then has its brace
 * codes resolved. Network, HTTP and file text lose key names' braces and wait marks, while
 * keyboard text keeps key names and is cut into typing and waiting steps at {WAIT...}. The
 * delivery structs say whether to send or write, yet a bad target still expands the text and still
 * throws template errors.
 */
#include "manager/DefaultTemplates.h"
#include "manager/OutputText.h"
#include "manager/Outputs.h"
#include "manager/Template.h"
#include "support/TestSupport.h"
#include "templates/TemplateFixtures.h"

#include <gtest/gtest.h>

using namespace varlisk;
using varlisk::test::FullRecord;
using Step = TKeyboardStep;

namespace {

std::string Joined(const std::vector<std::string>& lines) {
    return JoinTemplateLines(lines);
}

// What an output of SendToNetwork sends, to the target its row's settings name.
TNetworkDelivery ToNetwork(TOutputKind kind, const TTSCfg& cfg, const std::string& tmpl, const TCardValues& record) {
    const TOutputRow& row = OutputRow(kind);
    // OutputRow gives pointers to members of TTSCfg, so the address and port are read from the
    // fields of that output, tcpip and tcpport for Tcp and udpip and udpport for Udp.
    return SendToNetwork(cfg, cfg.*row.address, cfg.*row.port, tmpl, record);
}

TTSCfg NetCfg() {
    TTSCfg cfg;
    cfg.tcpip = "127.0.0.1";
    cfg.tcpport = 9100;
    cfg.udpip = "127.255.255.255";
    cfg.udpport = 9200;
    return cfg;
}

} // namespace

TEST(NetworkText, defaultTcpTemplateOverAFullRecord) {
    const TNetworkDelivery d =
        ToNetwork(TOutputKind::Tcp, NetCfg(), Joined(DefaultRecordTemplateLines()), FullRecord());
    EXPECT_TRUE(d.send);
    EXPECT_EQ(d.address, "127.0.0.1");
    EXPECT_EQ(d.port, 9100);
    // A default TTSCfg presents names capitalised; {LUIGI} inside NOME is treated as a brace code,
    // so only its braces go, the card number is trimmed, and COMUNE keeps its Windows-1252 byte.
    EXPECT_EQ(d.text, "DATA_ORA=07/03/2024 09:05:31\r\n"
                      "CODICE_FISCALE=RSSMRA80C05D704X\r\n"
                      "COGNOME=De' Rossi\r\n"
                      "NOME=Mario Luigi\r\n"
                      "DATA_NASCITA=05/03/1980\r\n"
                      "COMUNE_NASCITA=Forl\xCC\r\n"
                      "PROVINCIA_NASCITA=FC\r\n"
                      "NAZIONE_NASCITA=Italia\r\n"
                      "INDIRIZZO=Via Garibaldi, 7\r\n"
                      "COMUNE_RESIDENZA=Milano\r\n"
                      "CAP_RESIDENZA=20121\r\n"
                      "PROVINCIA_RESIDENZA=MI\r\n"
                      "ID_TESSERA=80380001200012345678\r\n");
}

TEST(NetworkText, defaultUdpTemplateOverAFullRecord) {
    const TNetworkDelivery d = ToNetwork(TOutputKind::Udp, NetCfg(), Joined(DefaultUdpTemplateLines()), FullRecord());
    EXPECT_TRUE(d.send);
    EXPECT_EQ(d.address, "127.255.255.255");
    EXPECT_EQ(d.port, 9200);
    EXPECT_EQ(d.text, "RSSMRA80C05D704X\tDe' Rossi\tMario Luigi\t07/03/2024 09:05:31\r\n");
}

TEST(NetworkText, targetWithoutPortOrAddressIsNotSentButStillExpanded) {
    struct Case {
        const char* address;
        uint16_t port;
        bool send;
        const char* used;
    };
    const Case cases[] = {
        {"127.0.0.1", 0, false, "127.0.0.1"},
        {"", 9100, false, ""},
        {"  \t", 9100, false, ""},
        {"0.0.0.0", 9100, false, "0.0.0.0"},
        {" 0.0.0.0 ", 9100, false, "0.0.0.0"},
        {" 10.1.2.3 ", 9100, true, "10.1.2.3"},
        {"host.lan", 1, true, "host.lan"},
    };
    for (const auto& c : cases) {
        TTSCfg cfg;
        cfg.tcpip = c.address;
        cfg.tcpport = c.port;
        const TNetworkDelivery d = ToNetwork(TOutputKind::Tcp, cfg, "{CODFISCALE}", FullRecord());
        EXPECT_EQ(d.send, c.send) << c.address << ":" << c.port;
        EXPECT_EQ(d.address, c.used);
        EXPECT_EQ(d.text, "RSSMRA80C05D704X");
    }
    TTSCfg cfg;
    cfg.tcpport = 0;
    // Even with nothing to send, a broken template still throws.
    EXPECT_THROW(ToNetwork(TOutputKind::Tcp, cfg, "{UP(x", FullRecord()), ETemplateError);
}

TEST(NetworkText, blankTemplateGivesAnEmptyTextThatIsStillSent) {
    // A template that trims to nothing gives empty text, and that text is still sent.
    for (const char* t : {"", "   ", "\r\n\t "}) {
        const TNetworkDelivery d = ToNetwork(TOutputKind::Udp, NetCfg(), t, FullRecord());
        EXPECT_TRUE(d.send);
        EXPECT_EQ(d.text, "");
    }
}

TEST(NetworkText, templateIsTrimmedBeforeExpansionButCodedBlanksStay) {
    const TNetworkDelivery d = ToNetwork(TOutputKind::Tcp, NetCfg(), "  \t{CODFISCALE}{32}{9}  ", FullRecord());
    // Trimming happens on the template before codes are resolved, so {32}{9} at the end survive as
    // a blank and a tab.
    EXPECT_EQ(d.text, "RSSMRA80C05D704X \t");
}

TEST(NetworkText, keyNamesAndPausesLoseTheirBraces) {
    // {WAIT5} disappears in network text, other key names keep their letters without braces, and
    // {(} and {)} give brackets.
    EXPECT_EQ(ToNetwork(TOutputKind::Tcp, NetCfg(), "{COGNOME}{ENTER}{WAIT5}{TAB}{(}{SIGLA}{)}", FullRecord()).text,
              "De' RossiENTERTAB(FC)");
}

TEST(HttpText, noRecordGivesEmptyValuesAndDefaultDates) {
    TTSCfg cfg;
    // With a null record every field is empty; dates give zeros and {G} and {M} give "0 ", while
    // {MESE} and the read-time {L:...} are empty and {I:...} gives zeros.
    EXPECT_EQ(MakeHttpData(cfg,
                           "{COGNOME}|{GG/MM/AAAA}|{G}|{M}|{GG/MM/AA}|{MESE}|{L:GG/MM/AAAA}|{I:GG/MM/AAAA}{13}{10}",
                           nullptr),
              "|00/00/0000|0 |0 |00/00/00|||00/00/0000\r\n");
    const TCardValues r = FullRecord();
    // The template is trimmed, but the coded CR LF at its end stays.
    EXPECT_EQ(MakeHttpData(cfg, " {CODFISCALE}{13}{10} ", &r), "RSSMRA80C05D704X\r\n");
}

TEST(FileText, nameTemplateGivesOneFilePerPersonAndDay) {
    TTSCfg cfg;
    cfg.filefolder = "  /srv/letture ";
    // Folder and name are trimmed, and the name is itself a template expanded with the read date,
    // so the date 07/03/2024 gives 20240307 and each fiscal code gets one file per day.
    cfg.filename = " {CODFISCALE}_{L:AAAA}{L:MM}{L:GG}.txt ";
    cfg.appendtofile = true;
    const TFileDelivery d = SendToFile(cfg, "{NOME}{13}{10}", FullRecord());
    EXPECT_TRUE(d.write);
    EXPECT_EQ(d.path, "/srv/letture/RSSMRA80C05D704X_20240307.txt");
    EXPECT_EQ(d.text, "Mario Luigi\r\n");
    EXPECT_TRUE(d.append);
}

TEST(FileText, nameNeverLeavesTheFolder) {
    struct Case {
        const char* folder;
        const char* name;
        const char* surname;
        const char* path;
    };
    // '/', '\' and ':' in the expanded name become '_', even a '/' made by {47}, while dots and
    // brackets stay, so the result is always a single name inside the folder.
    const Case cases[] = {
        {"/srv/out/", "{L:HH:MM:SS}.txt", "X", "/srv/out/09_05_31.txt"},
        {"/srv/out", "C:\\temp\\{L:GG/MM/AAAA}.txt", "X", "/srv/out/C__temp_07_03_2024.txt"},
        {"/srv/out", "{COGNOME}.txt", "../../home/u/.bashrc", "/srv/out/.._.._home_u_.bashrc.txt"},
        {"/srv/out", "{COGNOME}{47}x", "A", "/srv/out/A_x"},
        {"/srv/out", "{(}{65}{)}.csv", "X", "/srv/out/(A).csv"},
    };
    for (const auto& c : cases) {
        TCardValues r = FullRecord();
        r.SetValue("COGNOME", c.surname);
        TTSCfg cfg;
        cfg.klowercase = false;
        cfg.filefolder = c.folder;
        cfg.filename = c.name;
        EXPECT_EQ(SendToFile(cfg, "x", r).path, c.path) << c.name;
    }
}

TEST(FileText, emptyFolderOrNameWritesNothingButTheTextIsStillChecked) {
    // An empty or blank folder or name sets write to false, but the body is still expanded and its
    // errors are still thrown.
    for (auto [folder, name] : {std::pair{"", "a.txt"}, {" ", "a.txt"}, {"/srv", ""}, {"/srv", " \t "}}) {
        TTSCfg cfg;
        cfg.filefolder = folder;
        cfg.filename = name;
        const TFileDelivery d = SendToFile(cfg, "{SESSO}", FullRecord());
        EXPECT_FALSE(d.write);
        EXPECT_EQ(d.text, "M");
        EXPECT_THROW(SendToFile(cfg, "{IF(x)}", FullRecord()), ETemplateError);
    }
    TTSCfg cfg;
    cfg.filefolder = "/srv";
    cfg.filename = "{SUB(x)}.txt";
    // A broken name template throws its own error even when the body is fine.
    try {
        SendToFile(cfg, "ok", FullRecord());
        ADD_FAILURE() << "broken name template accepted";
    } catch (const ETemplateError& e) {
        EXPECT_STREQ(e.what(), "Costrutto SUB non valido");
    }
}

TEST(KeyboardText, defaultKeyboardTemplateOverAFullRecord) {
    TTSCfg cfg;
    const auto steps = SendToKeyb(cfg, Joined(DefaultKeyboardTemplateLines()), FullRecord(), false);
    ASSERT_EQ(steps.size(), 1u);
    // With no wait mark the whole template is one typing step, with key names and {(} {)} left in
    // braces for the typing code.
    EXPECT_EQ(steps[0], Step::Typing("De' Rossi M.{ENTER}"
                                     "Maschio{ENTER}"
                                     "05/03/1980{TAB}Forl\xCC {(}FC{)} {ENTER}"
                                     "(Via Garibaldi), 7 - 20121 Milano {(}MI{)}{ENTER}"
                                     "RSSMRA80C05D704X {ENTER}"
                                     "07/03/2024 09:05:31{ENTER}"));
}

TEST(KeyboardText, cutAtWaitMarks) {
    struct Case {
        const char* tmpl;
        bool caps;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"a{WAIT2}b", false, {Step::Typing("a"), Step::Waiting(2000), Step::Typing("b")}},
        {"{WAIT1}{SESSO}", false, {Step::Waiting(1000), Step::Typing("M")}},
        {"{SESSO}{WAIT5}", false, {Step::Typing("M"), Step::Waiting(5000)}},
        {"{WAIT1}{WAIT9}", false, {Step::Waiting(1000), Step::Waiting(9000)}},
        {"a{WAIT}bc", false, {Step::Typing("a"), Step::Waiting(0), Step::Typing("c")}},
        {"a{WAITx}b", false, {Step::Typing("a"), Step::Waiting(0), Step::Typing("b")}},
        {"a{WAIT", false, {Step::Typing("a"), Step::Waiting(0)}},
        {"a{wait1}b", false, {Step::Typing("a{wait1}b")}},
        {"", false, {}},
        {"  \r\n ", false, {}},
        {"a{WAIT1}b", true, {Step::Typing("{CAPSLOCK}a"), Step::Waiting(1000), Step::Typing("b{CAPSLOCK}")}},
        {"{SESSO}", true, {Step::Typing("{CAPSLOCK}M{CAPSLOCK}")}},
        {"", true, {Step::Typing("{CAPSLOCK}{CAPSLOCK}")}},
        {"{WAIT3}", true, {Step::Typing("{CAPSLOCK}"), Step::Waiting(3000), Step::Typing("{CAPSLOCK}")}},
    };
    TTSCfg cfg;
    for (const auto& c : cases)
        EXPECT_EQ(SendToKeyb(cfg, c.tmpl, FullRecord(), c.caps), c.steps) << c.tmpl << " caps " << c.caps;
}

TEST(KeyboardText, backticksBecomeApostrophesAndCodesStayForTheKeyboard) {
    TCardValues r;
    r.SetValue("COGNOME", "D`AMICO");
    TTSCfg cfg;
    cfg.klowercase = false;
    // The template is trimmed, backticks in both the template and the value become apostrophes,
    // and codes such as {13} stay for the keyboard.
    EXPECT_EQ(KeyboardText(cfg, " \t{COGNOME}`{13}{ENTER}\r\n", r), "D'AMICO'{13}{ENTER}");
    EXPECT_THROW(SendToKeyb(cfg, "{CP(x", r, false), ETemplateError);
}

TEST(ReadTime, stampIsTheLocalDateAndTime) {
    varlisk::test::ScopedNow now({{2024, 3, 7}, 9, 5, 31});
    TCardValues r;
    // StampReadTime writes DATAORALETTURA from the clock as day/month/year and time, and {L:...}
    // codes then read from that value.
    StampReadTime(r);
    EXPECT_EQ(r.Value("DATAORALETTURA"), "07/03/2024 09:05:31");
    EXPECT_EQ(ExpandTemplate(r, "{L:HHMMSS}", true), "090531");
}

TEST(TemplateLines, editorLinesAreJoinedWithNothingBetweenAndMadeWindows1252) {
    // QStringList lines are converted to Windows-1252, with '?' for an unmappable character, while
    // std::string lines are joined as they are; nothing is added at the ends, so separate joins
    // simply concatenate.
    EXPECT_EQ(JoinTemplateLines(QStringList{QString::fromUtf8("CITT\xC3\x80={COMUNE}{13}{10}"), "",
                                            QString::fromUtf8("\xE2\x82\xAC \xE4\xB8\xAD")}),
              "CITT\xC0={COMUNE}{13}{10}\x80 ?");
    EXPECT_EQ(JoinTemplateLines(std::vector<std::string>{"{NOME}", "{ENTER}", "Forl\xEC"}), "{NOME}{ENTER}Forl\xEC");
    EXPECT_EQ(JoinTemplateLines(QStringList{}), "");
    EXPECT_EQ(JoinTemplateLines(QStringList{"a", "b"}) + JoinTemplateLines(QStringList{"c"}), "abc");
}
