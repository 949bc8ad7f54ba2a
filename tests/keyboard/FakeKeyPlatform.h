#pragma once

// A keyboard that records what it is asked to do, with a US layout the way
// Windows' character lookup reports it, and a clock that only moves when the
// emulator sleeps.

#include "keys/KeyboardEmulator.h"

#include <map>
#include <string>
#include <vector>

namespace varlisk::test {

class TFakeKeyPlatform : public TKeyPlatform {
public:
    TFakeKeyPlatform();

    // Extra characters of the layout, e.g. 'è' or the AltGr '€'.
    void AddChar(unsigned char ch, uint8_t code, uint8_t shiftState) { fLayout[ch] = TKeyStroke{code, shiftState}; }

    bool recordSleeps = false;
    bool recordPumps = false;
    bool capsLock = false;
    bool numLock = false;

    // "Shift+ A+ A- Shift-": key name, "+" down, "-" up, "*" before the sign
    // for extended keys; "~N" N milliseconds slept; "pump"; "NumLock!" a
    // flip of the toggle.
    std::string Events() const;
    void Clear() { fEvents.clear(); }
    int typingSessions = 0;
    int openSessions = 0;

    static std::string KeyName(uint32_t key);

    std::optional<TKeyStroke> KeyForChar(unsigned char ch) override;
    void BeginTyping() override {
        ++typingSessions;
        ++openSessions;
    }
    void EndTyping() override { --openSessions; }
    void KeyDown(uint32_t key, bool extended) override;
    void KeyUp(uint32_t key, bool extended) override;
    bool CapsLockOn() override { return capsLock; }
    void FlipNumLock() override {
        numLock = !numLock;
        fEvents.push_back("NumLock!");
    }
    void ProcessMessages() override {
        if (recordPumps)
            fEvents.push_back("pump");
    }
    void Sleep(int ms) override;
    int64_t NowMs() override { return fNow; }

    // Keys down right now (modifiers included).
    std::vector<uint32_t> KeysDown() const;

private:
    std::map<unsigned char, TKeyStroke> fLayout;
    std::vector<std::string> fEvents;
    std::map<uint32_t, int> fDown;
    int64_t fNow = 1000;
};

} // namespace varlisk::test
