/*
 * Implements a test keyboard platform: the constructor fills a character-to-keystroke table that
 * KeyForChar reads, and KeyDown, KeyUp and Sleep append readable tokens to an event list that
 * Events joins with spaces. A press count per key code is kept in fDown so KeysDown can report
 * what is still held, and Sleep advances the fake clock that NowMs reads.
 */
#include "keyboard/FakeKeyPlatform.h"

#include <cstdio>

namespace varlisk::test {

TFakeKeyPlatform::TFakeKeyPlatform() {
    for (char c = 'a'; c <= 'z'; ++c) {
        // A lowercase letter and its capital share the uppercase ASCII value as key code, and only
        // the capital adds ssShift; for example, 'q' and 'Q' both give code 'Q'.
        const auto code = static_cast<uint8_t>(c - 'a' + 'A');
        fLayout[static_cast<unsigned char>(c)] = {code, 0};
        fLayout[static_cast<unsigned char>(code)] = {code, ssShift};
    }
    // Indexed by digit: shiftedDigits[1] is '!', so '!' maps to key '1' with ssShift.
    const char* shiftedDigits = ")!@#$%^&*(";
    for (int d = 0; d < 10; ++d) {
        fLayout[static_cast<unsigned char>('0' + d)] = {static_cast<uint8_t>('0' + d), 0};
        fLayout[static_cast<unsigned char>(shiftedDigits[d])] = {static_cast<uint8_t>('0' + d), ssShift};
    }
    struct Pair {
        char plain, shifted;
        uint8_t code;
    };
    // Each entry gives one key code for a plain and a shifted character, and KeyName maps the same
    // codes back to the plain character.
    const Pair pairs[] = {{'`', '~', 0xC0}, {'-', '_', 0xBD},  {'=', '+', 0xBB}, {'[', '{', 0xDB},
                          {']', '}', 0xDD}, {'\\', '|', 0xDC}, {';', ':', 0xBA}, {'\'', '"', 0xDE},
                          {',', '<', 0xBC}, {'.', '>', 0xBE},  {'/', '?', 0xBF}};
    for (const auto& p : pairs) {
        fLayout[static_cast<unsigned char>(p.plain)] = {p.code, 0};
        fLayout[static_cast<unsigned char>(p.shifted)] = {p.code, ssShift};
    }
    fLayout[' '] = {vk::Space, 0};
    fLayout['\t'] = {vk::Tab, 0};
    fLayout['\r'] = {vk::Return, 0};
    // A line feed is typed as Return with ssControl, which keeps it distinct from '\r', which is
    // plain Return.
    fLayout['\n'] = {vk::Return, ssControl};
}

// Characters missing from the table, whether built in or added with AddChar, yield nullopt.
std::optional<TKeyStroke> TFakeKeyPlatform::KeyForChar(unsigned char ch) {
    auto it = fLayout.find(ch);
    if (it == fLayout.end())
        return std::nullopt;
    return it->second;
}

std::string TFakeKeyPlatform::KeyName(uint32_t key) {
    // Letters and digits are named by their own character because their key codes are their ASCII
    // values.
    if ((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9'))
        return std::string(1, static_cast<char>(key));
    // Codes 0x70 through 0x7F are named F1 through F16; for example, 0x73 gives F4.
    if (key >= 0x70 && key <= 0x7F)
        return "F" + std::to_string(key - 0x70 + 1);
    static const std::map<uint32_t, std::string> names = {
        {vk::Cancel, "Break"},
        {vk::Back, "Back"},
        {vk::Tab, "Tab"},
        {vk::Clear, "Clear"},
        {vk::Return, "Enter"},
        {vk::Control, "Ctrl"},
        {vk::Menu, "Alt"},
        {vk::Capital, "CapsLock"},
        {vk::Escape, "Esc"},
        {vk::Space, "Space"},
        {vk::Prior, "PgUp"},
        {vk::Next, "PgDn"},
        {vk::End, "End"},
        {vk::Home, "Home"},
        {vk::Left, "Left"},
        {vk::Up, "Up"},
        {vk::Right, "Right"},
        {vk::Down, "Down"},
        {vk::Print, "Print"},
        {vk::Insert, "Ins"},
        {vk::Delete, "Del"},
        {vk::Help, "Help"},
        {vk::NumLock, "NumLock"},
        {vk::Scroll, "ScrollLock"},
        {vk::LShift, "Shift"},
        {0xC0, "`"},
        {0xBD, "-"},
        {0xBB, "="},
        {0xDB, "["},
        {0xDD, "]"},
        {0xDC, "\\"},
        {0xBA, ";"},
        {0xDE, "'"},
        {0xBC, ","},
        {0xBE, "."},
        {0xBF, "/"},
    };
    auto it = names.find(key);
    if (it != names.end())
        return it->second;
    // Codes with no name fall back to hex; for example, 255 gives "0xFF".
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", key);
    return buf;
}

void TFakeKeyPlatform::KeyDown(uint32_t key, bool extended) {
    // A count rather than a flag lets repeated presses of the same key balance out against their
    // releases.
    ++fDown[key];
    fEvents.push_back(KeyName(key) + (extended ? "*+" : "+"));
}

void TFakeKeyPlatform::KeyUp(uint32_t key, bool extended) {
    // A release with no matching press drops the count to -1 and is erased as well, so it never
    // shows up in KeysDown.
    if (--fDown[key] <= 0)
        fDown.erase(key);
    fEvents.push_back(KeyName(key) + (extended ? "*-" : "-"));
}

void TFakeKeyPlatform::Sleep(int ms) {
    // Zero or negative durations neither move the clock nor record anything.
    if (ms <= 0)
        return;
    // The clock advances even when sleeps are not recorded, so logic that reads NowMs still sees
    // time pass.
    fNow += ms;
    // When sleeps are merged, the number after '~' in the last event is parsed and increased; for
    // example, ~10 followed by Sleep(5) leaves ~15.
    if (!recordSleeps)
        return;
    // Consecutive sleeps read as one pause.
    if (!fEvents.empty() && fEvents.back()[0] == '~')
        fEvents.back() = "~" + std::to_string(std::stoi(fEvents.back().substr(1)) + ms);
    else
        fEvents.push_back("~" + std::to_string(ms));
}

std::string TFakeKeyPlatform::Events() const {
    std::string s;
    for (const auto& e : fEvents) {
        // Tokens are joined with single spaces and no trailing separator, and an empty list gives
        // an empty string.
        if (!s.empty())
            s += ' ';
        s += e;
    }
    return s;
}

std::vector<uint32_t> TFakeKeyPlatform::KeysDown() const {
    std::vector<uint32_t> v;
    // Keys come out in ascending code order because fDown is an ordered map.
    for (const auto& [k, n] : fDown)
        if (n > 0)
            v.push_back(k);
    return v;
}

} // namespace varlisk::test
