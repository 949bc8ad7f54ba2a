#pragma once

// The keyboard emulation through the kernel's virtual input device
// (/dev/uinput): works under any compositor and under X11, because the keys
// arrive as from a real keyboard. Key codes are chosen from the keymap the
// desktop uses, so the user's layout is honoured; a character that layout
// lacks cannot be typed this way and is left out with one log line.

#include "keys/KeyPlatform.h"

#include <memory>
#include <set>
#include <string>

struct xkb_keymap;

namespace varlisk {

class TXkbLayoutKeys;

// Where the desktop's keymap comes from.
class TKeymapSource {
public:
    virtual ~TKeymapSource() = default;
    // The current keymap and active layout (group); nullptr when unknown.
    // The keymap stays owned by the source.
    virtual xkb_keymap* Keymap(uint32_t* layout) = 0;
};

// The keymap a Wayland compositor announces to its clients
// (wl_keyboard.keymap). Throws std::runtime_error when there is none.
std::unique_ptr<TKeymapSource> MakeWaylandKeymapSource();
// The X server's XKB keymap and its active group.
std::unique_ptr<TKeymapSource> MakeX11KeymapSource(const std::string& displayName = {});
// A keymap compiled from XKB rule names ("it", "us,it", variant ...).
std::unique_ptr<TKeymapSource> MakeNamedKeymapSource(const std::string& layout, uint32_t activeLayout = 0);

// Creates a virtual keyboard device; returns its descriptor. Throws
// std::runtime_error with an Italian message saying what is missing.
int OpenUinputDevice();

class TUinputKeyPlatform : public TKeyPlatform {
public:
    // `fd` receives struct input_event records: a device from
    // OpenUinputDevice(), or any descriptor in tests. With ownsDevice the
    // device is destroyed and the descriptor closed at the end.
    TUinputKeyPlatform(int fd, bool ownsDevice, std::unique_ptr<TKeymapSource> keymaps);
    ~TUinputKeyPlatform() override;

    void BeginTyping() override;
    void EndTyping() override;
    std::optional<TKeyStroke> KeyForChar(unsigned char ch) override;
    void KeyDown(uint32_t key, bool extended) override;
    void KeyUp(uint32_t key, bool extended) override;
    bool CapsLockOn() override { return fCapsLock; }
    void FlipNumLock() override;

private:
    void Emit(uint16_t code, bool down);
    void Write(uint16_t type, uint16_t code, int32_t value);

    int fFd;
    bool fOwnsDevice;
    std::unique_ptr<TKeymapSource> fKeymaps;
    std::unique_ptr<TXkbLayoutKeys> fKeys;
    std::set<uint16_t> fDown;
    std::set<unsigned char> fReported;
    bool fCapsLock = false;
};

} // namespace varlisk
