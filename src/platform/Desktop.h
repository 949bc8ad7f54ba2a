#pragma once

// What the tray program asks of the desktop besides its own windows: hot keys
// that work in every program, and other programs' top-level windows. The X11
// backends are in x11/; the window's logic only knows these interfaces, so
// its tests run against fakes without a desktop. The Win32 twins are in
// windows/.

#include <QString>
#include <functional>
#include <memory>

namespace varlisk {

// A hot key as the profiles store it: the low 12 bits a Windows virtual-key
// code, plus these bits for the modifiers; 0 is no hot key.
constexpr int kShortcutShift = 0x2000;
constexpr int kShortcutCtrl = 0x4000;
constexpr int kShortcutAlt = 0x8000;

class IGlobalHotKeys {
public:
    virtual ~IGlobalHotKeys() = default;
    // Runs in the event loop with the identifier of the combination pressed.
    virtual void SetActivationHandler(std::function<void(int id)> handler) = 0;
    // Takes the combination for the identifier, replacing what the identifier
    // had. False when nothing was taken: 0, a key the desktop has not got,
    // a combination another program holds, no desktop.
    virtual bool Register(int id, int shortcut) = 0;
    virtual void Unregister(int id) = 0;
    virtual void UnregisterAll() = 0;
};

class IDesktopWindows {
public:
    virtual ~IDesktopWindows() = default;
    // Another program's top-level window by its class and its title; 0 when none.
    virtual unsigned long FindTopLevelWindow(const QString& windowClass, const QString& title) = 0;
    // Asks the window's program to close it, as a window manager's close button would.
    virtual void RequestWindowClose(unsigned long window) = 0;
};

// The desktop's own backends: X11 on Linux, Win32 on Windows.
std::shared_ptr<IGlobalHotKeys> MakeGlobalHotKeys();
std::shared_ptr<IDesktopWindows> MakeDesktopWindows();

// Asks for a title bar without any button on one of this program's windows.
void SetNoTitleBarButtons(unsigned long window);

} // namespace varlisk
