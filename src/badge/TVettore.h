#pragma once

// A physical vector: the byte transport a telegram protocol drives. It is
// opened and closed, written and read, and tells its owner when bytes have
// arrived. Problems with no caller to return to are posted as reports
// (TStdMessage) to the host window.

#include "badge/WComp.h"

#include <cstdint>
#include <functional>
#include <string>

namespace varlisk {

enum class TVectorState { vsIdle, vsCalling, vsAcceptingCall, vsActive, vsDropping, vsError };

class TFisicVector;
using TFVReceiveEvent = std::function<void(TFisicVector* Sender, int count)>;
using TFVErrorEvent = std::function<void(TFisicVector* Sender, uint32_t Errors)>;
using TFVErrorEvent2 = std::function<void(TFisicVector* Sender, uint32_t Errors, const std::string& ErrMsg)>;
using TFVConnectEvent = std::function<void(TFisicVector* Sender, int Error)>;

// Every report of the badge stack carries this level.
constexpr int kReportLevel = 3;

// Builds and posts a report; a report from a thread has no sender and ID 0.
void PostReport(TWindowHandle host, TFisicVector* sender, int32_t id, const std::string& text, int level,
                const TDateTime& time);

class TFisicVector {
public:
    explicit TFisicVector(TWindowHandle aWindow);
    // A subclass that can be open closes itself in its own destructor, since
    // Close is its own.
    virtual ~TFisicVector();
    TFisicVector(const TFisicVector&) = delete;
    TFisicVector& operator=(const TFisicVector&) = delete;

    virtual void SetDeviceName(const std::string& value);
    virtual std::string DeviceName() const;
    void SetStato(TVectorState value);
    TVectorState Stato() const { return FStato; }
    void SetEnabled(bool value);
    bool Enabled() const { return FEnabled; }
    void SetID(int32_t value) { fID = value; }
    int32_t ID() const { return fID; }
    uint32_t LastErrors() const { return FError; }
    TWindowHandle Host() const { return WinHost; }

    virtual int InQueCount() = 0;
    virtual int OutQueCount() = 0;

    // Posts "<device name>: <text>" to the host window.
    virtual void DoLog(const std::string& text, int level, const TDateTime& time);
    virtual void DoError(TFisicVector* Sender, uint32_t Errors, const std::string& text);

    virtual void SetConnectString(const std::string& value) = 0;
    virtual std::string ConnectString() const = 0;

    virtual int Write(const std::string& Trama);
    virtual int WriteBuf(const void* buffer, int length) = 0;
    virtual int Read(void* buffer, int count) = 0;
    virtual void TimerProc() {}
    // When the bytes now waiting were seen arriving (monotonic milliseconds),
    // or -1 when the vector does not know.
    virtual int64_t LastArrivalMs() const { return -1; }
    virtual std::string GetClassDescription() const { return "Invalid"; }

    virtual bool GetDevConfig(void* buffer, int& size);
    virtual bool SetDevConfig(const void* buffer, int size);
    virtual bool Open() = 0;
    virtual void Close() = 0;
    virtual bool Connect();
    virtual bool ConnectTo(const std::string& idRemote);
    virtual void PurgeIn() = 0;
    virtual void PurgeOut() = 0;

    TFVReceiveEvent OnReceive;
    TFVErrorEvent OnError;
    TFVErrorEvent2 OnError2;
    TFVConnectEvent OnConnect;
    TFVConnectEvent OnDisconnect;
    void* ExtraData = nullptr; // the owner's; the vector never touches it

protected:
    int32_t fID = 0;
    std::string FDeviceName;
    TWindowHandle WinHost = 0;
    bool FEnabled = false;
    TVectorState FStato = TVectorState::vsIdle;
    uint32_t FError = 0;
};

} // namespace varlisk
