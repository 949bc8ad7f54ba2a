#pragma once

// The choice of the keyboard emulation's backend: XTest on X11, the Wayland
// virtual keyboard where the compositor offers it, the kernel's virtual
// keyboard elsewhere, XTest through XWayland as the last resort.

#include "keys/KeyboardEmulator.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace varlisk {

enum class TKeyBackend { Auto, X11, Wayland, Uinput };

// "auto", "x11", "wayland", "uinput"; nullopt for anything else.
std::optional<TKeyBackend> ParseKeyBackend(std::string_view name);

struct TKeyboardOutput {
    std::shared_ptr<TKeyboardEmulator> sender;
    // One line for the user (Windows-1252): how keys are typed.
    std::string method;
};

// Builds the sender. With Auto in a Wayland session: the virtual keyboard
// when offered, else the kernel keyboard, else XTest through XWayland with a
// one-time log line that only X11 windows receive keys; otherwise XTest.
// Throws std::runtime_error (Italian) when the backend asked for, or with
// Auto every backend, is unavailable.
TKeyboardOutput MakeKeyboardOutput(TKeyBackend backend, TKeyMessageSink messages = {},
                                   const std::string& x11Display = {});

// The method line of the sender built last ("" before any).
std::string KeyboardMethodInUse();

} // namespace varlisk
