#include "platform/x11/GlobalHotKeys.h"

#include "platform/x11/QtX11Connection.h"

#include <QCoreApplication>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <cstdlib>
#include <utility>
#include <xcb/xcb.h>

namespace varlisk {

namespace {
xcb_window_t ScreenRoot(xcb_connection_t* c) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    return it.data ? it.data->root : 0;
}

constexpr unsigned kRelevantMods = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
} // namespace

TGlobalHotKeys::TGlobalHotKeys(QObject* parent) : QObject(parent) {}

TGlobalHotKeys::~TGlobalHotKeys() {
    UnregisterAll();
    if (fFilterInstalled && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool TGlobalHotKeys::Available() {
    return QtXConnection() != nullptr;
}

unsigned TGlobalHotKeys::NumLockMask() const {
    Display* dpy = QtXDisplay();
    if (!dpy)
        return XCB_MOD_MASK_2;
    unsigned mask = 0;
    const KeyCode numlock = XKeysymToKeycode(dpy, XK_Num_Lock);
    if (XModifierKeymap* map = XGetModifierMapping(dpy)) {
        for (int mod = 0; mod < 8 && numlock; ++mod)
            for (int k = 0; k < map->max_keypermod; ++k)
                if (map->modifiermap[mod * map->max_keypermod + k] == numlock)
                    mask = 1u << mod;
        XFreeModifiermap(map);
    }
    return mask ? mask : static_cast<unsigned>(XCB_MOD_MASK_2);
}

bool TGlobalHotKeys::RegisterKeysym(int id, unsigned modifiers, unsigned long keysym) {
    Unregister(id);
    xcb_connection_t* c = QtXConnection();
    Display* dpy = QtXDisplay();
    if (!c || !dpy || keysym == 0)
        return false;
    const KeyCode keycode = XKeysymToKeycode(dpy, static_cast<KeySym>(keysym));
    if (keycode == 0)
        return false;
    unsigned mods = 0;
    if (modifiers & hkShift)
        mods |= XCB_MOD_MASK_SHIFT;
    if (modifiers & hkControl)
        mods |= XCB_MOD_MASK_CONTROL;
    if (modifiers & hkAlt)
        mods |= XCB_MOD_MASK_1;
    if (!fFilterInstalled) {
        QCoreApplication::instance()->installNativeEventFilter(this);
        fFilterInstalled = true;
    }
    const xcb_window_t root = ScreenRoot(c);
    const unsigned numlock = NumLockMask();
    bool ok = true;
    for (unsigned extra : {0u, unsigned(XCB_MOD_MASK_LOCK), numlock, numlock | XCB_MOD_MASK_LOCK}) {
        xcb_void_cookie_t cookie = xcb_grab_key_checked(c, 1, root, static_cast<uint16_t>(mods | extra), keycode,
                                                        XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        if (xcb_generic_error_t* err = xcb_request_check(c, cookie)) {
            ok = false; // another client holds it (BadAccess)
            std::free(err);
        }
    }
    TGrab g{keycode, mods};
    if (!ok) {
        Ungrab(g);
        return false;
    }
    fGrabs[id] = g;
    return true;
}

void TGlobalHotKeys::SetActivationHandler(std::function<void(int id)> handler) {
    fHandler = std::move(handler);
}

bool TGlobalHotKeys::Register(int id, int shortcut) {
    if (shortcut == 0) {
        Unregister(id);
        return false;
    }
    unsigned mods = 0;
    if (shortcut & kShortcutShift)
        mods |= hkShift;
    if (shortcut & kShortcutCtrl)
        mods |= hkControl;
    if (shortcut & kShortcutAlt)
        mods |= hkAlt;
    return RegisterKeysym(id, mods, KeysymOfVirtualKey(shortcut & 0x0FFF));
}

void TGlobalHotKeys::Ungrab(const TGrab& g) {
    xcb_connection_t* c = QtXConnection();
    if (!c)
        return;
    const xcb_window_t root = ScreenRoot(c);
    const unsigned numlock = NumLockMask();
    for (unsigned extra : {0u, unsigned(XCB_MOD_MASK_LOCK), numlock, numlock | XCB_MOD_MASK_LOCK})
        xcb_ungrab_key(c, static_cast<xcb_keycode_t>(g.keycode), root, static_cast<uint16_t>(g.modifiers | extra));
    xcb_flush(c);
}

void TGlobalHotKeys::Unregister(int id) {
    auto it = fGrabs.find(id);
    if (it == fGrabs.end())
        return;
    const TGrab g = it->second;
    fGrabs.erase(it);
    // Two identifiers may share a combination only if one failed to grab; keep the other's grab.
    for (const auto& [otherId, other] : fGrabs)
        if (other.keycode == g.keycode && other.modifiers == g.modifiers)
            return;
    Ungrab(g);
}

void TGlobalHotKeys::UnregisterAll() {
    while (!fGrabs.empty())
        Unregister(fGrabs.begin()->first);
}

unsigned long TGlobalHotKeys::KeysymOfVirtualKey(int vk) {
    if (vk >= 'A' && vk <= 'Z')
        return XK_a + static_cast<unsigned long>(vk - 'A');
    if (vk >= '0' && vk <= '9')
        return XK_0 + static_cast<unsigned long>(vk - '0');
    if (vk >= 0x70 && vk <= 0x87)
        return XK_F1 + static_cast<unsigned long>(vk - 0x70);
    switch (vk) {
    case 0x1B:
        return XK_Escape;
    case 0x09:
        return XK_Tab;
    case 0x0D:
        return XK_Return;
    case 0x20:
        return XK_space;
    default:
        return 0;
    }
}

bool TGlobalHotKeys::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t" || fGrabs.empty())
        return false;
    auto* ev = static_cast<xcb_generic_event_t*>(message);
    if ((ev->response_type & ~0x80) != XCB_KEY_PRESS)
        return false;
    auto* key = reinterpret_cast<xcb_key_press_event_t*>(ev);
    const unsigned mods = key->state & kRelevantMods;
    for (const auto& [id, g] : fGrabs) {
        if (g.keycode == key->detail && g.modifiers == mods) {
            // Handlers may open dialogs: let them run outside the native event dispatch.
            QMetaObject::invokeMethod(
                this,
                [this, id = id] {
                    if (fHandler)
                        fHandler(id);
                },
                Qt::QueuedConnection);
            return true;
        }
    }
    return false;
}

} // namespace varlisk
