/*
 * Types parsed key-language actions as key down and key up events through a platform object,
 * pressing around each keystroke the modifier keys it needs. TypeActions resets the state of one
 * text (held prefix modifiers, group flag, pumping and pause flags) and walks the actions.
 * SendChar and SendKeyWithShiftState press only the modifiers that no prefix already holds, then
 * SendVirtualKey sends the key with optional message pumping and pauses. ReleaseHeldModifiers lets
 * the prefix modifiers go unless a group is open. A guard object releases them and ends typing on
 * every exit, and messages go to a sink that is the log plus an OS notice unless another is given.
 */
#include "keys/KeyboardEmulator.h"

#include "system/OSInterface.h"

namespace varlisk {

namespace {

// The key a prefix or a shift state holds down for a modifier bit.
uint8_t ModifierKey(uint8_t bit) {
    // Any bit other than ssShift and ssControl, ssAlt included, falls to vk::Menu.
    switch (bit) {
    case ssShift:
        return vk::LShift;
    case ssControl:
        return vk::Control;
    default:
        return vk::Menu;
    }
}

// Modifiers are pressed and later released in this same order, Shift first, not in reverse.
constexpr uint8_t kModifierOrder[] = {ssShift, ssControl, ssAlt};

} // namespace

// The message is always logged; it is shown as a notice only when OSInterface returns an
// interface.
TKeyMessageSink DefaultKeyMessageSink() {
    return [](const std::string& message) {
        KeyboardLog(message);
        if (auto* os = OSInterface())
            os->ShowNotice(message);
    };
}

// A null sink is replaced by the default one, so ShowMessage can always call fMessages.
TKeyboardEmulator::TKeyboardEmulator(std::shared_ptr<TKeyPlatform> platform, TKeyMessageSink messages)
    : fPlatform(std::move(platform)), fMessages(messages ? std::move(messages) : DefaultKeyMessageSink()) {}

bool TKeyboardEmulator::IsCapsLockOn() {
    return fPlatform->CapsLockOn();
}

void TKeyboardEmulator::ShowMessage(const std::string& text) {
    fMessages(text);
}

// An empty stop condition counts as no stop; the program-wide flag is asked first.
bool TKeyboardEmulator::StopRequested() const {
    return TypingStopRequested() || (fStopWhen && fStopWhen());
}

void TKeyboardEmulator::KeyEvent(uint32_t key, bool down) {
    // Only codes below 0x100 fit the uint8_t that IsExtendedKey takes; larger codes are always
    // sent as not extended.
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
        // Example: fPauseMs 15, started at 1000, now 1010 gives 5 ms left, so it sleeps 1 ms and
        // checks again; at 1015 or later it stops.
        const int64_t left = start + fPauseMs - fPlatform->NowMs();
        if (left <= 0)
            break;
        fPlatform->Sleep(left > 1 ? 1 : static_cast<int>(left));
    }
}

void TKeyboardEmulator::SendVirtualKey(uint32_t key, int count, bool withRelease) {
    // NumLock is flipped by the platform instead of pressed, and only once whatever the count.
    if (key == vk::NumLock) {
        fPlatform->FlipNumLock();
        return;
    }
    // Each repetition: down, optional pump, 2 ms when pausing, up only with withRelease, pump,
    // then the full pause. Without release the key stays down until ReleaseKey.
    for (int n = 0; n < count; ++n) {
        KeyEvent(key, true);
        if (fProcessMessages)
            fPlatform->ProcessMessages();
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
    // The modifiers the key needs that no prefix holds already.
    const uint8_t need = stroke.shiftState & ~fHeld;
    for (uint8_t bit : kModifierOrder) {
        if (need & bit) {
            SendVirtualKey(ModifierKey(bit), 1, false);
            fPlatform->Sleep(0);
        }
    }
    SendVirtualKey(stroke.key, count, withRelease);
    // Released only after all count repetitions, so the modifiers stay down across a repeated key.
    for (uint8_t bit : kModifierOrder)
        if (need & bit)
            ReleaseKey(ModifierKey(bit));
}

// Inside a group the prefix modifiers stay down until GroupEnd clears fGroup.
void TKeyboardEmulator::ReleaseHeldModifiers() {
    if (fGroup || !fHeld)
        return;
    fPlatform->Sleep(2);
    for (uint8_t bit : kModifierOrder)
        if (fHeld & bit)
            ReleaseKey(ModifierKey(bit));
    fPlatform->Sleep(2);
    // Cleared only after the key-ups, so later strokes press their own modifiers again.
    fHeld = 0;
}

void TKeyboardEmulator::SendChar(unsigned char ch) {
    // A character the layout lacks is skipped, and the held modifiers are not released then: they
    // carry on to the next key.
    if (auto stroke = fPlatform->KeyForChar(ch)) {
        SendKeyWithShiftState(*stroke, 1, true);
        ReleaseHeldModifiers();
    }
}

bool TKeyboardEmulator::SendKeyString(const std::string& text, bool processMessages, bool pause) {
    // Returns before BeginTyping, so an empty text never touches the platform.
    if (text.empty())
        return false;
    return TypeActions(text, ParseKeyText(text), processMessages, pause);
}

bool TKeyboardEmulator::TypeActions(const std::string& text, const std::vector<TKeyAction>& actions,
                                    bool processMessages, bool pause) {
    using Kind = TKeyAction::Kind;
    // Reset so that nothing held or grouped by an earlier text carries into this one.
    fHeld = 0;
    fGroup = false;
    fProcessMessages = processMessages;
    fPause = pause;

    fPlatform->BeginTyping();
    // Whatever way the text ends (an unclosed group, an unclosed brace, a
    // stop, a failure of the window system), no modifier this call pressed
    // may stay down: a stuck Shift or Control would garble what the user
    // types next.
    struct ReleaseAtExit {
        TKeyboardEmulator& e;
        // fGroup is cleared first because ReleaseHeldModifiers does nothing while a group is open;
        // EndTyping comes after the key-ups.
        ~ReleaseAtExit() {
            e.fGroup = false;
            e.ReleaseHeldModifiers();
            e.fPlatform->EndTyping();
        }
    } releaseAtExit{*this};
    fPlatform->PrepareText(text);

    // The stop is asked before every character, key or prefix.
    for (const TKeyAction& a : actions) {
        // A Text action asks for the stop before each of its characters, so a long run can stop
        // midway; other actions ask once.
        if (a.kind == Kind::Text) {
            for (char c : a.text) {
                if (StopRequested())
                    return false;
                SendChar(static_cast<unsigned char>(c));
            }
            continue;
        }
        if (StopRequested())
            return false;
        switch (a.kind) {
        // Text is handled above; the case is here only so every kind appears in the switch.
        case Kind::Text:
            break;
        case Kind::Brace:
            // SendChar releases the modifiers only when the layout has the brace; the call below
            // covers the case where it has none.
            SendChar(static_cast<unsigned char>(a.text[0]));
            ReleaseHeldModifiers();
            break;
        case Kind::Key:
            // A named key carries no shift state of its own, so only the prefix modifiers apply to
            // it.
            SendKeyWithShiftState(TKeyStroke{a.key, 0}, a.count, true);
            ReleaseHeldModifiers();
            break;
        case Kind::CharKey:
            // When the layout lacks the character, the message is shown and the held modifiers
            // stay down.
            if (auto stroke = fPlatform->KeyForChar(static_cast<unsigned char>(a.text[0]))) {
                SendKeyWithShiftState(*stroke, a.count, true);
                ReleaseHeldModifiers();
            } else {
                ShowMessage(UnknownKeyMessage(a.text));
            }
            break;
        case Kind::Modifier:
            // The bit is recorded so later strokes do not press this modifier again; it goes down
            // at once with no pump or pause.
            fHeld |= a.modifier;
            KeyEvent(ModifierKey(a.modifier), true);
            fPlatform->Sleep(1);
            break;
        case Kind::GroupStart:
            fGroup = true;
            break;
        case Kind::GroupEnd:
            // Cleared before the release, which otherwise returns at once while fGroup is set.
            fGroup = false;
            ReleaseHeldModifiers();
            break;
        case Kind::UnknownKey:
            ShowMessage(UnknownKeyMessage(a.text));
            break;
        case Kind::UnclosedBrace:
            // The modifiers go up before the message is shown, and typing ends here.
            fGroup = false;
            ReleaseHeldModifiers();
            ShowMessage(UnclosedBraceMessage(a.text));
            return false;
        }
    }
    // True even when unknown keys were reported along the way.
    return true;
}

} // namespace varlisk
