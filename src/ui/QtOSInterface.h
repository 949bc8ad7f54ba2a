#pragma once

// The desktop services of the tray program on top of Qt. Window handles are
// the addresses of the program's own top-level widgets.

#include "system/OSInterface.h"

class QWidget;

namespace varlisk {

class TTS_QtInterface : public TTS_OSInterface {
public:
    bool ForceForegroundWindow(WindowHandle hWnd) override;
    bool ActivateWindow(WindowHandle hw) override;
    void MyShowMessage(const std::string& amsg) override;
    std::string GetDataPath() override;
    bool AmIFocused() override;

    static WindowHandle Handle(QWidget* w) { return reinterpret_cast<WindowHandle>(w); }
};

} // namespace varlisk
