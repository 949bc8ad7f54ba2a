#pragma once

// What typing needs from the window system, behind one small interface that
// each desktop backend implements and the tests fake, with the stop request
// and the log line every backend shares.

#include "keys/KeyCodes.h"

#include <cstdint>
#include <optional>
#include <string>

namespace varlisk {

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

} // namespace varlisk
