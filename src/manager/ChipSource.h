#pragma once

// A chip reader (PC/SC) as an entry of the readers list: polled on the
// manager's tick, it reads a newly inserted health card once and reports
// the reader missing or back.

#include "manager/Contracts.h"
#include "manager/ReaderSource.h"
#include "manager/RepeatedLog.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace varlisk {

class TChipSource : public TReaderSource {
public:
    // number: 1 the chip reader, 2 the contactless one. tooSoon: whether the
    // pause between two reads is still running; tick: monotonic milliseconds.
    TChipSource(int number, SmartCardReaderFactory factory, Host host, std::function<bool()> tooSoon,
                std::function<uint64_t()> tick);

    std::string Name() const override { return "SMARTCARD#" + std::to_string(fNumber); }
    bool Used(const TTSCfg& cfg) const override { return cfg.usesmartcard; }
    void Start(TTSCfg& cfg) override;
    void Stop() override { fReader.reset(); }
    bool StatusOk() const override { return fOk; }
    bool AlwaysListed() const override { return true; }
    TReaderPanel Panel() const override { return TReaderPanel::ChipReaders; }
    // Empty while the reader works; otherwise what the user should read
    // about it ("ERRORE lettore ...: cause and remedy").
    std::string PanelText() const override { return fOk ? std::string() : fStateText; }
    int Poll() override;

    // The PC/SC name of the reader in use; empty when none.
    std::string WatchedChipReader() const override { return fReader ? fReader->SelectedReader() : std::string(); }

private:
    int PollOnce();
    // The card left while it was read: one line, nothing delivered, and the
    // card counts as not read.
    void CardGone();
    void SetState(bool ok, const std::string& desc);
    void LogRepeated(TRepeatedLog& log, const std::string& text);

    int fNumber;
    SmartCardReaderFactory fFactory;
    Host fHost;
    std::function<bool()> fTooSoon;
    std::function<uint64_t()> fTick;
    const TTSCfg* fCfg = nullptr;
    std::unique_ptr<ISmartCardReader> fReader;
    std::string fLastSerial;
    bool fOk = true;
    std::string fStateText;
    // Service and reader errors of the poll, which come back twice a second
    // for as long as they last.
    TRepeatedLog fOpenErrors; // "SmartCard: " lines
    TRepeatedLog fPollErrors; // reader errors before a card is read
};

} // namespace varlisk
