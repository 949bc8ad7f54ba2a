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
