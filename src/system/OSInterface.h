#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace varlisk {

// The few desktop services the manager and the windows need. The tray program
// installs a Qt implementation; the command-line tool a headless one.
class TTS_OSInterface {
public:
    using WindowHandle = std::uintptr_t;
    virtual ~TTS_OSInterface() = default;
    virtual bool ForceForegroundWindow(WindowHandle hWnd) = 0;
    virtual bool ActivateWindow(WindowHandle hw) = 0;
    virtual void MyShowMessage(const std::string& amsg) = 0;
    virtual std::string GetDataPath() = 0;
    virtual bool AmIFocused() = 0;

    // A message the clerk reads without answering it (Windows-1252). Reading
    // goes on while it is shown, so everything on the way from a card to its
    // outputs uses this and never a message box. It reaches the receiver the
    // window sets (a balloon, the status bar); without one it goes nowhere,
    // so callers write their log line as well.
    void ShowNotice(const std::string& amsg);
    void SetNoticeReceiver(std::function<void(const std::string& amsg)> receiver);

private:
    std::function<void(const std::string&)> fNoticeReceiver;
};

// The settings folder: $XDG_DATA_HOME/Orvel/ (~/.local/share/Orvel/), created
// when missing; the executable's folder when no data location can be had.
// Always ends with '/'.
std::string DefaultDataPath();

// Throws a std::runtime_error with an Italian (Windows-1252) message when path
// is not an existing folder: settings read from or saved to a folder that is
// not there would silently be defaults or nothing.
void RequireDataFolder(const std::string& path);

// Without a desktop: nothing is ever focused, messages go to standard error.
class THeadlessOSInterface : public TTS_OSInterface {
public:
    bool ForceForegroundWindow(WindowHandle) override { return false; }
    bool ActivateWindow(WindowHandle) override { return false; }
    void MyShowMessage(const std::string& amsg) override;
    std::string GetDataPath() override { return DefaultDataPath(); }
    bool AmIFocused() override { return false; }
};

// The program-wide instance; set at start, before the manager exists.
TTS_OSInterface* OSInterface();
void SetOSInterface(TTS_OSInterface* os);

} // namespace varlisk
