// The emulator types parsed actions over a keyboard that records every event:
// what the layout lacks, and where the stop is asked.

#include "keyboard/FakeKeyPlatform.h"
#include "keys/KeyboardEmulator.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <utility>

using namespace varlisk;
using varlisk::test::TFakeKeyPlatform;

namespace {

// A layout without braces (some national layouts put them on no key).
class TNoBracesKeyPlatform : public TFakeKeyPlatform {
public:
    std::optional<TKeyStroke> KeyForChar(unsigned char ch) override {
        if (ch == '{' || ch == '}')
            return std::nullopt;
        return TFakeKeyPlatform::KeyForChar(ch);
    }
};

struct Case {
    Case(const char* text, const char* events, std::vector<std::string> messages = {}, bool result = true)
        : text(text), events(events), messages(std::move(messages)), result(result) {}
    const char* text;
    const char* events;
    std::vector<std::string> messages;
    bool result;
};

// Parsing then typing the actions, and SendKeyString in one go, press the
// same keys and report the same faults.
void ExpectTyped(const std::shared_ptr<TFakeKeyPlatform>& keyboard, const Case& c) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> messages;
    TKeyboardEmulator emulator{keyboard, [&messages](const std::string& m) { messages.push_back(m); }};
    for (bool parsedFirst : {true, false}) {
        keyboard->Clear();
        messages.clear();
        const bool result = parsedFirst ? emulator.TypeActions(c.text, ParseKeyText(c.text), true, false)
                                        : emulator.SendKeyString(c.text, true, false);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(keyboard->Events(), c.events);
        EXPECT_EQ(messages, c.messages);
        EXPECT_TRUE(keyboard->KeysDown().empty()) << "a key was left down";
    }
}

TEST(KeyEmulator, aCharacterTheLayoutLacksLeavesThePrefixForTheNextOne) {
    const auto keyboard = std::make_shared<TFakeKeyPlatform>();
    for (const Case& c : {
             Case{"+\xE8"
                  "a",
                  "Shift+ A+ A- Shift-"},
             Case{"^\xE8\xE8"
                  "b",
                  "Ctrl+ B+ B- Ctrl-"},
             // In braces it is reported, and the prefix still waits.
             Case{"+{\xE8}a", "Shift+ A+ A- Shift-", {UnknownKeyMessage("\xE8")}},
             // An unknown name does not use the prefix up either.
             Case{"+{FOO}a", "Shift+ A+ A- Shift-", {UnknownKeyMessage("FOO")}},
             // The prefix is let go at the end all the same.
             Case{"+\xE8", "Shift+ Shift-"},
         })
        ExpectTyped(keyboard, c);
}

TEST(KeyEmulator, aBraceTheLayoutLacksStillLetsThePrefixGo) {
    const auto keyboard = std::make_shared<TNoBracesKeyPlatform>();
    for (const Case& c : {
             Case{"+{{}a", "Shift+ Shift- A+ A-"},
             Case{"^{}}a", "Ctrl+ Ctrl- A+ A-"},
             // Inside a group the prefix lasts to its end.
             Case{"+({{}a)b", "Shift+ A+ A- Shift- B+ B-"},
             Case{"{{}{}}ab", "A+ A- B+ B-"},
         })
        ExpectTyped(keyboard, c);
}

TEST(KeyEmulator, typesUpToAnUnclosedBraceAndReportsIt) {
    const auto keyboard = std::make_shared<TFakeKeyPlatform>();
    for (const Case& c : {
             Case{"{enter", "", {UnclosedBraceMessage("ENTER")}, false},
             Case{"+(ab{x 2", "Shift+ A+ A- B+ B- Shift-", {UnclosedBraceMessage("X 2")}, false},
             Case{"a{foo}b{", "A+ A- B+ B-", {UnknownKeyMessage("FOO"), UnclosedBraceMessage("")}, false},
         })
        ExpectTyped(keyboard, c);
}

TEST(KeyEmulator, theStopIsAskedBeforeEveryCharacterOfARun) {
    // Three questions answered "go on", then a stop: inside the first run,
    // at a prefix, at a braced key.
    struct StopCase {
        const char* text;
        const char* events;
    };
    for (const StopCase& c : {StopCase{"abcd", "A+ A- B+ B- C+ C-"}, StopCase{"ab+c", "A+ A- B+ B- Shift+ Shift-"},
                              StopCase{"a+{b}c", "A+ A- Shift+ B+ B- Shift-"}}) {
        SCOPED_TRACE(c.text);
        const auto keyboard = std::make_shared<TFakeKeyPlatform>();
        TKeyboardEmulator emulator{keyboard, [](const std::string&) {}};
        int asked = 0;
        emulator.SetStopCondition([&asked] { return ++asked > 3; });
        EXPECT_FALSE(emulator.TypeActions(c.text, ParseKeyText(c.text), true, false));
        EXPECT_EQ(keyboard->Events(), c.events);
        EXPECT_TRUE(keyboard->KeysDown().empty()) << "a key was left down";
    }
}

} // namespace
