#include "card/FiscalCode.h"
#include "card/PlaceTables.h"
#include "system/Cp1252.h"

#include <QFile>
#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>

using namespace varlisk;

namespace {

std::string Resource(const char* name) {
    QFile f(QString::fromLatin1(name));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll().toStdString();
}

// Counted here independently of the loaders: what the data files hold and the
// loading rules let through.
size_t LoadablePlaceLines(const std::string& text) {
    std::vector<std::string> lines = SplitTextLines(text);
    size_t n = 0;
    for (size_t i = 1; i < lines.size(); ++i) // the first line is the header
        n += std::count(lines[i].begin(), lines[i].end(), ';') == 5;
    return n;
}

size_t LoadableStateLines(const std::string& text) {
    size_t n = 0;
    for (const std::string& line : SplitTextLines(text))
        n += std::count(line.begin(), line.end(), ',') == 3 && std::atoi(line.c_str()) > 0;
    return n;
}

class ShippedTablesTest : public ::testing::Test {
protected:
    void SetUp() override {
        comuni = Resource(":/data/comuni.csv");
        stati = Resource(":/data/statiISO3166.csv");
        ASSERT_FALSE(comuni.empty()) << "the municipality table is not compiled in";
        if (SplitTextLines(comuni).size() <= 1)
            GTEST_SKIP() << "data/comuni.csv holds only its header";
        LoadShippedPlaceTables();
    }
    std::string comuni, stati;
};

TEST_F(ShippedTablesTest, everyDataLineLoadsExceptThoseTheRulesSkip) {
    EXPECT_EQ(comuni.rfind("CodErariale;Comune;SiglaProv;CAP;Provincia;CodReg\r\n", 0), 0u);
    EXPECT_EQ(PlaceTableCount(), LoadablePlaceLines(comuni));
    EXPECT_GT(PlaceTableCount(), 8000u);
    EXPECT_EQ(StateTableCount(), LoadableStateLines(stati));
    EXPECT_GT(StateTableCount(), 240u);
    // The shipped data are written for the loaders: no line is lost to them.
    EXPECT_EQ(PlaceTableCount(), SplitTextLines(comuni).size() - 1);
    EXPECT_EQ(StateTableCount(), SplitTextLines(stati).size());
}

struct KnownPlace {
    const char* code;
    const char* comune; // Windows-1252
    const char* sigla;
    const char* provincia;
    const char* regione;
    const char* stato;
    const char* cap;
};

void PrintTo(const KnownPlace& p, std::ostream* os) {
    *os << p.code;
}

class ShippedPlaceTest : public ShippedTablesTest, public ::testing::WithParamInterface<KnownPlace> {};

// A suppressed municipality shows the name and province it had when it was
// suppressed: people born there before a merger still carry its code, and the
// card prints the place as it was at birth.
TEST_P(ShippedPlaceTest, decodesUnderItsLastNameAndProvince) {
    const KnownPlace& p = GetParam();
    TCardValues r;
    ASSERT_TRUE(LookupPlaceByCode(p.code, r));
    EXPECT_EQ(r.Value("COMUNE"), p.comune);
    EXPECT_EQ(r.Value("SIGLA"), p.sigla);
    EXPECT_EQ(r.Value("PROVINCIA"), p.provincia);
    EXPECT_EQ(r.Value("REGIONE"), p.regione);
    EXPECT_EQ(r.Value("STATO"), p.stato);
    EXPECT_EQ(r.Value("CAP"), p.cap);
}

INSTANTIATE_TEST_SUITE_P(KnownCodes, ShippedPlaceTest,
                         ::testing::Values(
                             // current municipalities, as they are today (the dated source has
                             // older names or provinces for these three)
                             KnownPlace{"A001", "Abano Terme", "PD", "Padova", "VENETO", "ITALIA", "35031"},
                             KnownPlace{"A074", "Agli\xE8", "TO", "Torino", "PIEMONTE", "ITALIA", "10011"},
                             KnownPlace{"G596", "Piedimonte Matese", "CE", "Caserta", "CAMPANIA", "ITALIA", "81016"},
                             KnownPlace{"B733", "Caravino", "TO", "Torino", "PIEMONTE", "ITALIA", "10010"},
                             // suppressed in the 1920s
                             KnownPlace{"B407", "Calepio", "BG", "Bergamo", "LOMBARDIA", "ITALIA", ""},
                             KnownPlace{"B414", "Calino", "BS", "Brescia", "LOMBARDIA", "ITALIA", ""},
                             KnownPlace{"B422", "Calolzio", "BG", "Bergamo", "LOMBARDIA", "ITALIA", ""},
                             KnownPlace{"D032", "Curon", "BZ", "Bolzano", "TRENTINO ALTO ADIGE", "ITALIA", ""},
                             // before the province of Bolzano existed; the Bassa Atesina stayed
                             // with Trento until 1948
                             KnownPlace{"C837", "Colfosco", "TN", "Trento", "TRENTINO ALTO ADIGE", "ITALIA", ""},
                             KnownPlace{"E827", "Magr\xE8", "TN", "Trento", "TRENTINO ALTO ADIGE", "ITALIA", ""},
                             // in the province of Aosta from 1927, merged in 1929
                             KnownPlace{"A583", "Baio Dora", "AO", "Aosta", "VAL D'AOSTA", "ITALIA", ""},
                             // divided in 1946 under its Italian name of 1939
                             KnownPlace{"E166", "Gressonei", "AO", "Aosta", "VAL D'AOSTA", "ITALIA", ""},
                             // suppressed by recent mergers
                             KnownPlace{"I550", "Torriana", "RN", "Rimini", "EMILIA ROMAGNA", "ITALIA", ""},
                             KnownPlace{"A558", "Porretta Terme", "BO", "Bologna", "EMILIA ROMAGNA", "ITALIA", ""},
                             KnownPlace{"C071", "Castel Colonna", "AN", "Ancona", "MARCHE", "ITALIA", ""},
                             KnownPlace{"F641", "Montescudo", "RN", "Rimini", "EMILIA ROMAGNA", "ITALIA", ""},
                             KnownPlace{"L606", "Valle Mosso", "BI", "Biella", "PIEMONTE", "ITALIA", ""},
                             // back in the province of Turin since 1945, merged in 2019
                             KnownPlace{"A199", "Alice Superiore", "TO", "Torino", "PIEMONTE", "ITALIA", ""},
                             // foreign states, live and historical
                             KnownPlace{"Z110", "", "", "", "", "FRANCIA", ""},
                             KnownPlace{"Z404", "", "", "", "", "STATI UNITI D'AMERICA", ""},
                             KnownPlace{"Z135", "", "", "", "", "UNIONE SOVIETICA", ""}));

TEST_F(ShippedTablesTest, statesWhoseIsoNameHoldsACommaResolve) {
    const struct {
        const char* alpha3;
        const char* alpha2;
        const char* numeric;
        const char* name;
    } cases[] = {
        {"pse", "ps", "275", "Stato di Palestina"},
        {"vgb", "vg", "92", "Isole Vergini britanniche"},
        {"vir", "vi", "850", "Isole Vergini americane"},
        {"shn", "sh", "654", "Sant'Elena Ascensione e Tristan da Cunha"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LookupStateName(c.alpha3), c.name) << c.alpha3;
        EXPECT_EQ(LookupStateName(c.alpha2), c.name) << c.alpha2;
        EXPECT_EQ(LookupStateName(c.numeric), c.name) << c.numeric;
    }
}

TEST_F(ShippedTablesTest, knownRowsDecode) {
    TCardValues r;
    r.SetValue("CODIFSCALE", "RSSMRA80A01H501U");
    ASSERT_EQ(DecodeFiscalCode("ROSSI MARIO", r, true), kDecodeOk);
    EXPECT_EQ(r.Value("COMUNE"), "Roma");
    EXPECT_EQ(r.Value("SIGLA"), "RM");
    EXPECT_EQ(r.Value("CAP"), "00100");
    EXPECT_EQ(r.Value("PROVINCIA"), "Roma");
    EXPECT_EQ(r.Value("REGIONE"), "LAZIO");
    EXPECT_EQ(r.Value("STATO"), "ITALIA");

    TCardValues f;
    ASSERT_TRUE(LookupPlaceByCode("Z110", f));
    EXPECT_EQ(f.Value("STATO"), "FRANCIA");
    EXPECT_FALSE(f.Has("COMUNE"));

    TCardValues m;
    ASSERT_TRUE(LookupPlaceByCode("F205", m));
    EXPECT_EQ(m.Value("CAP"), "20100");
    EXPECT_EQ(m.Value("REGIONE"), "LOMBARDIA");

    EXPECT_EQ(LookupStateName("380"), "Italia");
    EXPECT_EQ(LookupStateName("ita"), "Italia");
    EXPECT_EQ(LookupStateName("it"), "Italia");
    // The state table is UTF-8 in the program; in memory it is Windows-1252.
    EXPECT_EQ(LookupStateName("per"), Utf8ToCp1252("Per\xC3\xB9"));
}

TEST_F(ShippedTablesTest, loadingTwiceKeepsOneCopyAndReloadsAfterOtherData) {
    const size_t places = PlaceTableCount(), states = StateTableCount();
    LoadShippedPlaceTables();
    EXPECT_EQ(PlaceTableCount(), places);
    LoadPlaceTable({"H501;Roma;RM;00100;Roma;12"});
    LoadShippedPlaceTables();
    EXPECT_EQ(PlaceTableCount(), places);
    EXPECT_EQ(StateTableCount(), states);
}

} // namespace
