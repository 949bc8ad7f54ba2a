// The key language, checked against a keyboard that records every event.

#include "keyboard/FakeKeyPlatform.h"
#include "keys/KeyboardEmulator.h"

#include <gtest/gtest.h>
#include <optional>

#include <memory>
#include <set>

using namespace varlisk;
using varlisk::test::TFakeKeyPlatform;

namespace {

// Members are built in the order they are declared, so keyboard and messages exist before emulator
// takes the keyboard and a callback into messages; moving emulator above them would hand it an
// empty pointer.
struct Typing {
    std::shared_ptr<TFakeKeyPlatform> keyboard = std::make_shared<TFakeKeyPlatform>();
    std::vector<std::string> messages;
    // The callback captures this, so every message the emulator reports lands in the messages of
    // the Typing that built it.
    TKeyboardEmulator emulator{keyboard, [this](const std::string& m) { messages.push_back(m); }};
};

// A row of the table: the text to type, the expected event record, the expected return value, and
// at most one message. A row that sets no message expects none at all.
struct Case {
    const char* text;
    const char* events;
    bool result = true;
    std::optional<std::string> message;
};

// Lets googletest name a failing row by its text in quotes instead of dumping the bytes of the
// struct.
std::ostream& operator<<(std::ostream& os, const Case& c) {
    return os << '"' << c.text << '"';
}

// Fixture that runs typesTheExpectedKeyEvents once for each Case in the Table instantiation.
class KeyLanguage : public ::testing::TestWithParam<Case> {};

// One Typing serves both passes, so the record and the messages are reset at the top of each pass.
// Otherwise the paused pass would also be checked against the events of the first pass.
TEST_P(KeyLanguage, typesTheExpectedKeyEvents) {
    const Case& c = GetParam();
    Typing t;
    // Both modes give the same keys; only the timing differs.
    for (bool pause : {false, true}) {
        t.keyboard->Clear();
        t.messages.clear();
        // The second argument turns on message processing after each key event. recordPumps stays
        // off here, so no "pump" entries appear in the record.
        EXPECT_EQ(t.emulator.SendKeyString(c.text, true, pause), c.result);
        EXPECT_EQ(t.keyboard->Events(), c.events);
        if (c.message) {
            // ASSERT rather than EXPECT, so messages[0] is never read when the vector is empty.
            ASSERT_EQ(t.messages.size(), 1u);
            EXPECT_EQ(t.messages[0], *c.message);
        } else {
            EXPECT_TRUE(t.messages.empty());
        }
        // Checked after every pass, including the failing ones such as an unclosed brace. The
        // emulator must release every key and close every session it opened, even when the text
        // ends badly.
        EXPECT_TRUE(t.keyboard->KeysDown().empty()) << "a key was left down";
        EXPECT_EQ(t.keyboard->openSessions, 0);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, KeyLanguage, ::testing::Values(
    Case{"ab1", "A+ A- B+ B- 1+ 1-"},
    Case{"Ab!", "Shift+ A+ A- Shift- B+ B- Shift+ 1+ 1- Shift-"},
    Case{"a b", "A+ A- Space+ Space- B+ B-"},
    Case{"{ENTER 3}", "Enter+ Enter- Enter+ Enter- Enter+ Enter-"},
    Case{"{enter}", "Enter+ Enter-"},
    Case{"{Tab}", "Tab+ Tab-"},
    Case{"{TAB x}", "Tab+ Tab-"},
    Case{"{TAB 2x}", "Tab+ Tab-"},
    Case{"{ENTER 0}", ""},
    Case{"{ENTER -2}", ""},
    Case{"+(abc)", "Shift+ A+ A- B+ B- C+ C- Shift-"},
    Case{"+abc", "Shift+ A+ A- Shift- B+ B- C+ C-"},
    Case{"+A", "Shift+ A+ A- Shift-"},
    Case{"+(aB)c", "Shift+ A+ A- B+ B- Shift- C+ C-"},
    Case{"^c", "Ctrl+ C+ C- Ctrl-"},
    Case{"%{F4}", "Alt+ F4+ F4- Alt-"},
    Case{"^%{DEL}", "Ctrl+ Alt+ Del*+ Del*- Ctrl- Alt-"},
    Case{"+^{END}", "Shift+ Ctrl+ End*+ End*- Shift- Ctrl-"},
    Case{"~", "Enter+ Enter-"},
    Case{"+~a", "Shift+ Enter+ Enter- Shift- A+ A-"},
    Case{"{{}", "Shift+ [+ [- Shift-"},
    Case{"{{}a", "Shift+ [+ [- Shift- A+ A-"},
    Case{"{}}", "Shift+ ]+ ]- Shift-"},
    Case{"{ENTER}}", "Shift+ ]+ ]- Shift-"},
    Case{"{(}{)}", "Shift+ 9+ 9- Shift- Shift+ 0+ 0- Shift-"},
    Case{"{+}{^}{%}{~}", "Shift+ =+ =- Shift- Shift+ 6+ 6- Shift- Shift+ 5+ 5- Shift- Shift+ `+ `- Shift-"},
    Case{"(a)", "A+ A-"},
    // A braced letter is upper-cased before it is looked up.
    Case{"{a}", "Shift+ A+ A- Shift-"},
    Case{"{b 3}", "Shift+ B+ B- B+ B- B+ B- Shift-"},
    Case{"{FOO}", "", true, UnknownKeyMessage("FOO")},
    Case{"a{foo}b", "A+ A- B+ B-", true, UnknownKeyMessage("FOO")},
    Case{"{INSERT}", "", true, UnknownKeyMessage("INSERT")},
    Case{"{}", "", true, UnknownKeyMessage("")},
    // A character the layout lacks is skipped without a word, a braced one is reported.
    Case{"a\xE8" "b", "A+ A- B+ B-"},
    Case{"{\xE8}", "", true, UnknownKeyMessage("\xE8")},
    Case{"abc{ENTER", "A+ A- B+ B- C+ C-", false, UnclosedBraceMessage("ENTER")},
    Case{"a{enter 3", "A+ A-", false, UnclosedBraceMessage("ENTER 3")},
    Case{"{", "", false, UnclosedBraceMessage("")},
    // Modifiers are let go even when the text ends badly.
    Case{"+(ab{ENTER", "Shift+ A+ A- B+ B- Shift-", false, UnclosedBraceMessage("ENTER")},
    Case{"^(a{x", "Ctrl+ A+ A- Ctrl-", false, UnclosedBraceMessage("X")},
    Case{"+(ab", "Shift+ A+ A- B+ B- Shift-"},
    Case{"+^%", "Shift+ Ctrl+ Alt+ Shift- Ctrl- Alt-"},
    Case{"", "", false},
    Case{"{NUMLOCK}", "NumLock!"},
    Case{"{NUMLOCK 3}", "NumLock!"},
    Case{"{CAPSLOCK}x{CAPSLOCK}", "CapsLock+ CapsLock- X+ X- CapsLock+ CapsLock-"},
    Case{"{PGUP}{PGDN}{HOME}{END}{LEFT}{UP}{RIGHT}{DOWN}{INS}{DEL}",
         "PgUp*+ PgUp*- PgDn*+ PgDn*- Home*+ Home*- End*+ End*- Left*+ Left*- Up*+ Up*- Right*+ Right*- "
         "Down*+ Down*- Ins*+ Ins*- Del*+ Del*-"},
    Case{"{BS}{BREAK}{CLEAR}{ESC}{HELP}{PRTSC}{SCROLLLOCK}{F16}",
         "Back+ Back- Break+ Break- Clear+ Clear- Esc+ Esc- Help+ Help- Print+ Print- ScrollLock+ ScrollLock- "
         "F16+ F16-"}
));
// clang-format on

TEST(KeyNames, tableHasTheFortyOneNamesInEditorOrder) {
    // The table is compared index by index, so both its order and its spelling are fixed.
    const char* expected[] = {
        "BACKSPACE", "BKSP",   "BS",   "BREAK", "CAPSLOCK", "CLEAR",      "DEL", "DELETE", "DOWN", "END", "ENTER",
        "ESC",       "ESCAPE", "F1",   "F10",   "F11",      "F12",        "F13", "F14",    "F15",  "F16", "F2",
        "F3",        "F4",     "F5",   "F6",    "F7",       "F8",         "F9",  "HELP",   "HOME", "INS", "LEFT",
        "NUMLOCK",   "PGDN",   "PGUP", "PRTSC", "RIGHT",    "SCROLLLOCK", "TAB", "UP"};
    const auto& table = KeyNameTable();
    // Stops before the loop reads expected, which holds exactly 41 entries, past its end.
    ASSERT_EQ(table.size(), 41u);
    for (size_t i = 0; i < table.size(); ++i)
        EXPECT_STREQ(table[i].name, expected[i]);
    // Aliases share a code: BACKSPACE, BKSP and BS give one, DEL and DELETE one, ESC and ESCAPE
    // one. That leaves 41 − 2 − 1 − 1 = 37 distinct codes.
    std::set<uint8_t> keys;
    for (const auto& k : table)
        keys.insert(k.code);
    EXPECT_EQ(keys.size(), 37u); // 22 keys, F1 to F16 being sixteen of them
}

// Lookup matches exactly. Lower-case "enter", the unlisted alias INSERT, F17 and the empty name
// all come back as kNoKey.
TEST(KeyNames, lookupIsExactOnUpperCaseNames) {
    struct {
        const char* name;
        uint16_t code;
    } cases[] = {{"BKSP", 0x08},       {"BREAK", 0x03},   {"CAPSLOCK", 0x14}, {"CLEAR", 0x0C},    {"DELETE", 0x2E},
                 {"ENTER", 0x0D},      {"ESCAPE", 0x1B},  {"F1", 0x70},       {"F16", 0x7F},      {"HELP", 0x2F},
                 {"INS", 0x2D},        {"NUMLOCK", 0x90}, {"PGDN", 0x22},     {"PGUP", 0x21},     {"PRTSC", 0x2A},
                 {"SCROLLLOCK", 0x91}, {"TAB", 0x09},     {"enter", kNoKey},  {"INSERT", kNoKey}, {"F17", kNoKey},
                 {"", kNoKey}};
    for (const auto& c : cases)
        EXPECT_EQ(LookupKeyName(c.name), c.code) << c.name;
}

TEST(AltGrCharacters, needControlAndAltUnlessAPrefixHoldsThem) {
    Typing t;
    // Gives the fake layout a character that needs Control and Alt together on the E key.
    t.keyboard->AddChar(0x80, 'E', ssControl | ssAlt); // the euro sign on an Italian layout
    EXPECT_TRUE(t.emulator.SendKeyString("\x80", true, false));
    EXPECT_EQ(t.keyboard->Events(), "Ctrl+ Alt+ E+ E- Ctrl- Alt-");
    t.keyboard->Clear();
    // The ^ prefix already holds Ctrl, so the character adds only Alt. Alt is released right after
    // E, while Ctrl stays down until the prefix ends.
    EXPECT_TRUE(t.emulator.SendKeyString("^\x80", true, false));
    EXPECT_EQ(t.keyboard->Events(), "Ctrl+ Alt+ E+ E- Alt- Ctrl-");
}

// "~N" records a sleep of N ms. With a 15 ms pause, each key waits 2 ms between press and release
// and 15 ms after the release. A pause of −5 leaves only the 2 ms wait.
TEST(Pause, eachKeyTakesTwoMillisecondsPlusThePauseLength) {
    struct {
        const char* text;
        int pauseMs;
        const char* events;
    } cases[] = {
        {"a", 15, "A+ ~2 A- ~15"},
        {"ab", 15, "A+ ~2 A- ~15 B+ ~2 B- ~15"},
        // The Shift the character needs is a key of its own, paused like any other.
        {"A", 15, "Shift+ ~17 A+ ~2 A- ~15 Shift-"},
        // Prefixes cost 1 ms, releasing them 2 ms before and after.
        {"+a", 15, "Shift+ ~1 A+ ~2 A- ~17 Shift- ~2"},
        {"{ENTER 2}", 5, "Enter+ ~2 Enter- ~5 Enter+ ~2 Enter- ~5"},
        {"a", -5, "A+ ~2 A-"},
        {"{NUMLOCK}", 15, "NumLock!"},
    };
    // A fresh Typing per row, so neither the pause length nor earlier events carry into the next
    // row.
    for (const auto& c : cases) {
        Typing t;
        t.keyboard->recordSleeps = true;
        t.emulator.SetPauseMs(c.pauseMs);
        EXPECT_TRUE(t.emulator.SendKeyString(c.text, true, true));
        EXPECT_EQ(t.keyboard->Events(), c.events) << c.text;
    }
}

TEST(Pause, withoutPauseOnlyPrefixesWait) {
    Typing t;
    t.keyboard->recordSleeps = true;
    // The Shift that 'A' itself needs gets no wait at all when pause is off. The Shift held by the
    // + prefix still costs 1 ms after it is pressed and 2 ms on each side of its release.
    EXPECT_TRUE(t.emulator.SendKeyString("aA+b", true, false));
    EXPECT_EQ(t.keyboard->Events(), "A+ A- Shift+ A+ A- Shift- Shift+ ~1 B+ B- ~2 Shift- ~2");
}

TEST(ProcessMessages, programRunsAfterEveryKeyEventAndDuringPauses) {
    Typing t;
    t.keyboard->recordPumps = true;
    EXPECT_TRUE(t.emulator.SendKeyString("a", true, false));
    EXPECT_EQ(t.keyboard->Events(), "A+ pump A- pump");

    t.keyboard->Clear();
    // With the flag false, no message processing happens between key events.
    EXPECT_TRUE(t.emulator.SendKeyString("a", false, false));
    EXPECT_EQ(t.keyboard->Events(), "A+ A-");

    // During a pause the program keeps running, whatever the flag says.
    t.keyboard->Clear();
    t.keyboard->recordSleeps = true;
    t.emulator.SetPauseMs(3);
    EXPECT_TRUE(t.emulator.SendKeyString("a", false, true));
    // A 3 ms pause is slept as three 1 ms steps with a pump before, between and after them, giving
    // four pumps. The 2 ms wait inside the key press gets no pumps.
    EXPECT_EQ(t.keyboard->Events(), "A+ ~2 A- pump ~1 pump ~1 pump ~1 pump");
}

TEST(CapsLock, isReadFromTheKeyboard) {
    Typing t;
    EXPECT_FALSE(t.emulator.IsCapsLockOn());
    // Flipped after the emulator was built, so the state is read from the keyboard at each call
    // rather than kept.
    t.keyboard->capsLock = true;
    EXPECT_TRUE(t.emulator.IsCapsLockOn());
}

TEST(State, nothingCarriesOverFromOneTextToTheNext) {
    Typing t;
    // Fails on the unclosed brace after Shift and A were pressed. The next text must then type B
    // alone, with no held Shift and no open group left over.
    EXPECT_FALSE(t.emulator.SendKeyString("+(a{X", true, false));
    t.keyboard->Clear();
    EXPECT_TRUE(t.emulator.SendKeyString("b", true, false));
    EXPECT_EQ(t.keyboard->Events(), "B+ B-");
}

TEST(StopCondition, endsTheTextAtTheNextCharacterWithNoKeyLeftDown) {
    // Asked before every character, key or prefix: here it turns true after
    // three of them, once in the middle of a group that holds Shift.
    struct Case {
        const char* text;
        const char* events;
    };
    // In the third row, the braced ENTER with count 5 is asked about once and sends all five
    // repeats. The stop comes at c.
    for (const Case& c : {Case{"abcdef", "A+ A- B+ B- C+ C-"}, Case{"+(abcdef)", "Shift+ A+ A- Shift-"},
                          Case{"ab{ENTER 5}c", "A+ A- B+ B- Enter+ Enter- Enter+ Enter- Enter+ Enter- Enter+ Enter- "
                                               "Enter+ Enter-"}}) {
        SCOPED_TRACE(c.text);
        Typing t;
        int asked = 0;
        // Counts the questions and answers true from the fourth one on. The text then ends,
        // SendKeyString returns false, and every key is released.
        t.emulator.SetStopCondition([&asked] { return ++asked > 3; });
        EXPECT_FALSE(t.emulator.SendKeyString(c.text, true, false));
        EXPECT_EQ(t.keyboard->Events(), c.events);
        EXPECT_TRUE(t.keyboard->KeysDown().empty()) << "a key was left down";
        EXPECT_EQ(t.keyboard->openSessions, 0);
        // Without the condition the next text goes whole.
        t.emulator.SetStopCondition(nullptr);
        t.keyboard->Clear();
        EXPECT_TRUE(t.emulator.SendKeyString("xy", true, false));
        EXPECT_EQ(t.keyboard->Events(), "X+ X- Y+ Y-");
    }
}

} // namespace
