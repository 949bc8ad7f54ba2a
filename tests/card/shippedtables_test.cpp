#include "card/FiscalCode.h"
#include "card/PlaceTables.h"
#include "support/TestSupport.h"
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
                             // before the province of Bolzano existed
                             KnownPlace{"C837", "Colfosco", "TN", "Trento", "TRENTINO ALTO ADIGE", "ITALIA", ""},
                             // Bolzano's from 1927 until its merger in 1928 (registry record 21730)
                             KnownPlace{"E827", "Magr\xE8", "BZ", "Bolzano", "TRENTINO ALTO ADIGE", "ITALIA", ""},
                             // in the province of Aosta from 1927, merged in 1929
                             KnownPlace{"A583", "Baio Dora", "AO", "Aosta", "VAL D'AOSTA", "ITALIA", ""},
                             // Gressonei from 1939, Gressoney again from January 1946 until it was
                             // divided that May (records 11682, 22114)
                             KnownPlace{"E166", "Gressoney", "AO", "Aosta", "VAL D'AOSTA", "ITALIA", ""},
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

// The birth place as it was on the birth date. Each row is a day on one side
// of a change; the comment gives the record IDs of the national registry's
// archive of municipalities (ANPR_archivio_comuni.csv) that date it.
struct PlaceOnDate {
    const char* code;
    TDate day;
    const char* comune; // Windows-1252
    const char* sigla;
    const char* provincia;
    bool uncertain;
};

void PrintTo(const PlaceOnDate& p, std::ostream* os) {
    *os << p.code << ' ' << FormatDate(p.day);
}

class ShippedPlaceOnDateTest : public ShippedTablesTest, public ::testing::WithParamInterface<PlaceOnDate> {};

TEST_P(ShippedPlaceOnDateTest, showsTheNameAndProvinceInForceThatDay) {
    const PlaceOnDate& p = GetParam();
    TCardValues r;
    bool uncertain = !p.uncertain;
    ASSERT_TRUE(ProgramPlaceTables().LookupPlaceByCode(p.code, p.day, r, &uncertain));
    EXPECT_EQ(r.Value("COMUNE"), p.comune);
    EXPECT_EQ(r.Value("SIGLA"), p.sigla);
    EXPECT_EQ(r.Value("PROVINCIA"), p.provincia);
    EXPECT_EQ(uncertain, p.uncertain);
}

INSTANTIATE_TEST_SUITE_P(
    RegistryDates, ShippedPlaceOnDateTest,
    ::testing::Values(
        // renamed
        PlaceOnDate{"A001", {1924, 11, 13}, "Abano", "PD", "Padova", false},                         // 12560
        PlaceOnDate{"A001", {1924, 11, 14}, "Abano Terme", "PD", "Padova", false},                   // 1
        PlaceOnDate{"A044", {1957, 12, 14}, "Acquasanta", "AP", "Ascoli Piceno", false},             // 50
        PlaceOnDate{"A044", {1957, 12, 15}, "Acquasanta Terme", "AP", "Ascoli Piceno", false},       // 49
        PlaceOnDate{"A052", {1956, 5, 23}, "Acqui", "AL", "Alessandria", false},                     // 17701
        PlaceOnDate{"A052", {1956, 5, 24}, "Acqui Terme", "AL", "Alessandria", false},               // 58
        PlaceOnDate{"A056", {1929, 8, 22}, "Adern\xF2", "CT", "Catania", false},                     // 17704
        PlaceOnDate{"A056", {1929, 8, 23}, "Adrano", "CT", "Catania", false},                        // 63
        PlaceOnDate{"A318", {1926, 11, 10}, "Anversa", "AQ", "L'Aquila", false},                     // 13345
        PlaceOnDate{"A318", {1926, 11, 11}, "Anversa degli Abruzzi", "AQ", "L'Aquila", false},       // 343
        PlaceOnDate{"A399", {1930, 7, 16}, "Ariano di Puglia", "AV", "Avellino", false},             // 13257
        PlaceOnDate{"A399", {1930, 7, 17}, "Ariano Irpino", "AV", "Avellino", false},                // 436
        PlaceOnDate{"A332", {1971, 9, 21}, "Appiano", "BZ", "Bolzano", false},                       // 21846
        PlaceOnDate{"A332", {1971, 9, 22}, "Appiano sulla strada del vino", "BZ", "Bolzano", false}, // 361
        // moved to another province, then renamed
        PlaceOnDate{"A320", {1929, 2, 23}, "Anzano degli Irpini", "AV", "Avellino", false}, // 13442
        PlaceOnDate{"A320", {1929, 2, 24}, "Anzano degli Irpini", "FG", "Foggia", false},   // 17876
        PlaceOnDate{"A320", {1931, 5, 22}, "Anzano di Puglia", "FG", "Foggia", false},      // 17877
        // the provinces of 1927
        PlaceOnDate{"A008", {1927, 1, 11}, "Abbateggio", "CH", "Chieti", false},     // 17681
        PlaceOnDate{"A008", {1927, 1, 12}, "Abbateggio", "PE", "Pescara", false},    // 17680
        PlaceOnDate{"A017", {1927, 1, 11}, "Accettura", "PZ", "Potenza", false},     // 17684
        PlaceOnDate{"A017", {1927, 1, 12}, "Accettura", "MT", "Matera", false},      // 21
        PlaceOnDate{"A045", {1927, 1, 11}, "Acquasparta", "PG", "Perugia", false},   // 17697
        PlaceOnDate{"A045", {1927, 1, 12}, "Acquasparta", "TR", "Terni", false},     // 17695
        PlaceOnDate{"A070", {1927, 1, 11}, "Agira", "CT", "Catania", false},         // 17714
        PlaceOnDate{"A070", {1927, 1, 12}, "Agira", "EN", "Enna", false},            // 78
        PlaceOnDate{"A071", {1927, 1, 11}, "Agliana", "FI", "Firenze", false},       // 17715
        PlaceOnDate{"A071", {1927, 1, 12}, "Agliana", "PT", "Pistoia", false},       // 79
        PlaceOnDate{"A040", {1927, 1, 11}, "Acquapendente", "RM", "Roma", false},    // 17691
        PlaceOnDate{"A040", {1927, 1, 12}, "Acquapendente", "VT", "Viterbo", false}, // 44
        PlaceOnDate{"A326", {1927, 1, 11}, "Aosta", "TO", "Torino", false},          // 22020
        PlaceOnDate{"A326", {1927, 1, 12}, "Aosta", "AO", "Aosta", false},           // 22018
        PlaceOnDate{"A407", {1927, 1, 11}, "Aritzo", "CA", "Cagliari", false},       // 17573
        PlaceOnDate{"A407", {1927, 1, 12}, "Aritzo", "NU", "Nuoro", false},          // 444
        PlaceOnDate{"A015", {1927, 8, 5}, "Accadia", "AV", "Avellino", false},       // 17683
        PlaceOnDate{"A015", {1927, 8, 6}, "Accadia", "FG", "Foggia", false},         // 19
        // the province of Caserta, abolished in 1927 and restored in 1945
        PlaceOnDate{"A024", {1927, 1, 11}, "Acerra", "CE", "Caserta", false},            // 17686
        PlaceOnDate{"A024", {1927, 1, 12}, "Acerra", "NA", "Napoli", false},             // 28
        PlaceOnDate{"A032", {1927, 1, 11}, "Acquafondata", "CE", "Caserta", false},      // 17689
        PlaceOnDate{"A032", {1927, 1, 12}, "Acquafondata", "FR", "Frosinone", false},    // 36
        PlaceOnDate{"D800", {1927, 1, 11}, "Frignano Maggiore", "CE", "Caserta", false}, // 13924
        PlaceOnDate{"D800", {1929, 4, 12}, "Frignano Maggiore", "NA", "Napoli", false},  // 13925
        PlaceOnDate{"D800", {1946, 11, 8}, "Frignano Maggiore", "CE", "Caserta", false}, // 13926
        PlaceOnDate{"D799", {1945, 8, 31}, "Frignano", "NA", "Napoli", false},           // 4117
        PlaceOnDate{"D799", {1945, 9, 1}, "Frignano", "CE", "Caserta", false},           // 15892
        PlaceOnDate{"A404", {1945, 8, 31}, "Arienzo San Felice", "NA", "Napoli", false}, // 441
        PlaceOnDate{"A404", {1945, 9, 1}, "Arienzo San Felice", "CE", "Caserta", false}, // 17570
        // Terra di Lavoro, Rome, Littoria, renamed Latina in 1945
        PlaceOnDate{"D662", {1927, 1, 11}, "Fondi", "CE", "Caserta", false},   // 15828
        PlaceOnDate{"D662", {1934, 10, 25}, "Fondi", "RM", "Roma", false},     // 15827
        PlaceOnDate{"D662", {1934, 10, 26}, "Fondi", "LT", "Littoria", false}, // 22774
        PlaceOnDate{"D662", {1945, 4, 9}, "Fondi", "LT", "Latina", false},     // 22775
        PlaceOnDate{"D708", {1927, 1, 11}, "Formia", "CE", "Caserta", false},  // 15857
        PlaceOnDate{"D708", {1927, 6, 1}, "Formia", "RM", "Roma", false},      // 15855
        PlaceOnDate{"D708", {1940, 6, 1}, "Formia", "LT", "Littoria", false},  // 4018
        PlaceOnDate{"A341", {1945, 4, 8}, "Aprilia", "LT", "Littoria", false}, // 370
        PlaceOnDate{"A341", {1945, 4, 9}, "Aprilia", "LT", "Latina", false},   // 22982
        // renamed twice, and back to Gorizia in 1948
        PlaceOnDate{"D645", {1923, 4, 26}, "Fogliano", "TS", "Trieste", false},               // 16533
        PlaceOnDate{"D645", {1923, 4, 27}, "Fogliano di Monfalcone", "TS", "Trieste", false}, // 15819
        PlaceOnDate{"D645", {1939, 7, 15}, "Fogliano Redipuglia", "TS", "Trieste", false},    // 15820
        PlaceOnDate{"D645", {1948, 1, 10}, "Fogliano Redipuglia", "GO", "Gorizia", false},    // 3949
        PlaceOnDate{"D725", {1927, 6, 27}, "Forno di Rivara", "TO", "Torino", false},         // 11311
        PlaceOnDate{"D725", {1927, 6, 28}, "Forno Canavese", "TO", "Torino", false},          // 4036
        PlaceOnDate{"D676", {1927, 1, 11}, "Fontanetto da Po", "NO", "Novara", false},        // 17979
        PlaceOnDate{"D676", {1955, 4, 28}, "Fontanetto da Po", "VC", "Vercelli", false},      // 11392
        PlaceOnDate{"D676", {1955, 4, 29}, "Fontanetto Po", "VC", "Vercelli", false},         // 3982
        PlaceOnDate{"D814", {2017, 2, 13}, "Fubine", "AL", "Alessandria", false},             // 4135
        PlaceOnDate{"D814", {2017, 2, 14}, "Fubine Monferrato", "AL", "Alessandria", false},  // 22983
        // Pordenone 1968, Isernia 1970, Oristano 1974
        PlaceOnDate{"A354", {1968, 4, 5}, "Arba", "UD", "Udine", false},     // 17535
        PlaceOnDate{"A354", {1968, 4, 6}, "Arba", "PN", "Pordenone", false}, // 383
        // in the province of Pordenone for a year only
        PlaceOnDate{"D700", {1938, 1, 12}, "Forgaria", "UD", "Udine", false},                // 12637
        PlaceOnDate{"D700", {1968, 4, 6}, "Forgaria nel Friuli", "PN", "Pordenone", false},  // 15851
        PlaceOnDate{"D700", {1969, 4, 23}, "Forgaria nel Friuli", "UD", "Udine", false},     // 4006
        PlaceOnDate{"A051", {1970, 3, 2}, "Acquaviva d'Isernia", "CB", "Campobasso", false}, // 17699
        PlaceOnDate{"A051", {1970, 3, 3}, "Acquaviva d'Isernia", "IS", "Isernia", false},    // 56
        PlaceOnDate{"A357", {1974, 8, 19}, "Arborea", "CA", "Cagliari", false},              // 389
        PlaceOnDate{"A357", {1974, 8, 20}, "Arborea", "OR", "Oristano", false},              // 17538
        // the provinces of 1992 and 2009
        PlaceOnDate{"A004", {1992, 4, 15}, "Abbadia Cerreto", "MI", "Milano", false},        // 5
        PlaceOnDate{"A004", {1992, 4, 16}, "Abbadia Cerreto", "LO", "Lodi", false},          // 4
        PlaceOnDate{"A005", {1992, 4, 15}, "Abbadia Lariana", "CO", "Como", false},          // 6
        PlaceOnDate{"A005", {1992, 4, 16}, "Abbadia Lariana", "LC", "Lecco", false},         // 7
        PlaceOnDate{"A043", {1992, 4, 15}, "Acquaro", "CZ", "Catanzaro", false},             // 17694
        PlaceOnDate{"A043", {1992, 4, 16}, "Acquaro", "VV", "Vibo Valentia", false},         // 47
        PlaceOnDate{"A409", {1992, 5, 22}, "Arizzano", "NO", "Novara", false},               // 17576
        PlaceOnDate{"A409", {1992, 5, 23}, "Arizzano", "VB", "Verbano-Cusio-Ossola", false}, // 447
        PlaceOnDate{"A376", {2009, 6, 29}, "Arcore", "MI", "Milano", false},                 // 17555
        PlaceOnDate{"A376", {2009, 6, 30}, "Arcore", "MB", "Monza e della Brianza", false},  // 410
        // Sardinia: the provinces of 2005 and the reorganisation of 2016
        PlaceOnDate{"A069", {2005, 12, 31}, "Aggius", "SS", "Sassari", false},                  // 17713
        PlaceOnDate{"A069", {2006, 1, 1}, "Aggius", "OT", "Olbia-Tempio", false},               // 76
        PlaceOnDate{"A069", {2016, 4, 27}, "Aggius", "OT", "Olbia-Tempio", false},              // 76
        PlaceOnDate{"A069", {2016, 4, 28}, "Aggius", "SS", "Sassari", false},                   // 22821
        PlaceOnDate{"A359", {2005, 12, 31}, "Arbus", "CA", "Cagliari", false},                  // 17540
        PlaceOnDate{"A359", {2006, 1, 1}, "Arbus", "VS", "Medio Campidano", false},             // 392
        PlaceOnDate{"A359", {2016, 4, 28}, "Arbus", "SU", "Sud Sardegna", false},               // 22824
        PlaceOnDate{"D639", {2006, 1, 1}, "Fluminimaggiore", "CI", "Carbonia-Iglesias", false}, // 3941
        PlaceOnDate{"D639", {2016, 4, 28}, "Fluminimaggiore", "SU", "Sud Sardegna", false},     // 22856
        PlaceOnDate{"D640", {2005, 12, 31}, "Flussio", "NU", "Nuoro", false},                   // 11265
        PlaceOnDate{"D640", {2006, 1, 1}, "Flussio", "OR", "Oristano", false},                  // 3943
        PlaceOnDate{"A419", {2016, 4, 27}, "Armungia", "CA", "Cagliari", false},                // 457
        PlaceOnDate{"A419", {2016, 4, 28}, "Armungia", "SU", "Sud Sardegna", false},            // 22825
        // the Bassa Atesina, with Trento until 1948
        PlaceOnDate{"A306", {1948, 3, 13}, "Anterivo", "TN", "Trento", false},  // 21844
        PlaceOnDate{"A306", {1948, 3, 14}, "Anterivo", "BZ", "Bolzano", false}, // 21845
        // the province of Fiume and Pola
        PlaceOnDate{"A336", {1923, 2, 7}, "Apriano", "FU", "Fiume", false}, // 365
        PlaceOnDate{"A336", {1923, 2, 8}, "Apriano", "PL", "Pola", false},  // 17518
        PlaceOnDate{"A336", {1924, 3, 9}, "Apriano", "FU", "Fiume", false}, // 17519
        // merged, and the municipality the merger made
        PlaceOnDate{"A012", {2016, 12, 31}, "Abetone", "PT", "Pistoia", false},          // 16
        PlaceOnDate{"M376", {2017, 1, 1}, "Abetone Cutigliano", "PT", "Pistoia", false}, // 22759
        // suppressed for a while: outside every period, shown as the nearest
        PlaceOnDate{"A323", {1939, 12, 11}, "Anzio", "RM", "Roma", false},        // 17878
        PlaceOnDate{"A323", {1941, 1, 1}, "Anzio", "RM", "Roma", true},           // merged into Nettunia
        PlaceOnDate{"A007", {1927, 7, 27}, "Abbasanta", "CA", "Cagliari", false}, // 11
        PlaceOnDate{"A007", {1930, 1, 1}, "Abbasanta", "CA", "Cagliari", true},
        PlaceOnDate{"A403", {1927, 1, 12}, "Arienzo", "NA", "Napoli", false},  // 17568
        PlaceOnDate{"A403", {1940, 1, 1}, "Arienzo", "CE", "Caserta", true},   // nearer to 440 than to 17568
        PlaceOnDate{"A403", {1946, 12, 21}, "Arienzo", "CE", "Caserta", false} // 440
        ));

// These five took the name or province of an earlier period of the code for
// the one they had when they were suppressed: codice-fiscale-js names the
// later one, and for D800 so do the registry's records 13925 and 13926.
TEST_F(ShippedTablesTest, suppressedMunicipalitiesShowTheirLastNameAndProvince) {
    const KnownPlace cases[] = {
        {"B545", "Campolongo al Torre", "UD", "Udine", "FRIULI", "ITALIA", ""},
        {"D800", "Frignano Maggiore", "CE", "Caserta", "CAMPANIA", "ITALIA", ""},
        {"F763", "Moschiena", "FU", "Fiume", "FRIULI", "ITALIA", ""},
        {"B503", "Campello Monti", "NO", "Novara", "PIEMONTE", "ITALIA", ""},
        {"I733", "Silun Mont'Aquila", "PL", "Pola", "FRIULI", "ITALIA", ""},
    };
    for (const KnownPlace& p : cases) {
        TCardValues r;
        ASSERT_TRUE(LookupPlaceByCode(p.code, r)) << p.code;
        EXPECT_EQ(r.Value("COMUNE"), p.comune) << p.code;
        EXPECT_EQ(r.Value("SIGLA"), p.sigla) << p.code;
        EXPECT_EQ(r.Value("PROVINCIA"), p.provincia) << p.code;
        EXPECT_EQ(r.Value("REGIONE"), p.regione) << p.code;
    }
}

// A fiscal code carries the year in two digits: the place decides between
// 19yy and 20yy where both would be past birthdays.
TEST_F(ShippedTablesTest, decodingPicksTheCenturyAndThePeriodOfTheBirthPlace) {
    test::ScopedNow now{{{2026, 12, 13}, 12, 0, 0}};
    const struct {
        const char* code;
        const char* date;
        const char* comune;
        const char* sigla;
        const char* provincia;
    } cases[] = {
        // Fontegreca: Campobasso's while Caserta was abolished (records
        // 15841, 3989)
        {"RSSMRA42A01D683X", "01/01/1942", "Fontegreca", "CB", "Campobasso"},
        {"RSSMRA50A01D683X", "01/01/1950", "Fontegreca", "CE", "Caserta"},
        // Formia: Rome's before the province of Littoria (15855, 4018)
        {"RSSMRA27L01D708X", "01/07/1927", "Formia", "RM", "Roma"},
        {"RSSMRA36L01D708X", "01/07/1936", "Formia", "LT", "Littoria"},
        // Littoria's municipalities before the province took the name Latina
        {"RSSMRA40A01A341X", "01/01/1940", "Aprilia", "LT", "Littoria"},
        {"RSSMRA50A01A341X", "01/01/1950", "Aprilia", "LT", "Latina"},
        // suppressed in 1946 and 1927: 05 and 10 are of the last century
        {"RSSMRA05A01A404X", "01/01/1905", "Arienzo San Felice", "NA", "Napoli"},
        // places whose whole life lies before this century, the second one
        // ended in 1878: nearer to 1908 than to 2008
        {"RSSMRA06A01B449X", "01/01/1906", "San Nazzaro Calvi", "BN", "Benevento"},
        {"RSSMRA08A01I521X", "01/01/1908", "Scheggia", "PG", "Perugia"},
        // Forl\xEC's and Pesaro's municipalities under the abbreviations of
        // their time (records 18733, 7944, 7067; Rimini's province dates
        // from 1992)
        {"RSSMRA60A01H294X", "01/01/1960", "Rimini", "FO", "Forl\xEC"},
        {"RSSMRA95A01H294X", "01/01/1995", "Rimini", "RN", "Rimini"},
        {"RSSMRA60A01G479X", "01/01/1960", "Pesaro", "PS", "Pesaro e Urbino"},
        // Arborea under the name it was founded with
        {"RSSMRA35A01A357X", "01/01/1935", "Mussolinia di Sardegna", "CA", "Cagliari"},
        {"RSSMRA10A01B407X", "01/01/1910", "Calepio", "BG", "Bergamo"},
        // Sardinia's provinces of 2005
        {"RSSMRA10A01A069X", "01/01/2010", "Aggius", "OT", "Olbia-Tempio"},
        {"RSSMRA20A01A069X", "01/01/2020", "Aggius", "SS", "Sassari"},
        // existing in both centuries: this one
        {"RSSMRA05A01A001X", "01/01/2005", "Abano Terme", "PD", "Padova"},
    };
    for (const auto& c : cases) {
        TCardValues r;
        r.SetValue("CODIFSCALE", c.code);
        ASSERT_EQ(DecodeFiscalCode("ROSSI MARIO", r, true), kDecodeOk) << c.code;
        EXPECT_EQ(r.Value("DATANASCITA"), c.date) << c.code;
        EXPECT_EQ(r.Value("COMUNE"), c.comune) << c.code;
        EXPECT_EQ(r.Value("SIGLA"), c.sigla) << c.code;
        EXPECT_EQ(r.Value("PROVINCIA"), c.provincia) << c.code;
    }
}

// The record says the place is uncertain only where no period of the code
// covers the birth date, for templates to flag; a covered date writes no key.
TEST_F(ShippedTablesTest, onlyABirthOutsideEveryPeriodMarksThePlaceUncertain) {
    test::ScopedNow now{{{2026, 12, 13}, 12, 0, 0}};
    const struct {
        const char* code;
        bool uncertain;
    } cases[] = {
        {"RSSMRA08A01I521X", true},                               // Scheggia ended in 1878
        {"RSSMRA28A01A357X", true},                               // Arborea was founded in 1931
        {"RSSMRA35A01A357X", false},                              // as Mussolinia di Sardegna
        {"RSSMRA60A01H294X", false}, {"RSSMRA80A01Z110X", false}, // a foreign state has no periods
    };
    for (const auto& c : cases) {
        TCardValues r;
        r.SetValue("CODIFSCALE", c.code);
        ASSERT_EQ(DecodeFiscalCode("ROSSI MARIO", r, true), kDecodeOk) << c.code;
        EXPECT_EQ(r.Has(kUncertainPlaceKey), c.uncertain) << c.code;
        if (c.uncertain)
            EXPECT_EQ(r.Value(kUncertainPlaceKey), "S") << c.code;
    }
}

TEST_F(ShippedTablesTest, everyPeriodLineLoads) {
    const std::string periodi = Resource(":/data/periodi.csv");
    ASSERT_EQ(periodi.rfind("CodErariale;Dal;Al;Comune;SiglaProv;Provincia;CodReg\r\n", 0), 0u);
    EXPECT_EQ(PeriodTableCount(), SplitTextLines(periodi).size() - 1);
    EXPECT_GT(PeriodTableCount(), 9000u);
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
