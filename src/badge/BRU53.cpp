#include "badge/BRU53.h"

#include "badge/SerialDiscovery.h"
#include "badge/Tracks.h"
#include "system/ApplicationException.h"
#include "system/Clock.h"
#include "system/Log.h"
#include "system/QueuedCall.h"

#include <algorithm>

namespace varlisk {

using namespace bru;

namespace {
// Runs a timer's or the line's handler; what it throws goes to the
// application's handler instead of out of the event loop.
template <typename F> void Guarded(F&& f) {
    try {
        f();
    } catch (...) {
        ApplicationHandleCurrentException();
    }
}
} // namespace

TBRU53BadgeReader::TBRU53BadgeReader() : fEventTarget(std::make_unique<QObject>()) {
    fClock = [] { return TickCountMs(); };
    fPreferredPort = [] { return GetPreferredSerialPort(); };
    fUsbPorts = [] { return UsbSerialPorts(); };
    fLine.SetBaudRate(9600);
    fLine.OnBytes = [this](const std::string& bytes, int64_t firstAt, int64_t lastAt) {
        Guarded([&] { Receive(bytes, firstAt, lastAt); });
    };
    fLine.OnError = [this](const std::string& text) {
        if (!fLine.IsOpen())
            fStatus = TStatiDispo::sdTimeout;
        if (fEvents.OnError)
            fEvents.OnError(0, 0, text);
    };
    fTicker.setInterval(kTickMs);
    QObject::connect(&fTicker, &QTimer::timeout, [this] { Guarded([this] { Tick(); }); });
    fQuietTimer.setSingleShot(true);
    fQuietTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&fQuietTimer, &QTimer::timeout, [this] { Guarded([this] { FrameTick(); }); });
}

TBRU53BadgeReader::~TBRU53BadgeReader() {
    fEventTarget.reset();
    SetActive(false);
}

void TBRU53BadgeReader::Raise(std::function<void()> event) {
    if (fEventTarget)
        QueueCall(fEventTarget.get(), [event = std::move(event)] { Guarded(event); });
}

void TBRU53BadgeReader::SetActive(bool value) {
    if (!value) {
        fTicker.stop();
        fQuietTimer.stop();
        fLine.Close();
        fActive = false;
        fStatus = TStatiDispo::sdTimeout;
        return;
    }
    if (fActive)
        return;
    fActive = true;
    fStatus = TStatiDispo::sdStart;
    fFramer.Reset();
    fTessera.clear();
    fTicker.start();
    fLine.SetPort(fCom);
    try {
        fLine.Open();
    } catch (...) {
        // An active reader stays active without its port: the tick keeps
        // trying to open it.
        fStatus = TStatiDispo::sdTimeout;
        Raise([this] {
            if (fEvents.OnTimeout)
                fEvents.OnTimeout();
        });
        throw;
    }
}

void TBRU53BadgeReader::SetCOM(const std::string& value) {
    fCom = value;
    if (fActive)
        fLine.SetPort(value);
}

void TBRU53BadgeReader::SetTrack(int value) {
    if (value < 1 || value > 7)
        throw EBadgeError("Tack value invalid: use 1 to 7");
    fTrack = value;
}

void TBRU53BadgeReader::Tick() {
    if (fInTick || !fActive)
        return;
    fInTick = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{fInTick};
    FrameTick();
    if (fStatus == TStatiDispo::sdTimeout && !fLine.IsOpen()) {
        if (fLine.Path().empty() && fPreferredPort)
            fLine.SetPort(fPreferredPort());
        if (!fLine.Path().empty()) {
            try {
                fLine.Open();
            } catch (...) {
                // Still missing: the next tick tries again.
            }
        }
    }
    if (!fLine.IsOpen())
        fStatus = TStatiDispo::sdTimeout;
    else
        MarkActive();
    FollowReplugged();
}

void TBRU53BadgeReader::MarkActive() {
    if (fStatus == TStatiDispo::sdAttivo)
        return;
    fStatus = TStatiDispo::sdAttivo;
    Raise([this] {
        if (fEvents.OnRestore)
            fEvents.OnRestore();
    });
}

void TBRU53BadgeReader::FollowReplugged() {
    // About once a second: listing the ports reads a few sysfs folders.
    constexpr int kEveryTicks = 18;
    if (!fUsbPorts)
        return;
    if (fStatus == TStatiDispo::sdAttivo) {
        if (!fReplug.Valid() || ++fFollowTicks >= kEveryTicks) {
            fReplug.Remember(fUsbPorts());
            fFollowTicks = 0;
        }
        return;
    }
    const std::string path = fLine.Path();
    // Busy or refused is not unplugged; an empty name follows the preferred port instead.
    if (fStatus != TStatiDispo::sdTimeout || path.empty() || IsCharacterDevicePort(path))
        return;
    if (fReplug.Valid() && ++fFollowTicks < kEveryTicks / 4)
        return;
    fFollowTicks = 0;
    const std::string fresh = fReplug.Replacement(fUsbPorts());
    if (fresh.empty())
        return;
    TSLog("Lettore banda magnetica: la porta " + path + " non c'\xE8 pi\xF9, uso la nuova porta " + fresh);
    SetCOM(fresh);
}

void TBRU53BadgeReader::Receive(const std::string& bytes, int64_t firstAt, int64_t lastAt) {
    if (bytes.empty())
        return;
    // Bytes cannot have arrived before the previous read took the rest, and
    // a main thread busy elsewhere is no pause of the line: the line stamps
    // them as it reads them.
    const int64_t now = std::max(fLastReadAt, lastAt);
    const int64_t first = std::clamp(firstAt, fLastReadAt, now);
    fLastReadAt = now;
    TBruFramer::Frames frames;
    fFramer.Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), first, now, frames);
    for (const auto& f : frames)
        FrameReceived(f);
    if (fFramer.CrPending())
        fQuietTimer.start(static_cast<int>(TBruFramer::kQuietGapMs) + 1);
}

void TBRU53BadgeReader::FrameTick() {
    // Input already read belongs before the silence is judged: its
    // hand-over comes next and starts the quiet wait again.
    if (!fFramer.InFrame() || fLine.InputInFlight())
        return;
    TBruFramer::Frames frames;
    fFramer.Tick(fClock(), frames);
    for (const auto& f : frames)
        FrameReceived(f);
}

void TBRU53BadgeReader::FrameReceived(const std::string& frame) {
    MarkActive();
    if (frame.empty() || !IsStartSentinel(static_cast<uint8_t>(frame[0])))
        return;
    if (auto text = DecodeTracks(frame, fTrack))
        fTessera = std::move(*text);
    // The text travels with its event: frames that follow before the
    // manager handles it cannot replace it.
    Raise([this, text = fTessera] {
        if (fEvents.OnReadedBadge)
            fEvents.OnReadedBadge(text);
    });
}

} // namespace varlisk
