#include "platform/wayland/WaylandKeyPlatform.h"

#include "platform/Keysyms.h"
#include "platform/uinput/EvdevKeys.h"
#include "platform/uinput/UinputKeyPlatform.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <linux/input-event-codes.h>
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
constexpr uint32_t kLevel3Flag = 0x20000;
constexpr int kSettleMs = 150;
// Chromium on a headless sway takes about 700 characters a second; a
// shorter interval gains nothing there and a burst of a few hundred keys got
// it dropped by the compositor.
constexpr int kKeyIntervalUs = 1000;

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

constexpr xkb_keysym_t kLevel3Shift = 0xfe03; // ISO_Level3_Shift
constexpr uint16_t kLevel3Evdev = KEY_RIGHTALT;
constexpr int kLevelsPerKey = 4; // plain, Shift, AltGr, Shift+AltGr

// The kernel key of a virtual key in the uploaded keymap. Clear has no
// kernel key below 248 (X11 clients under XWayland see no higher keycode):
// it goes where Windows has it, on the keypad's 5.
uint16_t VirtualKeyEvdev(uint8_t code) {
    return code == vk::Clear ? static_cast<uint16_t>(KEY_KP5) : EvdevCodeForVirtualKey(code);
}

} // namespace

const std::vector<uint16_t>& VirtualKeymapTypingKeys() {
    static const std::vector<uint16_t> keys = [] {
        std::vector<uint16_t> k;
        for (uint16_t c = KEY_1; c <= KEY_EQUAL; ++c)
            k.push_back(c);
        for (uint16_t c = KEY_Q; c <= KEY_RIGHTBRACE; ++c)
            k.push_back(c);
        for (uint16_t c = KEY_A; c <= KEY_GRAVE; ++c)
            k.push_back(c);
        for (uint16_t c = KEY_BACKSLASH; c <= KEY_SLASH; ++c)
            k.push_back(c);
        k.push_back(KEY_102ND);
        return k;
    }();
    return keys;
}

TVirtualKeymap VirtualKeymapFor(std::string_view text) {
    TVirtualKeymap km;
    // Virtual keys and modifiers on their own kernel keys.
    std::map<uint16_t, xkb_keysym_t> fixed;
    std::map<xkb_keysym_t, uint32_t> fixedKeycode;
    std::vector<uint8_t> codes;
    for (const auto& k : KeyNameTable())
        codes.push_back(k.code);
    for (uint8_t c :
         {vk::Space, vk::Shift, vk::LShift, vk::Control, vk::LControl, vk::Menu, vk::LMenu, vk::Capital, vk::NumLock})
        codes.push_back(c);
    for (uint8_t c : codes) {
        const auto syms = KeysymsForVirtualKey(c);
        const uint16_t evdev = VirtualKeyEvdev(c);
        if (syms.empty() || evdev == 0)
            continue;
        fixed.emplace(evdev, syms.front());
        km.virtualKeys[c] = evdev + 8u;
        fixedKeycode.emplace(fixed[evdev], evdev + 8u);
    }
    fixed[kLevel3Evdev] = kLevel3Shift;
    km.level3Keycode = kLevel3Evdev + 8u;

    // Characters whose keysym a virtual key gives (space, Tab, Return ...)
    // are typed with that key; the others wait for a typing key.
    // Characters by code point: a case mapping may give the Unicode keysym
    // of a character that has a legacy one (ydiaeresis -> U+0178).
    std::map<uint32_t, unsigned char> charOfSym;
    std::vector<unsigned char> order;
    bool listed[256] = {};
    auto list = [&](unsigned char ch) {
        if (listed[ch])
            return;
        listed[ch] = true;
        const auto syms = KeysymsForCp1252(ch);
        if (syms.empty())
            return;
        if (auto it = fixedKeycode.find(syms.front()); it != fixedKeycode.end()) {
            km.chars[ch] = {it->second, false, false};
            return;
        }
        order.push_back(ch);
    };
    for (char c : text)
        list(static_cast<unsigned char>(c));
    for (int ch = 1; ch < 256; ++ch)
        list(static_cast<unsigned char>(ch));
    for (unsigned char ch : order)
        charOfSym.emplace(xkb_keysym_to_utf32(KeysymsForCp1252(ch).front()), ch);

    // A letter and its capital share a key, on the Shift level; the pairs
    // are laid first so each gets half a key of its own.
    struct Unit {
        unsigned char first = 0, second = 0; // second: the capital of a pair
    };
    std::vector<Unit> pairs, singles;
    bool taken[256] = {};
    int levels = 0;
    const int capacity = static_cast<int>(VirtualKeymapTypingKeys().size()) * kLevelsPerKey;
    for (unsigned char ch : order) {
        if (taken[ch])
            continue;
        const xkb_keysym_t s = KeysymsForCp1252(ch).front();
        const uint32_t self = xkb_keysym_to_utf32(s), lower = xkb_keysym_to_utf32(xkb_keysym_to_lower(s)),
                       upper = xkb_keysym_to_utf32(xkb_keysym_to_upper(s));
        Unit u{ch, 0};
        if (self == lower && upper != self && charOfSym.count(upper) && !taken[charOfSym[upper]])
            u = {ch, charOfSym[upper]};
        else if (self == upper && lower != self && charOfSym.count(lower) && !taken[charOfSym[lower]])
            u = {charOfSym[lower], ch};
        const int need = u.second ? 2 : 1;
        if (levels + need > capacity)
            continue;
        levels += need;
        taken[u.first] = true;
        if (u.second) {
            taken[u.second] = true;
            pairs.push_back(u);
        } else {
            singles.push_back(u);
        }
    }
    const auto& typing = VirtualKeymapTypingKeys();
    std::vector<std::vector<xkb_keysym_t>> slots(typing.size(), std::vector<xkb_keysym_t>(kLevelsPerKey, 0));
    std::vector<bool> pairHalf(typing.size() * 2, false);
    auto put = [&](size_t key, int level, unsigned char ch) {
        slots[key][level] = KeysymsForCp1252(ch).front();
        km.chars[ch] = {typing[key] + 8u, (level & 1) != 0, level >= 2};
    };
    // Halves in the order plain+Shift on every key, then AltGr on every key.
    size_t half = 0;
    for (const Unit& u : pairs) {
        const size_t key = half % typing.size();
        const int base = half < typing.size() ? 0 : 2;
        put(key, base, u.first);
        put(key, base + 1, u.second);
        pairHalf[half] = true;
        ++half;
    }
    size_t next = 0; // level slot in the same order
    for (const Unit& u : singles) {
        for (;; ++next) {
            const size_t h = next / 2;
            const size_t key = h % typing.size();
            const int level = (h < typing.size() ? 0 : 2) + static_cast<int>(next % 2);
            if (!pairHalf[h] && slots[key][level] == 0) {
                put(key, level, u.first);
                break;
            }
        }
    }

    auto name = [](uint32_t kc) { return "<K" + std::to_string(kc) + ">"; };
    std::string t = "xkb_keymap {\nxkb_keycodes \"varlisk3\" {\n minimum = 8;\n maximum = 255;\n";
    for (const auto& [evdev, sym] : fixed)
        t += " " + name(evdev + 8u) + " = " + std::to_string(evdev + 8u) + ";\n";
    for (uint16_t evdev : typing)
        t += " " + name(evdev + 8u) + " = " + std::to_string(evdev + 8u) + ";\n";
    t += "};\nxkb_types \"varlisk3\" { include \"complete\" };\n"
         "xkb_compatibility \"varlisk3\" { include \"complete\" };\n"
         "xkb_symbols \"varlisk3\" {\n";
    for (const auto& [evdev, sym] : fixed)
        t += " key " + name(evdev + 8u) + " { [ " + KeysymName(sym) + " ] };\n";
    for (size_t k = 0; k < typing.size(); ++k) {
        int width = kLevelsPerKey;
        while (width > 0 && slots[k][width - 1] == 0)
            --width;
        if (width == 0)
            continue;
        // Capitals of a pair follow Caps Lock as on a real keyboard.
        const bool lowPair = pairHalf[k], highPair = pairHalf[k + typing.size()];
        const char* type = width <= 2 ? (lowPair ? "ALPHABETIC" : "TWO_LEVEL")
                           : lowPair  ? (highPair ? "FOUR_LEVEL_ALPHABETIC" : "FOUR_LEVEL_SEMIALPHABETIC")
                                      : "FOUR_LEVEL";
        width = width <= 2 ? 2 : kLevelsPerKey;
        t += " key " + name(typing[k] + 8u) + " { type = \"" + type + "\", [ ";
        for (int l = 0; l < width; ++l)
            t += (l ? ", " : "") + (slots[k][l] ? KeysymName(slots[k][l]) : std::string("NoSymbol"));
        t += " ] };\n";
    }
    auto modmap = [&](const char* mod, uint32_t keycode) {
        if (keycode)
            t += " modifier_map " + std::string(mod) + " { " + name(keycode) + " };\n";
    };
    modmap("Shift", km.virtualKeys[vk::LShift]);
    modmap("Control", km.virtualKeys[vk::Control]);
    modmap("Mod1", km.virtualKeys[vk::Menu]);
    modmap("Lock", km.virtualKeys[vk::Capital]);
    modmap("Mod2", km.virtualKeys[vk::NumLock]);
    modmap("Mod5", km.level3Keycode);
    t += "};\n};\n";
    km.text = t;
    return km;
}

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

struct TWaylandKeyPlatform::Impl {
    TWaylandLink link;
    zwp_virtual_keyboard_v1* keyboard = nullptr;
    xkb_context* context = nullptr;
    // The keymap of the text being typed and its compiled form, which the
    // compositor reads without looking anything up.
    TVirtualKeymap km;
    std::string compiled;
    std::string text;
    uint32_t shiftMask = 0, controlMask = 0, altMask = 0, capsMask = 0, numMask = 0, level3Mask = 0;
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
        if (context)
            xkb_context_unref(context);
    }

    uint32_t Time() const {
        return static_cast<uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    }

    // Lays out the keymap for `forText` and compiles it.
    void Prepare(std::string_view forText) {
        TVirtualKeymap next = VirtualKeymapFor(forText);
        xkb_keymap* keymap = xkb_keymap_new_from_string(context, next.text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                        XKB_KEYMAP_COMPILE_NO_FLAGS);
        if (!keymap)
            throw std::runtime_error("Tastiera virtuale Wayland: mappa di tastiera non valida");
        char* out = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
        auto mask = [keymap](const char* mod) {
            const xkb_mod_index_t i = xkb_keymap_mod_get_index(keymap, mod);
            return i == XKB_MOD_INVALID ? 0u : 1u << i;
        };
        shiftMask = mask(XKB_MOD_NAME_SHIFT);
        controlMask = mask(XKB_MOD_NAME_CTRL);
        altMask = mask(XKB_MOD_NAME_ALT);
        capsMask = mask(XKB_MOD_NAME_CAPS);
        numMask = mask(XKB_MOD_NAME_NUM);
        level3Mask = mask("Mod5");
        xkb_keymap_unref(keymap);
        if (!out)
            throw std::runtime_error("Tastiera virtuale Wayland: mappa di tastiera non valida");
        compiled = out;
        std::free(out);
        km = std::move(next);
    }

    // Hands the keymap to the compositor. Requests are handled in order and
    // the compositor passes a keymap on to the focused window before any key
    // sent after it, so the next key needs no wait.
    void Upload() {
        const size_t size = compiled.size() + 1;
        const int fd = memfd_create("varlisk3-keymap", MFD_CLOEXEC);
        bool ok = fd >= 0;
        for (size_t off = 0; ok && off < size;) {
            const ssize_t n = ::write(fd, compiled.c_str() + off, size - off);
            ok = n > 0;
            off += n > 0 ? static_cast<size_t>(n) : 0;
        }
        if (!ok) {
            if (fd >= 0)
                ::close(fd);
            throw std::runtime_error("Tastiera virtuale Wayland: impossibile preparare la mappa di tastiera");
        }
        zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, static_cast<uint32_t>(size));
        ::close(fd);
        // A new keymap starts from no modifier: what is held is said again.
        SendModifiers();
        link.Flush();
    }

    // The compositor writes every key on to the focused window, and drops a
    // window whose socket fills up (a browser busy drawing reads its keys
    // slowly). Keys go out no faster than such a window takes them.
    std::chrono::steady_clock::time_point nextKey{};
    void Pace() {
        const auto now = std::chrono::steady_clock::now();
        if (nextKey > now)
            std::this_thread::sleep_until(nextKey);
        nextKey = std::max(now, nextKey) + std::chrono::microseconds(kKeyIntervalUs);
    }

    uint32_t MaskOf(uint32_t keycode) const {
        if (keycode == km.virtualKeys[vk::LShift])
            return shiftMask;
        if (keycode == km.virtualKeys[vk::Control])
            return controlMask;
        if (keycode == km.virtualKeys[vk::Menu])
            return altMask;
        if (keycode == km.level3Keycode)
            return level3Mask;
        return 0;
    }

    void Key(uint32_t keycode, bool isDown) {
        if (keycode == 0)
            return;
        if (!isDown && !down.count(keycode))
            return;
        if (isDown && !MaskOf(keycode))
            Pace();
        zwp_virtual_keyboard_v1_key(keyboard, Time(), keycode - 8, isDown ? 1 : 0);
        if (isDown)
            down.insert(keycode);
        else
            down.erase(keycode);
        if (const uint32_t m = MaskOf(keycode)) {
            depressed = isDown ? (depressed | m) : (depressed & ~m);
            SendModifiers();
        } else if (isDown && keycode == km.virtualKeys[vk::Capital]) {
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
    d->context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!d->context)
        throw std::runtime_error("Tastiera virtuale Wayland: libxkbcommon non disponibile");
    d->Prepare({});
    d->keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(d->link.manager, d->link.seat);
    d->Upload();
    if (wl_display_roundtrip(d->link.display) < 0)
        throw std::runtime_error("Tastiera virtuale Wayland non disponibile: il compositore ha rifiutato la tastiera");
    // The compositor sets a new keyboard up a moment after it appears; keys
    // sent at once are lost. Only the first text of a keyboard waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
}

TWaylandKeyPlatform::~TWaylandKeyPlatform() = default;

void TWaylandKeyPlatform::BeginTyping() {
    if (wl_display_get_error(d->link.display))
        throw std::runtime_error("Tastiera virtuale Wayland: collegamento con il compositore interrotto");
}

void TWaylandKeyPlatform::PrepareText(const std::string& text) {
    d->text = text;
    bool held = true;
    for (char c : text) {
        const auto ch = static_cast<unsigned char>(c);
        if (d->km.chars[ch].keycode == 0 && !KeysymsForCp1252(ch).empty()) {
            held = false;
            break;
        }
    }
    if (!held)
        d->Prepare(text);
    // Uploaded for every text even when it already holds the characters:
    // the compositor puts the user's layout on every keyboard, this one too,
    // when the layout changes or its configuration is reloaded.
    d->Upload();
}

void TWaylandKeyPlatform::EndTyping() {
    d->ReleaseAll();
    // Waits until the compositor has handled every key.
    wl_display_roundtrip(d->link.display);
}

std::optional<TKeyStroke> TWaylandKeyPlatform::KeyForChar(unsigned char ch) {
    if (d->km.chars[ch].keycode == 0 && !KeysymsForCp1252(ch).empty()) {
        // More characters in the text than keys for them: a keymap for the
        // rest of the text, from this character on, replaces the current
        // one. Only modifiers can be down here, and they keep their keys.
        const size_t at = d->text.find(static_cast<char>(ch));
        d->Prepare(at == std::string::npos ? std::string(1, static_cast<char>(ch)) : d->text.substr(at));
        d->Upload();
    }
    const auto& c = d->km.chars[ch];
    if (c.keycode == 0)
        return std::nullopt;
    return TKeyStroke{kCharKeyFlag | (c.level3 ? kLevel3Flag : 0u) | c.keycode,
                      static_cast<uint8_t>(c.shift ? ssShift : 0)};
}

void TWaylandKeyPlatform::KeyDown(uint32_t key, bool) {
    if (key & kCharKeyFlag) {
        if (key & kLevel3Flag)
            d->Key(d->km.level3Keycode, true);
        d->Key(key & 0xFFFF, true);
        return;
    }
    d->Key(d->km.virtualKeys[key & 0xFF], true);
}

void TWaylandKeyPlatform::KeyUp(uint32_t key, bool) {
    if (key & kCharKeyFlag) {
        d->Key(key & 0xFFFF, false);
        if (key & kLevel3Flag)
            d->Key(d->km.level3Keycode, false);
        return;
    }
    d->Key(d->km.virtualKeys[key & 0xFF], false);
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
