#pragma once

// Keyboard emulation: the key language of the keyboard template ("+", "^",
// "%" prefixes, "(" ")" groups, "~", braced key names with repeat counts)
// typed into the window that has the focus. The interpreter is pure logic
// over TKeyPlatform, so it runs the same against the X server and against
// the recording backend of the tests.

#include "manager/Contracts.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varlisk {

// Windows virtual-key codes: the key table and the templates were defined
// with them, and the backends translate them to their own keys.
namespace vk {
constexpr uint8_t Cancel = 0x03;
constexpr uint8_t Back = 0x08;
constexpr uint8_t Tab = 0x09;
constexpr uint8_t Clear = 0x0C;
constexpr uint8_t Return = 0x0D;
constexpr uint8_t Shift = 0x10;
constexpr uint8_t Control = 0x11;
constexpr uint8_t Menu = 0x12; // Alt
constexpr uint8_t Capital = 0x14;
constexpr uint8_t Escape = 0x1B;
constexpr uint8_t Space = 0x20;
constexpr uint8_t Prior = 0x21;
constexpr uint8_t Next = 0x22;
constexpr uint8_t End = 0x23;
constexpr uint8_t Home = 0x24;
constexpr uint8_t Left = 0x25;
constexpr uint8_t Up = 0x26;
constexpr uint8_t Right = 0x27;
constexpr uint8_t Down = 0x28;
constexpr uint8_t Print = 0x2A;
constexpr uint8_t Insert = 0x2D;
constexpr uint8_t Delete = 0x2E;
constexpr uint8_t Help = 0x2F;
constexpr uint8_t F1 = 0x70;
constexpr uint8_t F16 = 0x7F;
constexpr uint8_t NumLock = 0x90;
constexpr uint8_t Scroll = 0x91;
constexpr uint8_t LShift = 0xA0;
constexpr uint8_t LControl = 0xA2;
constexpr uint8_t LMenu = 0xA4;
} // namespace vk

// Bits of a shift state: what must be held for a key to give its character.
enum TShiftState : uint8_t { ssShift = 1, ssControl = 2, ssAlt = 4 };

// "No key": the layout cannot type the character, or the name is unknown.
constexpr uint16_t kNoKey = 0xFFFF;

struct TKeyName {
    const char* name;
    uint8_t code;
};

// The 41 key names in the order the template editor lists them.
const std::vector<TKeyName>& KeyNameTable();

// Exact comparison with an already upper-cased name; kNoKey when unknown.
uint16_t LookupKeyName(std::string_view name);

// Keys sent with the extended-key flag (the navigation block).
bool IsExtendedKey(uint8_t code);

// A key and the modifiers it needs. Keys below 0x100 are virtual-key codes;
// a backend may hand out keys of its own from 0x100 up for characters.
struct TKeyStroke {
    uint32_t key = 0;
    uint8_t shiftState = 0;
};

// What the interpreter needs from the window system. Sleep, time and message
// processing are here too so that tests run without waiting.
class TKeyPlatform {
public:
    virtual ~TKeyPlatform() = default;

    // Around one SendKeyString call: the backend may read the current layout
    // at the start and must leave no key of its own pressed at the end.
    virtual void BeginTyping() {}
    virtual void EndTyping() {}
    // After BeginTyping, with the whole text of the call: a backend that has
    // to prepare keys for characters the layout lacks does it once here.
    virtual void PrepareText(const std::string& /*text*/) {}

    // The character (Windows-1252) in the active layout; nullopt when it has
    // no key for it.
    virtual std::optional<TKeyStroke> KeyForChar(unsigned char ch) = 0;
    virtual void KeyDown(uint32_t key, bool extended) = 0;
    virtual void KeyUp(uint32_t key, bool extended) = 0;
    virtual bool CapsLockOn() = 0;
    // Flips the Num Lock toggle without any key event.
    virtual void FlipNumLock() = 0;

    // Lets the program handle what is pending (its own windows may be the
    // ones receiving the keys).
    virtual void ProcessMessages();
    virtual void Sleep(int ms);
    virtual int64_t NowMs();
};

// Asks any typing in progress to stop at the next key (safe to call from a
// signal handler), so that backends can restore what they changed on the
// way out. Cleared by AllowTyping().
void RequestTypingStop();
void AllowTyping();
bool TypingStopRequested();

// One line of the event log (Windows-1252) about a character that could not
// be typed: the program's log when there is one, standard error otherwise.
void KeyboardLog(const std::string& line);

// The character named in a log line, as "'Ä' (U+00C4)" (Windows-1252).
std::string DescribeCp1252Char(unsigned char ch);

// What the clerk reads about a template the emulator cannot type: the fault
// and how to mend it (Windows-1252). name: the text between the braces.
std::string UnknownKeyMessage(const std::string& name);
std::string UnclosedBraceMessage(const std::string& rest);

// Modal messages of the emulator (UnknownKeyMessage, UnclosedBraceMessage; Windows-1252).
using TKeyMessageSink = std::function<void(const std::string& message)>;

// The program's message box when one is installed, standard error otherwise.
TKeyMessageSink DefaultKeyMessageSink();

class TKeyboardEmulator : public IKeyboardSender {
public:
    explicit TKeyboardEmulator(std::shared_ptr<TKeyPlatform> platform, TKeyMessageSink messages = {});

    // True when the whole text was processed; false for an empty text or an
    // unclosed brace, after which nothing more is typed.
    bool SendKeyString(const std::string& text, bool processMessages, bool pause) override;
    bool IsCapsLockOn() override;
    void SetPauseMs(int ms) override { fPauseMs = ms; }
    void SetStopCondition(std::function<bool()> stop) override { fStopWhen = std::move(stop); }
    int PauseMs() const { return fPauseMs; }

private:
    void SendVirtualKey(uint32_t key, int count, bool withRelease);
    void SendKeyWithShiftState(const TKeyStroke& stroke, int count, bool withRelease);
    void ReleaseKey(uint32_t key);
    void ReleaseHeldModifiers();
    void KeyEvent(uint32_t key, bool down);
    void SendChar(unsigned char ch);
    void WaitPause();
    void ShowMessage(const std::string& text);

    std::shared_ptr<TKeyPlatform> fPlatform;
    TKeyMessageSink fMessages;
    std::function<bool()> fStopWhen;
    int fPauseMs = 15;

    // State of one SendKeyString call.
    bool fShift = false, fControl = false, fAlt = false;
    bool fGroup = false;
    bool fProcessMessages = false;
    bool fPause = false;
};

} // namespace varlisk
