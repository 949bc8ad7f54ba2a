/*
 * Uses Qt's X display connection to find another program's top-level window, to ask a window to
 * close and to set Motif hints on a window; with no display each call returns 0 or does nothing.
 */
#include "platform/x11/X11Windows.h"

#include "platform/x11/QtX11Connection.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace varlisk {

namespace {
// The class text may match either half of WM_CLASS, the class or the instance name, and the title
// must equal WM_NAME exactly; a window lacking either property never matches. Every string Xlib
// returns is freed on each path.
bool Matches(Display* dpy, Window w, const QByteArray& cls, const QByteArray& title) {
    bool classOk = false;
    XClassHint hint{};
    if (XGetClassHint(dpy, w, &hint)) {
        classOk = (hint.res_class && cls == hint.res_class) || (hint.res_name && cls == hint.res_name);
        if (hint.res_name)
            XFree(hint.res_name);
        if (hint.res_class)
            XFree(hint.res_class);
    }
    if (!classOk)
        return false;
    char* name = nullptr;
    bool titleOk = false;
    if (XFetchName(dpy, w, &name) && name) {
        titleOk = title == name;
        XFree(name);
    }
    return titleOk;
}

// Top-level client windows sit right under the root, or one level lower
// inside the frame a reparenting window manager puts around them.
Window Search(Display* dpy, Window parent, const QByteArray& cls, const QByteArray& title, int depth) {
    // Depth-first, stopping at the first match: with depth 1 from the root it sees the root's
    // children and their children, no deeper. The children list is freed before returning.
    Window root = 0, par = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(dpy, parent, &root, &par, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        if (Matches(dpy, children[i], cls, title))
            found = children[i];
        else if (depth > 0)
            found = Search(dpy, children[i], cls, title, depth - 1);
    }
    if (children)
        XFree(children);
    return found;
}
} // namespace

unsigned long FindTopLevelWindow(const QString& windowClass, const QString& title) {
    Display* dpy = QtXDisplay();
    if (!dpy)
        return 0;
    return Search(dpy, DefaultRootWindow(dpy), windowClass.toUtf8(), title.toUtf8(), 1);
}

void RequestWindowClose(unsigned long window) {
    Display* dpy = QtXDisplay();
    if (!dpy || !window)
        return;
    // With no event mask, XSendEvent delivers the message to the client that created the window;
    // the flush sends it at once instead of waiting for the next Xlib request.
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = window;
    ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, window, False, NoEventMask, &ev);
    XFlush(dpy);
}

void SetNoTitleBarButtons(unsigned long window) {
    Display* dpy = QtXDisplay();
    if (!dpy || window == 0)
        return;
    constexpr long kHintsFunctions = 1, kHintsDecorations = 2;
    constexpr long kFuncMove = 4;
    constexpr long kDecorBorder = 2, kDecorTitle = 8;
    // The five longs are flags, functions, decorations, input mode and status: the window asks for
    // move as its only function and for border and title as its only decorations.
    const long hints[5] = {kHintsFunctions | kHintsDecorations, kFuncMove, kDecorBorder | kDecorTitle, 0, 0};
    const Atom motif = XInternAtom(dpy, "_MOTIF_WM_HINTS", False);
    XChangeProperty(dpy, window, motif, motif, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(hints), 5);
    XFlush(dpy);
}

} // namespace varlisk
