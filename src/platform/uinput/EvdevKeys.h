#pragma once

// Keys of a Linux keyboard: the kernel's key codes for the virtual keys of
// the key language, and the choice of key and modifiers for a character in
// an XKB keymap (the one the desktop announces), shared by the backends that
// talk to the kernel or to a Wayland compositor instead of an X server.

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

struct xkb_keymap;

namespace varlisk {

// The kernel key code (KEY_*) of a virtual-key code; 0 when there is none.
uint16_t EvdevCodeForVirtualKey(uint8_t code);

// Where a character sits in a keymap: the kernel key code and whether Shift
// and the third-level key (AltGr) must be held.
struct TEvdevKey {
    uint16_t code = 0;
    bool shift = false;
    bool level3 = false;
};

class TXkbLayoutKeys {
public:
    // The keys of one layout (group) of the keymap. The keymap stays owned
    // by the caller and is only read here.
    TXkbLayoutKeys(xkb_keymap* keymap, uint32_t layout);

    // The easiest key giving one of the keysyms (best first): no modifier,
    // then Shift, then AltGr, then both.
    std::optional<TEvdevKey> Find(const std::vector<uint32_t>& keysyms) const;

    // The key that gives the third level (0 when the layout has none).
    uint16_t Level3Key() const { return fLevel3Key; }

private:
    std::unordered_map<uint32_t, TEvdevKey> fKeys;
    uint16_t fLevel3Key = 0;
};

} // namespace varlisk
