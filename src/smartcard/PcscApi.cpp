#include "smartcard/PcscApi.h"

#include "manager/Contracts.h"

#include <cstdio>

namespace varlisk {

namespace {

class TPcscLite final : public IPcscApi {
public:
    LONG EstablishContext(DWORD scope, SCARDCONTEXT* context) override {
        return SCardEstablishContext(scope, nullptr, nullptr, context);
    }
    LONG ReleaseContext(SCARDCONTEXT context) override { return SCardReleaseContext(context); }
    LONG ListReaders(SCARDCONTEXT context, char* readers, DWORD* length) override {
        return SCardListReaders(context, nullptr, readers, length);
    }
    LONG GetStatusChange(SCARDCONTEXT context, DWORD timeoutMs, SCARD_READERSTATE* states, DWORD count) override {
        return SCardGetStatusChange(context, timeoutMs, states, count);
    }
    LONG Connect(SCARDCONTEXT context, const char* reader, DWORD shareMode, DWORD protocols, SCARDHANDLE* card,
                 DWORD* activeProtocol) override {
        return SCardConnect(context, reader, shareMode, protocols, card, activeProtocol);
    }
    LONG Disconnect(SCARDHANDLE card, DWORD disposition) override { return SCardDisconnect(card, disposition); }
    LONG BeginTransaction(SCARDHANDLE card) override { return SCardBeginTransaction(card); }
    LONG EndTransaction(SCARDHANDLE card, DWORD disposition) override { return SCardEndTransaction(card, disposition); }
    LONG Transmit(SCARDHANDLE card, const SCARD_IO_REQUEST* sendPci, const uint8_t* send, DWORD sendLength,
                  uint8_t* reply, DWORD* replyLength) override {
        return SCardTransmit(card, sendPci, send, sendLength, nullptr, reply, replyLength);
    }
};

} // namespace

IPcscApi& SystemPcscApi() {
    static TPcscLite api;
    return api;
}

std::string PcscErrorText(LONG result) {
    char text[32];
    std::snprintf(text, sizeof text, "Error: %08lX", static_cast<unsigned long>(result) & 0xFFFFFFFFUL);
    return text;
}

void CheckPcscResult(LONG result) {
    if (result != SCARD_S_SUCCESS)
        throw ESmartCardException(PcscErrorText(result));
}

} // namespace varlisk
