// The key language read into actions, without a keyboard.

#include "keys/KeyCodes.h"
#include "keys/KeyText.h"

#include <gtest/gtest.h>

#include <ostream>

namespace varlisk {

// Failures name the actions the way the table writes them.
void PrintTo(const TKeyAction& a, std::ostream* os) {
    static const char* const kinds[] = {"Text",       "Brace",    "Key",        "CharKey",      "Modifier",
                                        "GroupStart", "GroupEnd", "UnknownKey", "UnclosedBrace"};
    *os << kinds[static_cast<int>(a.kind)] << "(\"" << a.text << "\" key=" << int(a.key)
        << " modifier=" << int(a.modifier) << " count=" << a.count << ")";
}

} // namespace varlisk

using namespace varlisk;

namespace {

using Kind = TKeyAction::Kind;
using Actions = std::vector<TKeyAction>;

TKeyAction Text(const char* text) {
    return TKeyAction::Of(Kind::Text, text);
}
TKeyAction Brace(const char* brace) {
    return TKeyAction::Of(Kind::Brace, brace);
}
TKeyAction Key(uint8_t code, int count = 1) {
    return TKeyAction::NamedKey(code, count);
}
TKeyAction CharKey(const char* ch, int count = 1) {
    return TKeyAction::Of(Kind::CharKey, ch, count);
}
TKeyAction Hold(uint8_t modifier) {
    return TKeyAction::Prefix(modifier);
}
const TKeyAction kGroupStart = TKeyAction::Of(Kind::GroupStart);
const TKeyAction kGroupEnd = TKeyAction::Of(Kind::GroupEnd);
TKeyAction Unknown(const char* name) {
    return TKeyAction::Of(Kind::UnknownKey, name);
}
TKeyAction Unclosed(const char* rest) {
    return TKeyAction::Of(Kind::UnclosedBrace, rest);
}

struct Case {
    const char* text;
    Actions actions;
};

TEST(ParseKeyText, readsEveryFormOfTheLanguage) {
    const Case cases[] = {
        {"", {}},
        // Plain characters, line ends and Windows-1252 letters are one run.
        {"Mario Rossi\r\n\xE8", {Text("Mario Rossi\r\n\xE8")}},
        {"+a", {Hold(ssShift), Text("a")}},
        {"^c", {Hold(ssControl), Text("c")}},
        {"%{F4}", {Hold(ssAlt), Key(0x73)}},
        {"^%{DEL}x", {Hold(ssControl), Hold(ssAlt), Key(vk::Delete), Text("x")}},
        {"+(ab)c", {Hold(ssShift), kGroupStart, Text("ab"), kGroupEnd, Text("c")}},
        {")(", {kGroupEnd, kGroupStart}},
        {"a~b", {Text("a"), Key(vk::Return), Text("b")}},
        // Names are upper-cased, then looked up exactly; the repeat count
        // follows the first space and is 1 when it is no number.
        {"{ENTER 3}", {Key(vk::Return, 3)}},
        {"{enter}", {Key(vk::Return)}},
        {"{Bksp}{BS}{BACKSPACE}", {Key(vk::Back), Key(vk::Back), Key(vk::Back)}},
        {"{TAB x}{TAB 2x}{TAB }", {Key(vk::Tab), Key(vk::Tab), Key(vk::Tab)}},
        {"{ENTER 0}{ENTER -2}", {Key(vk::Return, 0), Key(vk::Return, -2)}},
        {"{NUMLOCK}{F16}", {Key(vk::NumLock), Key(vk::F16)}},
        // One character in braces is a character, letters upper-cased.
        {"{a}{b 3}", {CharKey("A"), CharKey("B", 3)}},
        {"{(}{)}{+}{^}{%}{~}", {CharKey("("), CharKey(")"), CharKey("+"), CharKey("^"), CharKey("%"), CharKey("~")}},
        {"{\xE8}", {CharKey("\xE8")}},
        // The braces themselves; {{} takes three characters whatever the third is.
        {"a{{}b", {Text("a"), Brace("{"), Text("b")}},
        {"{{x}y", {Brace("{"), Text("}y")}},
        {"{}}{ENTER}}", {Brace("}"), Brace("}")}},
        {"{{", {Brace("{")}},
        // Names that are no key are reported in place, and the text goes on.
        {"a{foo}b", {Text("a"), Unknown("FOO"), Text("b")}},
        {"{INSERT}{F17}", {Unknown("INSERT"), Unknown("F17")}},
        {"{}{ 3}", {Unknown(""), Unknown("")}},
        // An unclosed brace ends the actions, what came before it kept.
        {"{ENTER", {Unclosed("ENTER")}},
        {"{", {Unclosed("")}},
        {"+(ab{enter 3 cd", {Hold(ssShift), kGroupStart, Text("ab"), Unclosed("ENTER 3 CD")}},
        {"a{b}c{d", {Text("a"), CharKey("B"), Text("c"), Unclosed("D")}},
        {"abc{", {Text("abc"), Unclosed("")}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseKeyText(c.text), c.actions) << '"' << c.text << '"';
}

} // namespace
