#pragma once

// System-wide hot keys on X11: a passive key grab on the root window for each
// combination (also with Num Lock and Caps Lock on, which X counts as
// modifiers), reported through Qt's native event filter. Without an X11
// display (offscreen, Wayland) nothing is grabbed and Register says false.

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <map>

namespace varlisk {

enum THotKeyModifier : unsigned { hkShift = 1, hkControl = 2, hkAlt = 4 };

class TGlobalHotKeys : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    explicit TGlobalHotKeys(QObject* parent = nullptr);
    ~TGlobalHotKeys() override;

    static bool Available();

    // Grabs modifiers + the key of the X keysym under the identifier, replacing
    // what the identifier had. False when there is no X display, the keysym
    // has no key, or another program holds the combination.
    bool Register(int id, unsigned modifiers, unsigned long keysym);
    // A shortcut value as the profiles store it: low 12 bits a Windows
    // virtual-key code, 0x2000 Shift, 0x4000 Ctrl, 0x8000 Alt. 0 grabs nothing.
    bool RegisterShortcutValue(int id, int shortcut);
    void Unregister(int id);
    void UnregisterAll();

    // The X keysym of a Windows virtual-key code (letters, digits, Escape,
    // F1-F24, Tab, Enter, Space); 0 for the others.
    static unsigned long KeysymOfVirtualKey(int vk);

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

signals:
    void Activated(int id);

private:
    struct TGrab {
        unsigned keycode = 0;
        unsigned modifiers = 0; // X modifier mask
    };
    void Ungrab(const TGrab& g);
    unsigned NumLockMask() const;

    std::map<int, TGrab> fGrabs;
    bool fFilterInstalled = false;
};

} // namespace varlisk
