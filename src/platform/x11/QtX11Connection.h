#pragma once

// Qt's own connection to the X server, for the X11 code that works beside
// Qt's widgets (hot key grabs, window lookups) or wants the same display.

// Declared as Xlib and xcb declare them, so Qt headers can still follow.
typedef struct _XDisplay Display;
struct xcb_connection_t;

namespace varlisk {

// The Xlib display of the running Qt application when it uses the X11
// platform plug-in ("xcb"); nullptr with no Qt GUI application, offscreen or
// on Wayland. Owned by Qt: never close it.
Display* QtXDisplay();

// The same connection seen through xcb; nullptr under the same conditions.
xcb_connection_t* QtXConnection();

} // namespace varlisk
