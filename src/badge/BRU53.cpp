#include "badge/BRU53.h"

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
        if (ProtB)
            ProtB->TimerProc();
    } catch (...) {
        inTimer = false;
        throw;
    }
    inTimer = false;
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
