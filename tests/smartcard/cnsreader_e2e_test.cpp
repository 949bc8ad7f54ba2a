// TCNSReader against the real thing: pcscd with the vpcd virtual readers and
// the project's virtual health cards (tests/smartcard/cards).

#include "smartcard/CNSReader.h"

#include "PcscdSuite.h"
#include "support/TestSupport.h"
#include "system/Log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace varlisk;
using test::TPcscdEnv;
using test::TPcscdSuite;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

namespace {

// ATR of the Rome virtual card, in the form ATR() returns it: one upper-case hex string without
// spaces.
const std::string kRomeAtr = "3B888001564B3354532D30310C";

// Expected PersonalLines() of the Rome card: 16 key-value pairs in the card's order. The empty
// STATO_ESTERO_NASCITA is still listed, with an empty string, and the double space inside the
// address comes back as it is.
const TKeyValueLines kRomePersonal = {
    {"ENTE_EMETTITORE", "0120"},
    {"DATA_EMISSIONE", "15032021"},
    {"DATA_SCADENZA", "14032027"},
    {"COGNOME", "ROSSI"},
    {"NOME", "MARIO"},
    {"DATA_NASCITA", "01011980"},
    {"SESSO", "M"},
    {"STATURA", "178"},
    {"CODICE_FISCALE", "RSSMRA80A01H501U"},
    {"CITTADINANZA", "1"},
    {"COMUNE_NASCITA", "H501"},
    {"STATO_ESTERO_NASCITA", ""},
    {"ESTREMI_ATTO_NASCITA", "00123 I A 1980"},
    {"COMUNE_RESIDENZA", "H501"},
    {"INDIRIZZO_RESIDENZA", "VIA DEL CORSO  12, ROMA RM"},
    {"VALIDITA_ESPATRIO", "1"},
};

// Expected ExtendedLines() of the Rome card: 25 pairs. Dates here run year first (19800101) where
// the personal list has 01011980, and SESSO is 1 where the personal list has M. Each list is
// therefore compared exactly as the reader builds it.
const TKeyValueLines kRomeExtended = {
    {"CODICE_FISCALE", "RSSMRA80A01H501U"},
    {"ENTE_SETTORE", "80"},
    {"ENTE_NAZIONE", "380"},
    {"ENTE_CODICE", "00120"},
    {"ENTE_CHECK", "7"},
    {"COGNOME_ACQUISITO", "ROSSI"},
    {"NOME_PREFERITO", "MARIO"},
    {"COGNOME", "ROSSI"},
    {"COGNOME_ALTERNATIVO", "ROSSI"},
    {"NOME", "MARIO"},
    {"LINGUAGGIO", "it"},
    {"ABILITA_LINGUAGGIO", "1"},
    {"DATA_NASCITA", "19800101"},
    {"SESSO", "1"},
    {"NAZIONE_NASCITA", "380"},
    {"TIPO_INDIRIZZO", "1"},
    {"CAP_INDIRIZZO", "00186"},
    {"NAZIONE_INDIRIZZO", "380"},
    {"INDIRIZZO", "VIA DEL CORSO  12, ROMA RM"},
    {"NAZIONE_AMM", "IT"},
    {"CODICE_ENTE_AMM", "120201"},
    {"ENTE_AMM", "ASL ROMA 1"},
    {"CODICE_SANITARIO", "12345678"},
    {"INIZIO_VALIDITA", "20210315"},
    {"FINE_VALIDITA", "20270314"},
};

// Used by both born-abroad lists. It is 35 characters long, the size the born-abroad test checks,
// so no tail of the address may be lost.
const std::string kAbroadAddress = "CORSO VITTORIO EMANUELE II 45 TORIN";

// Expected personal lines of the born-abroad card. The surname holds the single byte \xDC, which
// must come back as that one 8-bit byte. Five fields are empty strings but keep their keys, so the
// list still has 16 pairs.
const TKeyValueLines kAbroadPersonal = {
    {"ENTE_EMETTITORE", "0010"},
    {"DATA_EMISSIONE", "02052022"},
    {"DATA_SCADENZA", "01052028"},
    {"COGNOME", "M\xDCLLER"},
    {"NOME", "ANNA"},
    {"DATA_NASCITA", "05121985"},
    {"SESSO", "F"},
    {"STATURA", ""},
    {"CODICE_FISCALE", "MLLNNA85T45Z112W"},
    {"CITTADINANZA", "276"},
    {"COMUNE_NASCITA", ""},
    {"STATO_ESTERO_NASCITA", "Z112"},
    {"ESTREMI_ATTO_NASCITA", ""},
    {"COMUNE_RESIDENZA", "L219"},
    {"INDIRIZZO_RESIDENZA", kAbroadAddress},
    {"VALIDITA_ESPATRIO", ""},
};

// Expected extended lines of the born-abroad card: 16 pairs, against 25 for the Rome card.
const TKeyValueLines kAbroadExtended = {
    {"CODICE_FISCALE", "MLLNNA85T45Z112W"},
    {"ENTE_SETTORE", "80"},
    {"ENTE_NAZIONE", "380"},
    {"ENTE_CODICE", "00010"},
    {"COGNOME", "M\xDCLLER"},
    {"NOME", "ANNA"},
    {"DATA_NASCITA", "19851205"},
    {"SESSO", "2"},
    {"NAZIONE_NASCITA", "276"},
    {"TIPO_INDIRIZZO", "1"},
    {"CAP_INDIRIZZO", "10121"},
    {"NAZIONE_INDIRIZZO", "380"},
    {"INDIRIZZO", kAbroadAddress},
    {"CODICE_SANITARIO", "87654321"},
    {"INIZIO_VALIDITA", "20220502"},
    {"FINE_VALIDITA", "20280501"},
};

// Log lines without their time stamp.
std::vector<std::string> Logs() {
    // TSGetLogs fills the vector with the program log's lines. Each line then loses its first 20
    // characters, the length of the "dd/mm/yyyy hh:nn:ss " pattern, so expectations compare the
    // message alone.
    std::vector<std::string> lines;
    TSGetLogs(lines);
    for (auto& l : lines)
        l.erase(0, std::strlen("dd/mm/yyyy hh:nn:ss "));
    return lines;
}

// One poll's worth of reading, as the manager does it.
struct TPollResult {
    bool present = false;
    std::string atr;
    std::string serial;
    // Holds ReadCNSData's result. Serial and data stay empty and false when no card was present or
    // the serial read failed.
    bool data = false;
};

TPollResult Poll(TCNSReader& reader) {
    TPollResult r;
    // Each poll opens and, at its end, closes the reader, so every poll starts from a new context.
    reader.Open();
    r.present = reader.ReadATR();
    r.atr = reader.ATR();
    // The serial and data are read only for a present card whose serial read succeeded.
    if (r.present && reader.ReadCNSSerial(false)) {
        r.serial = reader.CNSSerialNumber();
        r.data = reader.ReadCNSData();
    }
    reader.Close();
    return r;
}

// Every test of these suites also has the program's log.
class PcscdSuite : public TPcscdSuite {
protected:
    void SetUp() override {
        TPcscdSuite::SetUp();
        // The program log is created after the suite's own set-up, so each test starts with an
        // empty log for Logs() to read. TearDown destroys it after the suite's teardown.
        CreateProgramLog();
    }
    void TearDown() override {
        TPcscdSuite::TearDown();
        DestroyProgramLog();
    }
};

class CnsReaderOverPcscd : public PcscdSuite {
protected:
    TCNSReader& NewReader(int reader = 0) {
        // The index given to TCNSReader is reader + 1, so vpcd reader 0 logs as SMARTCARD#1 and
        // reader 1 as SMARTCARD#2, as the log expectations show. Assigning to fReader frees the
        // previous reader.
        fReader = std::make_unique<TCNSReader>(reader + 1);
        fReader->SetSelectedReader(TPcscdEnv::ReaderName(reader));
        return *fReader;
    }
    std::unique_ptr<TCNSReader> fReader;
};

class CnsReaderWithoutReaders : public PcscdSuite {
protected:
    // Starts the pcscd environment for this suite with the argument true; the suite's test expects
    // Open to find no reader at all.
    static void SetUpTestSuite() { StartPcscdEnv(true); }
};

} // namespace

TEST_F(CnsReaderOverPcscd, open_listsBothVirtualReadersInOrder) {
    // Index 0 and no selected reader: Open alone must list both vpcd readers, in pcscd's order,
    // and log nothing.
    TCNSReader reader(0);
    reader.Open();
    EXPECT_THAT(reader.ReaderList(), ElementsAre("Virtual PCD 00 00", "Virtual PCD 00 01"));
    reader.Close();
    EXPECT_THAT(Logs(), IsEmpty());
}

TEST_F(CnsReaderOverPcscd, romeCard_isReadWhole) {
    sEnv->Insert(0, "rome");
    TCNSReader& reader = NewReader(0);
    const TPollResult r = Poll(reader);
    EXPECT_TRUE(r.present);
    EXPECT_EQ(r.atr, kRomeAtr);
    EXPECT_EQ(r.serial, "1234567890123456");
    EXPECT_TRUE(r.data);
    EXPECT_EQ(reader.PersonalLines(), kRomePersonal);
    EXPECT_EQ(reader.ExtendedLines(), kRomeExtended);
    // DatiEKNkaf holds the extended entries, looked up here by key.
    EXPECT_EQ(reader.DatiEKNkaf().Value("CODICE_SANITARIO"), "12345678");
    EXPECT_THAT(Logs(), IsEmpty());
}

// The Rome card as cards in the field behave, through pcscd and vpcd: each
// reads to exactly the lines of the plain card.
TEST_F(CnsReaderOverPcscd, romeCardAsFieldCardsBehave_readsToTheSameLinesAsThePlainCard) {
    // A different ATR given to the card through the atr= setting; the lines read must not depend
    // on the ATR value.
    const std::string kAtr2021 = "3B FF 18 00 FF 81 31 FE 55 00 6B 02 09 16 17 01 11 01 43 4E 53 11 31 80 8D";
    struct Variation {
        const char* card;
        std::vector<std::string> settings;
    };
    const std::vector<Variation> variations = {
        {"rome", {"protocol=t0"}},
        {"rome", {"short-files=yes"}},
        {"rome", {"select=by-name"}},
        {"rome", {"fci=yes"}},
        {"rome", {"read-delay-ms=100"}},
        {"rome", {"atr=" + kAtr2021}},
        // All of it at once, slow as real cards are.
        {"field", {}},
    };
    for (const auto& [card, settings] : variations) {
        // name gathers the card and its settings for the failure messages of this variation.
        std::string name = std::string(card) + " ";
        for (const auto& s : settings)
            name += s + " ";
        // Each variation inserts its own card into reader 0, and a new reader is made for it.
        sEnv->InsertWith(0, card, settings);
        TCNSReader& reader = NewReader(0);
        // Twice: the second read starts from the selection form remembered
        // for this card, after the reset that ended the first.
        for (int round = 0; round < 2; ++round) {
            const TPollResult r = Poll(reader);
            EXPECT_TRUE(r.present) << name;
            EXPECT_EQ(r.serial, "1234567890123456") << name;
            EXPECT_TRUE(r.data) << name;
            EXPECT_EQ(reader.PersonalLines(), kRomePersonal) << name;
            EXPECT_EQ(reader.ExtendedLines(), kRomeExtended) << name;
        }
        EXPECT_THAT(Logs(), IsEmpty()) << name;
        // Removing the card leaves reader 0 empty for the next variation's InsertWith.
        sEnv->Remove(0);
    }
}

TEST_F(CnsReaderOverPcscd, bornAbroadCardInTheSecondReader_keepsEightBitTextsAndTheFullAddress) {
    // The second vpcd reader, through a reader whose log prefix is SMARTCARD#2.
    sEnv->Insert(1, "abroad");
    TCNSReader& reader = NewReader(1);
    const TPollResult r = Poll(reader);
    EXPECT_TRUE(r.data);
    EXPECT_EQ(r.serial, "7654321098765432");
    EXPECT_EQ(reader.PersonalLines(), kAbroadPersonal);
    EXPECT_EQ(reader.ExtendedLines(), kAbroadExtended);
    // The address must come back with all 35 characters of kAbroadAddress.
    EXPECT_EQ(reader.DatiPersonali().Value("INDIRIZZO_RESIDENZA").size(), 35u);
    EXPECT_THAT(Logs(), IsEmpty());
}

TEST_F(CnsReaderOverPcscd, cardWithoutExtendedFile_givesThePersonalData_andLogsTheExtendedStage) {
    // A missing extended file still gives true and the 16 personal lines. Only the extended stage
    // is logged, with its file path and status word 6A82.
    sEnv->Insert(0, "no-extended");
    TCNSReader& reader = NewReader(0);
    const TPollResult r = Poll(reader);
    EXPECT_TRUE(r.data);
    EXPECT_EQ(reader.DatiPersonali().Value("CODICE_FISCALE"), "VRDGPP90E22L219D");
    EXPECT_EQ(reader.PersonalLines().size(), 16u);
    EXPECT_THAT(reader.ExtendedLines(), IsEmpty());
    EXPECT_THAT(Logs(), ElementsAre("SMARTCARD#1 reading extended personal data (file D000/D100/D101): SW 6A82: "
                                    "Comando fallito."));
}

TEST_F(CnsReaderOverPcscd, nonHealthCard_failsItsStages_andGivesNoData) {
    sEnv->Insert(1, "not-health");
    TCNSReader& reader = NewReader(1);
    reader.Open();
    ASSERT_TRUE(reader.ReadATR());
    EXPECT_EQ(reader.ATR(), "3B8580014F5448455240");
    // Here ReadCNSSerial throws instead of returning false: the card answers the serial read with
    // an error status. The message names the stage and its file.
    try {
        reader.ReadCNSSerial(false);
        ADD_FAILURE() << "the serial of a card without it was read";
    } catch (const ESmartCardException& e) {
        EXPECT_STREQ(e.what(), "reading card serial (file 1000/1003): SW 6A82: Comando fallito.");
    }
    // ReadCNSData returns false rather than throwing. Its two failed stages go to the log instead,
    // under SMARTCARD#2, and both data lists stay empty.
    EXPECT_FALSE(reader.ReadCNSData());
    reader.Close();
    EXPECT_THAT(reader.DatiPersonali().Entries(), IsEmpty());
    EXPECT_THAT(reader.DatiEKNkaf().Entries(), IsEmpty());
    EXPECT_THAT(
        Logs(),
        ElementsAre("SMARTCARD#2 reading personal data (file 1100/1102): SW 6A82: Comando fallito.",
                    "SMARTCARD#2 reading extended personal data (file D000/D100/D101): SW 6A82: Comando fallito."));
}

TEST_F(CnsReaderOverPcscd, emptyReader_givesFalseEverywhere_withoutLogging) {
    // With no card inserted, every step returns false, ATR and serial stay empty, and nothing is
    // logged.
    TCNSReader& reader = NewReader(0);
    reader.Open();
    EXPECT_FALSE(reader.ReadATR());
    EXPECT_EQ(reader.ATR(), "");
    EXPECT_FALSE(reader.ReadCNSSerial(false));
    EXPECT_EQ(reader.CNSSerialNumber(), "");
    EXPECT_FALSE(reader.ReadCNSData());
    reader.Close();
    EXPECT_THAT(Logs(), IsEmpty());
}

// Three polls on one reader: a card, then none, then a different card with the same ATR. The last
// poll must give the new card's own serial and the surname BIANCHI, so nothing read for the first
// card is reused because of a matching ATR.
TEST_F(CnsReaderOverPcscd, removedCard_isGoneAtTheNextPoll_andTheSameAtrCanBelongToAnotherCard) {
    TCNSReader& reader = NewReader(0);
    sEnv->Insert(0, "rome");
    const TPollResult first = Poll(reader);
    sEnv->Remove(0);
    const TPollResult empty = Poll(reader);
    sEnv->Insert(0, "same-atr");
    const TPollResult second = Poll(reader);

    EXPECT_TRUE(first.data);
    EXPECT_FALSE(empty.present);
    EXPECT_EQ(empty.atr, "");
    EXPECT_TRUE(second.data);
    EXPECT_EQ(second.atr, first.atr);
    EXPECT_NE(second.serial, first.serial);
    EXPECT_EQ(reader.DatiPersonali().Value("COGNOME"), "BIANCHI");
}

TEST_F(CnsReaderOverPcscd, cardHeldExclusivelyByAnotherProgram_countsAsAbsent) {
    sEnv->Insert(0, "rome");
    // A second PC/SC context, separate from the reader, that connects to reader 0's card in
    // exclusive mode.
    SCARDCONTEXT other = 0;
    ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &other), SCARD_S_SUCCESS);
    SCARDHANDLE held = 0;
    DWORD protocol = 0;
    ASSERT_EQ(SCardConnect(other, TPcscdEnv::ReaderName(0).c_str(), SCARD_SHARE_EXCLUSIVE,
                           SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &held, &protocol),
              SCARD_S_SUCCESS);

    TCNSReader& reader = NewReader(0);
    reader.Open();
    // The card is present but held exclusively, so ReadATR reports it as not usable and leaves the
    // ATR empty.
    EXPECT_FALSE(reader.ReadATR());
    EXPECT_EQ(reader.ATR(), "");
    // ReadCNSSerial still tries to connect. The refused connection, code 8010000B, is the only log
    // line.
    EXPECT_FALSE(reader.ReadCNSSerial(false));
    reader.Close();
    EXPECT_THAT(Logs(), ElementsAre("SMARTCARD#1 connect card error 8010000B"));

    // Once the exclusive hold is released, the next Poll reads the card again.
    SCardDisconnect(held, SCARD_LEAVE_CARD);
    SCardReleaseContext(other);
    EXPECT_TRUE(Poll(reader).data) << "usable again once the other program lets go";
}

TEST_F(CnsReaderOverPcscd, pcscdStoppedWhileOpen_throwsWithoutCrashing_andANewOpenWorksOnceItIsBack) {
    sEnv->Insert(0, "rome");
    TCNSReader& reader = NewReader(0);
    reader.Open();
    ASSERT_TRUE(reader.ReadATR());

    // pcscd stops while the reader's context is still open.
    sEnv->StopPcscd();
    try {
        // ReadATR on the dead context throws with a PC/SC code in the 8010 range, and the ATR read
        // before is cleared.
        reader.ReadATR();
        ADD_FAILURE() << "a card was seen without pcscd";
    } catch (const ESmartCardException& e) {
        EXPECT_THAT(e.what(), StartsWith("Error: 8010"));
    }
    EXPECT_EQ(reader.ATR(), "");
    EXPECT_FALSE(reader.ReadCNSData()) << "never throws, even without pcscd";
    reader.Close();
    try {
        // Open without the service throws the no-service code with its explanatory text.
        reader.Open();
        ADD_FAILURE() << "opened without pcscd";
    } catch (const ESmartCardException& e) {
        EXPECT_STREQ(e.what(), "Error: 8010001D (servizio pcscd non attivo)");
    }
    reader.Close();

    // After the restart, Poll's own Open makes a new context and reads the whole card again.
    sEnv->StartPcscd();
    const TPollResult r = Poll(reader);
    EXPECT_TRUE(r.present);
    EXPECT_TRUE(r.data);
    EXPECT_EQ(reader.PersonalLines(), kRomePersonal);
}

TEST_F(CnsReaderWithoutReaders, open_throwsNoReadersAvailable_andListsNothing) {
    TCNSReader reader(1);
    reader.SetSelectedReader(TPcscdEnv::ReaderName(0));
    // Two polls in a row: each Open throws the same no-readers error, and the reader list stays
    // empty after it.
    for (int poll = 0; poll < 2; ++poll) {
        try {
            reader.Open();
            ADD_FAILURE() << "readers listed where there are none";
        } catch (const ESmartCardException& e) {
            EXPECT_STREQ(e.what(), "Error: 8010002E (nessun lettore di smart card collegato)");
        }
        EXPECT_THAT(reader.ReaderList(), IsEmpty());
        reader.Close();
    }
    EXPECT_THROW(reader.ReadATR(), ESmartCardException) << "ReadATR opens by itself and meets the same error";
    EXPECT_EQ(reader.ATR(), "");
    reader.Close();
    EXPECT_THAT(Logs(), IsEmpty()) << "the error is raised, the empty-list message is not logged";
}
