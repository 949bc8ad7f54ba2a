/*
 * Tests how CardValuesFromChip merges a chip's personal-data file and card-data file into one
 * ordered TCardValues record, and how CardValuesFromStripe cuts magnetic-stripe tracks into a
 * record and a name text. DecodeFiscalCode is then applied to the stripe results. The fixture
 * loads the small place and state tables before each test and pins the clock to 2024-06-15, so
 * expected ages are fixed. LuhnCheckDigit and DecodeNumericFiscalCode are checked on their own
 * against worked numbers.
 */
#include "card/CardRecord.h"

#include "CardFixtures.h"
#include "card/FiscalCode.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <map>

using namespace varlisk;

namespace {

// Ages are computed against this instant: a birth on 1980-01-01 gives 44.
const TDateTime kNow{{2024, 6, 15}, 10, 30, 0};
const std::string kSerial = "1234567890123456";

TCardValues List(std::initializer_list<std::pair<const char*, const char*>> entries) {
    TCardValues l;
    for (const auto& [k, v] : entries)
        l.SetValue(k, v);
    return l;
}

// Personal data file of a card issued in Rome.
TCardValues Personal() {
    // Dates in this file are DDMMYYYY, while the card-data file below uses YYYYMMDD.
    return List({{"CODICE_FISCALE", "RSSMRA80A01H501U"},
                 {"COGNOME", "ROSSI"},
                 {"NOME", "MARIO"},
                 {"SESSO", "M"},
                 {"DATA_NASCITA", "01011980"},
                 {"DATA_EMISSIONE", "15032020"},
                 {"DATA_SCADENZA", "14032026"},
                 {"ENTE_EMETTITORE", "0801"},
                 {"INDIRIZZO_RESIDENZA", "VIA APPIA NUOVA 10"},
                 {"COMUNE_RESIDENZA", "H501"}});
}

TCardValues CardData() {
    return List({{"INDIRIZZO", "VIA ROMA  12, MILANO MI"},
                 {"CAP_INDIRIZZO", "20121"},
                 {"CODICE_FISCALE", "RSSMRA80A01H501U"},
                 {"CODICE_SANITARIO", "ABC123"},
                 {"INIZIO_VALIDITA", "20200316"},
                 {"FINE_VALIDITA", "20260315"},
                 {"DATA_NASCITA", "19800101"},
                 {"ENTE_SETTORE", "80"},
                 {"ENTE_NAZIONE", "380"},
                 {"ENTE_CODICE", "00101"}});
}

// Standard Luhn validation of a complete number, written independently of the
// check-digit computation.
bool LuhnValid(const std::string& number) {
    // The rightmost digit is added as is, and every second digit to its left is doubled, with 9
    // taken off results above 9. Example: "79927398713" sums to 70, so it is valid.
    int sum = 0;
    bool doubled = false;
    for (auto it = number.rbegin(); it != number.rend(); ++it) {
        int d = *it - '0';
        if (doubled)
            d = d * 2 > 9 ? d * 2 - 9 : d * 2;
        sum += d;
        doubled = !doubled;
    }
    return sum % 10 == 0;
}

class CardRecordTest : public ::testing::Test {
protected:
    // The tables are reloaded before each test. The ScopedNow member holds the pinned clock for
    // the fixture's lifetime.
    void SetUp() override { test::LoadFixtureTables(); }
    test::ScopedNow now{kNow};
};

// NUMTESSERA is the sector 80, nation 380 and issuer code 00101 from the card data, then the
// serial's digits 567890123 and the Luhn digit 8, 20 digits in all. The comparison covers key
// order as well as values.
TEST_F(CardRecordTest, completeChipReadBuildsEveryKeyInOrder) {
    const TCardValues r = CardValuesFromChip(Personal(), CardData(), kSerial);
    const std::vector<TCardValues::Entry> expected = {
        {"CAPRESIDENZA", "20121"},
        {"RESIDENZA", "VIA ROMA  12, MILANO MI"},
        {"INDIRIZZO", "VIA ROMA"},
        {"NUMCIVICO", "12"},
        {"COMUNERESIDENZA", "MILANO"},
        {"PROVRESIDENZA", "MI"},
        {"STATORESIDENZA", "ITALIA"},
        {"CODIFSCALE", "RSSMRA80A01H501U"},
        {"NOME", "MARIO"},
        {"COGNOME", "ROSSI"},
        {"CODICE_SANITARIO", "ABC123"},
        {"INIZIO_VALIDITA", "20200316"},
        {"FINE_VALIDITA", "20260315"},
        {"CODICE_ENTE", "0801"},
        {"COMUNE", "Roma"},
        {"CAP", "00100"},
        {"PROVINCIA", "Roma"},
        {"SIGLA", "RM"},
        {"REGIONE", "LAZIO"},
        {"STATO", "ITALIA"},
        {"DATANASCITA", "01/01/1980"},
        {"SESSO", "M"},
        {"ETA", "44"},
        {"NUMTESSERA", "80380001015678901238"},
        {"SERIAL", kSerial},
    };
    EXPECT_EQ(r.Entries(), expected);
    EXPECT_TRUE(LuhnValid(r.Value("NUMTESSERA")));
}

struct AddressCase {
    std::string address;    // card-data "INDIRIZZO"
    std::string postalCode; // card-data "CAP_INDIRIZZO"
    std::string townCode;   // personal "COMUNE_RESIDENZA"
    std::string street, number, town, province, cap, residence;
};
void PrintTo(const AddressCase& c, std::ostream* os) {
    *os << '"' << c.address << '"';
}

class AddressSplitTest : public CardRecordTest, public ::testing::WithParamInterface<AddressCase> {};

// The personal address is cleared, so the card-data address is the only source. Q999 is absent
// from the fixture table, so no town is known for those cases.
TEST_P(AddressSplitTest, splitsTheResidence) {
    const AddressCase& c = GetParam();
    TCardValues p = Personal(), d = CardData();
    p.SetValue("INDIRIZZO_RESIDENZA", "");
    p.SetValue("COMUNE_RESIDENZA", c.townCode);
    d.SetValue("INDIRIZZO", c.address);
    d.SetValue("CAP_INDIRIZZO", c.postalCode);
    const TCardValues r = CardValuesFromChip(p, d, kSerial);
    EXPECT_EQ(r.Value("INDIRIZZO"), c.street);
    EXPECT_EQ(r.Value("NUMCIVICO"), c.number);
    EXPECT_EQ(r.Value("COMUNERESIDENZA"), c.town);
    EXPECT_EQ(r.Value("PROVRESIDENZA"), c.province);
    EXPECT_EQ(r.Value("CAPRESIDENZA"), c.cap);
    EXPECT_EQ(r.Value("RESIDENZA"), c.residence);
}

// RESIDENZA is the card address with its outer blanks trimmed and its inner double spaces kept.
// With an unknown town, the text after the comma gives town and province, and the CAP comes only
// from the card. With a known town, town, province and a missing CAP come from the table, and the
// street is cut before the town name.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddressSplitTest,
    ::testing::Values(
        AddressCase{"VIA ROMA  12, MILANO MI", "20121", "F205", "VIA ROMA", "12", "MILANO", "MI", "20121",
                    "VIA ROMA  12, MILANO MI"},
        AddressCase{"  VIA ROMA  12, MILANO MI  ", "", "Q999", "VIA ROMA", "12", "MILANO", "MI", "",
                    "VIA ROMA  12, MILANO MI"},
        AddressCase{"VIA ROMA  12 BIS, MILANO MI", "", "F205", "VIA ROMA", "12", "BIS MILANO", "MI", "",
                    "VIA ROMA  12 BIS, MILANO MI"},
        // town and province from the place table; address cut before the town
        AddressCase{"VIA DANTE 5 ROMA RM", "", "H501", "VIA DANTE", "5", "Roma", "RM", "00100", "VIA DANTE 5 ROMA RM"},
        AddressCase{"VIA DANTE 5 ROMA RM", "00185", "H501", "VIA DANTE", "5", "Roma", "RM", "00185",
                    "VIA DANTE 5 ROMA RM"},
        AddressCase{"VIA DANTE 5 00100 ROMA RM", "", "H501", "VIA DANTE 5", "00100", "Roma", "RM", "00100",
                    "VIA DANTE 5 00100 ROMA RM"},
        // a full 35-character field may have lost the end of the province
        AddressCase{"VIA GIUSEPPE GARIBALDI  100, ROMA R", "", "H501", "VIA GIUSEPPE GARIBALDI", "100", "Roma", "RM",
                    "00100", "VIA GIUSEPPE GARIBALDI  100, ROMA R"},
        // no town known: only the house number step applies
        AddressCase{"VIA GARIBALDI 7", "", "Q999", "VIA GARIBALDI", "7", "", "", "", "VIA GARIBALDI 7"},
        AddressCase{"VIA 20 SETTEMBRE", "", "Q999", "VIA 20 SETTEMBRE", "", "", "", "", "VIA 20 SETTEMBRE"},
        AddressCase{"PIAZZA 5", "", "Q999", "PIAZZA 5", "", "", "", "", "PIAZZA 5"},
        AddressCase{"CORSO ITALIA 5 SCALA B", "", "Q999", "CORSO ITALIA", "5", "", "", "", "CORSO ITALIA 5 SCALA B"},
        AddressCase{"VIA 5", "", "Q999", "VIA 5", "", "", "", "", "VIA 5"},
        // the number is looked for only after the fifth character
        AddressCase{"VIALE 5", "", "Q999", "VIALE", "5", "", "", "", "VIALE 5"},
        AddressCase{"CALL 5", "", "Q999", "CALL 5", "", "", "", "", "CALL 5"},
        // no address on the card: the residence is rebuilt from the place table
        AddressCase{"", "", "H501", "", "", "Roma", "RM", "00100", "Roma RM"},
        AddressCase{"", "", "", "", "", "", "", "", ""}));

// An address of blanks counts as missing, so the personal file's INDIRIZZO_RESIDENZA is split
// instead, and the town comes from its COMUNE_RESIDENZA H501.
TEST_F(CardRecordTest, addressFallsBackToThePersonalDataFile) {
    TCardValues d = CardData();
    d.SetValue("INDIRIZZO", "   ");
    const TCardValues r = CardValuesFromChip(Personal(), d, kSerial);
    EXPECT_EQ(r.Value("RESIDENZA"), "VIA APPIA NUOVA 10");
    EXPECT_EQ(r.Value("INDIRIZZO"), "VIA APPIA NUOVA");
    EXPECT_EQ(r.Value("NUMCIVICO"), "10");
    EXPECT_EQ(r.Value("COMUNERESIDENZA"), "Roma");
}

// The address nation is matched against the state table by numeric code, by three letters with
// blanks trimmed, or by two letters, and the table's spelling is shown. An empty or unknown value
// (999) gives the default upper-case ITALIA.
TEST_F(CardRecordTest, stateOfResidenceFromTheAddressNationWhenKnown) {
    const std::map<std::string, std::string> cases = {
        {"", "ITALIA"}, {"250", "Francia"}, {" fra ", "Francia"}, {"it", "Italia"}, {"999", "ITALIA"}};
    for (const auto& [nation, state] : cases) {
        TCardValues d = CardData();
        d.SetValue("NAZIONE_INDIRIZZO", nation);
        EXPECT_EQ(CardValuesFromChip(Personal(), d, kSerial).Value("STATORESIDENZA"), state) << nation;
    }
}

// Blank counts as missing. The validity dates are then rebuilt from the personal file's issue and
// expiry dates, reordered to YYYYMMDD: 15032020 becomes 20200315 and 14032026 becomes 20260314.
TEST_F(CardRecordTest, validityDatesFromTheDatesOfIssueWhenTheCardDataLackThem) {
    TCardValues d = CardData();
    d.SetValue("INIZIO_VALIDITA", "");
    d.SetValue("FINE_VALIDITA", " ");
    const TCardValues r = CardValuesFromChip(Personal(), d, kSerial);
    EXPECT_EQ(r.Value("INIZIO_VALIDITA"), "20200315");
    EXPECT_EQ(r.Value("FINE_VALIDITA"), "20260314");
}

// The card-data date is used first, then the personal one, then the fiscal code, whose day above
// 40 marks a woman: in 70B45, day 45 is the 5th and the sex is F. An impossible date such as
// 19800231 falls through to the code. Month letter Z cannot be decoded, so all three keys stay
// empty. The card-data code is cleared so that only the personal one counts.
TEST_F(CardRecordTest, birthDataFromEitherFileOrFromTheFiscalCode) {
    struct {
        const char* cardDataBirth;
        const char* personalBirth;
        const char* code;
        const char* date;
        const char* sex;
        const char* age;
    } cases[] = {
        {"19800101", "", "RSSMRA80A01H501U", "01/01/1980", "M", "44"},
        {"", "02031981", "RSSMRA80A01H501U", "02/03/1981", "M", "43"},
        // missing or impossible dates: the fiscal code decides, sex included
        {"", "", "RSSMRA80A41H501U", "01/01/1980", "F", "44"},
        {"19800231", "", "RSSMRA70B45H501U", "05/02/1970", "F", "54"},
        {"1980AB01", "", "RSSMRA80A01H501U", "01/01/1980", "M", "44"},
        // nothing usable at all: delivered without birth data
        {"", "", "RSSMRA80Z01H501U", "", "", ""},
        {"", "", "", "", "", ""},
    };
    for (const auto& c : cases) {
        TCardValues p = Personal(), d = CardData();
        d.SetValue("DATA_NASCITA", c.cardDataBirth);
        p.SetValue("DATA_NASCITA", c.personalBirth);
        p.SetValue("CODICE_FISCALE", c.code);
        d.SetValue("CODICE_FISCALE", "");
        const TCardValues r = CardValuesFromChip(p, d, kSerial);
        EXPECT_EQ(r.Value("DATANASCITA"), c.date) << c.cardDataBirth << "/" << c.personalBirth << "/" << c.code;
        EXPECT_EQ(r.Value("SESSO"), c.sex) << c.code;
        EXPECT_EQ(r.Value("ETA"), c.age) << c.code;
        EXPECT_EQ(r.Value("COGNOME"), "ROSSI");
        EXPECT_EQ(r.Value("NOME"), "MARIO");
    }
}

// A code decoded alone shows the birth place as it was on the birth date; a
// chip read keeps the place its own lookup wrote, also when its birth date
// comes from the code.
TEST_F(CardRecordTest, chipReadKeepsItsBirthPlaceWhereADecodedCodeShowsTheOneOfItsDate) {
    // The period rows give H501 another name up to 1999 and an empty row from 2000. The chip
    // record keeps the table's Roma even when its date comes from the code, while the stripe
    // decode of the same 1980 birth shows the period's name.
    LoadPeriodTable({"H501;18710115;19991231;Roma di prima;RM;Roma;12", "H501;20000101;;;;;"});

    TCardValues withDate = CardValuesFromChip(Personal(), CardData(), kSerial);
    EXPECT_EQ(withDate.Value("COMUNE"), "Roma");

    TCardValues p = Personal(), d = CardData();
    p.SetValue("DATA_NASCITA", "");
    d.SetValue("DATA_NASCITA", "");
    const TCardValues fromCode = CardValuesFromChip(p, d, kSerial);
    EXPECT_EQ(fromCode.Value("DATANASCITA"), "01/01/1980");
    EXPECT_EQ(fromCode.Value("COMUNE"), "Roma");
    EXPECT_EQ(fromCode.Value("CAP"), "00100");

    TStripeCard stripe = CardValuesFromStripe("RSSMRA80A01H501UROSSI  MARIO");
    ASSERT_EQ(DecodeFiscalCode(stripe.nameText, stripe.record, true), kDecodeOk);
    EXPECT_EQ(stripe.record.Value("COMUNE"), "Roma di prima");
}

// Place F205 of the card-data code gives Milano from the fixture table.
TEST_F(CardRecordTest, fiscalCodeFromCardDataWhenThePersonalFileHasNone) {
    TCardValues p = Personal();
    p.SetValue("CODICE_FISCALE", "");
    TCardValues d = CardData();
    d.SetValue("CODICE_FISCALE", "VRDLGU75M12F205X");
    const TCardValues r = CardValuesFromChip(p, d, kSerial);
    EXPECT_EQ(r.Value("CODIFSCALE"), "VRDLGU75M12F205X");
    EXPECT_EQ(r.Value("COMUNE"), "Milano");
}

// In the standard fiscal code, letters may replace the digits of the place part. Here L and M
// stand for 0 and 1, so H5LM still finds H501.
TEST_F(CardRecordTest, birthPlaceOfACodeWithSubstitutionLetters) {
    TCardValues p = Personal();
    p.SetValue("CODICE_FISCALE", "RSSMRA80A01H5LMU");
    EXPECT_EQ(CardValuesFromChip(p, CardData(), kSerial).Value("COMUNE"), "Roma");
}

// Without ENTE_SETTORE, the prefix 8038000801 is built from the personal file's ENTE_EMETTITORE
// 0801 instead of the card-data issuer fields. Both forms are 20 digits and pass the Luhn check.
TEST_F(CardRecordTest, cardNumberWithAndWithoutIssuingSector) {
    TCardValues d = CardData();
    const std::string withSector = CardValuesFromChip(Personal(), d, kSerial).Value("NUMTESSERA");
    EXPECT_EQ(withSector.substr(0, 19), "80"
                                        "380"
                                        "00101"
                                        "567890123");
    EXPECT_TRUE(LuhnValid(withSector)) << withSector;

    d.SetValue("ENTE_SETTORE", "");
    const std::string without = CardValuesFromChip(Personal(), d, kSerial).Value("NUMTESSERA");
    EXPECT_EQ(without.size(), 20u);
    EXPECT_EQ(without.substr(0, 19), "8038000"
                                     "801"
                                     "567890123");
    EXPECT_TRUE(LuhnValid(without)) << without;
}

// The error quotes the 19-digit base that contains the letter. Letters in the serial's used digits
// also throw.
TEST_F(CardRecordTest, nonDigitCardNumberFailsWithAConversionError) {
    TCardValues p = Personal();
    p.SetValue("ENTE_EMETTITORE", "0A01");
    TCardValues d = CardData();
    d.SetValue("ENTE_SETTORE", "");
    try {
        CardValuesFromChip(p, d, kSerial);
        FAIL() << "no error";
    } catch (const EConvertError& e) {
        EXPECT_NE(std::string(e.what()).find("8038000A01567890123"), std::string::npos) << e.what();
    }
    EXPECT_THROW(CardValuesFromChip(Personal(), CardData(), "1234ABCD90123456"), EConvertError);
}

// Example "1": the check digit is added unchanged, and the 1 is doubled to 2, so 8 completes a sum
// of 10. An empty string gives 0. Any non-digit, including a leading space, a dash or a high byte,
// throws.
TEST(LuhnCheckDigitTest, givesTheDigitThatMakesTheNumberValid) {
    const std::vector<std::pair<std::string, int>> cases = {
        {"7992739871", 3}, {"411111111111111", 1}, {"1", 8}, {"0", 0}, {"", 0}, {"8038000801567890123", 1},
    };
    for (const auto& [n, digit] : cases) {
        EXPECT_EQ(LuhnCheckDigit(n), digit) << n;
        EXPECT_TRUE(LuhnValid(n + static_cast<char>('0' + digit))) << n;
    }
    for (const std::string bad : {"12a4", " 123", "12-3", "\xB2"})
        EXPECT_THROW(LuhnCheckDigit(bad), EConvertError) << bad;
}

struct StripeCase {
    std::string tracks;
    std::string code;
    std::string nameText;
    std::string cardNumber;
};
void PrintTo(const StripeCase& c, std::ostream* os) {
    *os << '"' << c.tracks << '"';
}

class StripeTest : public ::testing::TestWithParam<StripeCase> {};

// Code and name come from the first track, the card number from the second.
TEST_P(StripeTest, cutsCodeNameAndCardNumber) {
    const StripeCase& c = GetParam();
    const TStripeCard card = CardValuesFromStripe(c.tracks);
    EXPECT_EQ(card.record.Value("CODIFSCALE"), c.code);
    EXPECT_EQ(card.nameText, c.nameText);
    EXPECT_EQ(card.record.Value("NUMTESSERA"), c.cardNumber);
}

// The 20-digit number used in the stripe cases, with its Luhn digit 8.
const std::string kNumber = "80380001015678901238";
const std::string kNumericCode = "28292923281108001100011805000131"; // RSSMRA80A01H501U

// The code is the first 16 characters of the first track, trimmed. The rest is the name, with its
// double space kept. A second track that is not 20 digits (123) gives no number. A 32-digit second
// track with a non-digit gives no code. Input with no "\r" is all first track.
INSTANTIATE_TEST_SUITE_P(
    Cases, StripeTest,
    ::testing::Values(
        StripeCase{"RSSMRA80A01H501UROSSI  MARIO\r" + kNumber, "RSSMRA80A01H501U", "ROSSI  MARIO", kNumber},
        StripeCase{"RSSMRA80A01H501UROSSI MARIO\r123", "RSSMRA80A01H501U", "ROSSI MARIO", ""},
        StripeCase{"RSSMRA80A01H501UROSSI MARIO\r" + kNumber + "\r", "RSSMRA80A01H501U", "ROSSI MARIO", kNumber},
        StripeCase{"\r" + kNumericCode, "RSSMRA80A01H501U", "", ""}, StripeCase{"\r" + kNumber, "", "", kNumber},
        StripeCase{"\r2829292328110800110001180500013X", "", "", ""}, StripeCase{"\r", "", "", ""},
        StripeCase{"RSSMRA80A01H501UROSSI MARIO", "RSSMRA80A01H501U", "ROSSI MARIO", ""},
        StripeCase{"RSSMRA80A01H501U", "RSSMRA80A01H501U", "", ""},
        StripeCase{" RSSMRA80A01H501", "RSSMRA80A01H501", "", ""}, StripeCase{"RSSMRA", "RSSMRA", "", ""},
        StripeCase{"", "", "", ""}));

// The name text is split into surname and name. A numeric code carries no name, so neither key
// appears. A number with no code makes the decoder return kDecodeNoCode.
TEST_F(CardRecordTest, stripeReadDecodesLikeTheManager) {
    TStripeCard card = CardValuesFromStripe("RSSMRA80A01H501UROSSI  MARIO\r" + kNumber);
    ASSERT_EQ(DecodeFiscalCode(card.nameText, card.record, true), kDecodeOk);
    EXPECT_EQ(card.record.Value("COGNOME"), "ROSSI");
    EXPECT_EQ(card.record.Value("NOME"), "MARIO");
    EXPECT_EQ(card.record.Value("DATANASCITA"), "01/01/1980");
    EXPECT_EQ(card.record.Value("COMUNE"), "Roma");
    EXPECT_EQ(card.record.Value("NUMTESSERA"), kNumber);

    TStripeCard numeric = CardValuesFromStripe("\r" + kNumericCode);
    ASSERT_EQ(DecodeFiscalCode(numeric.nameText, numeric.record, true), kDecodeOk);
    EXPECT_FALSE(numeric.record.Has("COGNOME"));
    EXPECT_FALSE(numeric.record.Has("NOME"));

    TStripeCard onlyNumber = CardValuesFromStripe("\r" + kNumber);
    EXPECT_EQ(DecodeFiscalCode(onlyNumber.nameText, onlyNumber.record, true), kDecodeNoCode);
}

// Each pair of digits is a value: 00–09 give the digits, 11–36 give A–Z (11 is A, 36 is Z), and 10
// gives ':', the character after '9'. A blank or a minus sign anywhere makes the whole result
// empty.
TEST(NumericFiscalCodeTest, pairsOfDigitsGiveDigitsAndLetters) {
    EXPECT_EQ(DecodeNumericFiscalCode("00010203040506070809111213141516"), "0123456789ABCDEF");
    EXPECT_EQ(DecodeNumericFiscalCode("17181920212223242526272829303136"), "GHIJKLMNOPQRSTUZ");
    EXPECT_EQ(DecodeNumericFiscalCode("10000000000000000000000000000000"), ":000000000000000");
    EXPECT_EQ(DecodeNumericFiscalCode("0000000000000000000000000000000 "), "");
    EXPECT_EQ(DecodeNumericFiscalCode("-1000000000000000000000000000000"), "");
}

} // namespace
