#pragma once

// Keyboard emulation: the actions of the key language (keys/KeyText.h) typed
// over a TKeyPlatform into the window that has the focus, with the pauses,
// the message pumping and the stop checks of the program. It runs the same
// against a desktop backend and against the recording keyboard of the tests.

#include "keys/KeyPlatform.h"
#include "keys/KeyText.h"
#include "manager/Contracts.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace varlisk {

// Modal messages of the emulator (UnknownKeyMessage, UnclosedBraceMessage; Windows-1252).
using TKeyMessageSink = std::function<void(const std::string& message)>;

// The program's message box when one is installed, standard error otherwise.
TKeyMessageSink DefaultKeyMessageSink();

class TKeyboardEmulator : public IKeyboardSender {
public:
    explicit TKeyboardEmulator(std::shared_ptr<TKeyPlatform> platform, TKeyMessageSink messages = {});

    // ParseKeyText, then TypeActions. True when the whole text was
    // processed; false for an empty text, an unclosed brace (after which
    // nothing more is typed) or a stop.
    bool SendKeyString(const std::string& text, bool processMessages, bool pause) override;
    // Types the actions parsed from text (the backend prepares its keys for
    // the whole text first). False at an unclosed brace or a stop, with no
    // modifier left down.
    bool TypeActions(const std::string& text, const std::vector<TKeyAction>& actions, bool processMessages, bool pause);
    bool IsCapsLockOn() override;
    void SetPauseMs(int ms) override { fPauseMs = ms; }
    void SetStopCondition(std::function<bool()> stop) override { fStopWhen = std::move(stop); }
    int PauseMs() const { return fPauseMs; }

private:
    bool StopRequested() const;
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

    // State of one text: the modifiers the prefixes hold (TShiftState bits).
    uint8_t fHeld = 0;
    bool fGroup = false;
    bool fProcessMessages = false;
    bool fPause = false;
};

} // namespace varlisk
