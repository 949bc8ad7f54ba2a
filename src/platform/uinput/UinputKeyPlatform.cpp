#include "platform/uinput/UinputKeyPlatform.h"

#include "platform/Keysyms.h"
#include "platform/uinput/EvdevKeys.h"
#include "system/SystemErrors.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

namespace varlisk {

namespace {

// Keys handed out for characters: the kernel key code, and whether the
// third-level key must be held, above the virtual-key range.
constexpr uint32_t kCharKeyFlag = 0x10000;
constexpr uint32_t kLevel3Flag = 0x20000;

const char kUinputPath[] = "/dev/uinput";
const char kRuleHint[] = "installare la regola udev 70-varlisk3-uinput.rules (TAG+=\"uaccess\") e rientrare "
                         "nella sessione";

struct TKeymapDeleter {
    void operator()(xkb_keymap* k) const { xkb_keymap_unref(k); }
};
struct TContextDeleter {
    void operator()(xkb_context* c) const { xkb_context_unref(c); }
};
using TKeymapPtr = std::unique_ptr<xkb_keymap, TKeymapDeleter>;
using TContextPtr = std::unique_ptr<xkb_context, TContextDeleter>;

class TNamedKeymapSource : public TKeymapSource {
public:
    TNamedKeymapSource(const std::string& layout, uint32_t active) : fActive(active) {
        fContext.reset(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
        if (!fContext)
            throw std::runtime_error("libxkbcommon non disponibile");
        xkb_rule_names names{};
        names.layout = layout.c_str();
        fKeymap.reset(xkb_keymap_new_from_names(fContext.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
        if (!fKeymap)
            throw std::runtime_error("Mappa di tastiera sconosciuta: " + layout);
    }
    xkb_keymap* Keymap(uint32_t* layout) override {
        *layout = fActive;
        return fKeymap.get();
    }

private:
    TContextPtr fContext;
    TKeymapPtr fKeymap;
    uint32_t fActive;
};

class TX11KeymapSource : public TKeymapSource {
public:
    explicit TX11KeymapSource(const std::string& displayName) {
        fConn = xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), nullptr);
        if (!fConn || xcb_connection_has_error(fConn))
            throw std::runtime_error("impossibile collegarsi al display X per leggere la mappa della tastiera");
        if (!xkb_x11_setup_xkb_extension(fConn, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                         XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr))
            throw std::runtime_error("il server X non offre l'estensione XKB");
        fContext.reset(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    }
    ~TX11KeymapSource() override {
        fKeymap.reset();
        if (fConn)
            xcb_disconnect(fConn);
    }
    xkb_keymap* Keymap(uint32_t* layout) override {
        // Read again for every text: the user may have switched layout.
        const int32_t device = xkb_x11_get_core_keyboard_device_id(fConn);
        fKeymap.reset(xkb_x11_keymap_new_from_device(fContext.get(), fConn, device, XKB_KEYMAP_COMPILE_NO_FLAGS));
        *layout = 0;
        if (fKeymap)
            if (xkb_state* state = xkb_x11_state_new_from_device(fKeymap.get(), fConn, device)) {
                *layout = xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_EFFECTIVE);
                xkb_state_unref(state);
            }
        return fKeymap.get();
    }

private:
    xcb_connection_t* fConn = nullptr;
    TContextPtr fContext;
    TKeymapPtr fKeymap;
};

std::string GroupName(gid_t gid) {
    if (const group* g = getgrgid(gid))
        return g->gr_name;
    return std::to_string(gid);
}

} // namespace

std::unique_ptr<TKeymapSource> MakeNamedKeymapSource(const std::string& layout, uint32_t activeLayout) {
    return std::make_unique<TNamedKeymapSource>(layout, activeLayout);
}

std::unique_ptr<TKeymapSource> MakeX11KeymapSource(const std::string& displayName) {
    return std::make_unique<TX11KeymapSource>(displayName);
}

int OpenUinputDevice() {
    const int fd = ::open(kUinputPath, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT || err == ENODEV || err == ENXIO)
            throw std::runtime_error(std::string("Tastiera virtuale del kernel non disponibile: ") + kUinputPath +
                                     " non esiste (modulo uinput non caricato)");
        if (err == EACCES || err == EPERM) {
            struct stat st {};
            std::string owner;
            if (::stat(kUinputPath, &st) == 0)
                owner = " (gruppo " + GroupName(st.st_gid) + ")";
            throw std::runtime_error(std::string("Tastiera virtuale del kernel non disponibile: permesso negato su ") +
                                     kUinputPath + owner + ": " + kRuleHint);
        }
        throw std::runtime_error(std::string("Tastiera virtuale del kernel non disponibile: ") + kUinputPath + ": " +
                                 SystemErrorText(err));
    }
    auto fail = [fd](const char* what) {
        const int err = errno;
        ::close(fd);
        throw std::runtime_error(std::string("Tastiera virtuale del kernel non disponibile: ") + what + ": " +
                                 SystemErrorText(err));
    };
    if (ioctl(fd, UI_SET_EVBIT, EV_KEY) < 0 || ioctl(fd, UI_SET_EVBIT, EV_SYN) < 0)
        fail("UI_SET_EVBIT");
    for (int code = 1; code < 256; ++code)
        if (ioctl(fd, UI_SET_KEYBIT, code) < 0)
            fail("UI_SET_KEYBIT");
    uinput_setup setup{};
    setup.id.bustype = BUS_VIRTUAL;
    setup.id.vendor = 0x1209;
    setup.id.product = 0x5653;
    std::strncpy(setup.name, "Varlisk3 tastiera virtuale", UINPUT_MAX_NAME_SIZE - 1);
    if (ioctl(fd, UI_DEV_SETUP, &setup) < 0)
        fail("UI_DEV_SETUP");
    if (ioctl(fd, UI_DEV_CREATE) < 0)
        fail("UI_DEV_CREATE");
    // The desktop opens a new input device a moment after it appears; keys
    // sent before that are lost.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return fd;
}

TUinputKeyPlatform::TUinputKeyPlatform(int fd, bool ownsDevice, std::unique_ptr<TKeymapSource> keymaps)
    : fFd(fd), fOwnsDevice(ownsDevice), fKeymaps(std::move(keymaps)) {}

TUinputKeyPlatform::~TUinputKeyPlatform() {
    try {
        EndTyping();
    } catch (const std::exception&) {
        // The device is gone: nothing is held on it any more.
    }
    if (fOwnsDevice && fFd >= 0) {
        // Lets the desktop read the last releases before the device goes.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ioctl(fFd, UI_DEV_DESTROY);
        ::close(fFd);
    }
}

void TUinputKeyPlatform::Write(uint16_t type, uint16_t code, int32_t value) {
    input_event ev{};
    ev.type = type;
    ev.code = code;
    ev.value = value;
    const char* p = reinterpret_cast<const char*>(&ev);
    size_t left = sizeof ev;
    while (left > 0) {
        const ssize_t n = ::write(fFd, p, left);
        if (n > 0) {
            p += n;
            left -= static_cast<size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd pfd{fFd, POLLOUT, 0};
            ::poll(&pfd, 1, 1000);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            throw std::runtime_error(std::string("Tastiera virtuale del kernel: scrittura non riuscita: ") +
                                     SystemErrorText(errno));
        }
    }
}

void TUinputKeyPlatform::Emit(uint16_t code, bool down) {
    if (code == 0)
        return;
    Write(EV_KEY, code, down ? 1 : 0);
    Write(EV_SYN, SYN_REPORT, 0);
    if (down)
        fDown.insert(code);
    else
        fDown.erase(code);
}

void TUinputKeyPlatform::BeginTyping() {
    fReported.clear();
    uint32_t layout = 0;
    xkb_keymap* keymap = fKeymaps ? fKeymaps->Keymap(&layout) : nullptr;
    fKeys = std::make_unique<TXkbLayoutKeys>(keymap, layout);
}

void TUinputKeyPlatform::EndTyping() {
    for (uint16_t code : std::set<uint16_t>(fDown))
        Emit(code, false);
}

std::optional<TKeyStroke> TUinputKeyPlatform::KeyForChar(unsigned char ch) {
    if (!fKeys)
        BeginTyping();
    const auto syms = KeysymsForCp1252(ch);
    if (syms.empty())
        return std::nullopt;
    if (auto k = fKeys->Find(syms)) {
        uint32_t key = kCharKeyFlag | k->code;
        if (k->level3)
            key |= kLevel3Flag;
        return TKeyStroke{key, static_cast<uint8_t>(k->shift ? ssShift : 0)};
    }
    // The compositor's keymap cannot be changed from here.
    if (fReported.insert(ch).second)
        KeyboardLog("Tastiera virtuale del kernel: il carattere " + DescribeCp1252Char(ch) +
                    " non si trova nella disposizione di tastiera in uso e non viene scritto");
    return std::nullopt;
}

void TUinputKeyPlatform::KeyDown(uint32_t key, bool) {
    if (key & kCharKeyFlag) {
        if (key & kLevel3Flag)
            Emit(fKeys ? fKeys->Level3Key() : 0, true);
        Emit(static_cast<uint16_t>(key & 0xFFFF), true);
        return;
    }
    const uint16_t code = EvdevCodeForVirtualKey(static_cast<uint8_t>(key));
    Emit(code, true);
    if (code == KEY_CAPSLOCK)
        fCapsLock = !fCapsLock;
}

void TUinputKeyPlatform::KeyUp(uint32_t key, bool) {
    if (key & kCharKeyFlag) {
        Emit(static_cast<uint16_t>(key & 0xFFFF), false);
        if (key & kLevel3Flag)
            Emit(fKeys ? fKeys->Level3Key() : 0, false);
        return;
    }
    Emit(EvdevCodeForVirtualKey(static_cast<uint8_t>(key)), false);
}

void TUinputKeyPlatform::FlipNumLock() {
    // A kernel keyboard has no way to set a lock but its key.
    Emit(KEY_NUMLOCK, true);
    Emit(KEY_NUMLOCK, false);
}

} // namespace varlisk
