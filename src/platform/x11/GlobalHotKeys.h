#pragma once

// System-wide hot keys on X11: a passive key grab on the root window for each
// combination (also with Num Lock and Caps Lock on, which X counts as
// modifiers), reported through Qt's native event filter. Without an X11
// display (offscreen, Wayland) nothing is grabbed and Register says false.

#include "platform/Desktop.h"

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <map>

namespace varlisk {

enum THotKeyModifier : unsigned { hkShift = 1, hkControl = 2, hkAlt = 4 };

class TGlobalHotKeys : public QObject, public QAbstractNativeEventFilter, public IGlobalHotKeys {
    Q_OBJECT
public:
    explicit TGlobalHotKeys(QObject* parent = nullptr);
    ~TGlobalHotKeys() override;

    static bool Available();

    void SetActivationHandler(std::function<void(int id)> handler) override;
    // The grab of a shortcut value (see IGlobalHotKeys); 0 grabs nothing.
    bool Register(int id, int shortcut) override;
    // Grabs modifiers + the key of the X keysym under the identifier, replacing
    // what the identifier had. False when there is no X display, the keysym
    // has no key, or another program holds the combination.
    bool RegisterKeysym(int id, unsigned modifiers, unsigned long keysym);
    void Unregister(int id) override;
    void UnregisterAll() override;

    // The X keysym of a Windows virtual-key code (letters, digits, Escape,
    // F1-F24, Tab, Enter, Space); 0 for the others.
    static unsigned long KeysymOfVirtualKey(int vk);

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    struct TGrab {
        unsigned keycode = 0;
        unsigned modifiers = 0; // X modifier mask
    };
    void Ungrab(const TGrab& g);
    unsigned NumLockMask() const;

    std::map<int, TGrab> fGrabs;
    bool fFilterInstalled = false;
    std::function<void(int)> fHandler;
};

} // namespace varlisk
