#pragma once

// The PC/SC calls the reader makes, behind one small interface so the
// reader's own logic can be tested with a scripted fake; the real thing is
// pcsc-lite. Note that DWORD and LONG are unsigned long / long there.

#include <winscard.h>

#include <cstdint>
#include <string>

namespace varlisk {

class IPcscApi {
public:
    virtual ~IPcscApi() = default;
    virtual LONG EstablishContext(DWORD scope, SCARDCONTEXT* context) = 0;
    virtual LONG ReleaseContext(SCARDCONTEXT context) = 0;
    virtual LONG ListReaders(SCARDCONTEXT context, char* readers, DWORD* length) = 0;
    virtual LONG GetStatusChange(SCARDCONTEXT context, DWORD timeoutMs, SCARD_READERSTATE* states, DWORD count) = 0;
    virtual LONG Connect(SCARDCONTEXT context, const char* reader, DWORD shareMode, DWORD protocols, SCARDHANDLE* card,
                         DWORD* activeProtocol) = 0;
    virtual LONG Disconnect(SCARDHANDLE card, DWORD disposition) = 0;
    virtual LONG BeginTransaction(SCARDHANDLE card) = 0;
    virtual LONG EndTransaction(SCARDHANDLE card, DWORD disposition) = 0;
    virtual LONG Transmit(SCARDHANDLE card, const SCARD_IO_REQUEST* sendPci, const uint8_t* send, DWORD sendLength,
                          uint8_t* reply, DWORD* replyLength) = 0;
    // Ends a GetStatusChange blocking on that context in another thread.
    virtual LONG Cancel(SCARDCONTEXT context) = 0;
};

// A transaction on a connected card, ended (leaving the card as it is) by End
// or when the object goes. Only a transaction that began is ended.
class TPcscTransaction {
public:
    TPcscTransaction() = default;
    TPcscTransaction(const TPcscTransaction&) = delete;
    TPcscTransaction& operator=(const TPcscTransaction&) = delete;
    ~TPcscTransaction() { End(); }

    // Ends any transaction held, then begins one on card; the call's result.
    LONG Begin(IPcscApi& api, SCARDHANDLE card);
    void End();

private:
    IPcscApi* fApi = nullptr; // set while a transaction is open
    SCARDHANDLE fCard = 0;
};

// pcsc-lite, for the whole program.
IPcscApi& SystemPcscApi();

// The result code as eight upper-case hex digits, the PC/SC numbering
// (8010002E for no readers), followed by a few Italian words for the codes a
// user can do something about (pcscd not running, access refused by polkit).
// The code always stays: support needs it.
std::string PcscCodeText(LONG result);

// "Error: " and PcscCodeText.
std::string PcscErrorText(LONG result);

// The codes that say the card or the way to it went away while it was being
// read: taken out, reset by another program, reader unplugged, pcscd gone.
bool IsCardGoneCode(LONG result);

// The one place a PC/SC result becomes an error: nothing for 0, otherwise
// ESmartCardException with PcscErrorText.
void CheckPcscResult(LONG result);

} // namespace varlisk
