#include "smartcard/CNSReader.h"

#include "system/Cp1252.h"
#include "system/Log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace varlisk {

namespace {

// Up to 256 data bytes and the status word.
constexpr DWORD kReplyCapacity = 258;
// A card that keeps answering 61 xx must not hold the read forever.
constexpr int kMaxResponseRounds = 32;
constexpr size_t kMaxResponseBytes = 4096;
constexpr DWORD kPresent = SCARD_STATE_PRESENT;     // 0x20
constexpr DWORD kExclusive = SCARD_STATE_EXCLUSIVE; // 0x80

// A status word other than 90 00, kept apart so the selection can tell a
// path form the card does not take from any other failure.
class ECardStatusException : public ESmartCardException {
public:
    ECardStatusException(uint8_t sw1, uint8_t sw2)
        : ESmartCardException(Message(sw1, sw2)), fSw(static_cast<uint16_t>(sw1 << 8 | sw2)) {}
    uint16_t Sw() const { return fSw; }

private:
    static std::string Message(uint8_t sw1, uint8_t sw2) {
        char text[64];
        std::snprintf(text, sizeof text, "SW %02X%02X: Comando fallito.", sw1, sw2);
        return text;
    }
    uint16_t fSw;
};

// Answers that mean "not in this form": file or path not found, wrong
// parameters, instruction or class not supported.
bool OtherSelectionFormMayWork(uint16_t sw) {
    return sw == 0x6A82 || sw == 0x6A86 || sw == 0x6D00 || sw == 0x6E00;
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
    fTransaction.End();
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
    const LONG result = fApi.GetStatusChange(scard_context, 0, &state, 1);
    if (IsCardGoneCode(result))
        throw ECardGoneException(PcscErrorText(result), static_cast<uint32_t>(result));
    CheckResult(result);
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
        // normal life of a reader, not worth a log line; the card is gone, so
        // the next one (or the same one put back) counts as new.
        if (result != SCARD_E_NO_SMARTCARD && result != SCARD_W_REMOVED_CARD)
            LogMessage("connect card error " + PcscCodeText(result));
        else
            fatr.clear();
        return false;
    }
    scard = card;
    scard_protocol = protocol;
    const LONG begun = fTransaction.Begin(fApi, scard);
    if (IsCardGoneCode(begun))
        throw ECardGoneException(PcscErrorText(begun), static_cast<uint32_t>(begun));
    CheckResult(begun);
    return true;
}

TCNSReader::TReply TCNSReader::Exchange(std::vector<uint8_t> apdu) {
    TReply out;
    bool lengthCorrected = false;
    for (int round = 0; round < kMaxResponseRounds; ++round) {
        scard_reply_size = kReplyCapacity;
        // pcsc-lite's own header size for the protocol the card agreed on.
        const SCARD_IO_REQUEST header{scard_protocol, sizeof(SCARD_IO_REQUEST)};
        const LONG result = fApi.Transmit(scard, &header, apdu.data(), static_cast<DWORD>(apdu.size()),
                                          scard_reply.data(), &scard_reply_size);
        if (result != SCARD_S_SUCCESS) {
            if (IsCardGoneCode(result))
                throw ECardGoneException(PcscErrorText(result), static_cast<uint32_t>(result));
            CheckResult(result);
        }
        scard_reply_size = std::min<DWORD>(scard_reply_size, kReplyCapacity);
        // A card that answers nothing at all has left the reader mid-command.
        if (scard_reply_size < 2)
            throw ECardGoneException("Attesi almeno 2 byte di risposta dalla carta.");
        const uint8_t sw1 = scard_reply[scard_reply_size - 2];
        const uint8_t sw2 = scard_reply[scard_reply_size - 1];
        const size_t data = scard_reply_size - 2;
        if (out.data.size() + data > kMaxResponseBytes)
            throw ESmartCardException("Risposta della carta troppo lunga.");
        out.data.insert(out.data.end(), scard_reply.begin(), scard_reply.begin() + static_cast<long>(data));
        out.sw1 = sw1;
        out.sw2 = sw2;
        if (sw1 == 0x61) {
            // T=0: that many bytes are waiting for GET RESPONSE.
            apdu = {0x00, 0xC0, 0x00, 0x00, sw2};
            continue;
        }
        if (sw1 == 0x6C && !lengthCorrected && apdu.size() >= 4) {
            // Wrong length: the same command again with the length the card
            // named (Le is the last byte of a command that has one).
            lengthCorrected = true;
            const bool hasLe = apdu.size() == 5 || (apdu.size() > 5 && apdu.size() != 5u + apdu[4]);
            if (hasLe)
                apdu.back() = sw2;
            else
                apdu.push_back(sw2);
            out.data.clear();
            continue;
        }
        return out;
    }
    throw ESmartCardException("La carta continua a chiedere GET RESPONSE.");
}

std::vector<uint8_t> TCNSReader::Transmit(const std::vector<uint8_t>& apdu) {
    TReply reply = Exchange(apdu);
    if (!reply.Ok())
        throw ECardStatusException(reply.sw1, reply.sw2);
    return std::move(reply.data);
}

std::vector<uint8_t> TCNSReader::SelectFile(const cns::TCardFile& file) {
    const auto byName = [&] {
        Transmit(cns::kSelectMasterByName);
        return Transmit(cns::SelectRelative(file));
    };
    const auto absolute = [&] { return Transmit(*file.selectAbsolute); };
    // The form that worked for this card goes first; the other one is the
    // fall-back when the card says it does not know the path in that form.
    const bool nameFirst = !fatr.empty() && fatr == fByNameAtr;
    try {
        return nameFirst ? byName() : absolute();
    } catch (const ECardStatusException& first) {
        if (!OtherSelectionFormMayWork(first.Sw()))
            throw;
        try {
            auto answer = nameFirst ? absolute() : byName();
            fByNameAtr = nameFirst ? std::string() : fatr;
            return answer;
        } catch (const ECardStatusException&) {
            throw first;
        }
    }
}

size_t TCNSReader::ReadFile(const cns::TCardFile& file, uint8_t* buffer) {
    const std::vector<uint8_t> answer = SelectFile(file);
    struct Chunk {
        size_t offset, length;
        std::vector<uint8_t> apdu;
    };
    std::vector<Chunk> chunks;
    if (const auto size = FciFileSize(answer)) {
        // The card said how long the file is: read exactly that, in chunks a
        // short READ BINARY can carry.
        const size_t wanted = std::min(*size, file.capacity);
        for (size_t offset = 0; offset < wanted; offset += 255) {
            const auto n = static_cast<uint8_t>(std::min<size_t>(255, wanted - offset));
            chunks.push_back({offset, n, cns::ReadBinary(offset, n)});
        }
    } else {
        for (const auto& read : file.fixedReads)
            chunks.push_back({read.offset, read.length, read.apdu});
    }

    size_t total = 0;
    for (const auto& chunk : chunks) {
        const TReply reply = Exchange(chunk.apdu);
        const uint16_t sw = static_cast<uint16_t>(reply.sw1 << 8 | reply.sw2);
        // 6B 00: the offset is past the end of a file shorter than the reads.
        if (sw == 0x6B00)
            break;
        if (!reply.Ok() && sw != 0x6282)
            throw ECardStatusException(reply.sw1, reply.sw2);
        // A card that answers with more than was asked must not write past the
        // buffer nor over the next read's bytes.
        if (chunk.offset < file.capacity) {
            const size_t count = std::min({reply.data.size(), chunk.length, file.capacity - chunk.offset});
            if (count > 0)
                std::memcpy(buffer + chunk.offset, reply.data.data(), count);
            total = std::max(total, chunk.offset + count);
        }
        // 62 82: the end of the file came before the length asked for; what
        // there was is in this answer.
        if (sw == 0x6282)
            break;
    }
    return total;
}

void TCNSReader::ReadPersonalFile() {
    ReadFile(cns::kPersonalFile, buf_dati_personali.data());
}

void TCNSReader::ReadExtendedFile() {
    ReadFile(cns::kExtendedFile, buf_dati_nkaf.data());
}

void TCNSReader::ReadSerialFile() {
    std::array<uint8_t, 16> serial{};
    try {
        const size_t count = ReadFile(cns::kSerialFile, serial.data());
        fcnssn.assign(reinterpret_cast<const char*>(serial.data()), count);
    } catch (const ECardGoneException&) {
        throw;
    } catch (const ESmartCardException& e) {
        throw ESmartCardException(std::string("reading card serial (file ") + cns::kSerialFile.path + "): " + e.what(),
                                  e.PcscCode());
    }
}

bool TCNSReader::ReadCNSSerial(bool /*advlog*/) {
    fcnssn.clear();
    EnsureContext();
    if (scard == 0 && !ConnectCard())
        return false;
    ReadSerialFile();
    return true;
}

bool TCNSReader::CardStillThere(const std::string& startAtr) {
    if (!ReadATR())
        return false;
    return startAtr.empty() || fatr == startAtr;
}

bool TCNSReader::ReadCNSData() {
    std::string stage = "opening";
    buf_dati_personali.fill(0);
    buf_dati_nkaf.fill(0);
    fPersonalLines.clear();
    fExtendedLines.clear();
    fDatiPersonali.Clear();
    fDatiEKNkaf.Clear();
    fReadInterrupted = false;

    // A failing step is logged and the sequence goes on: a card that lacks
    // one file still gives the other. A card that is no longer there ends
    // the read with nothing: half of a card's data is not the card.
    const auto step = [&](const std::string& name, auto&& action) {
        stage = name;
        try {
            action();
        } catch (const ECardGoneException&) {
            throw;
        } catch (const std::exception& e) {
            LogMessage(stage + ": " + e.what());
        }
    };
    const std::string personalStage = std::string("reading personal data (file ") + cns::kPersonalFile.path + ")";
    const std::string extendedStage =
        std::string("reading extended personal data (file ") + cns::kExtendedFile.path + ")";

    try {
        EnsureContext();
        if (scard == 0 && !ConnectCard())
            return false;
        const std::string startAtr = fatr;
        bool present = true;
        step("Reset card", [&] { present = CardStillThere(startAtr); });
        if (!present)
            throw ECardGoneException("");
        if (!fatr.empty())
            step(personalStage, [&] { ReadPersonalFile(); });
        step("Reset card", [&] { present = CardStillThere(startAtr); });
        if (!present)
            throw ECardGoneException("");
        if (!fatr.empty())
            step(extendedStage, [&] { ReadExtendedFile(); });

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
    } catch (const ECardGoneException&) {
        fReadInterrupted = true;
        fPersonalLines.clear();
        fExtendedLines.clear();
        fDatiPersonali.Clear();
        fDatiEKNkaf.Clear();
        fatr.clear();
        return false;
    } catch (const std::exception& e) {
        LogMessage(stage + ": " + e.what());
        return false;
    }
}

} // namespace varlisk
