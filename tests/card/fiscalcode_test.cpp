/*
 * Checks DecodeFiscalCode and its helpers. The decoder reads the 16-character code stored under
 * CODIFSCALE and writes birth date, sex, age, the birth-place keys and a surname/name split back
 * into the same TCardValues record. It returns kDecodeOk, kDecodeInvalid or kDecodeNoCode.
 * FiscalCodeTest and the suites built on it load the fixture place tables and hold the clock at
 * kNow, so centuries and ages are fixed.
 */
#include "card/FiscalCode.h"
#include "card/PlaceTables.h"

#include "CardFixtures.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <map>

using namespace varlisk;

namespace {

// The fixed today that every age and century below is measured against. With year digits 24, month
// H and day 15, the birthday is today and so not after it, giving 2024. Day 16 is still to come
// and gives 1924, age 99.
const TDateTime kNow{{2024, 6, 15}, 10, 30, 0};

class FiscalCodeTest : public ::testing::Test {
protected:
    // Loads the fixture place tables before every test, so codes such as H501 resolve to a place.
    void SetUp() override { test::LoadFixtureTables(); }
    // As a member it is built before SetUp runs, and it holds the clock at kNow through the test
    // body and TearDown.
    test::ScopedNow now{kNow};
};

// Builds a record holding only the code. A failed decode is checked by comparing the record with a
// fresh one built here.
TCardValues WithCode(const std::string& code) {
    TCardValues r;
    r.SetValue("CODIFSCALE", code);
    return r;
}

struct BirthCase {
    std::string code;
    // True lets the decoder pick 19yy or 20yy by whether the birthday has passed. With false the
    // cases give 19yy even when 20yy is already past, so 24H15 becomes 15/06/1924, age 100.
    bool centuryByDate;
    std::string birthDate; // empty: decoding fails with -2
    std::string sex;
    std::string age;
};
void PrintTo(const BirthCase& c, std::ostream* os) {
    *os << '"' << c.code << '"';
}

class DecodeBirthTest : public FiscalCodeTest, public ::testing::WithParamInterface<BirthCase> {};

TEST_P(DecodeBirthTest, decodesBirthDateSexAndAge) {
    const BirthCase& c = GetParam();
    TCardValues r = WithCode(c.code);
    // In the day digits 40 is added for women: 41 reads as the 1st, female, and 71 as the 31st,
    // female. Impossible dates such as B29 in 1981, or day 00, must give kDecodeInvalid.
    const int result = DecodeFiscalCode("ROSSI MARIO", r, c.centuryByDate);
    // An empty expected date marks a case that must fail, and the record must then equal its
    // untouched form, so no key may be written before the failure.
    if (c.birthDate.empty()) {
        EXPECT_EQ(result, kDecodeInvalid);
        EXPECT_EQ(r, WithCode(c.code)) << "a failed decode must leave the record alone";
        return;
    }
    ASSERT_EQ(result, kDecodeOk);
    EXPECT_EQ(r.Value("DATANASCITA"), c.birthDate);
    EXPECT_EQ(r.Value("SESSO"), c.sex);
    EXPECT_EQ(r.Value("ETA"), c.age);
    // Substitution letters are read as digits, but the stored code keeps them, as in
    // RSSMRAULA01H501U.
    EXPECT_EQ(r.Value("CODIFSCALE"), c.code);
}

// "Today" is 15 June 2024.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeBirthTest,
    ::testing::Values(BirthCase{"RSSMRA80A01H501U", true, "01/01/1980", "M", "44"},
                      BirthCase{"RSSMRA80A41H501U", true, "01/01/1980", "F", "44"},
                      BirthCase{"RSSMRA80A71H501U", true, "31/01/1980", "F", "44"},
                      BirthCase{"RSSMRA80B29H501U", true, "29/02/1980", "M", "44"},
                      // century: a birthday not after today is this century
                      BirthCase{"RSSMRA24H15H501U", true, "15/06/2024", "M", "0"},
                      BirthCase{"RSSMRA24H55H501U", true, "15/06/2024", "F", "0"},
                      BirthCase{"RSSMRA24H16H501U", true, "16/06/1924", "M", "99"},
                      BirthCase{"RSSMRA24E31H501U", true, "31/05/2024", "M", "0"},
                      BirthCase{"RSSMRA24L01H501U", true, "01/07/1924", "M", "99"},
                      BirthCase{"RSSMRA23T31H501U", true, "31/12/2023", "M", "0"},
                      BirthCase{"RSSMRA25A01H501U", true, "01/01/1925", "M", "99"},
                      BirthCase{"RSSMRA10A01H501U", false, "01/01/1910", "M", "114"},
                      BirthCase{"RSSMRA24H15H501U", false, "15/06/1924", "M", "100"},
                      // substitution letters stand for digits in the year and day
                      BirthCase{"RSSMRAULA01H501U", true, "01/01/1980", "M", "44"},
                      BirthCase{"RSSMRA80ALMH501U", true, "01/01/1980", "M", "44"},
                      BirthCase{"RSSMRAVVTQMH501U", true, "01/12/1999", "F", "24"},
                      // impossible dates and foreign characters
                      BirthCase{"RSSMRA80A00H501U", true, "", "", ""}, BirthCase{"RSSMRA80A32H501U", true, "", "", ""},
                      BirthCase{"RSSMRA80A40H501U", true, "", "", ""}, BirthCase{"RSSMRA80A72H501U", true, "", "", ""},
                      BirthCase{"RSSMRA80D31H501U", true, "", "", ""}, BirthCase{"RSSMRA81B29H501U", true, "", "", ""},
                      BirthCase{"RSSMRA8AA01H501U", true, "", "", ""}, BirthCase{"RSSMRAA0A01H501U", true, "", "", ""},
                      BirthCase{"RSSMRA-1A01H501U", true, "", "", ""}, BirthCase{"RSSMRA80A+1H501U", true, "", "", ""},
                      BirthCase{"RSSMRA80F01H501U", true, "", "", ""}, BirthCase{"RSSMRA80a01H501U", true, "", "", ""},
                      BirthCase{"RSSMRA80A0WH501U", true, "", "", ""}));

// Empty, 15- and 17-character codes all return kDecodeNoCode without touching any key, including
// the unrelated NOME added here.
TEST_F(FiscalCodeTest, codeOfWrongLengthGivesMinusOneAndChangesNothing) {
    for (const std::string code : {"", "RSSMRA80A01H501", "RSSMRA80A01H501UX"}) {
        TCardValues r = WithCode(code);
        r.SetValue("NOME", "MARIO");
        const TCardValues before = r;
        EXPECT_EQ(DecodeFiscalCode("ROSSI MARIO", r, true), kDecodeNoCode) << code;
        EXPECT_EQ(r, before);
    }
}

// Entries() is compared as an ordered vector, which fixes the order the decoder writes: the six
// place keys, then NOME before COGNOME, then date, sex and age, all after the existing CODIFSCALE.
TEST_F(FiscalCodeTest, fullDecodeOfRossiMarioWritesEveryKeyInOrder) {
    TCardValues r = WithCode("RSSMRA80A01H501U");
    ASSERT_EQ(DecodeFiscalCode("ROSSI MARIO", r, true), kDecodeOk);
    const std::vector<TCardValues::Entry> expected = {
        {"CODIFSCALE", "RSSMRA80A01H501U"},
        {"COMUNE", "Roma"},
        {"CAP", "00100"},
        {"PROVINCIA", "Roma"},
        {"SIGLA", "RM"},
        {"REGIONE", "LAZIO"},
        {"STATO", "ITALIA"},
        {"NOME", "MARIO"},
        {"COGNOME", "ROSSI"},
        {"DATANASCITA", "01/01/1980"},
        {"SESSO", "M"},
        {"ETA", "44"},
    };
    EXPECT_EQ(r.Entries(), expected);
}

// Substitution letters in the place digits are translated back only for the table lookup, so H5LM
// finds the H501 row.
TEST_F(FiscalCodeTest, birthPlaceIsLookedUpWithSubstitutionLettersTranslated) {
    TCardValues r = WithCode("RSSMRA80A01H5LMU"); // H501 with 0 -> L, 1 -> M
    ASSERT_EQ(DecodeFiscalCode("ROSSI MARIO", r, true), kDecodeOk);
    EXPECT_EQ(r.Value("COMUNE"), "Roma");
    EXPECT_EQ(r.Value("SIGLA"), "RM");
    EXPECT_EQ(r.Value("CODIFSCALE"), "RSSMRA80A01H5LMU") << "the code stays as written";
}

TEST_F(FiscalCodeTest, unknownPlaceCodeLeavesPlaceKeysEmptyButDecodes) {
    // A letter outside the substitution set in the place digits is only an
    // unknown place: the birth date is still there.
    for (const std::string code : {"RSSMRA80A01Q999U", "RSSMRA80A01HA01U", "RSSMRA80A01H50ZU", "RSSMRA80A01H5W1U"}) {
        // Seeded with a stale COMUNE: when the lookup misses, all six place keys must be removed,
        // not left holding old values.
        TCardValues r = WithCode(code);
        r.SetValue("COMUNE", "vecchio");
        ASSERT_EQ(DecodeFiscalCode("ROSSI MARIO", r, true), kDecodeOk) << code;
        for (const char* key : {"COMUNE", "CAP", "PROVINCIA", "SIGLA", "REGIONE", "STATO"})
            EXPECT_FALSE(r.Has(key)) << code << " " << key;
        EXPECT_EQ(r.Value("DATANASCITA"), "01/01/1980");
    }
}

TEST_F(FiscalCodeTest, givenDateAndTablesReplaceTheClockAndTheProgramTables) {
    // The program's clock says 2024 and its table has Rome as "Roma"; the
    // caller's date and table must be the only ones read.
    TPlaceTables own;
    // One six-field line whose second field comes out as COMUNE and fourth as CAP below, so the
    // values show this table was read, not the fixture's.
    own.LoadPlaces({"H501;ROMA CAPITALE;RM;00118;Roma;12"});
    TCardValues r = WithCode("RSSMRA05A01H501U");
    // On 31/12/2004 the birthday 01/01/2005 is still ahead, so year 05 falls back to 1905, and the
    // age on that date is 99.
    ASSERT_EQ(DecodeFiscalCode("ROSSI MARIO", r, true, TDate{2004, 12, 31}, own), kDecodeOk);
    EXPECT_EQ(r.Value("DATANASCITA"), "01/01/1905") << "2005 is still to come on that date";
    EXPECT_EQ(r.Value("ETA"), "99");
    EXPECT_EQ(r.Value("COMUNE"), "ROMA CAPITALE");
    EXPECT_EQ(r.Value("CAP"), "00118");

    // Decoding again with the clock and the program tables gives 2005 and Roma, so the earlier
    // call changed neither.
    TCardValues clocked = WithCode("RSSMRA05A01H501U");
    ASSERT_EQ(DecodeFiscalCode("ROSSI MARIO", clocked, true), kDecodeOk);
    EXPECT_EQ(clocked.Value("DATANASCITA"), "01/01/2005");
    EXPECT_EQ(clocked.Value("COMUNE"), "Roma");
}

// A Z code writes only STATO, and none of the five Italian place keys.
TEST_F(FiscalCodeTest, foreignBirthPlaceGivesOnlyTheState) {
    TCardValues r = WithCode("RSSMRA80A01Z110U");
    ASSERT_EQ(DecodeFiscalCode("ROSSI MARIO", r, true), kDecodeOk);
    EXPECT_EQ(r.Value("STATO"), "FRANCIA");
    for (const char* key : {"COMUNE", "CAP", "PROVINCIA", "SIGLA", "REGIONE"})
        EXPECT_FALSE(r.Has(key)) << key;
}

struct NameCase {
    std::string code;
    std::string nameText;
    std::string surname;
    std::string name;
};
void PrintTo(const NameCase& c, std::ostream* os) {
    *os << '"' << c.code << "\" \"" << c.nameText << '"';
}

class NameSplitTest : public FiscalCodeTest, public ::testing::WithParamInterface<NameCase> {};

// The split point is where FiscalNameCode of the two parts matches the code's first six letters,
// so DEXLNN only fits DE and LUCA ANNA MARIA. When nothing matches, the cases take the last word
// as the name. Extra whitespace is dropped.
TEST_P(NameSplitTest, splitsSurnameAndNameWithTheCodesLetters) {
    const NameCase& c = GetParam();
    TCardValues r = WithCode(c.code);
    // Both keys are seeded so the test proves they are overwritten, even with empty values.
    r.SetValue("NOME", "PRIMA");
    r.SetValue("COGNOME", "PRIMA");
    ASSERT_EQ(DecodeFiscalCode(c.nameText, r, true), kDecodeOk);
    EXPECT_EQ(r.Value("COGNOME"), c.surname);
    EXPECT_EQ(r.Value("NOME"), c.name);
}

INSTANTIATE_TEST_SUITE_P(Cases, NameSplitTest,
                         ::testing::Values(NameCase{"DLCNMR80A41H501U", "DE LUCA ANNA MARIA", "DE LUCA", "ANNA MARIA"},
                                           NameCase{"DEXLNN80A41H501U", "DE LUCA ANNA MARIA", "DE", "LUCA ANNA MARIA"},
                                           NameCase{"RSSMRA80A41H501U", "DE LUCA ANNA MARIA", "DE LUCA ANNA", "MARIA"},
                                           NameCase{"RSSMLS80A41H501U", "ROSSI MARIA LUISA", "ROSSI", "MARIA LUISA"},
                                           NameCase{"DLCMRA80A01H501U", "DE LUCA MARIO", "DE LUCA", "MARIO"},
                                           NameCase{"XXXXXX80A01H501U", "DE LUCA MARIO", "DE LUCA", "MARIO"},
                                           NameCase{"RSSMRA80A01H501U", "ROSSI MARIO", "ROSSI", "MARIO"},
                                           NameCase{"RSSMRA80A01H501U", "  ROSSI     MARIO  ", "ROSSI", "MARIO"},
                                           NameCase{"RSSMRA80A01H501U", "\tROSSI  MARIO\r\n", "ROSSI", "MARIO"},
                                           NameCase{"RSSMRA80A01H501U", "ROSSI", "ROSSI", ""},
                                           NameCase{"RSSMRA80A01H501U", "", "", ""},
                                           NameCase{"RSSMRA80A01H501U", "   ", "", ""}));

struct NameCodeCase {
    std::string surname;
    std::string name;
    std::string code;
};
void PrintTo(const NameCodeCase& c, std::ostream* os) {
    *os << '"' << c.surname << "\" \"" << c.name << '"';
}

class FiscalNameCodeTest : public ::testing::TestWithParam<NameCodeCase> {};

// Consonants come first, then vowels, padded with X: FO gives FOX. A name with four or more
// consonants takes the first, third and fourth, so GIANFRANCO gives GFR. Apostrophes and lowercase
// letters are not counted, so rossi and mario give XXXXXX.
TEST_P(FiscalNameCodeTest, givesTheSixLetters) {
    EXPECT_EQ(FiscalNameCode(GetParam().surname, GetParam().name), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FiscalNameCodeTest,
    ::testing::Values(NameCodeCase{"ROSSI", "MARIO", "RSSMRA"}, NameCodeCase{"FO", "ANNA", "FOXNNA"},
                      NameCodeCase{"BIANCHI", "GIANFRANCO", "BNCGFR"}, NameCodeCase{"D'AMICO", "LUCA", "DMCLCU"},
                      NameCodeCase{"DE LUCA", "ANNA MARIA", "DLCNMR"}, NameCodeCase{"RE", "", "REXXXX"},
                      NameCodeCase{"O", "IO", "OXXIOX"}, NameCodeCase{"NICOL\xD2", "MARCO", "NCLMRC"},
                      NameCodeCase{"rossi", "mario", "XXXXXX"}));

// Counts whole years to kNow. A birthday on 15 June counts, so 15/06/1980 gives 44 while
// 16/06/1980 gives 43.
TEST_F(FiscalCodeTest, computeAgeCountsWholeYearsToToday) {
    struct {
        TDate birth;
        int age;
    } cases[] = {
        {{1980, 6, 15}, 44}, {{1980, 6, 16}, 43}, {{1980, 7, 1}, 43},
        {{1980, 5, 31}, 44}, {{2000, 2, 29}, 24}, {{2024, 6, 15}, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ComputeAge(c.birth), c.age) << FormatDate(c.birth);
}

// n separators yield n + 1 pieces, empty ones included, except that empty text yields none.
TEST(SplitByCharTest, keepsEveryPieceIncludingEmptyOnes) {
    const std::map<std::string, std::vector<std::string>> cases = {
        {"", {}}, {"a", {"a"}}, {"a;b", {"a", "b"}}, {";", {"", ""}}, {";a;;b;", {"", "a", "", "b", ""}},
    };
    for (const auto& [text, pieces] : cases)
        EXPECT_EQ(SplitByChar(text, ';'), pieces) << text;
}

} // namespace

struct CheckCase {
    std::string code; // as printed on a card, its last letter right
};

class FiscalCheckCharacterTest : public ::testing::TestWithParam<CheckCase> {};

// Each code must pass the shape check, and the check letter computed over its first 15 characters
// must equal its 16th.
TEST_P(FiscalCheckCharacterTest, lastLetterOfRealCodesIsReproduced) {
    const std::string& code = GetParam().code;
    EXPECT_TRUE(HasFiscalCodeShape(code));
    EXPECT_EQ(FiscalCheckCharacter(std::string_view(code).substr(0, 15)), code[15]);
}

INSTANTIATE_TEST_SUITE_P(Cases, FiscalCheckCharacterTest,
                         ::testing::Values(CheckCase{"RSSMRA80A01H501U"}, CheckCase{"BNCLRA85M41F205C"},
                                           // the check covers the substitution letters as written
                                           CheckCase{"RSSMRAULALMHRLMD"}, CheckCase{"VRDGPP90C55Z110Z"},
                                           CheckCase{"MRORSS85T50Z404Y"}));

// Rejected cases include wrong lengths, month letter F, a digit among the name letters, O or A
// where a digit goes, a digit where a letter goes, lowercase text and all-digit strings.
TEST(FiscalCodeShape, refusesWhatIsNoPersonalCode) {
    for (const char* text : {"", "RSSMRA80A01H501", "RSSMRA80A01H501UX", "RSSMRA80F01H501U", "RSSMR480A01H501U",
                             "RSSMRA80A01H5O1U", "RSSMRA80A0AH501U", "RSSMRA80A011501U", "RSSMRA80A01H5011",
                             "rssmra80a01h501u", "4006381333931123", "12345678901"})
        EXPECT_FALSE(HasFiscalCodeShape(text)) << text;
    // With 14 characters, or with a '-' among the 15, the result is '\0' instead of a letter.
    EXPECT_EQ(FiscalCheckCharacter("RSSMRA80A01H50"), '\0');
    EXPECT_EQ(FiscalCheckCharacter("RSSMRA80A01H50-"), '\0');
}
