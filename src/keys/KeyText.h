#pragma once

// The key language of the keyboard template, parsed into the actions it
// stands for: "+", "^", "%" hold a modifier until the next key, "(" ")"
// make the held modifiers last over a group, "~" is Enter, braces name a
// key or a character with a repeat count ({ENTER 3}, {a}), {{} and {}} are
// the braces themselves, and everything else is typed as it is. Parsing
// needs no keyboard, so the same actions are typed, previewed and tested.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varlisk {

struct TKeyAction {
    enum class Kind {
        // Characters typed as themselves, each found in the active layout;
        // one the layout lacks is skipped without a word.
        Text,
        // {{} or {}}: the brace in `text`, typed like a character of the
        // text, but the held modifiers are let go after it even where the
        // layout has no key for it.
        Brace,
        // A named key (virtual-key code in `key`), pressed `count` times.
        Key,
        // A braced character (the one byte of `text`, upper-cased when a
        // letter), pressed `count` times; reported when the layout lacks it.
        CharKey,
        // A prefix: the modifier of `modifier` (a TShiftState bit) goes down
        // and stays down until the next key, or the end of the group.
        Modifier,
        GroupStart,
        GroupEnd,
        // A braced name that is no key (`text`, upper-cased): reported, and
        // the text goes on after it.
        UnknownKey,
        // A brace never closed (`text`: what follows it, upper-cased):
        // reported, and nothing after it is typed.
        UnclosedBrace,
    };
    Kind kind = Kind::Text;
    std::string text;
    uint8_t key = 0;
    uint8_t modifier = 0;
    int count = 1;

    static TKeyAction Of(Kind kind, std::string text = {}, int count = 1);
    static TKeyAction NamedKey(uint8_t code, int count = 1);
    static TKeyAction Prefix(uint8_t modifier);

    bool operator==(const TKeyAction&) const = default;
};

// Windows-1252 text to actions, in the order they are typed. Characters of
// the text one after another make one Text action.
std::vector<TKeyAction> ParseKeyText(std::string_view text);

// What the clerk reads about a template the emulator cannot type: the fault
// and how to mend it (Windows-1252). name: the text between the braces.
std::string UnknownKeyMessage(const std::string& name);
std::string UnclosedBraceMessage(const std::string& rest);

} // namespace varlisk
