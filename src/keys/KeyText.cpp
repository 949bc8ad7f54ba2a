/*
 * Parses key-language text into a list of TKeyAction in a single pass. The characters + ^ % become
 * modifier prefixes, ( and ) become group markers, ~ becomes Enter, and {NAME n} becomes a named
 * key or a character key with a repeat count. {{} and {}} stand for the braces themselves. All
 * other characters collect into runs of text. An unknown name or an unclosed brace becomes an
 * action of its own, which the caller reports with the message functions here.
 */
#include "keys/KeyText.h"

#include "keys/KeyCodes.h"

#include <charconv>
#include <utility>

namespace varlisk {

namespace {

// "ENTER 3" -> key "ENTER", count 3; a count that is not a number is 1.
void SplitRepeatCount(const std::string& item, std::string& key, int& count) {
    // The count stays 1 when there is no space, when nothing follows the space, or when the text
    // after it is not a whole number. For example "ENTER x" and "ENTER 3 4" both give 1.
    count = 1;
    const size_t space = item.find(' ');
    if (space == std::string::npos) {
        key = item;
        return;
    }
    key = item.substr(0, space);
    const std::string_view rest = std::string_view(item).substr(space + 1);
    int value = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (ec == std::errc() && end == rest.data() + rest.size() && !rest.empty())
        count = value;
}

// Plain characters that follow each other join one Text action. For example "ab+c" gives Text
// "ab", a Shift prefix, then Text "c".
void AddChar(std::vector<TKeyAction>& actions, char c) {
    if (actions.empty() || actions.back().kind != TKeyAction::Kind::Text)
        actions.push_back(TKeyAction::Of(TKeyAction::Kind::Text));
    actions.back().text += c;
}

} // namespace

TKeyAction TKeyAction::Of(Kind kind, std::string text, int count) {
    TKeyAction a;
    a.kind = kind;
    a.text = std::move(text);
    a.count = count;
    return a;
}

TKeyAction TKeyAction::NamedKey(uint8_t code, int count) {
    TKeyAction a = Of(Kind::Key, {}, count);
    a.key = code;
    return a;
}

// The modifier is a TShiftState bit.
TKeyAction TKeyAction::Prefix(uint8_t modifier) {
    TKeyAction a = Of(Kind::Modifier);
    a.modifier = modifier;
    return a;
}

std::vector<TKeyAction> ParseKeyText(std::string_view text) {
    using Kind = TKeyAction::Kind;
    std::vector<TKeyAction> actions;
    const size_t len = text.size();
    size_t i = 0;
    while (i < len) {
        const char c = text[i];
        switch (c) {
        case '+':
            actions.push_back(TKeyAction::Prefix(ssShift));
            ++i;
            break;
        case '^':
            actions.push_back(TKeyAction::Prefix(ssControl));
            ++i;
            break;
        case '%':
            actions.push_back(TKeyAction::Prefix(ssAlt));
            ++i;
            break;
        case '(':
            actions.push_back(TKeyAction::Of(Kind::GroupStart));
            ++i;
            break;
        case ')':
            actions.push_back(TKeyAction::Of(Kind::GroupEnd));
            ++i;
            break;
        case '~':
            actions.push_back(TKeyAction::NamedKey(vk::Return, 1));
            ++i;
            break;
        case '{': {
            if (i + 1 < len && text[i + 1] == '{') {
                // {{} : the brace itself, found in the active layout so that
                // it is a brace on every layout, not only on the US one. The
                // three characters go whatever the third one is.
                actions.push_back(TKeyAction::Of(Kind::Brace, "{"));
                // The index may pass the end of the text; the loop condition then ends parsing.
                i += 3;
                break;
            }
            std::string item;
            size_t j = i + 1;
            // Only a to z are upper-cased, so {enter} and {ENTER} are the same key.
            while (j < len && text[j] != '}') {
                char ch = text[j];
                if (ch >= 'a' && ch <= 'z')
                    ch = static_cast<char>(ch - 'a' + 'A');
                item += ch;
                ++j;
            }
            // Parsing stops here and everything after the brace is dropped. For example "ab{ENT"
            // gives Text "ab" and then UnclosedBrace "ENT".
            if (j >= len) {
                actions.push_back(TKeyAction::Of(Kind::UnclosedBrace, item));
                return actions;
            }
            ++j;
            // For "{}}" the name is empty, j points at the second }, and one right brace comes
            // out.
            if (j < len && text[j] == '}') {
                // {}} or {NAME}}: the right brace, the name being ignored.
                actions.push_back(TKeyAction::Of(Kind::Brace, "}"));
                i = j + 1;
                break;
            }
            std::string key;
            int count = 1;
            SplitRepeatCount(item, key, count);
            // A one-character name becomes a character key, upper-cased: {a 3} gives CharKey "A"
            // with count 3.
            if (key.size() == 1) {
                actions.push_back(TKeyAction::Of(Kind::CharKey, key, count));
            } else if (const uint16_t code = LookupKeyName(key); code != kNoKey) {
                // The cast cannot lose bits because every table code is a uint8_t.
                actions.push_back(TKeyAction::NamedKey(static_cast<uint8_t>(code), count));
            } else {
                // The count is dropped: "{FOO 2}" is reported as "FOO".
                actions.push_back(TKeyAction::Of(Kind::UnknownKey, key));
            }
            // j is already past the closing brace.
            i = j;
            break;
        }
        default:
            AddChar(actions, c);
            ++i;
            break;
        }
    }
    return actions;
}

std::string UnknownKeyMessage(const std::string& name) {
    return "Tasto sconosciuto nel modello: {" + name +
           "}. Correggere il nome nel modello (i tasti validi sono nel menu Tasti Speciali)";
}

// rest is the upper-cased text that followed the brace.
std::string UnclosedBraceMessage(const std::string& rest) {
    return "Graffa non chiusa nel modello: {" + rest + ". Aggiungere la } che manca nel modello";
}

} // namespace varlisk
