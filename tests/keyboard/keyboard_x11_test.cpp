// Typing into a real X server: Xvfb, a focused text field of a Qt program,
// XTest events from the keyboard emulation, and the text that arrived read
// back from the field.

#include "card/CardValues.h"
#include "keyboard/XDesk.h"
#include "manager/Config.h"
#include "manager/DefaultTemplates.h"
#include "manager/OutputText.h"
#include "manager/Template.h"
#include "platform/Keysyms.h"
#include "platform/x11/X11KeyPlatform.h"
#include "support/TestSupport.h"
#include "system/Cp1252.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <chrono>
#include <memory>
#include <thread>

using namespace varlisk;
using varlisk::test::TXDesk;

namespace {

struct TextCase {
    const char* keyText; // Windows-1252
    const char* typed;   // UTF-8
};

class KeyboardX11 : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        fDesk = new TXDesk();
        fDesk->StartTarget(VK_TYPING_TARGET);
    }
    static void TearDownTestSuite() {
        delete fDesk;
        fDesk = nullptr;
    }

    void SetUp() override {
        fSender = MakeX11KeyboardSender([this](const std::string& m) { fMessages.push_back(m); }, fDesk->DisplayName());
        fSender->SetPauseMs(15);
    }

    void TearDown() override {
        EXPECT_EQ(fDesk->KeysDown(), std::vector<int>{}) << "keys left pressed on the server";
        fDesk->SetLayout("us");
        fDesk->SetCapsLock(false);
    }

    struct Typed {
        bool result = false;
        std::string text; // UTF-8, as the field received it
        std::vector<uint32_t> keysyms;
    };

    // Types a Windows-1252 key text, then the F12 mark, and reads back what
    // the field got before the mark.
    Typed Type(const std::string& keyText, bool pause = false) {
        Typed t;
        t.result = fSender->SendKeyString(keyText, true, pause);
        MarkAndRead(t);
        return t;
    }

    // Types a keyboard template over record the way a read does, step by step.
    Typed TypeTemplate(const TTSCfg& cfg, const std::vector<std::string>& lines, const TCardValues& record) {
        Typed t;
        t.result = true;
        for (const auto& step : SendToKeyb(cfg, JoinTemplateLines(lines), record, fSender->IsCapsLockOn()))
            if (step.kind == TKeyboardStep::Kind::Type)
                t.result = fSender->SendKeyString(step.text, true, false) && t.result;
        MarkAndRead(t);
        return t;
    }

    static void MarkAndRead(Typed& t) {
        auto marker = MakeX11KeyboardSender([](const std::string&) {}, fDesk->DisplayName());
        EXPECT_TRUE(marker->SendKeyString("{F12}", true, false));
        const auto report = fDesk->WaitReport();
        t.text = report.text;
        t.keysyms = report.keysyms;
    }

    void ExpectTyped(const std::vector<TextCase>& cases) {
        for (const auto& c : cases) {
            const auto t = Type(c.keyText);
            EXPECT_TRUE(t.result) << c.keyText;
            EXPECT_EQ(t.text, c.typed) << "typing " << c.keyText;
        }
    }

    static TXDesk* fDesk;
    std::shared_ptr<TKeyboardEmulator> fSender;
    std::vector<std::string> fMessages;
};

TXDesk* KeyboardX11::fDesk = nullptr;

TEST_F(KeyboardX11, usLayoutTypesTheKeyLanguageExactly) {
    ExpectTyped({
        {"Hello, World! 123 - foo@bar.it; x={(}a{+}b{)}*2? [ok] \"q\" 'z' <tag> #$&_|\\/:.`",
         "Hello, World! 123 - foo@bar.it; x=(a+b)*2? [ok] \"q\" 'z' <tag> #$&_|\\/:.`"},
        {"{ENTER 3}", "\n\n\n"},
        {"{enter}", "\n"},
        {"{TAB x}", "\t"},
        {"+(abc)", "ABC"},
        {"+abc", "Abc"},
        {"{{}", "{"},
        {"{}}", "}"},
        {"{ENTER}}", "}"},
        {"{(}{)}", "()"},
        {"{+}{^}{%}{~}", "+^%~"},
        {"a~b", "a\nb"},
        {"ab{BS}c", "ac"},
        {"abc{LEFT 2}x{END}y", "axbcy"},
        {"{a 3}", "AAA"},
        // No key for these on a US layout: typed through spare keys.
        {"a\xE8"
         "b\x80"
         "c",
         "aèb€c"},
    });
    EXPECT_TRUE(fMessages.empty());
}

TEST_F(KeyboardX11, pauseModeTypesTheSameText) {
    fSender->SetPauseMs(3);
    const auto t = Type("Pausa: +a{TAB}B!", true);
    EXPECT_TRUE(t.result);
    EXPECT_EQ(t.text, "Pausa: A\tB!");
}

TEST_F(KeyboardX11, unknownKeyNameIsReportedAndTypingGoesOn) {
    const auto t = Type("ab{FOO}cd");
    EXPECT_TRUE(t.result);
    EXPECT_EQ(t.text, "abcd");
    EXPECT_EQ(fMessages, std::vector<std::string>{UnknownKeyMessage("FOO")});
}

TEST_F(KeyboardX11, unclosedBraceStopsTypingAndReleasesHeldModifiers) {
    auto t = Type("+(ab{ENTER cd");
    EXPECT_FALSE(t.result);
    EXPECT_EQ(t.text, "AB");
    EXPECT_EQ(fMessages, std::vector<std::string>{UnclosedBraceMessage("ENTER CD")});
    EXPECT_EQ(fDesk->KeysDown(), std::vector<int>{});
    // Nothing stays held for the next text either.
    t = Type("ef");
    EXPECT_EQ(t.text, "ef");
}

TEST_F(KeyboardX11, italianLayoutTypesAccentsAndAltGrCharacters) {
    fDesk->SetLayout("it");
    ExpectTyped({
        {"Perch\xE9 \xE8 gi\xE0 l\xE0, cos\xEC: pi\xF9 o meno.", "Perché è già là, così: più o meno."},
        {"{{}x{}} [y] \x80 5 @# \xA7\xB0", "{x} [y] € 5 @# §°"},
        {"Hello, World! 123 - x={(}a{+}b{)}*2? \"q\" 'z' <tag> $&_|\\/:.",
         "Hello, World! 123 - x=(a+b)*2? \"q\" 'z' <tag> $&_|\\/:."},
        {"+(abc) +abc", "ABC Abc"},
    });
    EXPECT_TRUE(fMessages.empty());
}

// Characters a layout lacks go through spare keycodes bound for the text;
// the ones it has stay on their own keys (no map change at all), and the map
// is the same afterwards.
TEST_F(KeyboardX11, everyCharacterOfANameIsTypedOnEveryLayoutAndTheMapIsRestored) {
    struct LayoutCase {
        const char* layout;
        int group;
        const char* keyText;
        const char* typed;
        bool remaps;
    };
    const LayoutCase cases[] = {
        {"it", 0, "NICOL\xD2 SAVOI\xC0 PERCH\xC9 \xC8 \xD9 \xCC", "NICOLÒ SAVOIÀ PERCHÉ È Ù Ì", true},
        {"it", 0, "\xE4 \xF6 \xFC \xDF \xC4 \xD6 \xDC", "ä ö ü ß Ä Ö Ü", true},
        {"it", 0,
         "M\xFC"
         "ller Nicol\xF2 \xE8",
         "Müller Nicolò è", true},
        {"it", 0, "Nicol\xF2 \xE8 \xE0 \xF9 \x80 @ #", "Nicolò è à ù € @ #", false},
        {"de", 0,
         "\xE0 \xE8 \xE9 \xEC \xF2 \xF9 \xC8 M\xFC"
         "ller \xDF",
         "à è é ì ò ù È Müller ß", true},
        {"us", 0, "Nicol\xF2 Perch\xE9 gi\xE0 \xE8 \xEC \xF9 \x80 \xC0", "Nicolò Perché già è ì ù € À", true},
        // The Italian group active on a two-group layout: its keys are used.
        {"us,it", 1, "\xE8 \xF2 \xE0 \xF9 \xE9 @", "è ò à ù é @", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.layout) + ": " + c.typed);
        fDesk->SetLayout(c.layout);
        fDesk->LockGroup(c.group);
        const std::string before = fDesk->KeymapDump();
        fDesk->MapChanges();
        fSender = MakeX11KeyboardSender([this](const std::string& m) { fMessages.push_back(m); }, fDesk->DisplayName());
        const auto t = Type(c.keyText);
        EXPECT_TRUE(t.result);
        EXPECT_EQ(t.text, c.typed);
        EXPECT_EQ(fDesk->MapChanges() > 0, c.remaps);
        fSender.reset(); // the program ends
        EXPECT_EQ(fDesk->KeymapDump(), before) << "keyboard map not restored";
        EXPECT_EQ(fDesk->KeysDown(), std::vector<int>{});
        fDesk->LockGroup(0);
    }
    EXPECT_TRUE(fMessages.empty());
}

// Every printable Windows-1252 character beyond ASCII in one text: more
// characters than the server has spare keys, so the spare keys are bound
// again along the way.
TEST_F(KeyboardX11, allOfWindows1252TypesOnTheUsLayoutEvenBeyondTheSpareKeys) {
    std::string text;
    // The five unassigned bytes are no characters; the text field shows the
    // no-break space as a plain one, so it is left out too.
    for (int ch = 0x80; ch <= 0xFF; ++ch)
        if (!KeysymsForCp1252(static_cast<unsigned char>(ch)).empty() && ch != 0xA0)
            text += static_cast<char>(ch);
    const std::string before = fDesk->KeymapDump();
    const auto t = Type(text);
    EXPECT_TRUE(t.result);
    EXPECT_EQ(t.text, Cp1252ToUtf8(text));
    fSender.reset();
    EXPECT_EQ(fDesk->KeymapDump(), before);
    EXPECT_TRUE(fMessages.empty());
}

// A window busy elsewhere reads its keys, and the map they need, late: the
// keys borrowed for a text keep their characters after it ends, serve the
// next text without a map change, and go back once nothing was typed for a
// while (at most three seconds), with the program still running.
TEST_F(KeyboardX11, borrowedKeysOutliveTheTextAndGoBackAfterAQuietPeriod) {
    const std::string before = fDesk->KeymapDump();
    fDesk->MapChanges();
    auto t = Type("M\xFC"
                  "ller \xC8");
    EXPECT_EQ(t.text, "Müller È");
    EXPECT_GT(fDesk->MapChanges(), 0);
    EXPECT_NE(fDesk->KeymapDump(), before) << "map restored while the last keys may still be unread";
    t = Type("\xC8 \xFC");
    EXPECT_EQ(t.text, "È ü");
    EXPECT_EQ(fDesk->MapChanges(), 0) << "the keys of the text before were bound again";
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(3500);
    while (fDesk->KeymapDump() != before && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(fDesk->KeymapDump(), before) << "map not restored after the quiet period";
    EXPECT_TRUE(fMessages.empty());
}

// A layout set while keys are borrowed is the user's: the restore leaves its
// keys alone, and the next text is typed with it.
TEST_F(KeyboardX11, aLayoutChangedWhileKeysAreBorrowedIsKept) {
    fDesk->SetLayout("us");
    EXPECT_EQ(Type("\xE8\xF2").text, "èò");
    fDesk->SetLayout("it");
    const std::string italian = fDesk->KeymapDump();
    EXPECT_EQ(Type("\xE8\xF2@").text, "èò@");
    fSender.reset();
    EXPECT_EQ(fDesk->KeymapDump(), italian);
}

TEST_F(KeyboardX11, upperCaseTemplateOverAccentedNamesOnTheItalianLayout) {
    fDesk->SetLayout("it");
    const std::string before = fDesk->KeymapDump();
    TCardValues record;
    // Names as the card holds them, in capitals; UP changes only ASCII
    // letters, so the accented capitals reach the layout as they are.
    record.SetValue("COGNOME", "M\xDCLLER SAVOI\xC0");
    record.SetValue("NOME", "NICOL\xD2 Jos\xE9");
    TTSCfg cfg;
    cfg.klowercase = false;
    const auto t = TypeTemplate(cfg, {"{UP({COGNOME})} {UP({NOME})}{TAB}{NOME}{ENTER}"}, record);
    EXPECT_TRUE(t.result);
    EXPECT_EQ(t.text, "MÜLLER SAVOIÀ NICOLÒ JOSé\tNICOLÒ José\n");
    fSender.reset();
    EXPECT_EQ(fDesk->KeymapDump(), before);
}

TEST_F(KeyboardX11, numLockFlipsWithoutKeyEvents) {
    const bool before = fDesk->NumLockOn();
    auto t = Type("{NUMLOCK}");
    EXPECT_TRUE(t.result);
    EXPECT_EQ(t.text, "");
    EXPECT_EQ(t.keysyms, std::vector<uint32_t>{});
    EXPECT_EQ(fDesk->NumLockOn(), !before);
    t = Type("{NUMLOCK}");
    EXPECT_EQ(t.keysyms, std::vector<uint32_t>{});
    EXPECT_EQ(fDesk->NumLockOn(), before);
}

TEST_F(KeyboardX11, capsLockKeyToggles) {
    EXPECT_FALSE(fSender->IsCapsLockOn());
    auto t = Type("{CAPSLOCK}ab");
    EXPECT_EQ(t.text, "AB");
    EXPECT_TRUE(fSender->IsCapsLockOn());
    EXPECT_TRUE(fDesk->CapsLockOn());
    t = Type("{CAPSLOCK}ab");
    EXPECT_EQ(t.text, "ab");
    EXPECT_FALSE(fSender->IsCapsLockOn());
}

TEST_F(KeyboardX11, defaultKeyboardTemplateOverAFullRecord) {
    TCardValues record;
    for (const auto& [k, v] : std::vector<std::pair<std::string, std::string>>{
             {"CODIFSCALE", "DLCNMR80C45F839X"},
             {"COGNOME", "DE LUCA"},
             {"NOME", "ANNA MARIA"},
             {"SESSO", "F"},
             {"DATANASCITA", "05/03/1980"},
             {"ETA", "44"},
             {"COMUNE", "NAPOLI"},
             {"SIGLA", "NA"},
             {"PROVINCIA", "NAPOLI"},
             {"REGIONE", "CAMPANIA"},
             {"INDIRIZZO", "VIA ROMA"},
             {"NUMCIVICO", "12"},
             {"CAPRESIDENZA", "00100"},
             {"COMUNERESIDENZA", "ROMA"},
             {"PROVRESIDENZA", "RM"},
             {"STATO", "ITALIA"},
             {"DATAORALETTURA", "14/05/2024 09:30:15"},
         })
        record.SetValue(k, v);
    TTSCfg cfg;
    cfg.klowercase = true;
    const auto t = TypeTemplate(cfg, DefaultKeyboardTemplateLines(), record);
    EXPECT_TRUE(t.result);
    // The bare parentheses around the address are a group mark of the key
    // language, not characters: the default template has always typed it so.
    EXPECT_EQ(t.text, "De Luca A.\n"
                      "Femmina\n"
                      "05/03/1980\tNapoli (NA) \n"
                      "Via Roma, 12 - 00100 Roma (RM)\n"
                      "DLCNMR80C45F839X \n"
                      "14/05/2024 09:30:15\n");
    EXPECT_TRUE(fMessages.empty());
}

// The command-line tool, as support staff run it.
class KeyboardCli : public KeyboardX11 {
protected:
    int RunCli(const QStringList& args, std::string* err) {
        return fDesk->Run(QStringLiteral(VK_CLI), QStringList{"type"} + args, nullptr, err);
    }
};

TEST_F(KeyboardCli, typesTextAndReportsSuccess) {
    std::string err;
    EXPECT_EQ(RunCli({"--delay", "0", "Ciao{TAB}Mondo è"}, &err), 0) << err;
    Typed t;
    MarkAndRead(t);
    EXPECT_EQ(t.text, "Ciao\tMondo è");
}

TEST_F(KeyboardCli, failsOnAnUnclosedBraceWithTheMessagesOnStandardError) {
    std::string err;
    EXPECT_EQ(RunCli({"--delay", "0", "--pause", "2", "ab{FOO}c{ENTER"}, &err), 1);
    Typed t;
    MarkAndRead(t);
    EXPECT_EQ(t.text, "abc");
    EXPECT_NE(err.find("Tasto sconosciuto nel modello: {FOO}"), std::string::npos) << err;
    EXPECT_NE(err.find("Graffa non chiusa nel modello: {ENTER"), std::string::npos) << err;
}

TEST_F(KeyboardCli, templateIsTypedAsWrittenWithCapsLockOnAndCapsLockStaysOn) {
    QTemporaryDir dir;
    const std::string templ = dir.filePath("tastiera.txt").toStdString();
    const std::string rec = dir.filePath("record.txt").toStdString();
    varlisk::test::WriteFile(templ, "{COGNOME} {NOME}{TAB}{WAIT0}{CODFISCALE}{ENTER}\r\n");
    varlisk::test::WriteFile(rec, "COGNOME=ROSSI\nNOME=MARIO\nCODIFSCALE=RSSMRA80A01H501U\n");
    fDesk->SetCapsLock(true);
    std::string err;
    EXPECT_EQ(RunCli({"--delay", "0", "--template", QString::fromStdString(templ), "--record",
                      QString::fromStdString(rec), "--lowercase"},
                     &err),
              0)
        << err;
    Typed t;
    MarkAndRead(t);
    EXPECT_EQ(t.text, "Rossi Mario\tRSSMRA80A01H501U\n");
    EXPECT_TRUE(fDesk->CapsLockOn());
}

// Stopped in the middle of a text that borrowed keys: the map comes back.
TEST_F(KeyboardCli, terminatedWhileTypingRestoresTheKeyboardMap) {
    fDesk->SetLayout("it");
    const std::string before = fDesk->KeymapDump();
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += "\xC8\xD2\xFC ";
    std::string err;
    const int rc = fDesk->Run(QStringLiteral("timeout"),
                              {"--preserve-status", "-s", "TERM", "1", VK_CLI, "type", "--delay", "0", "--pause", "30",
                               QString::fromStdString(Cp1252ToUtf8(text))},
                              nullptr, &err);
    EXPECT_EQ(rc, 1) << err; // stopped before the end
    Typed t;
    MarkAndRead(t);
    EXPECT_FALSE(t.text.empty());
    EXPECT_LT(t.text.size(), Cp1252ToUtf8(text).size());
    EXPECT_EQ(fDesk->KeymapDump(), before);
    EXPECT_EQ(fDesk->KeysDown(), std::vector<int>{});
}

TEST_F(KeyboardCli, refusesWhatItCannotType) {
    std::string err;
    EXPECT_EQ(RunCli({"--delay", "0", "Łódź"}, &err), 2);
    EXPECT_EQ(RunCli({"--delay", "x", "a"}, &err), 2);
    EXPECT_EQ(RunCli({"--delay", "0", ""}, &err), 1);
    Typed t;
    MarkAndRead(t);
    EXPECT_EQ(t.text, "");
}

} // namespace
