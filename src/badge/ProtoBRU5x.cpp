#include "badge/ProtoBRU5x.h"

#include "badge/SerialDiscovery.h"
#include "badge/wmProtocol.h"
#include "system/ApplicationException.h"
#include "system/Clock.h"

#include <QCoreApplication>
#include <algorithm>

namespace varlisk {

using namespace bru;

std::optional<std::string> DecodeTracks(std::string_view frame, int track) {
    std::string t[3];
    int current = -1;
    int lastStarted = -1;
    // Where the current section began, to take it back when it turns out
    // to be the remains of an aborted swipe.
    int startedBefore = -1;
    size_t keptBefore = 0;
    bool afterEnd = false;
    auto start = [&](char b) {
        const int c = b == '%' ? 0 : b == '+' ? 2 : lastStarted == 1 ? 2 : 1; // a second ";" section is track 3
        startedBefore = lastStarted;
        keptBefore = t[c].size();
        current = lastStarted = c;
    };
    for (size_t i = 0; i < frame.size(); ++i) {
        const char b = frame[i];
        if (current < 0) {
            const bool sentinel = IsStartSentinel(static_cast<uint8_t>(b));
            if (afterEnd) {
                afterEnd = false;
                // Readers may follow each end sentinel with a check character
                // of the track's own set, which holds the start sentinels too.
                // It is one when what follows cannot be track data.
                if (sentinel) {
                    const bool last = i + 1 == frame.size();
                    const uint8_t next = last ? 0 : static_cast<uint8_t>(frame[i + 1]);
                    if (last || IsStartSentinel(next) || next == CR || next == LF)
                        continue;
                }
            }
            if (sentinel)
                start(b);
        } else if (b == '?') {
            current = -1;
            afterEnd = true;
        } else if ((current == 0 && b == '%') || (current > 0 && IsStartSentinel(static_cast<uint8_t>(b)))) {
            // A start sentinel cannot be data of this track (the numeric
            // tracks have no such characters at all): what came before was
            // line noise or a swipe broken off, and a new track begins here.
            t[current].resize(keptBefore);
            lastStarted = startedBefore;
            start(b);
        } else {
            t[current] += b;
        }
    }
    const std::string cr(1, static_cast<char>(CR));
    switch (track) {
    case 1:
        return t[0];
    case 2:
        return t[1];
    case 3:
        return t[2];
    case 4:
        return t[0] + cr + t[1];
    case 5:
        return t[1] + cr + t[2];
    case 6:
        return t[0] + cr + t[2];
    case 7:
        return t[0] + cr + t[1] + cr + t[2];
    default:
        return std::nullopt;
    }
}

TProtBRU5x::TProtBRU5x(int32_t aID, TWindowHandle aHandle) : TProtocol(aID, aHandle, nullptr) {
    fComm = new TComm32(aHandle);
    fComm->SetBaudRate(TBaudRate::cbr9600);
    fComm->SetParity(TParity::paNone);
    fComm->SetDatabits(TDatabits::da8);
    fComm->SetStopbits(TStopbits::sb1_0);
    SetVector(fComm);
    fDescri = "Comunicazione BRU-5x";
    Fautosave = false;
    FOwnVettore = true;
    fPreferredPort = [] { return GetPreferredSerialPort(); };
}

TProtBRU5x::~TProtBRU5x() {
    try {
        SetEnabled(false);
    } catch (...) {
    }
}

void TProtBRU5x::ResetComm() {
    StatoCom = TStatoColloquio::scNoData;
    fFramer.Reset();
    fTessera.clear();
    DispoStato = TStatiDispo::sdStart;
    Ticks.exchange(0);
    inited = false;
}

void TProtBRU5x::SetEnabled(bool value) {
    if (value == FEnabled)
        return;
    std::exception_ptr failure;
    try {
        TProtocol::SetEnabled(value);
    } catch (...) {
        failure = std::current_exception();
    }
    // An enabled reader stays enabled without its port: the supervision
    // tick keeps trying to open it.
    if (value && !FEnabled) {
        FEnabled = true;
        DispoStato = TStatiDispo::sdTimeout;
        PostMessage(Ownerhandle, WM_BADGETIMEOUT, 0, 0);
    }
    if (failure)
        std::rethrow_exception(failure);
}

void TProtBRU5x::Inizializza() {
    inited = true;
    StatoCom = TStatoColloquio::scNoData;
}

std::string TProtBRU5x::ComPort() const {
    return Vettore ? Vettore->DeviceName() : std::string();
}

void TProtBRU5x::SetComPort(const std::string& value) {
    if (Vettore)
        Vettore->SetDeviceName(value);
}

void TProtBRU5x::TimerProc() {
    TProtocol::TimerProc();
    if (!FEnabled)
        return;
    FrameTick();
    if (!Vettore) {
        DispoStato = TStatiDispo::sdTimeout;
        return;
    }
    if (DispoStato == TStatiDispo::sdTimeout) {
        if (Vettore->DeviceName().empty() && fPreferredPort)
            Vettore->SetDeviceName(fPreferredPort());
        if (!Vettore->DeviceName().empty()) {
            try {
                Vettore->SetEnabled(true);
            } catch (...) {
                // Still missing: the next tick tries again.
            }
        }
    }
    if (Vettore->Stato() != TVectorState::vsActive) {
        DispoStato = TStatiDispo::sdTimeout;
    } else if (DispoStato != TStatiDispo::sdAttivo) {
        DispoStato = TStatiDispo::sdAttivo;
        PostMessage(Ownerhandle, WM_BADGERESTORE, 0, 0);
    }
}

void TProtBRU5x::ProcessData(const uint8_t* buffer, int count) {
    if (count <= 0)
        return;
    const int64_t now = std::max(fLastReadAt, fClock ? fClock() : TickCountMs());
    // The port's event thread notes when it saw bytes arrive; a main thread
    // busy elsewhere may read them much later, and that delay is no pause of
    // the line. They cannot have arrived before the previous read took the rest.
    int64_t first = now;
    if (Vettore) {
        const int64_t seen = Vettore->LastArrivalMs();
        if (seen >= 0)
            first = std::clamp(seen, fLastReadAt, now);
    }
    fLastReadAt = now;
    TBruFramer::Frames frames;
    fFramer.Feed(buffer, static_cast<size_t>(count), first, now, frames);
    for (const auto& f : frames)
        FrameReceived(f);
    if (fFramer.CrPending() && QCoreApplication::instance()) {
        if (!fQuietTimer) {
            fQuietTimer = std::make_unique<QTimer>();
            fQuietTimer->setSingleShot(true);
            fQuietTimer->setTimerType(Qt::PreciseTimer);
            QObject::connect(fQuietTimer.get(), &QTimer::timeout, [this] {
                try {
                    FrameTick();
                } catch (...) {
                    ApplicationHandleCurrentException();
                }
            });
        }
        fQuietTimer->start(static_cast<int>(TBruFramer::kQuietGapMs) + 1);
    }
}

void TProtBRU5x::FrameTick() {
    if (!fFramer.InFrame())
        return;
    // Whatever waits on the line belongs before the silence is judged.
    if (FEnabled && Vettore && Vettore->Stato() == TVectorState::vsActive) {
        const int waiting = Vettore->InQueCount();
        if (waiting > 0)
            DataReceived(Vettore, waiting);
    }
    TBruFramer::Frames frames;
    fFramer.Tick(fClock ? fClock() : TickCountMs(), frames);
    for (const auto& f : frames)
        FrameReceived(f);
}

void TProtBRU5x::FrameReceived(const std::string& frame) {
    if (DispoStato != TStatiDispo::sdAttivo) {
        DispoStato = TStatiDispo::sdAttivo;
        PostMessage(Ownerhandle, WM_BADGERESTORE, 0, 0);
    }
    StatoCom = TStatoColloquio::scNoData;
    if (!frame.empty() && IsStartSentinel(static_cast<uint8_t>(frame[0]))) {
        if (auto text = varlisk::DecodeTracks(frame, fTrack))
            fTessera = std::move(*text);
        // The text travels with its message: frames that follow before the
        // reader handles it cannot replace it.
        PostMessageWithText(Ownerhandle, WM_BADGEREAD, static_cast<std::uintptr_t>(fID), kBadgeReadOk, fTessera);
    }
}

} // namespace varlisk
