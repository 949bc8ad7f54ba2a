#include "badge/ProtoBRU5x.h"

#include "badge/SerialDiscovery.h"
#include "badge/wmProtocol.h"

namespace varlisk {

namespace {
constexpr uint8_t STX = 0x02;
constexpr uint8_t ETX = 0x03;
constexpr uint8_t CR = 0x0D;

bool StartsFrame(uint8_t b) {
    return b == STX || b == '%' || b == ';' || b == '+';
}
} // namespace

std::optional<std::string> DecodeTracks(std::string_view frame, int track) {
    std::string t[3];
    int current = -1;
    int lastStarted = -1;
    for (const char b : frame) {
        if (current < 0) {
            if (b == '%')
                current = 0;
            else if (b == '+')
                current = 2;
            else if (b == ';')
                // The stripe's second ";" section is track 3.
                current = lastStarted == 1 ? 2 : 1;
            if (current >= 0)
                lastStarted = current;
        } else if (b == '?') {
            current = -1;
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
    CountRx = 0;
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
    for (int i = 0; i < count; ++i) {
        const uint8_t b = buffer[i];
        if (CountRx == 0) {
            if (StartsFrame(b)) {
                BufferRx[0] = STX;
                CountRx = 1;
                if (b != STX)
                    BufferRx[CountRx++] = b;
            }
            continue;
        }
        bool end = false;
        if (b == ETX) {
            end = true;
        } else if (b == CR) {
            // The readers end a frame with CR LF; a CR earlier in the chunk
            // separates tracks and is dropped.
            end = i >= count - 2;
        } else if (CountRx <= kMaxFrame) {
            BufferRx[CountRx++] = b;
        }
        if (end) {
            BufferRx[CountRx] = 0;
            FrameReceived();
            CountRx = 0;
        }
    }
}

void TProtBRU5x::FrameReceived() {
    const std::string_view frame(reinterpret_cast<const char*>(BufferRx + 1), static_cast<size_t>(CountRx - 1));
    if (DispoStato != TStatiDispo::sdAttivo) {
        DispoStato = TStatiDispo::sdAttivo;
        PostMessage(Ownerhandle, WM_BADGERESTORE, 0, 0);
    }
    StatoCom = TStatoColloquio::scNoData;
    if (!frame.empty() && (frame[0] == '%' || frame[0] == '+' || frame[0] == ';')) {
        DecodeTracks();
        PostMessage(Ownerhandle, WM_BADGEREAD, static_cast<std::uintptr_t>(fID), kBadgeReadOk);
    }
}

void TProtBRU5x::DecodeTracks() {
    const std::string_view frame(reinterpret_cast<const char*>(BufferRx + 1), static_cast<size_t>(CountRx - 1));
    if (auto text = varlisk::DecodeTracks(frame, fTrack))
        fTessera = std::move(*text);
}

} // namespace varlisk
