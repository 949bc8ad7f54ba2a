#pragma once

// The magnetic reader stack is driven by "window messages": timer ticks, the
// protocol's results and the serial thread's reports all arrive, in the main
// thread, at one hidden receiver. On Linux that receiver is a QObject that
// gets posted QEvents carrying the message number, WParam and LParam.

#include "system/Clock.h"

#include <QObject>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace varlisk {

using TWindowHandle = std::uintptr_t;

constexpr uint32_t WM_TIMER = 0x0113;
constexpr uint32_t WM_USER = 0x0400;
constexpr uint32_t WM_STDMSG = WM_USER + 1;

struct TMessage {
    uint32_t Msg = 0;
    std::uintptr_t WParam = 0;
    std::intptr_t LParam = 0;
    std::intptr_t Result = 0;
    // What a message carries beside its two numbers (a read's text), so a
    // second message of the same kind can never overwrite it before it is handled.
    std::optional<std::string> Text;
};

class TFisicVector;

// A report travelling inside WM_STDMSG. It belongs to the message: the
// receiver frees it after handling, whatever the handling does.
class TStdMessage {
public:
    TFisicVector* Mittente = nullptr;
    int32_t ID = 0;
    int32_t tipo = 0; // 0 = error text
    TDateTime orario;
    int32_t dataInt = 0;
    std::string dataStr;
};

// Posts a message to the component behind hWnd; thread-safe. False when no
// such component exists (any longer).
bool PostMessage(TWindowHandle hWnd, uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam);
// Posts a message that carries its own text (TMessage::Text).
bool PostMessageWithText(TWindowHandle hWnd, uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam,
                         std::string text);
// Posts WM_STDMSG (WParam 1) carrying the report; the report is freed here
// when posting fails.
bool PostStdMessage(TWindowHandle hWnd, std::unique_ptr<TStdMessage> report);

class TCustomWindowedComponent : public QObject {
public:
    explicit TCustomWindowedComponent(QObject* owner = nullptr);
    ~TCustomWindowedComponent() override;

    TWindowHandle Handle();
    bool HandleAllocated() const { return FHandle != 0; }
    void HandleNeeded();
    void DestroyHandle();

    // Removes and dispatches every event waiting in the calling thread.
    static void ProcessMessages();

protected:
    virtual void HandleMessage(TMessage& Message, bool& Handled);
    // Where a subclass dispatches a message by number to a handler method of
    // its own; true when it did.
    virtual bool DispatchMessageMethod(TMessage& Message);
    virtual void DefaultHandler(TMessage& Message);

    // Timers live on the hidden window and arrive as WM_TIMER with WParam = id.
    bool SetTimer(uint32_t id, int intervalMs);
    void KillTimer(uint32_t id);

    bool event(QEvent* e) override;
    void timerEvent(QTimerEvent* e) override;

private:
    void WndProc(TMessage& Message);

    TWindowHandle FHandle = 0;
    std::map<uint32_t, int> fTimers; // id -> Qt timer id
};

} // namespace varlisk
