/*
 * Declares the telegram engine's three types. TTelegram is a polymorphic telegram that a queue
 * owns. TStdDisp is one addressed device, with its timing counters, frame number and mutex-guarded
 * telegram queue. TProtocol is the abstract base that binds a TFisicVector, receives its bytes
 * into BufferRic and passes them to ProcessData. Concrete protocols supply ProcessData and
 * ResetComm and may override descriptor creation and the command hooks.
 */
#pragma once

// The generic telegram engine: binds itself to a physical vector, drains the
// bytes the vector announces and hands them to the concrete protocol, counts
// timer ticks, and keeps the addressed devices with their telegram queues.

#include "badge/TVettore.h"
#include "manager/Contracts.h" // TStatiDispo

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace varlisk {

// The protocol's conversation state, initially scNoData.
enum class TStatoColloquio { scNoData, scAttesa };

class TProtocol;

// A queued telegram; the queue owns it.
class TTelegram {
public:
    virtual ~TTelegram() = default;
};

// A device descriptor. Copying is deleted because the descriptor owns a mutex and the raw telegram
// pointers in its queue.
class TStdDisp {
public:
    explicit TStdDisp(int32_t addr);
    virtual ~TStdDisp();
    TStdDisp(const TStdDisp&) = delete;
    TStdDisp& operator=(const TStdDisp&) = delete;

    // Counts ticks for this device only. Ticks is atomic, so it can be read from another thread.
    virtual void TimerProc() { ++Ticks; }
    virtual void PurgeTele();

    // Takes ownership; a telegram already queued is not added twice.
    void AddTele(TTelegram* p);
    int GetTeleCount();
    // Locks the queue until ReleaseTele.
    std::vector<TTelegram*>& GetTele();
    void ReleaseTele();

    TProtocol* Protocol = nullptr;
    int32_t address;
    TStatiDispo stato = TStatiDispo::sdStart;
    std::atomic<int32_t> Ticks{0};
    int32_t ContTimeout = 0;
    // The frame number NextNumTrama hands out, kept in the range 1 to 255.
    int32_t NumTrama = 1;
    int32_t MaxRetray = 0;
    int32_t TimePolling = 0;
    int32_t Timeout = 5;

private:
    std::mutex fTeleLock;
    std::vector<TTelegram*> Tele;
};

class TProtocol {
public:
    // The largest number of bytes DataReceived asks the vector for in one Read.
    static constexpr int kReceiveChunk = 8192;

    TProtocol(int32_t aID, TWindowHandle aHWND, TFisicVector* aVector);
    virtual ~TProtocol();
    TProtocol(const TProtocol&) = delete;
    TProtocol& operator=(const TProtocol&) = delete;

    virtual void DataReceived(TFisicVector* Sender, int count);
    // Gets each chunk DataReceived has read, with 1 to kReceiveChunk bytes.
    virtual void ProcessData(const uint8_t* buffer, int count) = 0;
    virtual int NextNumTrama(TStdDisp* disp);
    virtual void GetStatusText(std::string& text) { text.clear(); }
    virtual bool SendTrama(const std::string& text);
    virtual void DoConnect(TFisicVector* Sender, int Error);
    virtual void DoDisconnect(TFisicVector* Sender, int Error);
    virtual void SetEnabled(bool value);
    bool Enabled() const { return FEnabled; }
    virtual void SetVector(TFisicVector* value);
    TFisicVector* Vector() const { return Vettore; }
    virtual int SendCommand(TStdDisp* Disp, int code, const std::string& Data, int flags, int param1);
    virtual int SetCustomData(int code, const std::string& Data, int param1);
    virtual int GetCustomData(int code, std::string& Data, int param1);
    virtual void TimerProc();

    // SetEnabled calls this before enabling the vector, to restart the protocol's state.
    virtual void ResetComm() = 0;
    virtual std::unique_ptr<TStdDisp> MakeDesc(int32_t addr);
    virtual bool InsertDesc(std::unique_ptr<TStdDisp> disp);
    virtual bool RemoveDesc(TStdDisp* disp);
    virtual bool RemoveDescAddress(int32_t addr);
    virtual void DeleteDesc(int index);
    void ClearDispList();
    TStdDisp* FindDisp(int32_t addr) const;
    int DispIndex(const TStdDisp* Disp) const;
    // Uses at, so a bad index throws std::out_of_range instead of reading outside Disps.
    TStdDisp* GetDisp(int index) const { return Disps.at(static_cast<size_t>(index)).get(); }
    int DispCount() const { return static_cast<int>(Disps.size()); }

    int32_t ID() const { return fID; }
    const std::string& Descri() const { return fDescri; }
    void SetDescri(const std::string& v) { fDescri = v; }
    bool AutoSave() const { return Fautosave; }
    void SetAutoSave(bool v) { Fautosave = v; }
    int32_t TickCount() const { return Ticks.load(); }

    TFVConnectEvent OnConnect;
    TFVConnectEvent OnDisconnect;
    // Index of the active descriptor, or -1 for none. DeleteDesc resets it when that descriptor is
    // removed.
    int DispAct = -1;

protected:
    // DataReceived fills at most kReceiveChunk bytes of this buffer per read.
    uint8_t BufferRic[kReceiveChunk + 1] = {};
    bool FEnabled = false;
    TStatoColloquio StatoCom = TStatoColloquio::scNoData;
    // When true, the destructor and SetVector delete the vector. Otherwise they only detach from
    // it.
    bool FOwnVettore = false;
    bool Fautosave = true;
    std::atomic<int32_t> Ticks{0};
    int32_t fID;
    std::string fDescri;
    TWindowHandle Ownerhandle;
    TFisicVector* Vettore = nullptr;
    // The protocol owns its descriptors, so erasing one destroys it and purges its telegrams.
    std::vector<std::unique_ptr<TStdDisp>> Disps;
};

} // namespace varlisk
