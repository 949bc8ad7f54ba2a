// TCNSReader over a PC/SC layer whose card answers with whatever the fuzzer
// gives: random status words (61 xx, 6C xx, 62 82, 6B 00, ...), short and
// empty replies, file control information of any shape, and PC/SC failures
// in the middle of a read. The read must end with a clear error or a
// record, never loop, and never touch memory outside its buffers.

#include "smartcard/CNSReader.h"

#include "system/Log.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

class TFuzzPcsc final : public varlisk::IPcscApi {
public:
    TFuzzPcsc(const uint8_t* data, size_t size) : fData(data), fSize(size) {}

    LONG EstablishContext(DWORD, SCARDCONTEXT* context) override {
        *context = 1;
        return SCARD_S_SUCCESS;
    }
    LONG ReleaseContext(SCARDCONTEXT) override { return SCARD_S_SUCCESS; }
    LONG ListReaders(SCARDCONTEXT, char* readers, DWORD* length) override {
        static const char kList[] = "Lettore\0";
        if (*length < sizeof kList)
            return SCARD_E_INSUFFICIENT_BUFFER;
        std::memcpy(readers, kList, sizeof kList);
        *length = sizeof kList;
        return SCARD_S_SUCCESS;
    }
    LONG GetStatusChange(SCARDCONTEXT, DWORD, SCARD_READERSTATE* states, DWORD) override {
        // Mostly a card that stays; sometimes one that went or changed.
        const uint8_t b = Next();
        states[0].dwEventState = b < 16 ? SCARD_STATE_EMPTY : SCARD_STATE_PRESENT;
        const uint8_t atr[] = {0x3B, 0x80, 0x80, 0x01, static_cast<uint8_t>(b < 32 ? b : 1)};
        states[0].cbAtr = sizeof atr;
        std::memcpy(states[0].rgbAtr, atr, sizeof atr);
        return b == 255 ? SCARD_E_READER_UNAVAILABLE : SCARD_S_SUCCESS;
    }
    LONG Connect(SCARDCONTEXT, const char*, DWORD, DWORD, SCARDHANDLE* card, DWORD* protocol) override {
        *card = 7;
        *protocol = SCARD_PROTOCOL_T1;
        return SCARD_S_SUCCESS;
    }
    LONG Disconnect(SCARDHANDLE, DWORD) override { return SCARD_S_SUCCESS; }
    LONG BeginTransaction(SCARDHANDLE) override { return SCARD_S_SUCCESS; }
    LONG EndTransaction(SCARDHANDLE, DWORD) override { return SCARD_S_SUCCESS; }
    LONG Transmit(SCARDHANDLE, const SCARD_IO_REQUEST*, const uint8_t*, DWORD sendLength, uint8_t* reply,
                  DWORD* replyLength) override {
        if (sendLength < 4 || ++fCommands > 10000)
            __builtin_trap(); // a malformed command, or a read that never ends
        static const LONG kFailures[] = {SCARD_W_REMOVED_CARD, SCARD_W_RESET_CARD, SCARD_E_NOT_TRANSACTED,
                                         SCARD_E_NO_SERVICE,   SCARD_E_TIMEOUT,    SCARD_E_INVALID_PARAMETER};
        const uint8_t kind = Next();
        if (kind < sizeof kFailures / sizeof kFailures[0])
            return kFailures[kind];
        // Up to 300 bytes: more than the reader's buffer takes.
        const size_t n = static_cast<size_t>(Next()) + (kind & 0x80 ? Next() % 46 : 0);
        if (n > *replyLength)
            return SCARD_E_INSUFFICIENT_BUFFER;
        for (size_t i = 0; i < n; ++i)
            reply[i] = Next();
        *replyLength = static_cast<DWORD>(n);
        return SCARD_S_SUCCESS;
    }
    LONG Cancel(SCARDCONTEXT) override { return SCARD_S_SUCCESS; }

private:
    // The fuzzer's bytes, then zeros: a card that falls silent.
    uint8_t Next() { return fPos < fSize ? fData[fPos++] : 0; }

    const uint8_t* fData;
    size_t fSize;
    size_t fPos = 0;
    int fCommands = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool logCreated = [] {
        varlisk::CreateProgramLog();
        return true;
    }();
    (void)logCreated;
    TFuzzPcsc api(data, size);
    varlisk::TCNSReader reader(1, api);
    reader.SetSelectedReader("Lettore");
    try {
        reader.Open();
        if (reader.ReadATR()) {
            try {
                reader.ReadCNSSerial(false);
            } catch (const varlisk::ESmartCardException&) {
            }
            if (reader.CNSSerialNumber().size() > 16)
                __builtin_trap();
            const bool read = reader.ReadCNSData();
            if (reader.ReadInterrupted() && (read || !reader.DatiPersonali().Entries().empty()))
                __builtin_trap(); // half a card must never come out
            if (reader.PersonalLines().size() > 16)
                __builtin_trap();
        }
    } catch (const varlisk::ESmartCardException&) {
    }
    reader.Close();
    std::vector<std::string> lines;
    varlisk::TSGetLogs(lines);
    return 0;
}
