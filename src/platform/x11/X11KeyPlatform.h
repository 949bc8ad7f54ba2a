#pragma once

// The keyboard emulation's backend for an X server: XTest key events, the
// characters found in the current XKB layout, the lock states from XKB.

#include "keys/KeyboardEmulator.h"

#include <memory>
#include <string>

namespace varlisk {

class TX11KeyPlatform : public TKeyPlatform {
public:
    // Without a display name: Qt's own connection when the program runs as a
    // Qt application on X11, otherwise a connection to $DISPLAY. Throws
    // std::runtime_error (Italian message) when there is no X server to talk
    // to or it lacks the XTEST extension.
    explicit TX11KeyPlatform(const std::string& displayName = {});
    ~TX11KeyPlatform() override;

    void BeginTyping() override;
    void EndTyping() override;
    // Characters the active layout lacks get spare keycodes for this text.
    void PrepareText(const std::string& text) override;
    std::optional<TKeyStroke> KeyForChar(unsigned char ch) override;
    void KeyDown(uint32_t key, bool extended) override;
    void KeyUp(uint32_t key, bool extended) override;
    bool CapsLockOn() override;
    void FlipNumLock() override;
    void ProcessMessages() override;
    void Sleep(int ms) override;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// The keyboard sender of the program and of the command-line tool.
std::shared_ptr<TKeyboardEmulator> MakeX11KeyboardSender(TKeyMessageSink messages = {},
                                                         const std::string& displayName = {});

} // namespace varlisk
