#include "card/FiscalCode.h"
#include "card/PlaceTables.h"

#include "support/TestSupport.h"
#include "system/Log.h"

#include <gtest/gtest.h>

using namespace varlisk;

namespace {

const TDate kToday{2026, 12, 13};

// Made-up places, each showing one shape of a code's history.
std::vector<std::string> PlaceLines() {
    return {
        "A001;Abano Terme;PD;35031;Padova;05", // renamed in 1924
        "B001;Vecchio;TO;;Torino;01",          // suppressed in 1927
        "C001;Nuovo;SU;09000;Sud Sardegna;20", // created in 2016
        "E001;Dopo;BB;11100;Beta;02",          // suppressed 1930-1945, then in another province
        "F001;Senza date;FF;22200;Effe;03",    // no periods
        "K001;Breve;TN;;Trento;04",            // 1920-1925 only
        "Z110;FRANCIA;;;;99",
    };
}

std::vector<std::string> PeriodLines() {
    return {
        "A001;18661119;19241113;Abano;PD;Padova;05",
        "A001;19241114;;Abano Terme;PD;Padova;05",
        "B001;18610317;19270111;;;;",
        "C001;20160428;;;;;",
        "K001;19200101;19251231;;;;",
        "e001;19460101;;;;;", // keys match without case; given out of order
        "E001;19000101;19291231;Prima;AA;Alfa;01",
        "G001;19991231;19990101;Rovescio;GG;Gi;01", // ends before it starts: skipped
        "G002;1999;;Corta;GG;Gi;01",                // not a date: skipped
        "G005;19990231;;Febbraio;GG;Gi;01",         // no such day: skipped
        "G003;19990101;;Sei;GG;Gi",                 // six fields: skipped
        "G004;19990101;;Otto;GG;Gi;01;extra",       // eight fields: skipped
        "",
    };
}

class PlacePeriodsTest : public ::testing::Test {
protected:
    void SetUp() override {
        tables.LoadPlaces(PlaceLines());
        tables.LoadPeriods(PeriodLines());
    }
    TPlaceTables tables;
};

TEST_F(PlacePeriodsTest, loaderSkipsMalformedLinesAndLoadingThePlacesDropsThePeriods) {
    EXPECT_EQ(tables.PeriodCount(), 7u);
    for (const char* code : {"G001", "G002", "G003", "G004", "G005"})
        EXPECT_EQ(tables.DaysOutsidePeriods(code, {1999, 6, 1}), -1) << code;
    tables.LoadPlaces(PlaceLines());
    EXPECT_EQ(tables.PeriodCount(), 0u);
}

struct OnDateCase {
    const char* code;
    TDate day;
    const char* comune; // empty: code unknown
    const char* sigla;
    const char* provincia;
    const char* cap;
    bool uncertain;
};

TEST_F(PlacePeriodsTest, placeIsThePeriodInForceOrTheNearestOne) {
    const OnDateCase cases[] = {
        // the last day of a period and the first of the next
        {"A001", {1924, 11, 13}, "Abano", "PD", "Padova", "35031", false},
        {"A001", {1924, 11, 14}, "Abano Terme", "PD", "Padova", "35031", false},
        {"a001", {1950, 1, 1}, "Abano Terme", "PD", "Padova", "35031", false},
        // before the first period
        {"A001", {1850, 1, 1}, "Abano", "PD", "Padova", "35031", true},
        // a period without a place of its own shows the table's entry
        {"B001", {1900, 1, 1}, "Vecchio", "TO", "Torino", "", false},
        {"B001", {1950, 1, 1}, "Vecchio", "TO", "Torino", "", true},
        // inside a gap: the nearer side
        {"E001", {1935, 1, 1}, "Prima", "AA", "Alfa", "11100", true},
        {"E001", {1942, 1, 1}, "Dopo", "BB", "Beta", "11100", true},
        {"E001", {1937, 12, 31}, "Prima", "AA", "Alfa", "11100", true},
        {"E001", {1920, 1, 1}, "Prima", "AA", "Alfa", "11100", false},
        // no periods at all: the table's entry, and nothing is uncertain
        {"F001", {1800, 1, 1}, "Senza date", "FF", "Effe", "22200", false},
        {"H999", {1950, 1, 1}, "", "", "", "", false},
    };
    for (const OnDateCase& c : cases) {
        TCardValues r;
        bool uncertain = !c.uncertain;
        EXPECT_EQ(tables.LookupPlaceByCode(c.code, c.day, r, &uncertain), *c.comune != '\0') << c.code;
        EXPECT_EQ(r.Value("COMUNE"), c.comune) << c.code << ' ' << FormatDate(c.day);
        EXPECT_EQ(r.Value("SIGLA"), c.sigla) << c.code << ' ' << FormatDate(c.day);
        EXPECT_EQ(r.Value("PROVINCIA"), c.provincia) << c.code << ' ' << FormatDate(c.day);
        EXPECT_EQ(r.Value("CAP"), c.cap) << c.code << ' ' << FormatDate(c.day);
        EXPECT_EQ(uncertain, c.uncertain) << c.code << ' ' << FormatDate(c.day);
    }
}

TEST_F(PlacePeriodsTest, regionAndStateComeFromThePeriod) {
    TCardValues r;
    tables.LookupPlaceByCode("E001", {1920, 1, 1}, r);
    EXPECT_EQ(r.Value("REGIONE"), "PIEMONTE");
    EXPECT_EQ(r.Value("STATO"), "ITALIA");
    tables.LookupPlaceByCode("E001", {1950, 1, 1}, r);
    EXPECT_EQ(r.Value("REGIONE"), "VAL D'AOSTA");
    tables.LookupPlaceByCode("Z110", {1950, 1, 1}, r);
    EXPECT_EQ(r.Value("STATO"), "FRANCIA");
    EXPECT_FALSE(r.Has("COMUNE"));
}

TEST_F(PlacePeriodsTest, daysOutsideCountsToTheNearestPeriod) {
    EXPECT_EQ(tables.DaysOutsidePeriods("B001", {1927, 1, 11}), 0);
    EXPECT_EQ(tables.DaysOutsidePeriods("B001", {1927, 1, 12}), 1);
    EXPECT_EQ(tables.DaysOutsidePeriods("B001", {1928, 1, 11}), 365);
    EXPECT_EQ(tables.DaysOutsidePeriods("B001", {1861, 3, 1}), 16);
    EXPECT_EQ(tables.DaysOutsidePeriods("E001", {1945, 12, 31}), 1);
    EXPECT_EQ(tables.DaysOutsidePeriods("F001", {1945, 12, 31}), -1);
}

struct CenturyCase {
    const char* code;
    const char* birthDate; // empty: decoding fails
    const char* comune;
    bool uncertain;
};
void PrintTo(const CenturyCase& c, std::ostream* os) {
    *os << c.code;
}

class CenturyTest : public PlacePeriodsTest, public ::testing::WithParamInterface<CenturyCase> {};

TEST_P(CenturyTest, theCenturyInWhichThePlaceExistedWins) {
    const CenturyCase& c = GetParam();
    TCardValues r;
    r.SetValue("CODIFSCALE", c.code);
    bool uncertain = !c.uncertain;
    const int result = DecodeFiscalCode("ROSSI MARIO", r, true, kToday, tables, uncertain);
    if (*c.birthDate == '\0') {
        EXPECT_EQ(result, kDecodeInvalid);
        return;
    }
    ASSERT_EQ(result, kDecodeOk);
    EXPECT_EQ(r.Value("DATANASCITA"), c.birthDate);
    EXPECT_EQ(r.Value("COMUNE"), c.comune);
    EXPECT_EQ(uncertain, c.uncertain);
}

INSTANTIATE_TEST_SUITE_P(Cases, CenturyTest,
                         ::testing::Values(
                             // suppressed in 1927: 05 is 1905, not 2005
                             CenturyCase{"RSSMRA05A01B001X", "01/01/1905", "Vecchio", false},
                             // existing in both centuries: this century, as without dates
                             CenturyCase{"RSSMRA05A01A001X", "01/01/2005", "Abano Terme", false},
                             CenturyCase{"RSSMRA05A01E001X", "01/01/2005", "Dopo", false},
                             CenturyCase{"RSSMRA20A01A001X", "01/01/2020", "Abano Terme", false},
                             // created in 2016: neither century holds it, 2005 is the nearer
                             CenturyCase{"RSSMRA05A01C001X", "01/01/2005", "Nuovo", true},
                             CenturyCase{"RSSMRA20A01C001X", "01/01/2020", "Nuovo", false},
                             // existing in neither: the nearer century
                             CenturyCase{"RSSMRA10A01K001X", "01/01/1910", "Breve", true},
                             // suppressed 1930-1945: 1935 and 2035 both outside, 2035 still in
                             // the future, so the previous century stays, marked uncertain
                             CenturyCase{"RSSMRA35A01E001X", "01/01/1935", "Prima", true},
                             // 1930 would be the nearer century, but 2030 has not come yet
                             CenturyCase{"RSSMRA30A01B001X", "01/01/1930", "Vecchio", true},
                             // a place without dates or an unknown one: this century when possible
                             CenturyCase{"RSSMRA05A01F001X", "01/01/2005", "Senza date", false},
                             CenturyCase{"RSSMRA05A01H999X", "01/01/2005", "", false},
                             // 29 February 1900 does not exist; 2000 does, whatever the place
                             CenturyCase{"RSSMRA00B69B001X", "29/02/2000", "Vecchio", true},
                             // a birthday later this year, year 26: only 1926 is possible
                             CenturyCase{"RSSMRA26T20B001X", "20/12/1926", "Vecchio", false},
                             // a code substituted letters in the place digits for: still read
                             CenturyCase{"RSSMRA05A01B00MX", "01/01/1905", "Vecchio", false}));

TEST(PlacePeriodsLogTest, programWideDecodeLogsAnUncertainBirthPlaceOnly) {
    test::ScopedNow now{{kToday, 12, 0, 0}};
    LoadPlaceTable(PlaceLines());
    LoadPeriodTable(PeriodLines());
    CreateProgramLog();
    std::vector<std::string> logs;
    TSGetLogs(logs);
    logs.clear();

    TCardValues certain;
    certain.SetValue("CODIFSCALE", "RSSMRA05A01B001X");
    ASSERT_EQ(DecodeFiscalCode("ROSSI MARIO", certain, true), kDecodeOk);
    TSGetLogs(logs);
    EXPECT_TRUE(logs.empty());

    TCardValues uncertain;
    uncertain.SetValue("CODIFSCALE", "RSSMRA35A01E001X");
    ASSERT_EQ(DecodeFiscalCode("ROSSI MARIO", uncertain, true), kDecodeOk);
    EXPECT_EQ(uncertain.Value("COMUNE"), "Prima");
    TSGetLogs(logs);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_NE(logs[0].find("Luogo di nascita incerto"), std::string::npos) << logs[0];
    EXPECT_NE(logs[0].find("E001"), std::string::npos) << logs[0];
    EXPECT_NE(logs[0].find("01/01/1935"), std::string::npos) << logs[0];
    DestroyProgramLog();
    ClearPlaceTable();
}

} // namespace
