/*
 * Declares the badge reader base class with its settings, events and overridable operations,
 * together with the track-2 checksum, the code table and the model registry. A model derives from
 * TCustomBadgeReader, implements GetReadData, Status, OpenDevice and CloseDevice, and overrides
 * the operations it supports. The base class turns the reader's window messages into the On...
 * events. Models are registered by name with a factory and created through CreateBadgeReader.
 */
#pragma once

// A badge reader component: a hidden-window component with a supervision
// timer, the reader events, the operations a card reader/writer may offer,
// and the track-2 conventions (checksum, code table).

#include "badge/WComp.h"
#include "manager/Contracts.h" // TStatiDispo

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace varlisk {

class EBadgeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class TCoercitivity { loco, hico };

class TCustomBadgeReader;
using TReadedTesEvent = std::function<void(TCustomBadgeReader* Sender, const std::string& tessera)>;
using TChangedSBEvent = std::function<void(TCustomBadgeReader* Sender, int32_t newstato)>;
using TWBErrorEvent =
    std::function<void(TCustomBadgeReader* Sender, uint8_t command, uint8_t errorcode, const std::string& msg)>;
using TNotifyBadgeEvent = std::function<void(TCustomBadgeReader* Sender)>;

// DoWrited raises OnWritedBadge only for kCmdWrite, and CurrentOperation answers kCmdRead unless a
// model overrides it.
constexpr uint8_t kCmdRead = 54;
constexpr uint8_t kCmdWrite = 55;

// The reader's text for an error code; empty for codes it does not know.
std::string BadgeErrorText(int code);

// Sum of the bytes plus one, modulo 256, then modulo 100.
int TessChecksum(const std::string& text);

// The track-2 substitution between stripe digits and clear characters: 11
// rows of 27 characters, row r column i.
class TTrack2CodeTable {
public:
    static constexpr int kRows = 11;
    static constexpr int kColumns = 27;
    TTrack2CodeTable();
    std::string Decode(const std::string& digits) const;
    std::string Encode(const std::string& clear) const;
    // There is no bounds check: row must be 0..10 and column 0..26. Decode and Encode stay in
    // range by taking the position modulo kColumns.
    char At(int row, int column) const { return fRows[static_cast<size_t>(row)][static_cast<size_t>(column)]; }

private:
    std::array<std::string, kRows> fRows;
};

// Most operations in the base do nothing or report no support, so a model must override each
// capability it offers.
class TCustomBadgeReader : public TCustomWindowedComponent {
public:
    explicit TCustomBadgeReader(QObject* AOwner = nullptr);
    ~TCustomBadgeReader() override;

    virtual void SetTimeoutWrite(int32_t value) { fTimeoutWrite = value; }
    int32_t TimeoutWrite() const { return fTimeoutWrite; }
    virtual void SetCoercitivity(TCoercitivity value);
    TCoercitivity Coercitivity() const { return fCoercitivity; }
    virtual void SetTrack(int32_t value) { fTrack = value; }
    int32_t Track() const { return fTrack; }
    // The base discards the value, so Bpi stays 0 unless a model stores fBPI itself.
    virtual void SetBpi(int32_t) {}
    int32_t Bpi() const { return fBPI; }
    virtual void SetCOM(const std::string& value) { fCom = value; }
    std::string COM() const { return fCom; }
    virtual void SetActive(bool value);
    virtual bool GetActive() const { return fActive; }
    virtual double Startmm() const { return 7.5; }
    virtual void SetStartmm(double) {}
    virtual std::string DispVersion() const { return "1.0"; }
    // DeliverRead calls this only when a read message brings no text of its own.
    virtual std::string GetReadData() = 0;
    virtual TStatiDispo Status() const = 0;
    virtual void SetCheckCRCTes(bool value) { fCheckCRCTes = value; }
    bool CheckCRCTes() const { return fCheckCRCTes; }
    virtual void SetCrypt(bool value) { fCrypt = value; }
    bool Crypt() const { return fCrypt; }

    // These forward to the virtual operations below, and ReadCard and WriteCard pass the current
    // track.
    void ReadCard() { ReadTessera(fTrack); }
    void WriteCard(const std::string& CardCode) { WriteTessera(CardCode, fTrack); }
    int CardStatus() { return StatoTessera(); }
    void Initialize() { Inizializza(); }
    void EjectCard() { EjectTessera(); }
    void CaptureCard() { CaptureTessera(); }

    virtual void WriteRawTessera(const std::string& text, int aTrack);
    // By default the status is 0, and no track, coercitivity, writing or stripe is reported as
    // supported.
    virtual int StatoTessera() { return 0; }
    virtual int CurrentOperation() { return kCmdRead; }
    virtual void Inizializza() {}
    virtual void ReadTessera(int) {}
    virtual void WriteTessera(const std::string& CodTessera, int aTrack);
    virtual void EjectTessera() {}
    virtual void EjectBack() {}
    virtual void CaptureTessera() {}
    virtual bool IsWriter() const { return false; }
    virtual bool TrackSupported(int) const { return false; }
    virtual bool CoercitivitySupported(TCoercitivity) const { return false; }
    virtual bool IsStripe() const { return false; }
    virtual void ResetOperation() {}
    virtual void SetLed(bool, bool, bool, bool) {}
    virtual void SetBuzzer(uint8_t) {}
    virtual void SetReadWriteRetry(uint8_t) {}

    const std::string& LastTessera() const { return flasttessera; }
    const TTrack2CodeTable& CodeTable() const { return fCodeTable; }

    TReadedTesEvent OnReadedBadge;
    TChangedSBEvent OnChangedBadgeStatus;
    TNotifyBadgeEvent OnBadCRCData;
    TNotifyBadgeEvent OnFailReadBadge;
    TNotifyBadgeEvent OnBadInsertBadge;
    TNotifyBadgeEvent OnTimeout;
    TNotifyBadgeEvent OnRestore;
    TWBErrorEvent OnError;
    TNotifyBadgeEvent OnWritedBadge;

protected:
    // Maps the reader's window messages to the events above and leaves any other message
    // unhandled.
    void HandleMessage(TMessage& Message, bool& Handled) override;
    virtual void DoTimeout();
    virtual void DoRestore();
    virtual void DoError(uint8_t command, uint8_t code);
    virtual void DoWrited(uint8_t command);
    virtual void TimerTick() {}
    virtual void OpenDevice() = 0;
    virtual void CloseDevice() = 0;
    // On track 2 this decodes the text and verifies the checksum before updating flasttessera and
    // raising OnReadedBadge.
    void DeliverRead(int result, const std::optional<std::string>& text);

    // Both options default to on and fTrack defaults to 2, so a default reader expects encoded,
    // checksummed track-2 data.
    bool fCheckCRCTes = true;
    bool fCrypt = true;
    int32_t fBPI = 0;
    std::string fCom;
    // The interval SetActive passes to SetTimer for timer 1.
    int32_t fTimerInterval = 200;
    bool fActive = false;
    int32_t fTrack = 2;
    TCoercitivity fCoercitivity = TCoercitivity::loco;
    // Holds the last text that passed the checks. A bad checksum or a failed read leaves it
    // unchanged.
    std::string flasttessera;
    int32_t fTimeoutWrite = 0;

private:
    // The constructor fills the table from the fixed text, and nothing in the base class changes
    // it afterwards.
    TTrack2CodeTable fCodeTable;
};

// Reader models by name (compared without case): "BRU-53", "MCR-300",
// "MCR-500" are registered by the BRU-5x reader.
using TBadgeReaderFactory = std::function<std::unique_ptr<TCustomBadgeReader>()>;
// Names are compared without case. A later registration of an existing name is ignored, and
// CreateBadgeReader returns nullptr for an unknown name.
void RegisterBadgeReader(const std::string& name, TBadgeReaderFactory factory);
void UnregisterBadgeReader(const std::string& name);
std::vector<std::string> BadgeReaderModels();
std::unique_ptr<TCustomBadgeReader> CreateBadgeReader(const std::string& name);

} // namespace varlisk
