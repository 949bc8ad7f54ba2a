#include "smartcard/CardWatcher.h"

#include "system/Cp1252.h"

#include <chrono>

namespace varlisk {

namespace {

const char* const kPnPNotification = "\\\\?PnP?\\Notification";
// SCardCancel reaches only a wait already in progress; a Stop that comes
// just before the wait begins is seen after at most this long.
constexpr DWORD kWaitMs = 1000;
// Without pcscd, how often a new context is tried.
constexpr int kRetryMs = 500;

} // namespace

TCardWatcher::TCardWatcher(IPcscApi& api) : fApi(api) {}

TCardWatcher::~TCardWatcher() {
    Stop();
}

void TCardWatcher::Start(const std::vector<std::string>& readers, std::function<void()> wake) {
    Stop();
    fReaders.clear();
    for (const auto& r : readers)
        if (!r.empty())
            fReaders.push_back(Cp1252ToUtf8(r));
    fWake = std::move(wake);
    {
        std::lock_guard lock(fLock);
        fStop = false;
    }
    fThread = std::thread([this] { Run(); });
}

void TCardWatcher::Stop() {
    if (!fThread.joinable())
        return;
    {
        std::lock_guard lock(fLock);
        fStop = true;
        if (fContext != 0)
            fApi.Cancel(fContext);
    }
    fStopped.notify_all();
    fThread.join();
}

bool TCardWatcher::Stopping() {
    std::lock_guard lock(fLock);
    return fStop;
}

void TCardWatcher::Pause(int ms) {
    std::unique_lock lock(fLock);
    fStopped.wait_for(lock, std::chrono::milliseconds(ms), [this] { return fStop; });
}

void TCardWatcher::Run() {
    while (!Stopping()) {
        SCARDCONTEXT context = 0;
        if (fApi.EstablishContext(SCARD_SCOPE_USER, &context) != SCARD_S_SUCCESS) {
            // No pcscd: the poll reports that; try again shortly.
            Pause(kRetryMs);
            continue;
        }
        {
            std::lock_guard lock(fLock);
            fContext = context;
        }
        Watch(context);
        {
            std::lock_guard lock(fLock);
            fContext = 0;
        }
        fApi.ReleaseContext(context);
        if (!Stopping())
            Pause(kRetryMs);
    }
}

void TCardWatcher::Watch(SCARDCONTEXT context) {
    std::vector<SCARD_READERSTATE> states(fReaders.size() + 1);
    for (size_t i = 0; i < fReaders.size(); ++i)
        states[i].szReader = fReaders[i].c_str();
    states.back().szReader = kPnPNotification;
    for (auto& s : states)
        s.dwCurrentState = SCARD_STATE_UNAWARE;

    while (!Stopping()) {
        const LONG result = fApi.GetStatusChange(context, kWaitMs, states.data(), static_cast<DWORD>(states.size()));
        if (result == SCARD_E_TIMEOUT || result == SCARD_E_CANCELLED)
            continue;
        // Any other failure (pcscd ended or restarted) needs a new context.
        if (result != SCARD_S_SUCCESS)
            return;
        bool changed = false;
        for (auto& s : states) {
            if (s.dwEventState & SCARD_STATE_CHANGED)
                changed = true;
            // The event counter in the upper half goes back as it came, so the
            // next wait returns only on a newer event.
            s.dwCurrentState = s.dwEventState & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
        }
        if (changed && fWake)
            fWake();
    }
}

} // namespace varlisk
