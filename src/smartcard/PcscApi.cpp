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
    LONG Cancel(SCARDCONTEXT context) override { return SCardCancel(context); }
};

} // namespace

IPcscApi& SystemPcscApi() {
    static TPcscLite api;
    return api;
}

std::string PcscCodeText(LONG result) {
    char text[16];
    const unsigned long code = static_cast<unsigned long>(result) & 0xFFFFFFFFUL;
    std::snprintf(text, sizeof text, "%08lX", code);
    std::string s = text;
    switch (code) {
    // Windows starts its Smart Card service only while a reader is plugged
    // in, so there a stopped service is the normal state of a desk without one.
    case 0x8010001DUL: // SCARD_E_NO_SERVICE
#ifdef _WIN32
        s += " (Servizio Smart Card non attivo: si avvia da solo quando si collega un lettore)";
#else
        s += " (servizio pcscd non attivo)";
#endif
        break;
    case 0x8010002EUL: // SCARD_E_NO_READERS_AVAILABLE
        s += " (nessun lettore di smart card collegato)";
        break;
    // pcscd's polkit check refuses a connection to a card with a security
    // violation; the generic access-denied code means the same to a user.
    case 0x8010006AUL: // SCARD_W_SECURITY_VIOLATION
    case 0x80100027UL: // SCARD_E_NO_ACCESS
#ifdef _WIN32
        s += " (accesso alle smart card negato a questo utente dal Servizio Smart Card)";
#else
        s += " (accesso alle smart card negato a questo utente: consentirlo nelle regole polkit di pcscd)";
#endif
        break;
    default:
        break;
    }
    return s;
}

std::string PcscErrorText(LONG result) {
    return "Error: " + PcscCodeText(result);
}

bool IsCardGoneCode(LONG result) {
    switch (static_cast<unsigned long>(result) & 0xFFFFFFFFUL) {
    case 0x80100069UL: // SCARD_W_REMOVED_CARD
    case 0x80100068UL: // SCARD_W_RESET_CARD
    case 0x8010000CUL: // SCARD_E_NO_SMARTCARD
    case 0x80100017UL: // SCARD_E_READER_UNAVAILABLE
    case 0x8010001DUL: // SCARD_E_NO_SERVICE
    case 0x8010001EUL: // SCARD_E_SERVICE_STOPPED
    // What pcscd answers when the card vanished in the middle of a command
    // (the reader driver's transmit fails), and when its socket broke.
    case 0x80100016UL: // SCARD_E_NOT_TRANSACTED
    case 0x80100013UL: // SCARD_F_COMM_ERROR
    case 0x80100009UL: // SCARD_E_UNKNOWN_READER
    case 0x80100003UL: // SCARD_E_INVALID_HANDLE
        return true;
    default:
        return false;
    }
}

LONG TPcscTransaction::Begin(IPcscApi& api, SCARDHANDLE card) {
    End();
    const LONG result = api.BeginTransaction(card);
    if (result == SCARD_S_SUCCESS) {
        fApi = &api;
        fCard = card;
    }
    return result;
}

void TPcscTransaction::End() {
    if (!fApi)
        return;
    IPcscApi* api = fApi;
    fApi = nullptr;
    api->EndTransaction(fCard, SCARD_LEAVE_CARD);
}

void CheckPcscResult(LONG result) {
    if (result != SCARD_S_SUCCESS)
        throw ESmartCardException(PcscErrorText(result), static_cast<uint32_t>(result));
}

} // namespace varlisk
