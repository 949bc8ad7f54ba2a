/*
 * Tests ReadBarcodeLine, which turns one framed line into a verdict and a keyed record decoded
 * from an Italian fiscal code, using place tables and a fixed "today". An accepted code fills the
 * code, birth date, sex, age and the place fields. The name, card and residence keys stay empty. A
 * refused line gives an empty record and a verdict whose BarcodeRefusalText never repeats the
 * scanned text. The tables are built once from the fixtures plus one extra place with a dated name
 * change, to check that the place is resolved as of the birth date.
 */
#include "barcode/BarcodeRecord.h"
#include "card/PlaceTables.h"

#include "card/CardFixtures.h"

#include <gtest/gtest.h>

#include <map>

using namespace varlisk;

namespace {

// The expected ages depend on this date: 01/01/1980 gives 44, while 01/08/1985 gives 38 because
// that birthday has not come yet on 15 June.
const TDate kToday{2024, 6, 15};

// A function-local static built by a lambda on the first call and then shared by every case.
const TPlaceTables& Tables() {
    static const TPlaceTables tables = [] {
        TPlaceTables t;
        auto places = test::FixturePlaceLines();
        // An extra place, A999, whose period lines give an older name, sigla and province until
        // 1999. The period from 2000 has empty fields, and the expectations then show the values
        // of this place line. The CAP 11111 is the same in both periods.
        places.push_back("A999;Nuovo Comune;NC;11111;Nuova Provincia;12");
        t.LoadPlaces(places);
        t.LoadStates(test::FixtureStateLines());
        // Until 1999 the place had another name and province.
        t.LoadPeriods(std::vector<std::string>{"A999;19000101;19991231;Vecchio Comune;VC;Vecchia Provincia;12",
                                               "A999;20000101;;;;;"});
        return t;
    }();
    return tables;
}

// Cases that must decode; the label is what PrintTo shows.
struct ScanCase {
    const char* what;
    std::string line;
    // Every key the record must hold; empty for a scan that delivers nothing.
    std::map<std::string, std::string> record;
};
void PrintTo(const ScanCase& c, std::ostream* os) {
    *os << c.what;
}

// Builds the full expected map; the code key is spelled CODIFSCALE, as the record stores it.
std::map<std::string, std::string> Born(const std::string& code, const std::string& date, const std::string& sex,
                                        const std::string& age, const std::string& place, const std::string& cap,
                                        const std::string& province, const std::string& sigla,
                                        const std::string& region, const std::string& state) {
    return {{"CODIFSCALE", code}, {"DATANASCITA", date},   {"SESSO", sex},   {"ETA", age},        {"COMUNE", place},
            {"CAP", cap},         {"PROVINCIA", province}, {"SIGLA", sigla}, {"REGIONE", region}, {"STATO", state}};
}

class ScannedFiscalCodes : public ::testing::TestWithParam<ScanCase> {};

// ASSERT stops a case whose verdict is not FiscalCode, so the key checks never run on an empty
// record. Only the keys listed in the case are checked, then the name, card and residence keys
// must be empty, and no case here may leave the place uncertain.
TEST_P(ScannedFiscalCodes, makeTheRecordFromTheCodeAloneWithEmptyNamesAndCard) {
    const ScanCase& c = GetParam();
    const TBarcodeRead read = ReadBarcodeLine(c.line, kToday, Tables());
    ASSERT_EQ(read.verdict, TBarcodeVerdict::FiscalCode);
    for (const auto& [key, value] : c.record)
        EXPECT_EQ(read.record.Value(key), value) << key;
    for (const char* empty : {"COGNOME", "NOME", "NUMTESSERA", "INDIRIZZO", "COMUNERES", "PROVRES", "CAPRES"})
        EXPECT_EQ(read.record.Value(empty), "") << empty;
    EXPECT_FALSE(read.placeUncertain);
}

// Letters standing for digits (omocode) decode to the same birth data, and the record keeps the
// letters as written. Lower-case input is stored upper-cased. A Z place gives only STATO. An
// unknown place still decodes, with every place field empty. For A999, a 1980 birth falls in the
// 1900–1999 period and takes the old name, while 2005 takes the current one.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScannedFiscalCodes,
    ::testing::Values(
        ScanCase{"born in Rome", "RSSMRA80A01H501U",
                 Born("RSSMRA80A01H501U", "01/01/1980", "M", "44", "Roma", "00100", "Roma", "RM", "LAZIO", "ITALIA")},
        ScanCase{"woman born in Milan", "BNCLRA85M41F205C",
                 Born("BNCLRA85M41F205C", "01/08/1985", "F", "38", "Milano", "20100", "Milano", "MI", "LOMBARDIA",
                      "ITALIA")},
        // The substitution letters stand for the digits; the record keeps
        // the code as written.
        ScanCase{"omocode", "RSSMRAULALMHRLMD",
                 Born("RSSMRAULALMHRLMD", "01/01/1980", "M", "44", "Roma", "00100", "Roma", "RM", "LAZIO", "ITALIA")},
        ScanCase{"omocode of the place alone", "RSSMRA80A01HRLMS",
                 Born("RSSMRA80A01HRLMS", "01/01/1980", "M", "44", "Roma", "00100", "Roma", "RM", "LAZIO", "ITALIA")},
        ScanCase{"born abroad", "VRDGPP90C55Z110Z",
                 Born("VRDGPP90C55Z110Z", "15/03/1990", "F", "34", "", "", "", "", "", "FRANCIA")},
        ScanCase{"place as it was on the birth date", "RSSMRA80A01A999Z",
                 Born("RSSMRA80A01A999Z", "01/01/1980", "M", "44", "Vecchio Comune", "11111", "Vecchia Provincia", "VC",
                      "LAZIO", "ITALIA")},
        ScanCase{"place as it is after its change", "RSSMRA05A01A999M",
                 Born("RSSMRA05A01A999M", "01/01/2005", "M", "19", "Nuovo Comune", "11111", "Nuova Provincia", "NC",
                      "LAZIO", "ITALIA")},
        ScanCase{"lower case", "rssmra80a01h501u",
                 Born("RSSMRA80A01H501U", "01/01/1980", "M", "44", "Roma", "00100", "Roma", "RM", "LAZIO", "ITALIA")},
        ScanCase{"unknown place still decodes", "RSSMRA80A01Y999X",
                 Born("RSSMRA80A01Y999X", "01/01/1980", "M", "44", "", "", "", "", "", "")}));

// Cases that must be refused, with the verdict each must get.
struct RefusedCase {
    const char* what;
    std::string line;
    TBarcodeVerdict verdict;
};
void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.what;
}

class RefusedScans : public ::testing::TestWithParam<RefusedCase> {};

// rfind at position 0 is a starts-with check on the refusal text. The does-not-contain check is
// skipped for the empty line, because find of an empty string always matches at 0.
TEST_P(RefusedScans, deliverNothingAndSayWhyWithoutTheScannedText) {
    const RefusedCase& c = GetParam();
    const TBarcodeRead read = ReadBarcodeLine(c.line, kToday, Tables());
    EXPECT_EQ(read.verdict, c.verdict);
    EXPECT_EQ(read.record.Count(), 0u);
    const std::string text = BarcodeRefusalText(read.verdict);
    EXPECT_EQ(text.rfind("Codice a barre non riconosciuto", 0), 0u) << text;
    if (!c.line.empty()) {
        EXPECT_EQ(text.find(c.line), std::string::npos) << text;
    }
}

// Only a well-formed code whose check character disagrees gets WrongCheckCharacter, such as
// swapped digits or a wrong omocode check. A bad shape, an impossible date or a non-code is
// NotRecognized even when its check character matches. The empty line stands for an overflow
// report.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedScans,
    ::testing::Values(
        RefusedCase{"wrong check character", "RSSMRA80A01H501X", TBarcodeVerdict::WrongCheckCharacter},
        RefusedCase{"misread letter in the middle", "RSSMRA80A01H5O1U", TBarcodeVerdict::NotRecognized},
        RefusedCase{"swapped digits", "RSSMRA08A01H501U", TBarcodeVerdict::WrongCheckCharacter},
        RefusedCase{"omocode with a wrong check", "RSSMRAULALMHRLMU", TBarcodeVerdict::WrongCheckCharacter},
        RefusedCase{"ean-13 product code", "4006381333931", TBarcodeVerdict::NotRecognized},
        RefusedCase{"sixteen digits", "4006381333931123", TBarcodeVerdict::NotRecognized},
        RefusedCase{"month letter that is none", "RSSMRA80F01H501U", TBarcodeVerdict::NotRecognized},
        RefusedCase{"impossible day with a right check", "RSSMRA80A35H501K", TBarcodeVerdict::NotRecognized},
        RefusedCase{"29 February of a common year", "RSSMRA81B29H501R", TBarcodeVerdict::NotRecognized},
        RefusedCase{"seventeen characters", "RSSMRA80A01H501UU", TBarcodeVerdict::NotRecognized},
        RefusedCase{"fifteen characters", "RSSMRA80A01H501", TBarcodeVerdict::NotRecognized},
        RefusedCase{"blank inside", "RSSMRA80 01H501U", TBarcodeVerdict::NotRecognized},
        RefusedCase{"accented letter",
                    "RSSMR\xC0"
                    "80A01H501U",
                    TBarcodeVerdict::NotRecognized},
        RefusedCase{"overlong line", "", TBarcodeVerdict::NotRecognized}));

// Pins the exact wording, because the log tests in the manager compare these strings literally.
TEST(BarcodeRefusal, wrongCheckCharacterIsNamed) {
    EXPECT_EQ(BarcodeRefusalText(TBarcodeVerdict::WrongCheckCharacter),
              "Codice a barre non riconosciuto: codice fiscale con carattere di controllo errato");
    EXPECT_EQ(BarcodeRefusalText(TBarcodeVerdict::NotRecognized), "Codice a barre non riconosciuto");
}

} // namespace
