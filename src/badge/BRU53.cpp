#include "badge/BRU53.h"

#include "badge/SerialDiscovery.h"
#include "system/ApplicationException.h"
#include "system/Log.h"

#include <algorithm>

namespace varlisk {

namespace {
struct TBRU5xModels {
    TBRU5xModels() {
        for (const char* name : {"BRU-53", "MCR-300", "MCR-500"})
            RegisterBadgeReader(name, [] { return std::make_unique<TBRU53BadgeReader>(); });
    }
    ~TBRU5xModels() {
        for (const char* name : {"BRU-53", "MCR-300", "MCR-500"})
            UnregisterBadgeReader(name);
    }
};
const TBRU5xModels gModels;
} // namespace

TBRU53BadgeReader::TBRU53BadgeReader(QObject* AOwner) : TCustomBadgeReader(AOwner) {
    fTimerInterval = 55;
    fCom = "ttyS2";
    fUsbPorts = [] { return UsbSerialPorts(); };
}

TBRU53BadgeReader::~TBRU53BadgeReader() {
    try {
        SetActive(false);
    } catch (...) {
    }
}

void TBRU53BadgeReader::SetActive(bool value) {
    std::exception_ptr failure;
    try {
        if (value) {
            if (!ProtB)
                OpenDevice();
            ProtB->SetEnabled(true);
        } else if (ProtB) {
            CloseDevice();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    TCustomBadgeReader::SetActive(value);
    if (failure)
        std::rethrow_exception(failure);
}

bool TBRU53BadgeReader::GetActive() const {
    return ProtB && ProtB->Enabled();
}

void TBRU53BadgeReader::OpenDevice() {
    ProtB = std::make_unique<TProtBRU5x>(1, Handle());
    if (fPreferredPort)
        ProtB->SetPreferredPortSource(fPreferredPort);
    try {
        ProtB->SetTrack(fTrack);
        ProtB->SetComPort(fCom);
    } catch (...) {
        ApplicationHandleCurrentException();
    }
}

void TBRU53BadgeReader::CloseDevice() {
    auto p = std::move(ProtB);
    p.reset();
}

void TBRU53BadgeReader::TimerTick() {
    if (inTimer)
        return;
    inTimer = true;
    try {
        if (ProtB) {
            ProtB->TimerProc();
            FollowReplugged();
        }
    } catch (...) {
        inTimer = false;
        throw;
    }
    inTimer = false;
}

void TBRU53BadgeReader::FollowReplugged() {
    // About once a second: listing the ports reads a few sysfs folders.
    constexpr int kEveryTicks = 18;
    if (!fUsbPorts || !ProtB || !ProtB->Comm())
        return;
    const TStatiDispo state = ProtB->StatoLettore();
    if (state == TStatiDispo::sdAttivo) {
        if (!fKnownValid || ++fFollowTicks >= kEveryTicks) {
            fKnownUsb = fUsbPorts();
            fKnownValid = true;
            fFollowTicks = 0;
        }
        return;
    }
    const std::string path = ProtB->Comm()->DevicePath();
    // Busy or refused is not unplugged; an empty name follows the preferred port instead.
    if (state != TStatiDispo::sdTimeout || path.empty() || IsCharacterDevicePort(path))
        return;
    if (fKnownValid && ++fFollowTicks < kEveryTicks / 4)
        return;
    fFollowTicks = 0;
    const std::vector<std::string> now = fUsbPorts();
    if (!fKnownValid) {
        // Missing from the start: ports that appear from now on are new.
        fKnownUsb = now;
        fKnownValid = true;
        return;
    }
    std::vector<std::string> fresh;
    for (const auto& p : now)
        if (std::find(fKnownUsb.begin(), fKnownUsb.end(), p) == fKnownUsb.end())
            fresh.push_back(p);
    // With two new adapters there is no telling which one is the reader.
    if (fresh.size() != 1)
        return;
    TSLog("Lettore banda magnetica: la porta " + path + " non c'\xE8 pi\xF9, uso la nuova porta " + fresh.front());
    fKnownUsb = now;
    SetCOM(fresh.front());
}

std::string TBRU53BadgeReader::PortInUse() const {
    if (!ProtB || !ProtB->Comm())
        return fCom;
    return ProtB->Comm()->DevicePath();
}

std::string TBRU53BadgeReader::GetReadData() {
    return ProtB ? ProtB->LastTessera() : std::string();
}

TStatiDispo TBRU53BadgeReader::Status() const {
    return ProtB ? ProtB->StatoLettore() : TStatiDispo::sdTimeout;
}

void TBRU53BadgeReader::SetCOM(const std::string& value) {
    TCustomBadgeReader::SetCOM(value);
    if (ProtB)
        ProtB->SetComPort(value);
}

void TBRU53BadgeReader::SetTrack(int32_t value) {
    if (value < 1 || value > 7)
        throw EBadgeError("Tack value invalid: use 1 to 7");
    TCustomBadgeReader::SetTrack(value);
    if (ProtB)
        ProtB->SetTrack(value);
}

void TBRU53BadgeReader::DoError(uint8_t command, uint8_t code) {
    if (command == kCmdRead) {
        const TNotifyBadgeEvent& event = code == 24 ? OnBadCRCData : code == 25 ? OnBadInsertBadge : OnFailReadBadge;
        if (event) {
            event(this);
            return;
        }
    }
    TCustomBadgeReader::DoError(command, code);
}

void TBRU53BadgeReader::Inizializza() {
    if (ProtB)
        ProtB->Inizializza();
}

void TBRU53BadgeReader::SetEvents(Events events) {
    OnReadedBadge =
        events.OnReadedBadge
            ? TReadedTesEvent([f = events.OnReadedBadge](TCustomBadgeReader*, const std::string& t) { f(t); })
            : nullptr;
    OnError = events.OnError ? TWBErrorEvent([f = events.OnError](TCustomBadgeReader*, uint8_t c, uint8_t e,
                                                                  const std::string& m) { f(c, e, m); })
                             : nullptr;
    OnFailReadBadge = events.OnFailReadBadge
                          ? TNotifyBadgeEvent([f = events.OnFailReadBadge](TCustomBadgeReader*) { f(); })
                          : nullptr;
    OnRestore = events.OnRestore ? TNotifyBadgeEvent([f = events.OnRestore](TCustomBadgeReader*) { f(); }) : nullptr;
}

void TBRU53BadgeReader::SetPreferredPortSource(TProtBRU5x::PreferredPortSource source) {
    fPreferredPort = std::move(source);
    if (ProtB && fPreferredPort)
        ProtB->SetPreferredPortSource(fPreferredPort);
}

} // namespace varlisk
