#pragma once

// TComm32: an RS-232 port as a physical vector, on termios. A dedicated
// thread (TC32Thread) waits for port events with poll() and hands each one
// to the thread that opened the port (the main thread), unless
// EventsInThread asks for the handler to run in the event thread itself.

#include "badge/ReleasableThread.h"
#include "badge/TVettore.h"

#include <QObject>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace varlisk {

class ECommError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class TBaudRate {
    cbr110,
    cbr300,
    cbr600,
    cbr1200,
    cbr2400,
    cbr4800,
    cbr9600,
    cbr14400,
    cbr19200,
    cbr28800,
    cbr38400,
    cbr56000,
    cbr57600,
    cbr115200,
    cbr128000,
    cbr256000,
    cbr230400,
    cbr460800,
    cbr921600
};
constexpr int kBaudRateCount = 19;
int BaudRateValue(TBaudRate rate);
std::optional<TBaudRate> BaudRateFromValue(long bitsPerSecond);

enum class TParity { paNone, paOdd, paEven, paMark, paSpace };
enum class TStopbits { sb1_0, sb1_5, sb2_0 };
enum class TDatabits { da4, da5, da6, da7, da8 };
enum class TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// Port event bits (TC32EventState); a TC32EventType is an OR of them.
using TC32EventType = uint32_t;
constexpr uint32_t evRxChar = 0x01;
constexpr uint32_t evRxFlag = 0x02;
constexpr uint32_t evTxEmpty = 0x04;
constexpr uint32_t evCTS = 0x08;
constexpr uint32_t evDSR = 0x10;
constexpr uint32_t evRlsd = 0x20;
constexpr uint32_t evBreak = 0x40;
constexpr uint32_t evError = 0x80;
constexpr uint32_t evRing = 0x100;
// Our own bit beside the port events: the descriptor hung up or failed
// (adapter unplugged, pty closed).
constexpr uint32_t evPortLost = 0x80000000u;

// Why a port would not open, in Italian, for the user: a refused
// permission names the device's group to join, a busy port says so.
std::string OpenErrorText(const std::string& path, int code);

// Line-error bits as the original program's reports know them.
constexpr uint32_t CE_RXOVER = 0x01;
constexpr uint32_t CE_OVERRUN = 0x02;
constexpr uint32_t CE_RXPARITY = 0x04;
constexpr uint32_t CE_FRAME = 0x08;
constexpr uint32_t CE_BREAK = 0x10;
constexpr uint32_t CE_TXFULL = 0x100;
constexpr uint32_t CE_IOE = 0x400;
constexpr uint32_t CE_MODE = 0x8000;
// The text of a line-error mask: the first set bit in report order wins.
std::string LineErrorText(uint32_t errors);

// Flag word bits (the control-block flag word of the original settings).
constexpr uint32_t kDcbBinary = 0x01;
constexpr uint32_t kDcbParity = 0x02;
constexpr uint32_t kDcbOutxCtsFlow = 0x04;
constexpr uint32_t kDcbOutxDsrFlow = 0x08;
constexpr uint32_t kDcbDtrOn = 0x10;
constexpr uint32_t kDcbDtrHandshake = 0x20;
constexpr uint32_t kDcbDsrSensitivity = 0x40;
constexpr uint32_t kDcbRtsOn = 0x1000;
constexpr uint32_t kDcbRtsHandshake = 0x2000;
constexpr uint32_t kDcbRtsToggle = 0x3000;
constexpr uint32_t kDcbRtsMask = 0x3000;

// The device namespace: a bare name lives under it, an absolute path (a pty
// link, a by-id name) is used as given.
constexpr const char* kDevicePrefix = "/dev/";

using TC32Event = std::function<void(uint32_t Status, uint32_t Errors)>;
using TC32StateEvent = std::function<void(TFisicVector* Sender, bool State)>;
using TNotifyVectorEvent = std::function<void(TFisicVector* Sender)>;

class TC32Thread : public TReleasableThread {
public:
    // The main-thread target receives the hand-over of each event; the
    // thread waits until it has been handled, so the same bytes are never
    // announced twice.
    TC32Thread(int handleCom, TWindowHandle winHost, bool eventsInThread, TC32EventType monitorEvents,
               QObject* mainThreadTarget, TC32Event onSignal, std::shared_ptr<const std::atomic<uint64_t>> bytesRead,
               std::shared_ptr<std::atomic<int64_t>> arrival);
    ~TC32Thread() override;
    void ReleaseThread() override;

protected:
    void Execute() override;

private:
    struct Handover {
        std::mutex lock;
        std::condition_variable cv;
        bool done = false;
        bool released = false;
    };
    void Signal(uint32_t status, uint32_t errors);

    int FHandleCom;
    TWindowHandle WinHost;
    bool fEventsInThread;
    TC32EventType fMask;
    QObject* fTarget;
    TC32Event FOnSignal;
    std::shared_ptr<const std::atomic<uint64_t>> fBytesRead; // bytes the vector has read so far
    std::shared_ptr<std::atomic<int64_t>> fArrival;          // when input was last seen arriving
    std::shared_ptr<Handover> fHandover = std::make_shared<Handover>();
};

class TComm32 : public TFisicVector {
public:
    explicit TComm32(TWindowHandle aWindow);
    ~TComm32() override;

    int Handle() const { return FHandle; }
    std::string GetClassDescription() const override { return "Seriale RS232"; }

    void SetDeviceName(const std::string& value) override;
    std::string DeviceName() const override;
    // The stored path, with its prefix.
    std::string DevicePath() const { return FDeviceName; }

    void SetConnectString(const std::string& value) override;
    std::string ConnectString() const override;

    bool Open() override;
    void Close() override;
    bool ConnectTo(const std::string& idRemote) override;
    int WriteBuf(const void* buffer, int length) override;
    int Read(void* buffer, int count) override;
    int InQueCount() override;
    int64_t LastArrivalMs() const override { return *fArrival; }
    int OutQueCount() override;
    void PurgeIn() override;
    void PurgeOut() override;
    bool DoDTR(bool State);
    bool DoRTS(bool State);
    bool DoBREAK(bool State);

    void SetBaudRate(TBaudRate value);
    TBaudRate BaudRate() const { return FBaudRate; }
    void SetParity(TParity value);
    TParity Parity() const { return FParity; }
    void SetStopbits(TStopbits value);
    TStopbits Stopbits() const { return FStopbits; }
    void SetDatabits(TDatabits value);
    TDatabits Databits() const { return FDatabits; }
    void SetDCBFlags(uint32_t value);
    uint32_t DCBFlags() const { return fdcbFlags; }
    void SetThreadPriority(TThreadPriority value);
    TThreadPriority ThreadPriority() const { return FthreadPriority; }
    void SetEventsInThread(bool value);
    bool EventsInThread() const { return FEventsInThread; }
    void SetMonitorEvents(TC32EventType value) { FMonitorEvents = value; }
    TC32EventType MonitorEvents() const { return FMonitorEvents; }
    void SetReadBufferSize(int value) { FReadBufferSize = value; }
    int ReadBufferSize() const { return FReadBufferSize; }
    void SetWriteBufferSize(int value) { FWriteBufferSize = value; }
    int WriteBufferSize() const { return FWriteBufferSize; }

    TNotifyVectorEvent OnBreakSignal;
    TC32StateEvent OnCTSSignal;
    TC32StateEvent OnDSRSignal;
    TNotifyVectorEvent OnRingSignal;
    TNotifyVectorEvent OnRLSDSignal;
    TNotifyVectorEvent OnRxFlagSignal;
    TNotifyVectorEvent OnTxEmptySignal;

    // Line errors: picks the text of the first set bit and reports it.
    void DoError(TFisicVector* Sender, uint32_t Errors, const std::string& text) override;

protected:
    // Opens and sets up the port and makes its event thread, which
    // StartEventThread then starts.
    virtual bool OpenComm();
    virtual void CloseComm();
    virtual bool CreateCommHandle();
    virtual void CloseCommHandle();

private:
    void StartEventThread();
    void PortEvent(uint32_t status, uint32_t errors);
    void ReopenComm();
    void ApplyLineSettings();
    void ApplyModemLines();
    // Throws the failed termios call's errno as the port's error.
    [[noreturn]] void RaiseTermiosError();

    int FHandle = -1;
    std::unique_ptr<TC32Thread> FTC32Thread;
    std::unique_ptr<QObject> fMainThreadTarget;
    uint32_t fdcbFlags = 0x13;
    TBaudRate FBaudRate = TBaudRate::cbr19200;
    TParity FParity = TParity::paNone;
    TStopbits FStopbits = TStopbits::sb2_0;
    TDatabits FDatabits = TDatabits::da8;
    TThreadPriority FthreadPriority = TThreadPriority::tpNormal;
    TC32EventType FMonitorEvents = evError | evRxChar;
    int FReadBufferSize = 4096;
    int FWriteBufferSize = 1024;
    bool FEventsInThread = false;
    bool fLostPending = false;
    // Counts openings, so a deferred close meant for an earlier opening
    // never closes a newer one.
    std::atomic<uint64_t> fOpenGeneration{0};
    std::shared_ptr<std::atomic<uint64_t>> fBytesRead = std::make_shared<std::atomic<uint64_t>>(0);
    std::shared_ptr<std::atomic<int64_t>> fArrival = std::make_shared<std::atomic<int64_t>>(-1);
};

} // namespace varlisk
