#include "ui/QtOSInterface.h"

#include "system/Cp1252.h"
#include "ui/Application.h"
#include "ui/UserDialogs.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QWidget>

namespace varlisk {

namespace {
// Only a live top-level widget of this program counts as a window.
QWidget* FindWindow(TTS_OSInterface::WindowHandle h) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (TTS_QtInterface::Handle(w) == h)
            return w;
    return nullptr;
}
} // namespace

bool TTS_QtInterface::ForceForegroundWindow(WindowHandle hWnd) {
    QWidget* w = FindWindow(hWnd);
    if (!w || !w->isVisible())
        return false;
    w->raise();
    w->activateWindow();
    return true;
}

bool TTS_QtInterface::ActivateWindow(WindowHandle hw) {
    QWidget* w = FindWindow(hw);
    if (!w)
        return false;
    // A modal dialog open over the window is what the user has to answer.
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != w && w->isAncestorOf(modal))
        w = modal;
    if (!w->isEnabled())
        return true;
    if (w->isMinimized() || !w->isVisible())
        w->showNormal();
    return ForceForegroundWindow(Handle(w));
}

void TTS_QtInterface::MyShowMessage(const std::string& amsg) {
    QPointer<QWidget> previous = QApplication::activeWindow();
    QMessageBox box(QMessageBox::NoIcon, AppTitle(), FromCp1252(amsg), QMessageBox::Ok);
    LeaveRoomForTitle(box);
    // In front of whatever program has the focus, as the hidden tray program
    // has no window of its own to stay above.
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        box.adjustSize();
        box.move(screen->availableGeometry().center() - box.rect().center());
    }
    box.exec();
    if (previous)
        ActivateWindow(Handle(previous.data()));
}

std::string TTS_QtInterface::GetDataPath() {
    return DefaultDataPath();
}

bool TTS_QtInterface::AmIFocused() {
    // A dialog of ours left open behind another program does not count: only
    // a window that really has the focus would receive the typed keys.
    return QGuiApplication::focusWindow() != nullptr || QApplication::activeWindow() != nullptr;
}

} // namespace varlisk
