#include "badge/WComp.h"

#include "system/ApplicationException.h"
#include "system/Log.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimerEvent>
#include <atomic>
#include <mutex>
#include <unordered_map>

namespace varlisk {

namespace {

const QEvent::Type kMessageEventType = static_cast<QEvent::Type>(QEvent::registerEventType());

class TMessageEvent : public QEvent {
public:
    TMessageEvent(uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam)
        : QEvent(kMessageEventType), fMsg{msg, wParam, lParam, 0, std::nullopt} {}
    TMessage fMsg;
    // A WM_STDMSG report lives exactly as long as its event, so it is freed
    // after handling, and also when Qt drops the event of a destroyed receiver.
    std::unique_ptr<TStdMessage> fReport;
};

// Handles are plain numbers so that a thread holding a stale one can never
// reach a destroyed component: posting looks the number up under this lock,
// and DestroyHandle removes it under the same lock.
std::mutex gWindowsLock;
std::unordered_map<TWindowHandle, TCustomWindowedComponent*> gWindows;
std::atomic<TWindowHandle> gNextHandle{1};

bool PostEvent(TWindowHandle hWnd, std::unique_ptr<TMessageEvent> ev) {
    std::lock_guard lock(gWindowsLock);
    auto it = gWindows.find(hWnd);
    if (hWnd == 0 || it == gWindows.end())
        return false;
    QCoreApplication::postEvent(it->second, ev.release());
    return true;
}

} // namespace

bool PostMessage(TWindowHandle hWnd, uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
    return PostEvent(hWnd, std::make_unique<TMessageEvent>(msg, wParam, lParam));
}

bool PostMessageWithText(TWindowHandle hWnd, uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam,
                         std::string text) {
    auto ev = std::make_unique<TMessageEvent>(msg, wParam, lParam);
    ev->fMsg.Text = std::move(text);
    return PostEvent(hWnd, std::move(ev));
}

bool PostStdMessage(TWindowHandle hWnd, std::unique_ptr<TStdMessage> report) {
    auto ev = std::make_unique<TMessageEvent>(WM_STDMSG, 1, reinterpret_cast<std::intptr_t>(report.get()));
    ev->fReport = std::move(report);
    return PostEvent(hWnd, std::move(ev));
}

TCustomWindowedComponent::TCustomWindowedComponent(QObject* owner) : QObject(owner) {}

TCustomWindowedComponent::~TCustomWindowedComponent() {
    DestroyHandle();
}

TWindowHandle TCustomWindowedComponent::Handle() {
    HandleNeeded();
    return FHandle;
}

void TCustomWindowedComponent::HandleNeeded() {
    if (FHandle != 0)
        return;
    std::lock_guard lock(gWindowsLock);
    FHandle = gNextHandle++;
    gWindows[FHandle] = this;
}

void TCustomWindowedComponent::DestroyHandle() {
    if (FHandle == 0)
        return;
    for (const auto& [id, qtId] : fTimers)
        killTimer(qtId);
    fTimers.clear();
    {
        std::lock_guard lock(gWindowsLock);
        gWindows.erase(FHandle);
    }
    FHandle = 0;
    // Messages already posted to the old window die with it, as they would
    // with a destroyed native window.
    QCoreApplication::removePostedEvents(this, kMessageEventType);
}

void TCustomWindowedComponent::ProcessMessages() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void TCustomWindowedComponent::HandleMessage(TMessage&, bool& Handled) {
    Handled = false;
}

bool TCustomWindowedComponent::DispatchMessageMethod(TMessage&) {
    return false;
}

void TCustomWindowedComponent::DefaultHandler(TMessage& Message) {
    // What the default window procedure answers to a message it does not know.
    Message.Result = 0;
}

bool TCustomWindowedComponent::SetTimer(uint32_t id, int intervalMs) {
    HandleNeeded();
    KillTimer(id);
    const int qtId = startTimer(intervalMs, Qt::PreciseTimer);
    if (qtId == 0)
        return false;
    fTimers[id] = qtId;
    return true;
}

void TCustomWindowedComponent::KillTimer(uint32_t id) {
    auto it = fTimers.find(id);
    if (it == fTimers.end())
        return;
    killTimer(it->second);
    fTimers.erase(it);
}

void TCustomWindowedComponent::WndProc(TMessage& Message) {
    try {
        bool handled = false;
        HandleMessage(Message, handled);
        if (!handled && !DispatchMessageMethod(Message))
            DefaultHandler(Message);
    } catch (...) {
        // The window and the component must stay usable: the failure ends
        // here, at the application's handler, and the message counts as done.
        ApplicationHandleCurrentException();
    }
}

bool TCustomWindowedComponent::event(QEvent* e) {
    {
        // A message may come from another thread, which built it and posted
        // it under this lock: taking the lock orders its building before the
        // reading here (Qt's own queue lock does the same, out of
        // ThreadSanitizer's sight).
        std::lock_guard seen(gWindowsLock);
    }
    if (e->type() == kMessageEventType) {
        WndProc(static_cast<TMessageEvent*>(e)->fMsg);
        return true;
    }
    return QObject::event(e);
}

void TCustomWindowedComponent::timerEvent(QTimerEvent* e) {
    for (const auto& [id, qtId] : fTimers) {
        if (qtId == e->timerId()) {
            TMessage m;
            m.Msg = WM_TIMER;
            m.WParam = id;
            WndProc(m);
            return;
        }
    }
    QObject::timerEvent(e);
}

} // namespace varlisk
