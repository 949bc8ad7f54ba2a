/*
 * TProtocol attaches itself to one physical vector by installing callbacks that capture this.
 * DataReceived drains the bytes the vector announces in chunks and hands each chunk to the
 * concrete ProcessData. TimerProc counts ticks and, while enabled, forwards the tick to the
 * vector. Each TProtocol also owns a list of device descriptors, and each TStdDisp owns a
 * mutex-guarded queue of telegrams.
 */
#include "badge/Protocol.h"

#include "badge/WComp.h"
#include "system/ApplicationException.h"

#include <algorithm>

namespace varlisk {

TStdDisp::TStdDisp(int32_t addr) : address(addr) {}

TStdDisp::~TStdDisp() {
    // The queue owns its telegrams, so the destructor deletes whatever is still queued.
    PurgeTele();
}

// Deletes from the back under the lock, so a concurrent AddTele waits until the queue is empty.
void TStdDisp::PurgeTele() {
    std::lock_guard lock(fTeleLock);
    while (!Tele.empty()) {
        delete Tele.back();
        Tele.pop_back();
    }
}

void TStdDisp::AddTele(TTelegram* p) {
    std::lock_guard lock(fTeleLock);
    // Telegrams are compared by pointer. A pointer queued twice would be deleted twice by
    // PurgeTele.
    if (std::find(Tele.begin(), Tele.end(), p) == Tele.end())
        Tele.push_back(p);
}

int TStdDisp::GetTeleCount() {
    std::lock_guard lock(fTeleLock);
    return static_cast<int>(Tele.size());
}

// Returns with the mutex still held, and only ReleaseTele unlocks it. Calling AddTele,
// GetTeleCount or PurgeTele on the same thread before ReleaseTele locks a std::mutex the thread
// already owns.
std::vector<TTelegram*>& TStdDisp::GetTele() {
    fTeleLock.lock();
    return Tele;
}

void TStdDisp::ReleaseTele() {
    fTeleLock.unlock();
}

// Called from the constructor, so the call resolves to TProtocol::SetVector even when a derived
// class overrides it.
TProtocol::TProtocol(int32_t aID, TWindowHandle aHWND, TFisicVector* aVector) : fID(aID), Ownerhandle(aHWND) {
    SetVector(aVector);
}

TProtocol::~TProtocol() {
    ClearDispList();
    if (Vettore) {
        // The callbacks capture this. They are cleared so that a vector outliving the protocol
        // cannot call into a destroyed object.
        Vettore->OnReceive = nullptr;
        Vettore->OnConnect = nullptr;
        Vettore->OnDisconnect = nullptr;
        if (FOwnVettore)
            delete Vettore;
    }
}

// Setting the current vector again does nothing. A vector that is not owned is left with no
// callbacks and ID 0. The new vector takes this protocol's ID and routes receive, connect and
// disconnect events here.
void TProtocol::SetVector(TFisicVector* value) {
    if (value == Vettore)
        return;
    if (Vettore) {
        Vettore->OnDisconnect = nullptr;
        if (FOwnVettore) {
            delete Vettore;
        } else {
            Vettore->OnReceive = nullptr;
            Vettore->OnConnect = nullptr;
            Vettore->SetID(0);
        }
    }
    Vettore = value;
    if (Vettore) {
        Vettore->SetID(fID);
        Vettore->OnReceive = [this](TFisicVector* s, int count) { DataReceived(s, count); };
        Vettore->OnConnect = [this](TFisicVector* s, int e) { DoConnect(s, e); };
        Vettore->OnDisconnect = [this](TFisicVector* s, int e) { DoDisconnect(s, e); };
    }
}

void TProtocol::SetEnabled(bool value) {
    if (value == FEnabled)
        return;
    // Without a vector the protocol can only be disabled.
    if (!Vettore) {
        FEnabled = false;
        return;
    }
    // ResetComm runs before the vector is enabled, so the protocol's state is fresh when the first
    // bytes arrive.
    if (value)
        ResetComm();
    Vettore->SetEnabled(value);
    // FEnabled is read back from the vector, so it stays false if the vector refused to enable.
    FEnabled = Vettore->Enabled();
}

// Reads at most kReceiveChunk bytes per pass. For example, a count of 20000 gives reads of 8192,
// 8192 and 3616.
void TProtocol::DataReceived(TFisicVector*, int count) {
    if (!FEnabled || count <= 0 || !Vettore)
        return;
    try {
        int total = 0;
        while (total < count) {
            const int want = std::min(count - total, kReceiveChunk);
            const int got = Vettore->Read(BufferRic, want);
            // A port that announced bytes but yields none would keep this
            // loop from ever finishing.
            if (got <= 0)
                break;
            ProcessData(BufferRic, got);
            total += got;
            // ProcessData may disable the protocol or detach the vector, so both are checked again
            // before the next read.
            if (!FEnabled || !Vettore)
                break;
        }
    } catch (...) {
        // No exception from Read or ProcessData reaches the vector that raised the event.
        ApplicationHandleCurrentException();
    }
}

// Returns the current frame number and advances it, wrapping from 255 to 1 so 0 is never used. For
// example, 254 returns 254 and stores 255, and the next call returns 255 and stores 1.
int TProtocol::NextNumTrama(TStdDisp* disp) {
    const int n = disp->NumTrama;
    disp->NumTrama = n >= 255 ? 1 : n + 1;
    return n;
}

bool TProtocol::SendTrama(const std::string& text) {
    if (!Vettore)
        return false;
    // Succeeds only when the whole text was written.
    return Vettore->Write(text) == static_cast<int>(text.size());
}

void TProtocol::DoConnect(TFisicVector* Sender, int Error) {
    if (OnConnect)
        OnConnect(Sender, Error);
}

void TProtocol::DoDisconnect(TFisicVector* Sender, int Error) {
    if (OnDisconnect)
        OnDisconnect(Sender, Error);
}

// The base protocol supports none of these commands and answers -1.
int TProtocol::SendCommand(TStdDisp*, int, const std::string&, int, int) {
    return -1;
}
int TProtocol::SetCustomData(int, const std::string&, int) {
    return -1;
}
int TProtocol::GetCustomData(int, std::string&, int) {
    return -1;
}

void TProtocol::TimerProc() {
    // Ticks are counted even while the protocol is disabled. The vector gets the tick only when
    // the protocol is enabled.
    ++Ticks;
    if (FEnabled && Vettore)
        Vettore->TimerProc();
}

// Builds a descriptor bound to this protocol without inserting it into Disps.
std::unique_ptr<TStdDisp> TProtocol::MakeDesc(int32_t addr) {
    auto d = std::make_unique<TStdDisp>(addr);
    d->Protocol = this;
    return d;
}

// Always succeeds and does not check for a duplicate address. FindDisp returns the first
// descriptor with a given address.
bool TProtocol::InsertDesc(std::unique_ptr<TStdDisp> disp) {
    disp->Protocol = this;
    Disps.push_back(std::move(disp));
    return true;
}

bool TProtocol::RemoveDesc(TStdDisp* disp) {
    const int i = DispIndex(disp);
    if (i < 0)
        return false;
    DeleteDesc(i);
    return true;
}

bool TProtocol::RemoveDescAddress(int32_t addr) {
    TStdDisp* d = FindDisp(addr);
    return d != nullptr && RemoveDesc(d);
}

// Out-of-range indexes are ignored. Removing the active descriptor sets DispAct to -1.
void TProtocol::DeleteDesc(int index) {
    if (index < 0 || index >= DispCount())
        return;
    if (index == DispAct)
        DispAct = -1;
    Disps.erase(Disps.begin() + index);
}

void TProtocol::ClearDispList() {
    // Walks backwards, so each erase leaves the indexes still to visit unchanged.
    for (int i = DispCount() - 1; i >= 0; --i)
        DeleteDesc(i);
}

TStdDisp* TProtocol::FindDisp(int32_t addr) const {
    for (const auto& d : Disps)
        if (d->address == addr)
            return d.get();
    return nullptr;
}

int TProtocol::DispIndex(const TStdDisp* Disp) const {
    for (size_t i = 0; i < Disps.size(); ++i)
        if (Disps[i].get() == Disp)
            return static_cast<int>(i);
    return -1;
}

} // namespace varlisk
