#pragma once

// One PC/SC smart-card reader and the health card in it. Every poll opens a
// fresh context and closes everything at its end, so no handle lives between
// polls (a context from before a pcscd restart would keep failing).

#include "manager/Contracts.h"
#include "smartcard/CNSFiles.h"
#include "smartcard/PcscApi.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace varlisk {

class TCNSReader final : public ISmartCardReader {
public:
    // Reader number 1 or 2 (0 for the short-lived instance that only lists
    // readers); it prefixes every log line. No PC/SC call yet.
    explicit TCNSReader(int indice, IPcscApi& api = SystemPcscApi());
    ~TCNSReader() override;
    TCNSReader(const TCNSReader&) = delete;
    TCNSReader& operator=(const TCNSReader&) = delete;

    void SetSelectedReader(const std::string& name) override { fSelectedReader = name; }
    std::string SelectedReader() const override { return fSelectedReader; }
    int Indice() const { return fIndice; }

    // Releases what is held, establishes a new context and lists the readers.
    // Throws ESmartCardException ("Error: 8010002E" when no reader exists).
    void Open() override;
    std::vector<std::string> ReaderList() const override { return fReaderlist; }

    bool ReadATR() override;
    std::string ATR() const override { return fatr; }

    // advlog is accepted for the manager's sake and changes nothing.
    bool ReadCNSSerial(bool advlog) override;
    std::string CNSSerialNumber() const override { return fcnssn; }

    bool ReadCNSData() override;
    const TKeyValueList& DatiPersonali() const override { return fDatiPersonali; }
    const TKeyValueList& DatiEKNkaf() const override { return fDatiEKNkaf; }
    // The same data line by line, as the card gave them.
    const TKeyValueLines& PersonalLines() const { return fPersonalLines; }
    const TKeyValueLines& ExtendedLines() const { return fExtendedLines; }

    void Close() override;
    // Ends the transaction leaving the card as it is and disconnects with a
    // reset, when a card is connected.
    void DisconnectCard();

private:
    void ReleaseAll();
    void EnsureContext();
    static void CheckResult(LONG result);
    void ListReaders();
    bool ConnectCard();
    bool GetCardState(const std::string& reader, std::string& atr);
    // Sends one command; success only with status word 90 00. Returns the
    // number of data bytes (the reply without its status word).
    size_t Transmit(const std::vector<uint8_t>& apdu);
    // Transmit of a READ BINARY and copy of at most the bytes it asked for.
    template <size_t N> void ReadInto(const TCardCommand& read, std::array<uint8_t, N>& buffer);
    void ReadPersonalFile();
    void ReadExtendedFile();
    void ReadSerialFile();
    void LogMessage(const std::string& text);

    IPcscApi& fApi;
    SCARDCONTEXT scard_context = 0;
    SCARDHANDLE scard = 0;
    DWORD scard_protocol = 0;
    std::array<uint8_t, 260> scard_reply{};
    DWORD scard_reply_size = 0;
    std::array<uint8_t, cns::kPersonalFileSize> buf_dati_personali{};
    std::array<uint8_t, cns::kExtendedFileSize> buf_dati_nkaf{};
    int fIndice;
    std::vector<std::string> fReaderlist;
    TKeyValueLines fPersonalLines;
    TKeyValueLines fExtendedLines;
    TKeyValueList fDatiPersonali;
    TKeyValueList fDatiEKNkaf;
    std::string fatr;
    std::string fcnssn;
    std::string fSelectedReader;
    bool noreaderslogged = false;
};

} // namespace varlisk
