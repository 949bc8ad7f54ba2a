#include "smartcard/CNSReader.h"

#include "system/Cp1252.h"
#include "system/Log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace varlisk {

namespace {

constexpr DWORD kReplyCapacity = 257;
constexpr DWORD kPresent = SCARD_STATE_PRESENT;     // 0x20
constexpr DWORD kExclusive = SCARD_STATE_EXCLUSIVE; // 0x80

std::string Hex8(LONG code) {
    char text[16];
    std::snprintf(text, sizeof text, "%08lX", static_cast<unsigned long>(code) & 0xFFFFFFFFUL);
    return text;
}

} // namespace

TCNSReader::TCNSReader(int indice, IPcscApi& api) : fApi(api), fIndice(indice) {}

TCNSReader::~TCNSReader() {
    ReleaseAll();
}

void TCNSReader::CheckResult(LONG result) {
    CheckPcscResult(result);
}

void TCNSReader::LogMessage(const std::string& text) {
    TSLog("SMARTCARD#" + std::to_string(fIndice) + " " + text);
}

void TCNSReader::DisconnectCard() {
    if (scard == 0)
        return;
    const SCARDHANDLE card = scard;
    scard = 0;
    fApi.EndTransaction(card, SCARD_LEAVE_CARD);
    fApi.Disconnect(card, SCARD_RESET_CARD);
}

void TCNSReader::ReleaseAll() {
    DisconnectCard();
    if (scard_context != 0) {
        const SCARDCONTEXT context = scard_context;
        scard_context = 0;
        fApi.ReleaseContext(context);
    }
}

void TCNSReader::Close() {
    try {
        ReleaseAll();
    } catch (...) {
        // Close is the clean-up after failures: it must never add one.
    }
}

void TCNSReader::Open() {
    ReleaseAll();
    ListReaders();
}

void TCNSReader::EnsureContext() {
    if (scard_context == 0)
        Open();
}

void TCNSReader::ListReaders() {
    fReaderlist.clear();
    SCARDCONTEXT context = 0;
    CheckResult(fApi.EstablishContext(SCARD_SCOPE_USER, &context));
    scard_context = context;

    std::vector<char> names(65536);
    DWORD length = static_cast<DWORD>(names.size());
    CheckResult(fApi.ListReaders(scard_context, names.data(), &length));
    const size_t end = std::min<size_t>(length, names.size());
    size_t start = 0;
    for (size_t i = 0; i <= end; ++i) {
        if (i == end || names[i] == '\0') {
            if (i > start)
                fReaderlist.push_back(Utf8ToCp1252(std::string_view(names.data() + start, i - start)));
            start = i + 1;
        }
    }

    if (!fReaderlist.empty()) {
        noreaderslogged = false;
    } else if (!noreaderslogged) {
        LogMessage("Nessun lettore presente");
        noreaderslogged = true;
    }
}

bool TCNSReader::GetCardState(const std::string& reader, std::string& atr) {
    const std::string name = Cp1252ToUtf8(reader);
    SCARD_READERSTATE state{};
    state.szReader = name.c_str();
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    state.cbAtr = sizeof state.rgbAtr;
    CheckResult(fApi.GetStatusChange(scard_context, 0, &state, 1));
    // The upper half of the event state counts events; only the flags matter.
    const DWORD flags = state.dwEventState & 0xFFFF;
    const bool present = (flags & kPresent) != 0 && (flags & kExclusive) == 0;
    atr.clear();
    if (present) {
        static const char kDigits[] = "0123456789ABCDEF";
        const size_t count = std::min<size_t>(state.cbAtr, sizeof state.rgbAtr);
        for (size_t i = 0; i < count; ++i) {
            atr += kDigits[state.rgbAtr[i] >> 4];
            atr += kDigits[state.rgbAtr[i] & 0x0F];
        }
    }
    return present;
}

bool TCNSReader::ReadATR() {
    fatr.clear();
    EnsureContext();
    std::string atr;
    const bool present = GetCardState(fSelectedReader, atr);
    fatr = atr;
    return present;
}

bool TCNSReader::ConnectCard() {
    scard = 0;
    const std::string name = Cp1252ToUtf8(fSelectedReader);
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    const LONG result = fApi.Connect(scard_context, name.c_str(), SCARD_SHARE_SHARED,
                                     SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol);
    if (result != SCARD_S_SUCCESS) {
        // An empty reader and a card pulled out while connecting are the
        // normal life of a reader, not worth a log line.
        if (result != SCARD_E_NO_SMARTCARD && result != SCARD_W_REMOVED_CARD)
            LogMessage("connect card error " + Hex8(result));
        return false;
    }
    scard = card;
    scard_protocol = protocol;
    CheckResult(fApi.BeginTransaction(scard));
    return true;
}

size_t TCNSReader::Transmit(const std::vector<uint8_t>& apdu) {
    scard_reply_size = kReplyCapacity;
    // pcsc-lite's own header size for the protocol the card agreed on.
    const SCARD_IO_REQUEST header{scard_protocol, sizeof(SCARD_IO_REQUEST)};
    CheckResult(fApi.Transmit(scard, &header, apdu.data(), static_cast<DWORD>(apdu.size()), scard_reply.data(),
                              &scard_reply_size));
    scard_reply_size = std::min<DWORD>(scard_reply_size, kReplyCapacity);
    if (scard_reply_size < 2)
        throw ESmartCardException("Attesi almeno 2 byte di risposta dalla carta.");
    const uint8_t sw1 = scard_reply[scard_reply_size - 2];
    const uint8_t sw2 = scard_reply[scard_reply_size - 1];
    if (sw1 != 0x90 || sw2 != 0x00) {
        char text[64];
        std::snprintf(text, sizeof text, "SW %02X%02X: Comando fallito.", sw1, sw2);
        throw ESmartCardException(text);
    }
    return scard_reply_size - 2;
}

template <size_t N> void TCNSReader::ReadInto(const TCardCommand& read, std::array<uint8_t, N>& buffer) {
    const size_t data = Transmit(read.apdu);
    // A card that answers with more than was asked must not write past the
    // buffer nor over the next read's bytes.
    if (read.offset >= N)
        return;
    const size_t count = std::min({data, read.length, N - read.offset});
    std::memcpy(buffer.data() + read.offset, scard_reply.data(), count);
}

void TCNSReader::ReadPersonalFile() {
    Transmit(cns::kSelectPersonal);
    for (const auto& read : cns::kReadPersonal)
        ReadInto(read, buf_dati_personali);
}

void TCNSReader::ReadExtendedFile() {
    Transmit(cns::kSelectExtended);
    for (const auto& read : cns::kReadExtended)
        ReadInto(read, buf_dati_nkaf);
}

void TCNSReader::ReadSerialFile() {
    Transmit(cns::kSelectSerial);
    const size_t data = Transmit(cns::kReadSerial.apdu);
    const size_t count = std::min(data, cns::kReadSerial.length);
    fcnssn.assign(reinterpret_cast<const char*>(scard_reply.data()), count);
}

bool TCNSReader::ReadCNSSerial(bool /*advlog*/) {
    fcnssn.clear();
    EnsureContext();
    if (scard == 0 && !ConnectCard())
        return false;
    ReadSerialFile();
    return true;
}

bool TCNSReader::ReadCNSData() {
    std::string stage = "opening";
    buf_dati_personali.fill(0);
    buf_dati_nkaf.fill(0);
    fPersonalLines.clear();
    fExtendedLines.clear();
    fDatiPersonali.Clear();
    fDatiEKNkaf.Clear();

    // A failing step is logged and the sequence goes on: a card that lacks
    // one file still gives the other.
    const auto step = [&](const char* name, auto&& action) {
        stage = name;
        try {
            action();
        } catch (const std::exception& e) {
            LogMessage(stage + ": " + e.what());
        }
    };

    try {
        EnsureContext();
        if (scard == 0 && !ConnectCard())
            return false;
        step("Reset card", [&] { ReadATR(); });
        if (!fatr.empty())
            step("reading personal data", [&] { ReadPersonalFile(); });
        step("Reset card", [&] { ReadATR(); });
        if (!fatr.empty())
            step("reading extended personal data", [&] { ReadExtendedFile(); });

        stage = "parsing personal data";
        try {
            ParsePersonalData(
                std::string_view(reinterpret_cast<const char*>(buf_dati_personali.data()), buf_dati_personali.size()),
                fPersonalLines);
        } catch (...) {
            fDatiPersonali = ToKeyValueList(fPersonalLines);
            throw;
        }
        fDatiPersonali = ToKeyValueList(fPersonalLines);

        stage = "parsing extended personal data";
        fExtendedLines = ParseExtendedData(
            std::string_view(reinterpret_cast<const char*>(buf_dati_nkaf.data()), buf_dati_nkaf.size()));
        fDatiEKNkaf = ToKeyValueList(fExtendedLines);

        return !fPersonalLines.empty() || !fExtendedLines.empty();
    } catch (const std::exception& e) {
        LogMessage(stage + ": " + e.what());
        return false;
    }
}

} // namespace varlisk
