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
    bool ReadInterrupted() const override { return fReadInterrupted; }
    void ForgetCard() override { fatr.clear(); }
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

    struct TReply {
        std::vector<uint8_t> data;
        uint8_t sw1 = 0, sw2 = 0;
        bool Ok() const { return sw1 == 0x90 && sw2 == 0x00; }
    };
    // One command as the card protocol wants it: 61 xx fetched with GET
    // RESPONSE (repeated while it comes back), 6C xx sent again with Le = xx.
    // Throws ECardGoneException when the card or the service went away (a
    // reply shorter than a status word included), ESmartCardException for
    // any other PC/SC failure.
    TReply Exchange(std::vector<uint8_t> apdu);
    // Exchange that accepts only 90 00. Returns the data bytes.
    std::vector<uint8_t> Transmit(const std::vector<uint8_t>& apdu);
    // Selects the file in the form this card wants; returns the selection's answer.
    std::vector<uint8_t> SelectFile(const cns::TCardFile& file);
    // Selects and reads the file into buffer (at most file.capacity bytes);
    // returns how many bytes were read.
    size_t ReadFile(const cns::TCardFile& file, uint8_t* buffer);
    void ReadPersonalFile();
    void ReadExtendedFile();
    void ReadSerialFile();
    // ReadATR between two files: false when the card is no longer the one
    // being read.
    bool CardStillThere(const std::string& startAtr);
    void LogMessage(const std::string& text);

    IPcscApi& fApi;
    SCARDCONTEXT scard_context = 0;
    SCARDHANDLE scard = 0;
    // Held from the connection to the disconnection of scard.
    TPcscTransaction fTransaction;
    DWORD scard_protocol = 0;
    std::array<uint8_t, 260> scard_reply{};
    DWORD scard_reply_size = 0;
    // The card (by ATR) that wanted its master file selected by name.
    std::string fByNameAtr;
    bool fReadInterrupted = false;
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
