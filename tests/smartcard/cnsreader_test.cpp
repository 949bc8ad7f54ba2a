// TCNSReader's own logic over a scripted PC/SC service: the cases a real
// pcscd cannot be made to produce on demand (an empty reader list without an
// error, a failure between two steps of one read). The card behind the fake
// is the project's virtual health card.

#include "smartcard/CNSReader.h"

#include "CardImage.h"
#include "support/TestSupport.h"
#include "system/Log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <optional>
#include <set>

using namespace varlisk;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Upper-case hex of n bytes, two digits each; the 4-byte buffer holds two digits and the
// terminating NUL. For example, bytes 0x00, 0xB0 give "00B0". All command expectations are written
// in this form.
std::string Hex(const uint8_t* data, size_t n) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02X", data[i]);
        s += b;
    }
    return s;
}

// Scripted IPcscApi. Each call returns its result field. Contexts are numbered from 100 and
// tracked in openContexts, and every call except Transmit is recorded in calls with its arguments.
// Transmit records each APDU in commands, then answers from answer when it is set, or else from
// the virtual card.
class FakePcsc : public IPcscApi {
public:
    LONG establishResult = SCARD_S_SUCCESS;
    LONG listResult = SCARD_S_SUCCESS;
    std::vector<std::string> readers{"Lettore A 00"};
    DWORD eventState = SCARD_STATE_PRESENT;
    std::vector<uint8_t> atr{0x3B, 0x80, 0x80, 0x01, 0x01};
    std::deque<LONG> statusResults; // taken one per call, then success
    LONG connectResult = SCARD_S_SUCCESS;
    LONG transmitResult = SCARD_S_SUCCESS;
    LONG beginResult = SCARD_S_SUCCESS;
    // The command (1-based) that fails with failTransmitWith, or answers
    // nothing when that is success: a card leaving mid-read.
    size_t failTransmitAt = 0;
    LONG failTransmitWith = SCARD_S_SUCCESS;
    // Card that answers commands when answer is not set. Transmit dereferences it, so SetUp always
    // places one.
    std::optional<vcard::TVirtualCard> card;
    // Overrides the card's answer when set.
    std::function<std::vector<uint8_t>(const std::vector<uint8_t>&)> answer;

    std::set<SCARDCONTEXT> openContexts;
    std::vector<std::string> calls;    // everything but Transmit
    std::vector<std::string> commands; // APDUs in hex

    LONG EstablishContext(DWORD scope, SCARDCONTEXT* context) override {
        calls.push_back("EstablishContext " + std::to_string(scope));
        // A failed establish hands out no context, so nothing is added to openContexts.
        if (establishResult != SCARD_S_SUCCESS)
            return establishResult;
        *context = fNextContext++;
        openContexts.insert(*context);
        return SCARD_S_SUCCESS;
    }
    LONG ReleaseContext(SCARDCONTEXT context) override {
        calls.push_back("ReleaseContext");
        // Releasing a context that is not open, whether already released or never made, gives
        // SCARD_E_INVALID_HANDLE. Tests look at openContexts to see that every context was
        // released.
        return openContexts.erase(context) ? SCARD_S_SUCCESS : SCARD_E_INVALID_HANDLE;
    }
    LONG ListReaders(SCARDCONTEXT context, char* buffer, DWORD* length) override {
        calls.push_back("ListReaders");
        if (!openContexts.count(context))
            return SCARD_E_INVALID_HANDLE;
        if (listResult != SCARD_S_SUCCESS)
            return listResult;
        // Builds the PC/SC multi-string: each name followed by a NUL, then one more NUL. {"Lettore
        // A 00"} gives 12 + 1 + 1 = 14 bytes; an empty list gives the single final NUL.
        std::string multi;
        for (const auto& r : readers)
            multi += r + '\0';
        multi += '\0';
        // A buffer shorter than the whole multi-string gets SCARD_E_INSUFFICIENT_BUFFER, and
        // nothing is copied.
        if (multi.size() > *length)
            return SCARD_E_INSUFFICIENT_BUFFER;
        std::memcpy(buffer, multi.data(), multi.size());
        *length = static_cast<DWORD>(multi.size());
        return SCARD_S_SUCCESS;
    }
    LONG GetStatusChange(SCARDCONTEXT context, DWORD timeoutMs, SCARD_READERSTATE* states, DWORD count) override {
        calls.push_back("GetStatusChange " + std::string(states[0].szReader) + " " + std::to_string(timeoutMs) + " " +
                        std::to_string(states[0].dwCurrentState));
        // Only one reader state per call is answered; a closed context or any other count is
        // refused.
        if (!openContexts.count(context) || count != 1)
            return SCARD_E_INVALID_HANDLE;
        // A queued result is used up even when it is success. So {SUCCESS, TIMEOUT} lets the first
        // query pass and fails the second, and once the queue is empty every query succeeds.
        if (!statusResults.empty()) {
            const LONG r = statusResults.front();
            statusResults.pop_front();
            if (r != SCARD_S_SUCCESS)
                return r;
        }
        // An event counter in the upper half, as pcsc-lite reports it.
        states[0].dwEventState = eventState | SCARD_STATE_CHANGED | 0x00050000;
        // Each successful query reports the ATR, whatever eventState says.
        states[0].cbAtr = static_cast<DWORD>(atr.size());
        std::memcpy(states[0].rgbAtr, atr.data(), atr.size());
        return SCARD_S_SUCCESS;
    }
    LONG Connect(SCARDCONTEXT context, const char* reader, DWORD shareMode, DWORD protocols, SCARDHANDLE* handle,
                 DWORD* activeProtocol) override {
        calls.push_back("Connect " + std::string(reader) + " " + std::to_string(shareMode) + " " +
                        std::to_string(protocols));
        if (!openContexts.count(context))
            return SCARD_E_INVALID_HANDLE;
        if (connectResult != SCARD_S_SUCCESS)
            return connectResult;
        *handle = 7;
        *activeProtocol = SCARD_PROTOCOL_T1;
        return SCARD_S_SUCCESS;
    }
    LONG Disconnect(SCARDHANDLE handle, DWORD disposition) override {
        calls.push_back("Disconnect " + std::to_string(handle) + " " + std::to_string(disposition));
        return SCARD_S_SUCCESS;
    }
    LONG BeginTransaction(SCARDHANDLE handle) override {
        calls.push_back("BeginTransaction " + std::to_string(handle));
        return beginResult;
    }
    LONG EndTransaction(SCARDHANDLE handle, DWORD disposition) override {
        calls.push_back("EndTransaction " + std::to_string(handle) + " " + std::to_string(disposition));
        return SCARD_S_SUCCESS;
    }
    LONG Transmit(SCARDHANDLE handle, const SCARD_IO_REQUEST* sendPci, const uint8_t* send, DWORD sendLength,
                  uint8_t* reply, DWORD* replyLength) override {
        // The APDU is recorded before any check, so refused and failed commands also count in
        // commands and toward failTransmitAt.
        commands.push_back(Hex(send, sendLength));
        if (handle != 7 || sendPci->dwProtocol != SCARD_PROTOCOL_T1)
            return SCARD_E_INVALID_HANDLE;
        if (transmitResult != SCARD_S_SUCCESS)
            return transmitResult;
        // commands.size() already includes this command, so failTransmitAt = 1 fails the first
        // command. With failTransmitWith left at success, the reply is empty but the call
        // succeeds.
        if (failTransmitAt != 0 && commands.size() == failTransmitAt) {
            *replyLength = 0;
            return failTransmitWith;
        }
        const std::vector<uint8_t> apdu(send, send + sendLength);
        const std::vector<uint8_t> r = answer ? answer(apdu) : card->Answer(apdu);
        // An answer longer than the reply buffer is refused, not cut.
        if (r.size() > *replyLength)
            return SCARD_E_INSUFFICIENT_BUFFER;
        if (!r.empty())
            std::memcpy(reply, r.data(), r.size());
        *replyLength = static_cast<DWORD>(r.size());
        return SCARD_S_SUCCESS;
    }

    LONG Cancel(SCARDCONTEXT) override { return SCARD_S_SUCCESS; }

private:
    SCARDCONTEXT fNextContext = 100;
};

vcard::TCardImage Fixture(const std::string& name) {
    // Loads the named .card description from tests/smartcard/cards under the source directory.
    return vcard::LoadCardDescription(test::SourceDir() + "/tests/smartcard/cards/" + name + ".card");
}

class CnsReader : public ::testing::Test {
protected:
    void SetUp() override {
        CreateProgramLog();
        // Every test starts with the plain Rome card behind the fake; tests that need another card
        // replace it with card.emplace.
        fake.card.emplace(Fixture("rome"));
    }
    void TearDown() override { DestroyProgramLog(); }

    // Log lines without their time stamp.
    std::vector<std::string> Logs() {
        std::vector<std::string> lines;
        TSGetLogs(lines);
        // Drops the 20-character time stamp, as the pattern's length gives it.
        for (auto& l : lines)
            l.erase(0, std::strlen("dd/mm/yyyy hh:nn:ss "));
        return lines;
    }

    // A new reader working with the fake's reader (the previous one is freed).
    TCNSReader& NewReader(int indice = 1) {
        // Resetting first destroys the old reader before the new one is built over the same fake.
        fReader.reset();
        fReader.emplace(indice, fake);
        // The name of the fake's default reader.
        fReader->SetSelectedReader("Lettore A 00");
        return *fReader;
    }

    FakePcsc fake;
    std::optional<TCNSReader> fReader;
};

} // namespace

TEST(PcscErrorText, isErrorAndEightUpperCaseHexDigits) {
    // "Error: " plus eight upper-case hex digits. Only some codes add an explanation: the
    // no-readers code does, NO_SMARTCARD does not, and 0x1F is padded to 0000001F.
    EXPECT_EQ(PcscErrorText(SCARD_E_NO_READERS_AVAILABLE), "Error: 8010002E (nessun lettore di smart card collegato)");
    EXPECT_EQ(PcscErrorText(SCARD_E_NO_SMARTCARD), "Error: 8010000C");
    EXPECT_EQ(PcscErrorText(0x1F), "Error: 0000001F");
    EXPECT_NO_THROW(CheckPcscResult(SCARD_S_SUCCESS));
    EXPECT_THROW(CheckPcscResult(SCARD_E_NO_SERVICE), ESmartCardException);
}

TEST_F(CnsReader, create_makesNoPcscCall_andCloseOnAFreshReaderDoesNothingTwice) {
    {
        // Building a reader, reading its empty lists and closing it twice must make no PC/SC call
        // at all. This is checked after the reader's destructor has run at the end of the block.
        TCNSReader reader(1, fake);
        EXPECT_TRUE(reader.ReaderList().empty());
        EXPECT_TRUE(reader.DatiPersonali().Entries().empty());
        reader.Close();
        reader.Close();
    }
    EXPECT_THAT(fake.calls, IsEmpty());
}

TEST_F(CnsReader, open_listsTheReadersInServiceOrder_inAFreshUserContext) {
    // The third name holds a two-byte UTF-8 sequence. ReaderList gives it back as the single byte
    // \xE8, and the order stays as the service lists it.
    fake.readers = {"Lettore B 00", "Lettore A 00", "Lettore \xC3\xA8 01"};
    TCNSReader reader(0, fake);
    reader.Open();
    EXPECT_THAT(reader.ReaderList(), ElementsAre("Lettore B 00", "Lettore A 00", "Lettore \xE8 01"));
    // A second Open on an open reader releases its first context before making a new one.
    reader.Open();
    EXPECT_EQ(fake.openContexts.size(), 1u) << "the first context was released by the second Open";
    EXPECT_EQ(fake.calls.front(), "EstablishContext " + std::to_string(SCARD_SCOPE_USER));
    reader.Close();
    EXPECT_THAT(fake.openContexts, IsEmpty());
}

TEST_F(CnsReader, open_failures_throwTheResultCode_andLeaveTheListEmpty) {
    struct Case {
        LONG establish, list;
        const char* message;
    };
    for (const Case& c : {Case{SCARD_E_NO_SERVICE, SCARD_S_SUCCESS, "Error: 8010001D (servizio pcscd non attivo)"},
                          Case{SCARD_S_SUCCESS, SCARD_E_NO_READERS_AVAILABLE,
                               "Error: 8010002E (nessun lettore di smart card collegato)"}}) {
        TCNSReader reader(1, fake);
        // Both results are reset to success, so the first Open of each case fills the list
        // whatever the previous case left set.
        fake.establishResult = SCARD_S_SUCCESS;
        fake.listResult = SCARD_S_SUCCESS;
        reader.Open();
        ASSERT_FALSE(reader.ReaderList().empty());
        fake.establishResult = c.establish;
        fake.listResult = c.list;
        try {
            reader.Open();
            ADD_FAILURE() << "no exception for " << c.message;
        } catch (const ESmartCardException& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        // A failed Open empties the list the earlier Open filled, and after Close no context
        // remains open.
        EXPECT_TRUE(reader.ReaderList().empty());
        reader.Close();
        EXPECT_THAT(fake.openContexts, IsEmpty());
    }
    EXPECT_THAT(Logs(), IsEmpty()) << "an error is not the empty list";
}

TEST_F(CnsReader, emptyReaderList_isLoggedOnceUntilReadersComeBack) {
    TCNSReader reader(2, fake);
    // Readers seen at each poll: none twice, one reader, then none twice.
    const std::vector<std::vector<std::string>> polls = {{}, {}, {"Lettore A 00"}, {}, {}};
    std::vector<size_t> logsPerPoll;
    for (const auto& readers : polls) {
        fake.readers = readers;
        reader.Open();
        reader.Close();
        // The counts below show that Logs() returns only the lines added since its previous call,
        // so each entry is what one poll logged.
        logsPerPoll.push_back(Logs().size());
    }
    // The first empty poll logs, a repeated empty poll does not, readers coming back clear the
    // flag, and the next empty poll logs again.
    EXPECT_THAT(logsPerPoll, ElementsAre(1, 0, 0, 1, 0));
    fake.readers = {};
    reader.Open();
    EXPECT_THAT(Logs(), IsEmpty());
    // A second reader keeps its own flag, so it logs the empty list on its first Open although the
    // first reader already logged it.
    TCNSReader other(1, fake);
    other.Open();
    EXPECT_THAT(Logs(), ElementsAre("SMARTCARD#1 Nessun lettore presente")) << "each reader keeps its own flag";
}

TEST_F(CnsReader, readATR_presentAndNotExclusive_isAUsableCard) {
    struct Case {
        DWORD state;
        bool usable;
    };
    // A card present alone, or present and in use, is usable. A card held exclusively, or an empty
    // reader, is not, and then the ATR stays empty.
    for (const Case& c : {Case{SCARD_STATE_PRESENT, true}, Case{SCARD_STATE_PRESENT | SCARD_STATE_INUSE, true},
                          Case{SCARD_STATE_PRESENT | SCARD_STATE_EXCLUSIVE | SCARD_STATE_INUSE, false},
                          Case{SCARD_STATE_EMPTY, false}}) {
        fake.eventState = c.state;
        TCNSReader& reader = NewReader();
        reader.Open();
        EXPECT_EQ(reader.ReadATR(), c.usable) << c.state;
        // The fake's five ATR bytes come back as a ten-digit hex string.
        EXPECT_EQ(reader.ATR(), c.usable ? "3B80800101" : "") << c.state;
    }
    EXPECT_THAT(fake.calls, ::testing::Contains("GetStatusChange Lettore A 00 0 0")) << "unaware state, no wait";
}

TEST_F(CnsReader, readATR_withoutContext_opensOne_andAStatusFailureThrows) {
    TCNSReader& reader = NewReader();
    // ReadATR without Open makes its own context, exactly one.
    EXPECT_TRUE(reader.ReadATR());
    EXPECT_EQ(fake.openContexts.size(), 1u);
    // A failing state query throws and also clears the ATR read by the previous call.
    fake.statusResults = {SCARD_E_READER_UNAVAILABLE};
    EXPECT_THROW(reader.ReadATR(), ESmartCardException);
    EXPECT_EQ(reader.ATR(), "");
}

TEST_F(CnsReader, readCNSSerial_connectsSharedInATransaction_andReadsTheIdentificationFile) {
    TCNSReader& reader = NewReader();
    reader.Open();
    ASSERT_TRUE(reader.ReadCNSSerial(false));
    EXPECT_EQ(reader.CNSSerialNumber(), "1234567890123456");
    // Exactly two commands reach the card, the selection and the single read of the serial stage;
    // the serial is the read's data.
    EXPECT_THAT(fake.commands, ElementsAre("00A40800041000100300", "00B0000010"));
    EXPECT_THAT(fake.calls, ::testing::Contains("Connect Lettore A 00 " + std::to_string(SCARD_SHARE_SHARED) + " " +
                                                std::to_string(SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1)));
    EXPECT_THAT(fake.calls, ::testing::Contains("BeginTransaction 7"));
    // calls is cleared so that Close's calls are seen alone and in order: end the transaction
    // leaving the card, disconnect resetting it, then release the context.
    fake.calls.clear();
    reader.Close();
    EXPECT_THAT(fake.calls, ElementsAre("EndTransaction 7 " + std::to_string(SCARD_LEAVE_CARD),
                                        "Disconnect 7 " + std::to_string(SCARD_RESET_CARD), "ReleaseContext"));
    fake.calls.clear();
    // A second Close finds nothing left to release and calls nothing.
    reader.Close();
    EXPECT_THAT(fake.calls, IsEmpty());
}

TEST_F(CnsReader, readCNSSerial_aTransactionThatDidNotBeginIsNotEnded_andTheErrorCarriesItsCode) {
    TCNSReader& reader = NewReader();
    reader.Open();
    fake.beginResult = SCARD_E_SHARING_VIOLATION;
    try {
        reader.ReadCNSSerial(false);
        FAIL() << "a refused transaction must throw";
    } catch (const ECardGoneException& e) {
        FAIL() << "a sharing violation is not a card gone: " << e.what();
    } catch (const ESmartCardException& e) {
        EXPECT_EQ(e.PcscCode(), static_cast<uint32_t>(SCARD_E_SHARING_VIOLATION));
        EXPECT_STREQ(e.what(), "Error: 8010000B");
    }
    fake.calls.clear();
    reader.Close();
    // There is no EndTransaction, since none began, but the connection and the context are still
    // released.
    EXPECT_THAT(fake.calls, ElementsAre("Disconnect 7 " + std::to_string(SCARD_RESET_CARD), "ReleaseContext"));
}

TEST_F(CnsReader, readCNSSerial_connectFailures_giveFalse_loggingAllButNoCardAndRemoved) {
    struct Case {
        LONG result;
        std::vector<std::string> logs;
    };
    // No card and a removed card give false without a log line; a sharing violation and an
    // unresponsive card give false and log their code.
    for (const Case& c : {Case{SCARD_E_NO_SMARTCARD, {}}, Case{SCARD_W_REMOVED_CARD, {}},
                          Case{SCARD_E_SHARING_VIOLATION, {"SMARTCARD#1 connect card error 8010000B"}},
                          Case{SCARD_W_UNRESPONSIVE_CARD, {"SMARTCARD#1 connect card error 80100066"}}}) {
        fake.connectResult = c.result;
        TCNSReader& reader = NewReader();
        reader.Open();
        EXPECT_FALSE(reader.ReadCNSSerial(false));
        EXPECT_EQ(reader.CNSSerialNumber(), "");
        EXPECT_EQ(Logs(), c.logs);
        // ReadCNSData after a failed connect also gives false and adds no log line.
        EXPECT_FALSE(reader.ReadCNSData()) << "no connection, no data";
        EXPECT_EQ(Logs(), c.logs);
    }
    // In no case does any command reach the card.
    EXPECT_THAT(fake.commands, IsEmpty());
}

TEST_F(CnsReader, transmitFailures_throwTheirMessages_andTellACardThatLeftFromOneThatFailed) {
    struct Case {
        std::vector<uint8_t> reply;
        LONG result;
        const char* message;
        bool gone;
    };
    // Replies shorter than 2 bytes, and codes meaning the card or service is gone, raise
    // ECardGoneException with the bare text. Error status words, 9001 among them, and other codes
    // such as INVALID_PARAMETER raise a plain ESmartCardException prefixed with the stage and its
    // file.
    for (const Case& c : {
             Case{{0x90}, SCARD_S_SUCCESS, "Attesi almeno 2 byte di risposta dalla carta.", true},
             Case{{}, SCARD_S_SUCCESS, "Attesi almeno 2 byte di risposta dalla carta.", true},
             Case{{0x6A, 0x82},
                  SCARD_S_SUCCESS,
                  "reading card serial (file 1000/1003): SW 6A82: Comando fallito.",
                  false},
             Case{{0x12, 0x34, 0x90, 0x01},
                  SCARD_S_SUCCESS,
                  "reading card serial (file 1000/1003): SW 9001: Comando fallito.",
                  false},
             Case{{0x90, 0x00}, SCARD_E_NOT_TRANSACTED, "Error: 80100016", true},
             Case{{0x90, 0x00}, SCARD_W_REMOVED_CARD, "Error: 80100069", true},
             Case{{0x90, 0x00}, SCARD_W_RESET_CARD, "Error: 80100068", true},
             Case{{0x90, 0x00}, SCARD_E_NO_SMARTCARD, "Error: 8010000C", true},
             Case{{0x90, 0x00}, SCARD_E_READER_UNAVAILABLE, "Error: 80100017", true},
             Case{{0x90, 0x00}, SCARD_E_NO_SERVICE, "Error: 8010001D (servizio pcscd non attivo)", true},
             Case{{0x90, 0x00}, SCARD_E_SERVICE_STOPPED, "Error: 8010001E", true},
             Case{{0x90, 0x00},
                  SCARD_E_INVALID_PARAMETER,
                  "reading card serial (file 1000/1003): Error: 80100004",
                  false},
         }) {
        // Every command gets the same reply. There is no Open first, so ReadCNSSerial makes its
        // own context.
        fake.answer = [&](const std::vector<uint8_t>&) { return c.reply; };
        fake.transmitResult = c.result;
        TCNSReader& reader = NewReader();
        try {
            reader.ReadCNSSerial(false);
            ADD_FAILURE() << "no exception for " << c.message;
        } catch (const ESmartCardException& e) {
            EXPECT_STREQ(e.what(), c.message);
            EXPECT_EQ(dynamic_cast<const ECardGoneException*>(&e) != nullptr, c.gone) << c.message;
        }
    }
}

TEST_F(CnsReader, readCNSSerial_noDataBytes_givesAnEmptySerial) {
    // A success status with no data: the read succeeds, and the serial is the empty data.
    fake.answer = [](const std::vector<uint8_t>&) { return std::vector<uint8_t>{0x90, 0x00}; };
    TCNSReader& reader = NewReader();
    EXPECT_TRUE(reader.ReadCNSSerial(false));
    EXPECT_EQ(reader.CNSSerialNumber(), "");
}

TEST_F(CnsReader, readCNSData_sendsTheCardsCommandSequence_andFillsBothLists) {
    TCNSReader& reader = NewReader();
    reader.Open();
    ASSERT_TRUE(reader.ReadCNSData());
    // Seven commands: the personal file is selected and read in two parts, 255 + 145 = 400 bytes.
    // The extended file is selected and read in three parts, 255 + 255 + 190 = 700 bytes, the last
    // starting at offset 0x01FE = 510.
    EXPECT_THAT(fake.commands, ElementsAre("00A40800041100110200", "00B00000FF", "00B000FF91",
                                           "00A4080006D000D100D10100", "00B00000FF", "00B000FFFF", "00B001FEBE"));
    EXPECT_EQ(reader.PersonalLines().size(), 16u);
    EXPECT_EQ(reader.DatiPersonali().Value("INDIRIZZO_RESIDENZA"), "VIA DEL CORSO  12, ROMA RM");
    EXPECT_EQ(reader.DatiEKNkaf().Value("CODICE_SANITARIO"), "12345678");
    // SESSO comes from the extended list, which gives 1 where the personal list gives M.
    EXPECT_EQ(reader.DatiEKNkaf().Value("SESSO"), "1");
    EXPECT_THAT(Logs(), IsEmpty());
}

TEST_F(CnsReader, readCNSData_secondResetFailure_stillDeliversThePersonalData) {
    // A failure that does not say the card went away (here a time-out).
    fake.statusResults = {SCARD_S_SUCCESS, SCARD_E_TIMEOUT};
    TCNSReader& reader = NewReader();
    reader.Open();
    // true, although the extended stage failed: the personal data alone is enough.
    EXPECT_TRUE(reader.ReadCNSData());
    EXPECT_EQ(reader.DatiPersonali().Value("COGNOME"), "ROSSI");
    EXPECT_TRUE(reader.ExtendedLines().empty());
    EXPECT_THAT(Logs(), ElementsAre("SMARTCARD#1 Reset card: Error: 8010000A"));
    EXPECT_EQ(fake.commands.size(), 3u) << "the extended file is not read without an ATR";
}

TEST_F(CnsReader, readCNSData_cardWithoutHealthFiles_logsEachReadingStage_andGivesFalse) {
    // A card without the health files; index 2 makes the log prefix SMARTCARD#2.
    fake.card.emplace(Fixture("not-health"));
    TCNSReader& reader = NewReader(2);
    reader.Open();
    // Both stages fail with 6A82 and each is logged; ReadCNSData gives false and leaves both lists
    // empty.
    EXPECT_FALSE(reader.ReadCNSData());
    EXPECT_THAT(
        Logs(),
        ElementsAre("SMARTCARD#2 reading personal data (file 1100/1102): SW 6A82: Comando fallito.",
                    "SMARTCARD#2 reading extended personal data (file D000/D100/D101): SW 6A82: Comando fallito."));
    EXPECT_TRUE(reader.DatiPersonali().Entries().empty());
    EXPECT_TRUE(reader.DatiEKNkaf().Entries().empty());
}

TEST_F(CnsReader, readCNSData_badPersonalLength_keepsTheLinesBefore_skipsTheExtendedFile_andGivesFalse) {
    vcard::TCardImage image = Fixture("rome");
    // A personal record whose first field, length 04 then 0120, parses, and whose next length is
    // ZZ, which is not hex. It is then padded with NULs to 400 bytes.
    std::string record = "000020"
                         "040120"
                         "ZZROSSI";
    record.resize(400, '\0');
    // Replaces the file stored under the key 11001102 in the image before the card is built from
    // it.
    image.files["11001102"].assign(record.begin(), record.end());
    fake.card.emplace(image);
    TCNSReader& reader = NewReader();
    reader.Open();
    EXPECT_FALSE(reader.ReadCNSData());
    // Lines parsed before the bad length stay in the list, and the extended file is not read.
    EXPECT_EQ(reader.DatiPersonali().Value("ENTE_EMETTITORE"), "0120");
    EXPECT_TRUE(reader.ExtendedLines().empty());
    EXPECT_THAT(Logs(), ElementsAre("SMARTCARD#1 parsing personal data: 'ZZ' non \xE8 un numero esadecimale valido"));
}

namespace {

// The records every variation of the Rome card must read to.
struct TRead {
    std::string serial;
    TKeyValueLines personal, extended;
};

// Reads as a poll does, checking each step along the way, and returns what was read.
TRead ReadWhole(TCNSReader& reader) {
    TRead r;
    reader.Open();
    EXPECT_TRUE(reader.ReadATR());
    EXPECT_TRUE(reader.ReadCNSSerial(false));
    r.serial = reader.CNSSerialNumber();
    EXPECT_TRUE(reader.ReadCNSData());
    r.personal = reader.PersonalLines();
    r.extended = reader.ExtendedLines();
    reader.Close();
    return r;
}

} // namespace

TEST_F(CnsReader, cardsAsTheyAreInTheField_readToTheSameRecordAsThePlainCard) {
    // The plain Rome card gives the reference: serial, 16 personal lines and 25 extended lines.
    const TRead plain = ReadWhole(NewReader());
    ASSERT_EQ(plain.serial, "1234567890123456");
    ASSERT_EQ(plain.personal.size(), 16u);
    ASSERT_EQ(plain.extended.size(), 25u);
    const std::vector<std::vector<std::pair<const char*, const char*>>> variations = {
        {{"protocol", "t0"}},
        {{"select", "by-name"}},
        {{"fci", "yes"}},
        {{"short-files", "yes"}},
        {{"fci", "yes"}, {"short-files", "yes"}},
        {{"protocol", "t0"}, {"short-files", "yes"}},
        {{"protocol", "t0"}, {"select", "by-name"}, {"fci", "yes"}, {"short-files", "yes"}},
    };
    for (const auto& settings : variations) {
        std::string name;
        vcard::TCardImage image = Fixture("rome");
        for (const auto& [key, value] : settings) {
            // Each setting changes the image before the fake gets it; name lists the settings for
            // the failure messages.
            vcard::ApplyCardSetting(image, key, value);
            name += std::string(key) + "=" + value + " ";
        }
        // A new card and an empty command list for each variation, so nothing carries over from
        // the one before.
        fake.card.emplace(image);
        fake.commands.clear();
        TCNSReader& reader = NewReader();
        const TRead r = ReadWhole(reader);
        EXPECT_EQ(r.serial, plain.serial) << name;
        EXPECT_EQ(r.personal, plain.personal) << name;
        EXPECT_EQ(r.extended, plain.extended) << name;
        EXPECT_THAT(Logs(), IsEmpty()) << name;
    }
}

TEST_F(CnsReader, cardWantingItsMasterFileByName_isSelectedLikeThePublishedTrace_andRemembered) {
    vcard::TCardImage image = Fixture("rome");
    vcard::ApplyCardSetting(image, "select", "by-name");
    fake.card.emplace(image);
    TCNSReader& reader = NewReader();
    reader.Open();
    ASSERT_TRUE(reader.ReadATR());
    ASSERT_TRUE(reader.ReadCNSSerial(false));
    EXPECT_THAT(fake.commands, ElementsAre("00A40800041000100300", "00A404000CA000000530000B104001021A",
                                           "00A409000410001003", "00B0000010"))
        << "absolute path refused, then the master file by name and the path relative to it";
    // Every later selection goes straight to the form that worked, the
    // master file again first: a reset in between forgets it.
    fake.commands.clear();
    fake.card->Reset();
    ASSERT_TRUE(reader.ReadCNSData());
    EXPECT_THAT(fake.commands, ElementsAre("00A404000CA000000530000B104001021A", "00A409000411001102", "00B00000FF",
                                           "00B000FF91", "00A404000CA000000530000B104001021A", "00A4090006D000D100D101",
                                           "00B00000FF", "00B000FFFF", "00B001FEBE"));
}

TEST_F(CnsReader, fileSizeInTheSelectionAnswer_isReadExactly_inChunksOfAtMost255) {
    struct Case {
        std::vector<uint8_t> fci;
        std::vector<std::string> reads;
    };
    // Worked sizes. 0x0190 = 400 is read as 255 (FF) from offset 0, then 145 (91) from offset 255.
    // Tag 81 alone says 0x20 = 32, read at once. With both tags, 80's 0x012C = 300 wins over 81's
    // 0x0200 = 512 and is read as 255 + 45 (2D). An announced 0x0900 = 2304 is cut to 400.
    for (const Case& c : {
             Case{{0x62, 0x04, 0x80, 0x02, 0x01, 0x90}, {"00B00000FF", "00B000FF91"}}, // 400, the trace's size
             Case{{0x6F, 0x03, 0x81, 0x01, 0x20}, {"00B0000020"}},                     // tag 81 alone
             Case{{0x62, 0x08, 0x81, 0x02, 0x02, 0x00, 0x80, 0x02, 0x01, 0x2C},        // tag 80 wins
                  {"00B00000FF", "00B000FF2D"}},
             // 2304 bytes announced: only what the personal buffer holds is read.
             Case{{0x62, 0x04, 0x80, 0x02, 0x09, 0x00}, {"00B00000FF", "00B000FF91"}},
         }) {
        std::vector<std::string> reads;
        // Commands whose second byte is A4 get the case's FCI followed by 9000. Any other command
        // is recorded in reads and answered with as many '0' bytes as its fifth byte asks, plus
        // 9000, so every read comes back full.
        fake.answer = [&](const std::vector<uint8_t>& apdu) -> std::vector<uint8_t> {
            if (apdu[1] == 0xA4) {
                auto answer = c.fci;
                answer.push_back(0x90);
                answer.push_back(0x00);
                return answer;
            }
            reads.push_back(Hex(apdu.data(), apdu.size()));
            std::vector<uint8_t> data(apdu[4], '0');
            data.push_back(0x90);
            data.push_back(0x00);
            return data;
        };
        TCNSReader& reader = NewReader();
        reader.Open();
        reader.ReadCNSData();
        // Only the first reads are compared, those of the personal file; reads of the extended
        // file may follow them.
        ASSERT_GE(reads.size(), c.reads.size());
        EXPECT_EQ(std::vector<std::string>(reads.begin(), reads.begin() + static_cast<long>(c.reads.size())), c.reads);
    }
}

TEST_F(CnsReader, t0Answers_getResponseRepeated_andWrongLengthResent) {
    // The card first names the right length, then hands its data over in two
    // GET RESPONSE rounds.
    std::vector<std::string> sent;
    int getResponses = 0;
    // The 6C08 reply makes the reader resend the read with length 08. Each 61 04 reply is followed
    // by a GET RESPONSE for 4 bytes: the first gives 1234 and asks for more, the second gives 5678
    // and ends with 9000.
    fake.answer = [&](const std::vector<uint8_t>& apdu) -> std::vector<uint8_t> {
        sent.push_back(Hex(apdu.data(), apdu.size()));
        const std::string a = sent.back();
        if (a == "00A40800041000100300")
            return {0x90, 0x00};
        if (a == "00B0000010")
            return {0x6C, 0x08};
        if (a == "00B0000008")
            return {0x61, 0x04};
        if (a == "00C0000004" && ++getResponses == 1)
            return {'1', '2', '3', '4', 0x61, 0x04};
        return {'5', '6', '7', '8', 0x90, 0x00};
    };
    TCNSReader& reader = NewReader();
    ASSERT_TRUE(reader.ReadCNSSerial(false));
    // The serial is the data of both GET RESPONSE rounds joined.
    EXPECT_EQ(reader.CNSSerialNumber(), "12345678");
    EXPECT_THAT(sent, ElementsAre("00A40800041000100300", "00B0000010", "00B0000008", "00C0000004", "00C0000004"));
}

TEST_F(CnsReader, filesShorterThanTheReads_keepWhatWasRead) {
    struct Case {
        std::vector<uint8_t> first, second;
        const char* cognome;
    };
    // After the leading six characters, fields are length-prefixed in the personal list's order:
    // 04 then 0120, two empty 00 fields, then 05 and ROSSI.
    std::string record = "000017"
                         "040120"
                         "00"
                         "00"
                         "05ROSSI";
    const std::vector<uint8_t> bytes(record.begin(), record.end());
    auto withSw = [](std::vector<uint8_t> v, uint8_t sw1, uint8_t sw2) {
        v.push_back(sw1);
        v.push_back(sw2);
        return v;
    };
    for (const Case& c : {
             Case{withSw(bytes, 0x62, 0x82), {}, "ROSSI"},           // end of file inside the first read
             Case{withSw(bytes, 0x90, 0x00), {0x6B, 0x00}, "ROSSI"}, // second read past the end
             Case{withSw(bytes, 0x90, 0x00), {0x62, 0x82}, "ROSSI"}, // second read finds nothing
         }) {
        int reads = 0;
        fake.answer = [&](const std::vector<uint8_t>& apdu) -> std::vector<uint8_t> {
            // Only a selection of length 4 whose path starts with 11, the personal file's,
            // succeeds; the extended file's selection is refused with 6A82.
            if (apdu[1] == 0xA4)
                return apdu[4] == 4 && apdu[5] == 0x11 ? std::vector<uint8_t>{0x90, 0x00}
                                                       : std::vector<uint8_t>{0x6A, 0x82};
            // The first read gets the record with its status, and any later read gets the case's
            // second reply.
            return ++reads == 1 ? c.first : c.second;
        };
        TCNSReader& reader = NewReader();
        reader.Open();
        EXPECT_TRUE(reader.ReadCNSData());
        EXPECT_EQ(reader.DatiPersonali().Value("COGNOME"), c.cognome);
        // An empty second reply marks the case where 6282 ended the file inside the first read, so
        // no second read may be sent.
        EXPECT_EQ(reads, c.second.empty() ? 1 : 2);
    }
}

TEST_F(CnsReader, cardLeavingDuringTheRead_givesNothing_andIsForgotten) {
    // Every command of a whole read (7 of them) as the one the card left at.
    for (size_t leaveAt = 1; leaveAt <= 7; ++leaveAt) {
        // A removed card, a failed transaction, and an empty reply with success all count as the
        // card leaving.
        for (LONG code : {SCARD_W_REMOVED_CARD, SCARD_E_NOT_TRANSACTED, SCARD_S_SUCCESS /* empty reply */}) {
            // A new card for each run, so no selection from the previous run carries over.
            fake.card.emplace(Fixture("rome"));
            fake.commands.clear();
            fake.failTransmitAt = leaveAt;
            fake.failTransmitWith = code;
            TCNSReader& reader = NewReader();
            reader.Open();
            ASSERT_TRUE(reader.ReadATR());
            EXPECT_FALSE(reader.ReadCNSData()) << leaveAt;
            EXPECT_TRUE(reader.ReadInterrupted()) << leaveAt;
            EXPECT_EQ(fake.commands.size(), leaveAt) << "nothing sent after the card left";
            EXPECT_TRUE(reader.DatiPersonali().Entries().empty()) << leaveAt;
            EXPECT_TRUE(reader.DatiEKNkaf().Entries().empty()) << leaveAt;
            EXPECT_EQ(reader.ATR(), "") << "the card counts as not read";
            EXPECT_THAT(Logs(), IsEmpty()) << "the manager says it, once";
        }
    }
    fake.failTransmitAt = 0;
}

TEST_F(CnsReader, cardGoneAtTheResetBetweenFiles_givesNothing_butAnAbsentFileStillGoesOn) {
    // Taken out: the state query finds the reader empty.
    TCNSReader& reader = NewReader();
    reader.Open();
    ASSERT_TRUE(reader.ReadATR());
    // After a good ATR the reader turns empty. ReadCNSData gives false, marks the read as
    // interrupted, and sends no command.
    fake.eventState = SCARD_STATE_EMPTY;
    EXPECT_FALSE(reader.ReadCNSData());
    EXPECT_TRUE(reader.ReadInterrupted());
    EXPECT_THAT(fake.commands, IsEmpty());

    // A card without the extended file: read as before, no interruption.
    fake.eventState = SCARD_STATE_PRESENT;
    // A card without the extended file, behind a present reader again: a refused file is not a
    // card that left.
    fake.card.emplace(Fixture("no-extended"));
    TCNSReader& other = NewReader();
    other.Open();
    ASSERT_TRUE(other.ReadATR());
    EXPECT_TRUE(other.ReadCNSData());
    EXPECT_FALSE(other.ReadInterrupted());
    EXPECT_EQ(other.DatiPersonali().Value("COGNOME"), "VERDI");
    EXPECT_THAT(Logs(), ElementsAre("SMARTCARD#1 reading extended personal data (file D000/D100/D101): SW 6A82: "
                                    "Comando fallito."));
}

TEST(PcscCodeText, namesWhatAUserCanDoSomethingAbout_keepingTheCode) {
    EXPECT_EQ(PcscErrorText(SCARD_E_NO_SERVICE), "Error: 8010001D (servizio pcscd non attivo)");
    // PcscCodeText starts with the code's eight hex digits, then gives its explanation.
    EXPECT_EQ(PcscCodeText(SCARD_W_SECURITY_VIOLATION).substr(0, 8), "8010006A");
    EXPECT_NE(PcscCodeText(SCARD_W_SECURITY_VIOLATION).find("accesso alle smart card negato a questo utente"),
              std::string::npos);
    // PcscCodeText matches PcscErrorText without the "Error: " prefix, as the two no-readers texts
    // show.
    EXPECT_EQ(PcscCodeText(SCARD_E_NO_READERS_AVAILABLE), "8010002E (nessun lettore di smart card collegato)");
}
