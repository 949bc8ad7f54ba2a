#include "platform/wayland/WaylandKeyPlatform.h"

#include "platform/Keysyms.h"
#include "platform/uinput/UinputKeyPlatform.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <poll.h>
#include <set>
#include <stdexcept>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

namespace varlisk {

namespace {

constexpr uint32_t kCharKeyFlag = 0x10000;
constexpr int kSettleMs = 150;

// One connection to the compositor with the globals the backends use.
struct TWaylandLink {
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_seat* seat = nullptr;
    zwp_virtual_keyboard_manager_v1* manager = nullptr;

    static void Global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
        auto* self = static_cast<TWaylandLink*>(data);
        if (std::strcmp(interface, wl_seat_interface.name) == 0 && !self->seat)
            self->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
        else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0 && !self->manager)
            self->manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
                wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
    }
    static void GlobalRemove(void*, wl_registry*, uint32_t) {}

    bool Connect() {
        display = wl_display_connect(nullptr);
        if (!display)
            return false;
        static const wl_registry_listener listener = {Global, GlobalRemove};
        registry = wl_display_get_registry(display);
        wl_registry_add_listener(registry, &listener, this);
        return wl_display_roundtrip(display) >= 0;
    }

    ~TWaylandLink() {
        if (manager)
            zwp_virtual_keyboard_manager_v1_destroy(manager);
        if (seat)
            wl_seat_destroy(seat);
        if (registry)
            wl_registry_destroy(registry);
        if (display)
            wl_display_disconnect(display);
    }

    // Sends what is queued, waiting while the compositor's socket is full.
    void Flush() {
        while (wl_display_flush(display) < 0) {
            if (errno != EAGAIN)
                throw std::runtime_error("Tastiera virtuale Wayland: collegamento con il compositore interrotto");
            pollfd p{wl_display_get_fd(display), POLLOUT, 0};
            ::poll(&p, 1, 1000);
        }
    }
};

std::string KeysymName(xkb_keysym_t sym) {
    char name[64];
    xkb_keysym_get_name(sym, name, sizeof name);
    return name;
}

TVirtualKeymap BuildVirtualKeymap() {
    TVirtualKeymap km;
    std::vector<std::vector<xkb_keysym_t>> keys; // keycode 9 + index
    std::map<xkb_keysym_t, uint32_t> keycodeOf;
    auto add = [&](std::vector<xkb_keysym_t> syms) {
        keys.push_back(syms);
        const uint32_t kc = 8 + static_cast<uint32_t>(keys.size());
        for (auto s : syms)
            keycodeOf.emplace(s, kc);
        return kc;
    };
    // The virtual keys of the key table and the modifiers.
    std::vector<uint8_t> codes;
    for (const auto& k : KeyNameTable())
        codes.push_back(k.code);
    for (uint8_t c : {vk::Shift, vk::LShift, vk::Control, vk::LControl, vk::Menu, vk::LMenu, vk::Capital, vk::NumLock})
        codes.push_back(c);
    for (uint8_t c : codes) {
        const auto syms = KeysymsForVirtualKey(c);
        if (syms.empty())
            continue;
        auto it = keycodeOf.find(syms.front());
        km.virtualKeys[c] = it != keycodeOf.end() ? it->second : add({syms.front()});
    }
    // Every character: letters with a case pair share one key, the capital
    // on the Shift level.
    for (int ch = 1; ch < 256; ++ch) {
        const auto syms = KeysymsForCp1252(static_cast<unsigned char>(ch));
        if (syms.empty())
            continue;
        const xkb_keysym_t s = syms.front();
        const xkb_keysym_t lower = xkb_keysym_to_lower(s), upper = xkb_keysym_to_upper(s);
        const bool pair = lower != upper;
        auto it = keycodeOf.find(s);
        uint32_t kc;
        if (it != keycodeOf.end())
            kc = it->second;
        else if (pair && keycodeOf.count(lower))
            kc = keycodeOf[lower];
        else
            kc = pair ? add({lower, upper}) : add({s});
        km.chars[ch] = {kc, pair && s == upper && s != lower};
    }

    auto name = [](uint32_t kc) { return "<K" + std::to_string(kc) + ">"; };
    std::string t =
        "xkb_keymap {\nxkb_keycodes \"varlisk3\" {\n minimum = 8;\n maximum = " + std::to_string(8 + keys.size()) +
        ";\n";
    for (size_t i = 0; i < keys.size(); ++i)
        t += " " + name(9 + static_cast<uint32_t>(i)) + " = " + std::to_string(9 + i) + ";\n";
    t += "};\nxkb_types \"varlisk3\" { include \"complete\" };\n"
         "xkb_compatibility \"varlisk3\" { include \"complete\" };\n"
         "xkb_symbols \"varlisk3\" {\n";
    for (size_t i = 0; i < keys.size(); ++i) {
        t += " key " + name(9 + static_cast<uint32_t>(i)) + " { [ ";
        for (size_t j = 0; j < keys[i].size(); ++j)
            t += (j ? ", " : "") + KeysymName(keys[i][j]);
        t += " ] };\n";
    }
    auto modmap = [&](const char* mod, uint8_t code) {
        if (km.virtualKeys[code])
            t += " modifier_map " + std::string(mod) + " { " + name(km.virtualKeys[code]) + " };\n";
    };
    modmap("Shift", vk::LShift);
    modmap("Control", vk::Control);
    modmap("Mod1", vk::Menu);
    modmap("Lock", vk::Capital);
    modmap("Mod2", vk::NumLock);
    t += "};\n};\n";
    km.text = t;
    return km;
}

} // namespace

bool WaylandSession() {
    const char* w = std::getenv("WAYLAND_DISPLAY");
    return w && *w;
}

bool WaylandOffersVirtualKeyboard() {
    if (!WaylandSession())
        return false;
    TWaylandLink link;
    return link.Connect() && link.seat && link.manager;
}

const TVirtualKeymap& VirtualKeymap() {
    static const TVirtualKeymap km = BuildVirtualKeymap();
    return km;
}

struct TWaylandKeyPlatform::Impl {
    TWaylandLink link;
    zwp_virtual_keyboard_v1* keyboard = nullptr;
    xkb_context* context = nullptr;
    xkb_keymap* keymap = nullptr;
    uint32_t shiftMask = 0, controlMask = 0, altMask = 0, capsMask = 0, numMask = 0;
    uint32_t depressed = 0, locked = 0;
    std::set<uint32_t> down; // keymap keycodes
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

    ~Impl() {
        if (keyboard) {
            try {
                ReleaseAll();
            } catch (const std::exception&) {
            }
            zwp_virtual_keyboard_v1_destroy(keyboard);
            wl_display_roundtrip(link.display);
        }
        if (keymap)
            xkb_keymap_unref(keymap);
        if (context)
            xkb_context_unref(context);
    }

    uint32_t Time() const {
        return static_cast<uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    }

    uint32_t MaskOf(uint32_t keycode) const {
        const auto& km = VirtualKeymap();
        if (keycode == km.virtualKeys[vk::LShift])
            return shiftMask;
        if (keycode == km.virtualKeys[vk::Control])
            return controlMask;
        if (keycode == km.virtualKeys[vk::Menu])
            return altMask;
        return 0;
    }

    void Key(uint32_t keycode, bool isDown) {
        if (keycode == 0)
            return;
        if (!isDown && !down.count(keycode))
            return;
        zwp_virtual_keyboard_v1_key(keyboard, Time(), keycode - 8, isDown ? 1 : 0);
        if (isDown)
            down.insert(keycode);
        else
            down.erase(keycode);
        if (const uint32_t m = MaskOf(keycode)) {
            depressed = isDown ? (depressed | m) : (depressed & ~m);
            SendModifiers();
        } else if (isDown && keycode == VirtualKeymap().virtualKeys[vk::Capital]) {
            locked ^= capsMask;
            SendModifiers();
        }
        link.Flush();
    }

    void SendModifiers() { zwp_virtual_keyboard_v1_modifiers(keyboard, depressed, 0, locked, 0); }

    void ReleaseAll() {
        for (uint32_t kc : std::set<uint32_t>(down))
            Key(kc, false);
        depressed = 0;
        SendModifiers();
        link.Flush();
    }
};

TWaylandKeyPlatform::TWaylandKeyPlatform() : d(std::make_unique<Impl>()) {
    if (!d->link.Connect())
        throw std::runtime_error("Tastiera virtuale Wayland non disponibile: impossibile collegarsi al compositore");
    if (!d->link.manager || !d->link.seat)
        throw std::runtime_error(
            "Tastiera virtuale Wayland non disponibile: il compositore non offre zwp_virtual_keyboard_manager_v1");
    const auto& km = VirtualKeymap();
    d->context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    d->keymap = d->context ? xkb_keymap_new_from_string(d->context, km.text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                        XKB_KEYMAP_COMPILE_NO_FLAGS)
                           : nullptr;
    if (!d->keymap)
        throw std::runtime_error("Tastiera virtuale Wayland: mappa di tastiera non valida");
    d->shiftMask = 1u << xkb_keymap_mod_get_index(d->keymap, XKB_MOD_NAME_SHIFT);
    d->controlMask = 1u << xkb_keymap_mod_get_index(d->keymap, XKB_MOD_NAME_CTRL);
    d->altMask = 1u << xkb_keymap_mod_get_index(d->keymap, XKB_MOD_NAME_ALT);
    d->capsMask = 1u << xkb_keymap_mod_get_index(d->keymap, XKB_MOD_NAME_CAPS);
    d->numMask = 1u << xkb_keymap_mod_get_index(d->keymap, XKB_MOD_NAME_NUM);

    // The compiled form has its includes resolved: the compositor reads it
    // without looking anything up.
    char* text = xkb_keymap_get_as_string(d->keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    const size_t size = std::strlen(text) + 1;
    const int fd = memfd_create("varlisk3-keymap", MFD_CLOEXEC);
    bool ok = fd >= 0;
    for (size_t off = 0; ok && off < size;) {
        const ssize_t n = ::write(fd, text + off, size - off);
        ok = n > 0;
        off += n > 0 ? static_cast<size_t>(n) : 0;
    }
    std::free(text);
    if (!ok) {
        if (fd >= 0)
            ::close(fd);
        throw std::runtime_error("Tastiera virtuale Wayland: impossibile preparare la mappa di tastiera");
    }
    d->keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(d->link.manager, d->link.seat);
    zwp_virtual_keyboard_v1_keymap(d->keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, static_cast<uint32_t>(size));
    ::close(fd);
    if (wl_display_roundtrip(d->link.display) < 0)
        throw std::runtime_error("Tastiera virtuale Wayland non disponibile: il compositore ha rifiutato la tastiera");
    // The compositor sets a new keyboard up and hands its keymap to the
    // focused window a moment after it appears; keys sent at once are lost.
    std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
}

TWaylandKeyPlatform::~TWaylandKeyPlatform() = default;

void TWaylandKeyPlatform::BeginTyping() {
    if (wl_display_get_error(d->link.display))
        throw std::runtime_error("Tastiera virtuale Wayland: collegamento con il compositore interrotto");
}

void TWaylandKeyPlatform::EndTyping() {
    d->ReleaseAll();
    // Waits until the compositor has handled every key.
    wl_display_roundtrip(d->link.display);
}

std::optional<TKeyStroke> TWaylandKeyPlatform::KeyForChar(unsigned char ch) {
    const auto& c = VirtualKeymap().chars[ch];
    if (c.keycode == 0)
        return std::nullopt;
    return TKeyStroke{kCharKeyFlag | c.keycode, static_cast<uint8_t>(c.shift ? ssShift : 0)};
}

void TWaylandKeyPlatform::KeyDown(uint32_t key, bool) {
    d->Key(key & kCharKeyFlag ? key & 0xFFFF : VirtualKeymap().virtualKeys[key & 0xFF], true);
}

void TWaylandKeyPlatform::KeyUp(uint32_t key, bool) {
    d->Key(key & kCharKeyFlag ? key & 0xFFFF : VirtualKeymap().virtualKeys[key & 0xFF], false);
}

bool TWaylandKeyPlatform::CapsLockOn() {
    return (d->locked & d->capsMask) != 0;
}

void TWaylandKeyPlatform::FlipNumLock() {
    d->locked ^= d->numMask;
    d->SendModifiers();
    d->link.Flush();
}

// ---- The compositor's own keymap, for the kernel keyboard --------------

namespace {

class TWaylandKeymapSource : public TKeymapSource {
public:
    TWaylandKeymapSource() {
        if (!fLink.Connect() || !fLink.seat)
            throw std::runtime_error("impossibile leggere la mappa di tastiera dal compositore Wayland");
        fContext = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        static const wl_keyboard_listener listener = {OnKeymap, OnEnter, OnLeave, OnKey, OnModifiers, nullptr};
        fKeyboard = wl_seat_get_keyboard(fLink.seat);
        wl_keyboard_add_listener(fKeyboard, &listener, this);
        wl_display_roundtrip(fLink.display);
    }
    ~TWaylandKeymapSource() override {
        if (fKeymap)
            xkb_keymap_unref(fKeymap);
        if (fKeyboard)
            wl_keyboard_destroy(fKeyboard);
        if (fContext)
            xkb_context_unref(fContext);
    }
    xkb_keymap* Keymap(uint32_t* layout) override {
        // A new keymap is announced when the user changes layout.
        wl_display_roundtrip(fLink.display);
        *layout = fGroup;
        return fKeymap;
    }

private:
    static void OnKeymap(void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
        auto* self = static_cast<TWaylandKeymapSource*>(data);
        if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
            void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
            if (map != MAP_FAILED) {
                xkb_keymap* km = xkb_keymap_new_from_buffer(self->fContext, static_cast<const char*>(map),
                                                            strnlen(static_cast<const char*>(map), size),
                                                            XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
                munmap(map, size);
                if (km) {
                    if (self->fKeymap)
                        xkb_keymap_unref(self->fKeymap);
                    self->fKeymap = km;
                }
            }
        }
        ::close(fd);
    }
    static void OnEnter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {}
    static void OnLeave(void*, wl_keyboard*, uint32_t, wl_surface*) {}
    static void OnKey(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t) {}
    // Only a client with the focus learns the active layout; the program
    // typing into another window keeps the first one otherwise.
    static void OnModifiers(void* data, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t group) {
        static_cast<TWaylandKeymapSource*>(data)->fGroup = group;
    }

    TWaylandLink fLink;
    wl_keyboard* fKeyboard = nullptr;
    xkb_context* fContext = nullptr;
    xkb_keymap* fKeymap = nullptr;
    uint32_t fGroup = 0;
};

} // namespace

std::unique_ptr<TKeymapSource> MakeWaylandKeymapSource() {
    return std::make_unique<TWaylandKeymapSource>();
}

} // namespace varlisk
