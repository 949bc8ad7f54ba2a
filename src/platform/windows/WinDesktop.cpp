// Hot keys with RegisterHotKey, delivered as WM_HOTKEY to the thread's queue
// and picked up by Qt's native event filter; other programs' windows by
// class and title; the keyboard sender.

#include "platform/Desktop.h"
#include "platform/KeyboardBackends.h"
#include "platform/windows/WinKeyPlatform.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <windows.h>

#include <map>
#include <mutex>
#include <vector>

namespace varlisk {

namespace {

class TWinGlobalHotKeys : public QAbstractNativeEventFilter, public IGlobalHotKeys {
public:
    ~TWinGlobalHotKeys() override {
        UnregisterAll();
        if (fFilterInstalled && QCoreApplication::instance())
            QCoreApplication::instance()->removeNativeEventFilter(this);
    }

    void SetActivationHandler(std::function<void(int id)> handler) override { fHandler = std::move(handler); }

    bool Register(int id, int shortcut) override {
        Unregister(id);
        const UINT key = static_cast<UINT>(shortcut & 0xFFF);
        if (shortcut == 0 || key == 0)
            return false;
        UINT mods = MOD_NOREPEAT;
        if (shortcut & kShortcutShift)
            mods |= MOD_SHIFT;
        if (shortcut & kShortcutCtrl)
            mods |= MOD_CONTROL;
        if (shortcut & kShortcutAlt)
            mods |= MOD_ALT;
        // Identifiers of RegisterHotKey must be below 0xC000.
        const int atom = 0x100 + static_cast<int>(fAtoms.size() + fFree.size());
        const int handle = fFree.empty() ? atom : fFree.back();
        if (!::RegisterHotKey(nullptr, handle, mods, key))
            return false;
        if (!fFree.empty())
            fFree.pop_back();
        fAtoms[id] = handle;
        if (!fFilterInstalled && QCoreApplication::instance()) {
            QCoreApplication::instance()->installNativeEventFilter(this);
            fFilterInstalled = true;
        }
        return true;
    }

    void Unregister(int id) override {
        auto it = fAtoms.find(id);
        if (it == fAtoms.end())
            return;
        ::UnregisterHotKey(nullptr, it->second);
        fFree.push_back(it->second);
        fAtoms.erase(it);
    }

    void UnregisterAll() override {
        while (!fAtoms.empty())
            Unregister(fAtoms.begin()->first);
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        // Hot keys without a window arrive as thread messages, which Qt's
        // event dispatcher hands over under its own name.
        if (eventType != "windows_dispatcher_MSG" && eventType != "windows_generic_MSG")
            return false;
        const MSG* msg = static_cast<const MSG*>(message);
        if (msg->message != WM_HOTKEY)
            return false;
        for (const auto& [id, handle] : fAtoms)
            if (handle == static_cast<int>(msg->wParam)) {
                if (fHandler)
                    fHandler(id);
                return true;
            }
        return false;
    }

private:
    std::map<int, int> fAtoms; // identifier -> RegisterHotKey's identifier
    std::vector<int> fFree;
    bool fFilterInstalled = false;
    std::function<void(int)> fHandler;
};

class TWinDesktopWindows : public IDesktopWindows {
public:
    unsigned long FindTopLevelWindow(const QString& windowClass, const QString& title) override {
        HWND w = ::FindWindowW(reinterpret_cast<LPCWSTR>(windowClass.utf16()),
                               title.isEmpty() ? nullptr : reinterpret_cast<LPCWSTR>(title.utf16()));
        return reinterpret_cast<unsigned long long>(w) & 0xFFFFFFFFu;
    }
    void RequestWindowClose(unsigned long window) override {
        if (window)
            ::PostMessageW(reinterpret_cast<HWND>(static_cast<uintptr_t>(window)), WM_CLOSE, 0, 0);
    }
};

std::mutex gMethodLock;
std::string gMethod;
const char kMethodSendInput[] = "Scrittura: tasti simulati da Windows (SendInput)";

} // namespace

std::shared_ptr<IGlobalHotKeys> MakeGlobalHotKeys() {
    return std::make_shared<TWinGlobalHotKeys>();
}

std::shared_ptr<IDesktopWindows> MakeDesktopWindows() {
    return std::make_shared<TWinDesktopWindows>();
}

void SetNoTitleBarButtons(unsigned long window) {
    HWND w = reinterpret_cast<HWND>(static_cast<uintptr_t>(window));
    const LONG_PTR style = ::GetWindowLongPtrW(w, GWL_STYLE);
    ::SetWindowLongPtrW(w, GWL_STYLE, style & ~(WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX));
}

std::optional<TKeyBackend> ParseKeyBackend(std::string_view name) {
    if (name == "auto")
        return TKeyBackend::Auto;
    return std::nullopt;
}

TKeyboardOutput MakeKeyboardOutput(TKeyBackend, TKeyMessageSink messages, const std::string&) {
    TKeyboardOutput out{std::make_shared<TKeyboardEmulator>(std::make_shared<TWinKeyPlatform>(), std::move(messages)),
                        kMethodSendInput};
    std::lock_guard lock(gMethodLock);
    gMethod = out.method;
    return out;
}

std::string KeyboardMethodInUse() {
    std::lock_guard lock(gMethodLock);
    return gMethod;
}

} // namespace varlisk
