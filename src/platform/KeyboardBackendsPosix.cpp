#include "platform/KeyboardBackends.h"

#include "platform/uinput/UinputKeyPlatform.h"
#include "platform/wayland/WaylandKeyPlatform.h"
#include "platform/x11/X11KeyPlatform.h"

#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <unistd.h>

namespace varlisk {

namespace {

std::mutex gMethodLock;
std::string gMethod;

const char kMethodX11[] = "Scrittura: tasti simulati nella sessione X11";
const char kMethodXWayland[] = "Scrittura: tasti simulati tramite XWayland (li ricevono solo i programmi X11)";
const char kMethodWayland[] = "Scrittura: tastiera virtuale Wayland";
const char kMethodUinput[] = "Scrittura: tastiera virtuale del sistema (/dev/uinput)";

std::shared_ptr<TKeyboardEmulator> Emulator(std::shared_ptr<TKeyPlatform> p, TKeyMessageSink messages) {
    return std::make_shared<TKeyboardEmulator>(std::move(p), std::move(messages));
}

std::shared_ptr<TKeyboardEmulator> MakeUinput(TKeyMessageSink messages, const std::string& x11Display) {
    std::unique_ptr<TKeymapSource> keymaps =
        WaylandSession() ? MakeWaylandKeymapSource() : MakeX11KeymapSource(x11Display);
    const int fd = OpenUinputDevice();
    return Emulator(std::make_shared<TUinputKeyPlatform>(fd, true, std::move(keymaps)), std::move(messages));
}

TKeyboardOutput Build(TKeyBackend backend, TKeyMessageSink messages, const std::string& x11Display) {
    switch (backend) {
    case TKeyBackend::X11:
        return {MakeX11KeyboardSender(std::move(messages), x11Display),
                WaylandSession() ? kMethodXWayland : kMethodX11};
    case TKeyBackend::Wayland:
        return {Emulator(std::make_shared<TWaylandKeyPlatform>(), std::move(messages)), kMethodWayland};
    case TKeyBackend::Uinput:
        return {MakeUinput(std::move(messages), x11Display), kMethodUinput};
    case TKeyBackend::Auto:
        break;
    }
    if (!WaylandSession())
        return Build(TKeyBackend::X11, std::move(messages), x11Display);
    std::string why;
    if (WaylandOffersVirtualKeyboard()) {
        try {
            return Build(TKeyBackend::Wayland, messages, x11Display);
        } catch (const std::exception& e) {
            why = e.what();
        }
    }
    try {
        return Build(TKeyBackend::Uinput, messages, x11Display);
    } catch (const std::exception& e) {
        why = e.what();
    }
    TKeyboardOutput out = Build(TKeyBackend::X11, std::move(messages), x11Display);
    static std::once_flag once;
    std::call_once(once, [&] {
        KeyboardLog("Sessione Wayland senza tastiera virtuale utilizzabile (" + why +
                    "): si scrive tramite XWayland, solo le finestre X11 ricevono i tasti");
    });
    return out;
}

} // namespace

std::optional<TKeyBackend> ParseKeyBackend(std::string_view name) {
    if (name == "auto")
        return TKeyBackend::Auto;
    if (name == "x11")
        return TKeyBackend::X11;
    if (name == "wayland")
        return TKeyBackend::Wayland;
    if (name == "uinput")
        return TKeyBackend::Uinput;
    return std::nullopt;
}

TKeyboardOutput MakeKeyboardOutput(TKeyBackend backend, TKeyMessageSink messages, const std::string& x11Display) {
    TKeyboardOutput out = Build(backend, std::move(messages), x11Display);
    std::lock_guard lock(gMethodLock);
    gMethod = out.method;
    return out;
}

std::string KeyboardMethodInUse() {
    std::lock_guard lock(gMethodLock);
    return gMethod;
}

} // namespace varlisk
