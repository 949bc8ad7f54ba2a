#pragma once

// The BRU-5x magnetic readers (BRU-53, MCR-300, MCR-500) send the tracks of
// every swipe on their own; nothing is ever sent to them. This protocol cuts
// the byte stream into frames, decodes the tracks and tells the reader's
// window; its timer only watches the port and reopens it when it is missing.

#include "badge/BruFramer.h"
#include "badge/Comm32.h"
#include "badge/Protocol.h"

#include <QTimer>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace varlisk {

// The tracks of one frame composed as Track asks (1 to 7); nullopt for any
// other Track value.
std::optional<std::string> DecodeTracks(std::string_view frame, int track);

class TProtBRU5x : public TProtocol {
public:
    static constexpr int kMaxFrame = static_cast<int>(TBruFramer::kMaxFrame);

    TProtBRU5x(int32_t aID, TWindowHandle aHandle);
    ~TProtBRU5x() override;

    void ResetComm() override;
    void SetEnabled(bool value) override;
    void Inizializza();
    void TimerProc() override;
    void ProcessData(const uint8_t* buffer, int count) override;
    // Ends a frame whose CR was followed by silence, drops one left idle;
    // every supervision tick runs it.
    void FrameTick();

    const std::string& LastTessera() const { return fTessera; }
    TStatiDispo StatoLettore() const { return DispoStato; }
    int Track() const { return fTrack; }
    void SetTrack(int value) { fTrack = value; }
    std::string ComPort() const;
    void SetComPort(const std::string& value);
    TComm32* Comm() const { return fComm; }

    // Where an empty port name is filled from while the port is missing.
    using PreferredPortSource = std::function<std::string()>;
    void SetPreferredPortSource(PreferredPortSource source) { fPreferredPort = std::move(source); }
    // Monotonic milliseconds for the frame timing; tests replace it.
    void SetClockForTests(std::function<int64_t()> clock) { fClock = std::move(clock); }

private:
    void FrameReceived(const std::string& frame);

    TComm32* fComm;
    TBruFramer fFramer;
    // Ends a frame after the silence that follows its CR, without waiting
    // for the next supervision tick.
    std::unique_ptr<QTimer> fQuietTimer;
    int64_t fLastReadAt = 0;
    std::function<int64_t()> fClock;
    std::string fTessera;
    TStatiDispo DispoStato = TStatiDispo::sdStart;
    bool inited = false;
    int fTrack = 2;
    PreferredPortSource fPreferredPort;
};

} // namespace varlisk
