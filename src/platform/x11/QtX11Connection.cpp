#include "platform/x11/QtX11Connection.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <X11/Xlib.h>
#include <xcb/xcb.h>

namespace varlisk {

namespace {
QNativeInterface::QX11Application* QtX11() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app || QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    return app->nativeInterface<QNativeInterface::QX11Application>();
}
} // namespace

Display* QtXDisplay() {
    auto* x11 = QtX11();
    return x11 ? x11->display() : nullptr;
}

xcb_connection_t* QtXConnection() {
    auto* x11 = QtX11();
    return x11 ? x11->connection() : nullptr;
}

} // namespace varlisk
