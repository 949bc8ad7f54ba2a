/*
 * Tests the program-wide place and state tables: loading, replacing and clearing them, FindPlace,
 * LookupPlaceByCode, RegionName, LookupStateName and SplitTextLines. LookupPlaceByCode writes up
 * to six place keys into a record, and both its return value and the key order are checked. The
 * fixture loads the fixture tables before each test and empties both global tables afterwards, so
 * one test's reload cannot reach the next.
 */
#include "card/PlaceTables.h"

#include "CardFixtures.h"

#include <gtest/gtest.h>

using namespace varlisk;

namespace {

class PlaceTablesTest : public ::testing::Test {
protected:
    void SetUp() override { test::LoadFixtureTables(); }
    // Both tables are global state, and tests here replace or empty them, so each test must end
    // with both cleared.
    void TearDown() override {
        ClearPlaceTable();
        ClearStateTable();
    }
};

// Besides the fixture counts, every lookup below must miss.
TEST_F(PlaceTablesTest, loadersSkipLinesWithWrongFieldCountOrNonPositiveNumber) {
    EXPECT_EQ(PlaceTableCount(), test::kFixturePlacesLoaded);
    EXPECT_EQ(StateTableCount(), test::kFixtureStatesLoaded);
    EXPECT_EQ(FindPlace("Z360"), nullptr);
    EXPECT_EQ(FindPlace("B999"), nullptr);
    EXPECT_EQ(LookupStateName("shn"), "");
    EXPECT_EQ(LookupStateName("zzz"), "");
    EXPECT_EQ(LookupStateName("neg"), "");
    EXPECT_EQ(LookupStateName("let"), "");
}

// A second load replaces the table rather than appending to it, so only H501 remains. Once both
// tables are cleared, lookups fail and state names come back empty.
TEST_F(PlaceTablesTest, loadingAgainReplacesAndClearEmpties) {
    LoadPlaceTable({"H501;Roma;RM;00100;Roma;12"});
    EXPECT_EQ(PlaceTableCount(), 1u);
    EXPECT_EQ(FindPlace("A001"), nullptr);
    ClearPlaceTable();
    ClearStateTable();
    EXPECT_EQ(PlaceTableCount(), 0u);
    EXPECT_EQ(StateTableCount(), 0u);
    TCardValues r;
    EXPECT_FALSE(LookupPlaceByCode("H501", r));
    EXPECT_EQ(LookupStateName("ita"), "");
}

// B001 appears twice, the second time in lowercase. The earlier line keeps its entry, and a later
// line with the same code in any case does not replace it.
TEST_F(PlaceTablesTest, firstLineOfARepeatedCodeWins) {
    LoadPlaceTable({"B002;Zeta;ZZ;;Zeta;01", "B001;Attuale;AA;11100;Prima;01", "A999;Altro;AL;;Altro;01",
                    "b001;Soppresso;SS;;Seconda;01"});
    ASSERT_NE(FindPlace("B001"), nullptr);
    EXPECT_EQ(FindPlace("B001")->Comune, "Attuale");
}

struct PlaceCase {
    std::string code;
    bool found;
    std::vector<TCardValues::Entry> keys; // in the order they must appear
};
void PrintTo(const PlaceCase& c, std::ostream* os) {
    *os << '"' << c.code << '"';
}

class LookupPlaceTest : public PlaceTablesTest, public ::testing::WithParamInterface<PlaceCase> {};

// Runs each code twice. On a fresh record it must write exactly the listed keys in order. On a
// record already holding stale place values, those keys must be rewritten or dropped, leaving
// CODIFSCALE first. A miss, or a code that is not four characters, writes nothing and returns
// false.
TEST_P(LookupPlaceTest, writesTheSixPlaceKeys) {
    const PlaceCase& c = GetParam();
    TCardValues r;
    // An unrelated key that must survive the lookup in its place.
    r.SetValue("CODIFSCALE", "X");
    for (const char* key : {"COMUNE", "CAP", "PROVINCIA", "SIGLA", "REGIONE", "STATO"})
        r.SetValue(key, "vecchio");
    TCardValues fresh;
    EXPECT_EQ(LookupPlaceByCode(c.code, fresh), c.found);
    EXPECT_EQ(fresh.Entries(), c.keys);
    // Keys already present are overwritten or removed, never left stale.
    LookupPlaceByCode(c.code, r);
    std::vector<TCardValues::Entry> expected = {{"CODIFSCALE", "X"}};
    expected.insert(expected.end(), c.keys.begin(), c.keys.end());
    EXPECT_EQ(r.Entries(), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, LookupPlaceTest,
                         ::testing::Values(PlaceCase{"H501",
                                                     true,
                                                     {{"COMUNE", "Roma"},
                                                      {"CAP", "00100"},
                                                      {"PROVINCIA", "Roma"},
                                                      {"SIGLA", "RM"},
                                                      {"REGIONE", "LAZIO"},
                                                      {"STATO", "ITALIA"}}},
                                           PlaceCase{"h501",
                                                     true,
                                                     {{"COMUNE", "Roma"},
                                                      {"CAP", "00100"},
                                                      {"PROVINCIA", "Roma"},
                                                      {"SIGLA", "RM"},
                                                      {"REGIONE", "LAZIO"},
                                                      {"STATO", "ITALIA"}}},
                                           PlaceCase{"E001",
                                                     true,
                                                     {{"COMUNE", "Forl\xEC"},
                                                      {"CAP", "47121"},
                                                      {"PROVINCIA", "Forl\xEC-Cesena"},
                                                      {"SIGLA", "FC"},
                                                      {"REGIONE", "EMILIA ROMAGNA"},
                                                      {"STATO", "ITALIA"}}},
                                           PlaceCase{"Z110", true, {{"STATO", "FRANCIA"}}},
                                           PlaceCase{"Z404", true, {{"STATO", "STATI UNITI D'AMERICA"}}},
                                           // a region that is not a number counts as a foreign state
                                           PlaceCase{"Y001", true, {{"STATO", "Senza regione"}}},
                                           // an unknown region number keeps the place but names no region
                                           PlaceCase{"Y002",
                                                     true,
                                                     {{"COMUNE", "Regione sconosciuta"},
                                                      {"CAP", "22222"},
                                                      {"PROVINCIA", "Altrove"},
                                                      {"SIGLA", "YY"},
                                                      {"STATO", "ITALIA"}}},
                                           PlaceCase{"Q999", false, {}}, PlaceCase{"", false, {}},
                                           PlaceCase{"H50", false, {}}, PlaceCase{"H5011", false, {}}));

// Numbers 1 to 20 name regions, and anything outside that range gives an empty name.
TEST(RegionNameTest, namesTheTwentyRegions) {
    EXPECT_EQ(RegionName(1), "PIEMONTE");
    EXPECT_EQ(RegionName(2), "VAL D'AOSTA");
    EXPECT_EQ(RegionName(4), "TRENTINO ALTO ADIGE");
    EXPECT_EQ(RegionName(13), "ABRUZZI");
    EXPECT_EQ(RegionName(20), "SARDEGNA");
    EXPECT_EQ(RegionName(0), "");
    EXPECT_EQ(RegionName(21), "");
}

// Numeric codes match by value, and three-letter codes match in any case. Two-letter codes match
// only in lowercase, so it finds the state but IT does not. Zero, negative and unknown codes, and
// full names, give an empty string.
TEST_F(PlaceTablesTest, lookupStateNameByNumericAlpha2OrAlpha3Code) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"380", "Italia"},  {"ita", "Italia"}, {"ITA", "Italia"},  {"it", "Italia"},   {"IT", ""}, {"Ita", "Italia"},
        {"250", "Francia"}, {"fr", "Francia"}, {"604", "Per\xF9"}, {"per", "Per\xF9"}, {"0", ""},  {"000", ""},
        {"999", ""},        {"", ""},          {"xx", ""},         {"italia", ""},     {"-5", ""}, {"654", ""},
    };
    for (const auto& [code, name] : cases)
        EXPECT_EQ(LookupStateName(code), name) << code;
}

// Lines end at LF or CRLF. A final line end adds no empty line, but an empty line in the middle is
// kept.
TEST(SplitTextLinesTest, splitsAtLineEndsWithoutATrailingEmptyLine) {
    EXPECT_EQ(SplitTextLines(""), std::vector<std::string>{});
    EXPECT_EQ(SplitTextLines("a\r\nb\r\n"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(SplitTextLines("a\nb"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(SplitTextLines("a\r\n\r\nb"), (std::vector<std::string>{"a", "", "b"}));
}

} // namespace
