#pragma once

// Looking for another program's top-level window on the X server, by its
// WM_CLASS and its title. Without an X11 display nothing is ever found.

#include "platform/Desktop.h"

#include <QString>

namespace varlisk {

// The X window id, or 0.
unsigned long FindTopLevelWindow(const QString& windowClass, const QString& title);

// Asks the window's program to close it (WM_DELETE_WINDOW), as a window
// manager's close button would.
void RequestWindowClose(unsigned long window);

// Asks the window manager for a title bar without any button (Motif hints:
// move only). Qt leaves the window manager its defaults when a window asks
// for no button at all, and most then draw minimise and maximise anyway.
// Call after the native window exists, before it is shown.
void SetNoTitleBarButtons(unsigned long window);

// The two queries above for the window's logic.
class TX11DesktopWindows : public IDesktopWindows {
public:
    unsigned long FindTopLevelWindow(const QString& windowClass, const QString& title) override {
        return ::varlisk::FindTopLevelWindow(windowClass, title);
    }
    void RequestWindowClose(unsigned long window) override { ::varlisk::RequestWindowClose(window); }
};

} // namespace varlisk
