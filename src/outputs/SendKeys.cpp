/*
 * Types a template text as keyboard input through a platform object, and holds the process-wide
 * stop flag and the message helpers it uses. SendKeyString walks the text. +, ^ and % press Shift,
 * Control and Alt; parentheses keep them down across a group; ~ sends Enter; braces name a key
 * with an optional repeat count. Any other character is typed through the layout's KeyForChar.
 * Held modifiers are tracked in fShift, fControl and fAlt and released after each key unless a
 * group is open. A scope guard releases them and ends typing however the call returns.
 */
#include "outputs/SendKeys.h"

#include "system/Clock.h"
#include "system/Cp1252.h"
#include "system/Log.h"
#include "system/OSInterface.h"

#include <atomic>

#include <QCoreApplication>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <thread>

namespace varlisk {

// Built once on first use. Several names map to the same key (BS, BKSP and BACKSPACE, for
// example).
const std::vector<TKeyName>& KeyNameTable() {
    static const std::vector<TKeyName> table = {
        {"BACKSPACE", vk::Back},
        {"BKSP", vk::Back},
        {"BS", vk::Back},
        {"BREAK", vk::Cancel},
        {"CAPSLOCK", vk::Capital},
        {"CLEAR", vk::Clear},
        {"DEL", vk::Delete},
        {"DELETE", vk::Delete},
        {"DOWN", vk::Down},
        {"END", vk::End},
        {"ENTER", vk::Return},
        {"ESC", vk::Escape},
        {"ESCAPE", vk::Escape},
        {"F1", 0x70},
        {"F10", 0x79},
        {"F11", 0x7A},
        {"F12", 0x7B},
        {"F13", 0x7C},
        {"F14", 0x7D},
        {"F15", 0x7E},
        {"F16", 0x7F},
        {"F2", 0x71},
        {"F3", 0x72},
        {"F4", 0x73},
        {"F5", 0x74},
        {"F6", 0x75},
        {"F7", 0x76},
        {"F8", 0x77},
        {"F9", 0x78},
        {"HELP", vk::Help},
        {"HOME", vk::Home},
        {"INS", vk::Insert},
        {"LEFT", vk::Left},
        {"NUMLOCK", vk::NumLock},
        {"PGDN", vk::Next},
        {"PGUP", vk::Prior},
        {"PRTSC", vk::Print},
        {"RIGHT", vk::Right},
        {"SCROLLLOCK", vk::Scroll},
        {"TAB", vk::Tab},
        {"UP", vk::Up},
    };
    return table;
}

// A linear, case-sensitive search. SendKeyString upper-cases names before looking them up, and an
// unmatched name gives kNoKey.
uint16_t LookupKeyName(std::string_view name) {
    for (const auto& k : KeyNameTable())
        if (name == k.name)
            return k.code;
    return kNoKey;
}

bool IsExtendedKey(uint8_t code) {
    // The range test relies on the numeric order of the vk codes from Prior to Down.
    return (code >= vk::Prior && code <= vk::Down) || code == vk::Insert || code == vk::Delete;
}

void TKeyPlatform::ProcessMessages() {
    // Events are pumped only when a Qt application object exists, so the helper also works without
    // one.
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
}

void TKeyPlatform::Sleep(int ms) {
    // A zero or negative wait just yields the thread.
    if (ms <= 0)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int64_t TKeyPlatform::NowMs() {
    return TickCountMs();
}

namespace {
// A process-wide flag, so a stop requested from any thread halts every emulator at its next
// character.
std::atomic<bool> gStopTyping{false};
static_assert(std::atomic<bool>::is_always_lock_free);
} // namespace

void RequestTypingStop() {
    gStopTyping.store(true);
}

// SendKeyString never clears the flag itself. Until AllowTyping is called, every call returns
// false before typing its first character.
void AllowTyping() {
    gStopTyping.store(false);
}

bool TypingStopRequested() {
    return gStopTyping.load();
}

void KeyboardLog(const std::string& line) {
    // Without the program log, the line goes to stderr, converted to UTF-8 from the program's
    // Windows-1252 text.
    if (ProgramLog())
        TSLog(line);
    else
        std::fprintf(stderr, "%s\n", Cp1252ToUtf8(line).c_str());
}

std::string UnknownKeyMessage(const std::string& name) {
    return "Tasto sconosciuto nel modello: {" + name +
           "}. Correggere il nome nel modello (i tasti validi sono nel menu Tasti Speciali)";
}

std::string UnclosedBraceMessage(const std::string& rest) {
    return "Graffa non chiusa nel modello: {" + rest + ". Aggiungere la } che manca nel modello";
}

std::string DescribeCp1252Char(unsigned char ch) {
    // A byte that converts to one UTF-8 byte keeps its own value as the code point. For example,
    // 'A' gives "'A' (U+0041)".
    const std::string utf8 = Cp1252ToUtf8(std::string(1, static_cast<char>(ch)));
    char32_t cp = ch;
    // Decodes the one UTF-8 sequence back to its code point for the U+ form.
    const auto* u = reinterpret_cast<const unsigned char*>(utf8.data());
    if (utf8.size() == 2)
        cp = ((u[0] & 0x1F) << 6) | (u[1] & 0x3F);
    else if (utf8.size() == 3)
        cp = ((u[0] & 0x0F) << 12) | ((u[1] & 0x3F) << 6) | (u[2] & 0x3F);
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(cp));
    return "'" + std::string(1, static_cast<char>(ch)) + "' (" + code + ")";
}

TKeyMessageSink DefaultKeyMessageSink() {
    return [](const std::string& message) {
        KeyboardLog(message);
        // The notice is shown only when an OS interface exists; the log line is always written.
        if (auto* os = OSInterface())
            os->ShowNotice(message);
    };
}

TKeyboardEmulator::TKeyboardEmulator(std::shared_ptr<TKeyPlatform> platform, TKeyMessageSink messages)
    : fPlatform(std::move(platform)), fMessages(messages ? std::move(messages) : DefaultKeyMessageSink()) {}

bool TKeyboardEmulator::IsCapsLockOn() {
    return fPlatform->CapsLockOn();
}

void TKeyboardEmulator::ShowMessage(const std::string& text) {
    fMessages(text);
}

void TKeyboardEmulator::KeyEvent(uint32_t key, bool down) {
    // Only codes below 0x100 are tested for the extended flag; larger codes are always sent
    // without it.
    const bool extended = key < 0x100 && IsExtendedKey(static_cast<uint8_t>(key));
    if (down)
        fPlatform->KeyDown(key, extended);
    else
        fPlatform->KeyUp(key, extended);
}

void TKeyboardEmulator::WaitPause() {
    // Keeps the program responsive during the pause: its timers and windows
    // run between the checks. A short sleep instead of a bare yield keeps the
    // wait from taking a whole core.
    const int64_t start = fPlatform->NowMs();
    for (;;) {
        fPlatform->ProcessMessages();
        // Computed from the start time on each round. If fPauseMs is zero or less, the loop pumps
        // events once and leaves; a 5 ms pause takes about five 1 ms rounds.
        const int64_t left = start + fPauseMs - fPlatform->NowMs();
        if (left <= 0)
            break;
        fPlatform->Sleep(left > 1 ? 1 : static_cast<int>(left));
    }
}

void TKeyboardEmulator::SendVirtualKey(uint32_t key, int count, bool withRelease) {
    // NumLock is toggled by the platform directly, and count and withRelease do not apply to it.
    if (key == vk::NumLock) {
        fPlatform->FlipNumLock();
        return;
    }
    // A count of zero or less sends nothing.
    for (int n = 0; n < count; ++n) {
        KeyEvent(key, true);
        if (fProcessMessages)
            fPlatform->ProcessMessages();
        // With pause on, the key stays down 2 ms before its release, and each repetition is
        // followed by the full pause.
        if (fPause)
            fPlatform->Sleep(2);
        if (withRelease) {
            KeyEvent(key, false);
            if (fProcessMessages)
                fPlatform->ProcessMessages();
        }
        if (fPause)
            WaitPause();
    }
}

void TKeyboardEmulator::ReleaseKey(uint32_t key) {
    KeyEvent(key, false);
}

void TKeyboardEmulator::SendKeyWithShiftState(const TKeyStroke& stroke, int count, bool withRelease) {
    // A modifier is pressed only when the layout needs it for this character and the text has not
    // already pressed it. Otherwise, releasing it afterwards would cut short a +, ^ or % prefix.
    const bool needShift = (stroke.shiftState & ssShift) && !fShift;
    const bool needControl = (stroke.shiftState & ssControl) && !fControl;
    const bool needAlt = (stroke.shiftState & ssAlt) && !fAlt;
    if (needShift) {
        SendVirtualKey(vk::LShift, 1, false);
        fPlatform->Sleep(0);
    }
    if (needControl) {
        SendVirtualKey(vk::Control, 1, false);
        fPlatform->Sleep(0);
    }
    if (needAlt) {
        SendVirtualKey(vk::Menu, 1, false);
        fPlatform->Sleep(0);
    }
    SendVirtualKey(stroke.key, count, withRelease);
    // Only the modifiers pressed here are released; those held by the text stay down for
    // ReleaseHeldModifiers to handle.
    if (needShift)
        ReleaseKey(vk::LShift);
    if (needControl)
        ReleaseKey(vk::Control);
    if (needAlt)
        ReleaseKey(vk::Menu);
}

void TKeyboardEmulator::ReleaseHeldModifiers() {
    // Inside a group the text's modifiers stay down until ')'. The short sleeps on each side keep
    // the releases apart from the key events around them.
    if (fGroup || !(fShift || fControl || fAlt))
        return;
    fPlatform->Sleep(2);
    if (fShift)
        ReleaseKey(vk::LShift);
    if (fControl)
        ReleaseKey(vk::Control);
    if (fAlt)
        ReleaseKey(vk::Menu);
    fPlatform->Sleep(2);
    fShift = fControl = fAlt = false;
}

void TKeyboardEmulator::SendChar(unsigned char ch) {
    // A character the layout cannot produce is skipped without a message.
    if (auto stroke = fPlatform->KeyForChar(ch)) {
        SendKeyWithShiftState(*stroke, 1, true);
        ReleaseHeldModifiers();
    }
}

namespace {

// "ENTER 3" -> key "ENTER", count 3; a count that is not a number is 1.
void SplitRepeatCount(const std::string& item, std::string& key, int& count) {
    // "ENTER x" and "ENTER 3x" keep the count at 1 because the whole rest must parse. "ENTER -2"
    // gives -2, so SendVirtualKey sends nothing.
    count = 1;
    // Only the first space splits: in "ENTER  3" the rest starts with a space, fails to parse and
    // leaves the count at 1.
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

} // namespace

bool TKeyboardEmulator::SendKeyString(const std::string& text, bool processMessages, bool pause) {
    // The state from a previous call is reset, because the modifier and group flags are members
    // that the loop below reads.
    fShift = fControl = fAlt = fGroup = false;
    fProcessMessages = processMessages;
    fPause = pause;
    // Empty text returns before BeginTyping, so the platform sees no unpaired EndTyping.
    if (text.empty())
        return false;

    fPlatform->BeginTyping();
    // Whatever way the text ends (an unclosed group, an unclosed brace, a
    // failure of the window system), no modifier this call pressed may stay
    // down: a stuck Shift or Control would garble what the user types next.
    struct ReleaseAtExit {
        TKeyboardEmulator& e;
        // fGroup is cleared first; otherwise ReleaseHeldModifiers would return without releasing
        // anything inside an open group.
        ~ReleaseAtExit() {
            e.fGroup = false;
            e.ReleaseHeldModifiers();
            e.fPlatform->EndTyping();
        }
    } releaseAtExit{*this};
    fPlatform->PrepareText(text);

    const size_t len = text.size();
    size_t i = 0;
    while (i < len) {
        // Checked before each character, so a stop request ends typing between keys. The guard
        // then releases any held modifiers.
        if (TypingStopRequested() || (fStopWhen && fStopWhen()))
            return false;
        const char c = text[i];
        switch (c) {
        case '+':
            // The flag makes the next key skip pressing Shift again and makes ReleaseHeldModifiers
            // release it after that key. For example, "+a" gives Shift down, 'a', Shift up.
            fShift = true;
            KeyEvent(vk::LShift, true);
            fPlatform->Sleep(1);
            ++i;
            break;
        case '^':
            fControl = true;
            KeyEvent(vk::Control, true);
            fPlatform->Sleep(1);
            ++i;
            break;
        case '%':
            fAlt = true;
            KeyEvent(vk::Menu, true);
            fPlatform->Sleep(1);
            ++i;
            break;
        case '(':
            // While set, keys leave the prefix modifiers down. For example, "+(ab)" types both
            // letters with Shift held until ')'.
            fGroup = true;
            ++i;
            break;
        case ')':
            fGroup = false;
            ReleaseHeldModifiers();
            ++i;
            break;
        case '~':
            SendVirtualKey(vk::Return, 1, true);
            ReleaseHeldModifiers();
            ++i;
            break;
        case '{': {
            if (i + 1 < len && text[i + 1] == '{') {
                // {{} : the brace itself, found in the active layout so that
                // it is a brace on every layout, not only on the US one.
                SendChar('{');
                ReleaseHeldModifiers();
                // "{{}" always takes three characters.
                i += 3;
                break;
            }
            std::string item;
            size_t j = i + 1;
            while (j < len && text[j] != '}') {
                char ch = text[j];
                // Only ASCII letters are upper-cased, so a name matches the table in any case. A
                // one-letter item such as {a} reaches KeyForChar as 'A'.
                if (ch >= 'a' && ch <= 'z')
                    ch = static_cast<char>(ch - 'a' + 'A');
                item += ch;
                ++j;
            }
            // No closing brace: the message shows everything after the '{', and the call stops
            // with false.
            if (j >= len) {
                fGroup = false;
                ReleaseHeldModifiers();
                ShowMessage(UnclosedBraceMessage(item));
                return false;
            }
            ++j;
            // A second '}' right after the closing one, as in "{}}", sends a literal '}' and skips
            // the item.
            if (j < len && text[j] == '}') {
                SendChar('}');
                ReleaseHeldModifiers();
                i = j + 1;
                break;
            }
            std::string key;
            int count = 1;
            SplitRepeatCount(item, key, count);
            std::optional<TKeyStroke> stroke;
            // One character is looked up in the active layout, which also supplies its modifiers.
            // Longer names come from the table and carry no modifiers.
            if (key.size() == 1) {
                stroke = fPlatform->KeyForChar(static_cast<unsigned char>(key[0]));
            } else {
                const uint16_t code = LookupKeyName(key);
                if (code != kNoKey)
                    stroke = TKeyStroke{code, 0};
            }
            if (stroke) {
                SendKeyWithShiftState(*stroke, count, true);
                ReleaseHeldModifiers();
            } else {
                // An unknown name is reported but does not stop the text, so the call can still
                // return true.
                ShowMessage(UnknownKeyMessage(key));
            }
            i = j;
            break;
        }
        default:
            SendChar(static_cast<unsigned char>(c));
            ++i;
            break;
        }
    }
    // Reached only when the whole text was walked without an unclosed brace or a stop request.
    return true;
}

} // namespace varlisk
