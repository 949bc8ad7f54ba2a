/*
 * Tests ProperCase and KBTSValue. ProperCase lowercases text and capitalises each letter that
 * follows a word separator. KBTSValue reads a record key, strips braces and applies ProperCase
 * only when asked.
 */
#include "card/Normalize.h"

#include <gtest/gtest.h>

using namespace varlisk;

namespace {

// Space, tab, quotes, apostrophes, '.', ',', ';' and '`' count as separators. '-' and '(' do not,
// and a leading digit leaves the next letter lower.
TEST(ProperCaseTest, lowerCaseWithCapitalsAfterWordSeparators) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"DE' ROSSI MARIA-LUISA", "De' Rossi Maria-luisa"},
        {"D'AMICO", "D'Amico"},
        {"D\x92"
         "AMICO",
         "D\x92"
         "Amico"}, // right single quotation mark
        {"mario rossi", "Mario Rossi"},
        {"ROSSI\tMARIO", "Rossi\tMario"},
        {"\"ANNA\" BIANCHI", "\"Anna\" Bianchi"},
        {"S.MARIA,CAPUA;VETERE`X", "S.Maria,Capua;Vetere`X"},
        {"VIA 20 SETTEMBRE", "Via 20 Settembre"},
        {"3A", "3a"},
        {"NICOL\xD2 \xC0NGELO", "Nicol\xD2 \xC0ngelo"}, // accented letters stay as they are
        {"forl\xEC", "Forl\xEC"},
        {"(ROMA)", "(roma)"},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(ProperCase(in), out) << in;
}

TEST(KBTSValueTest, removesBracesAndAppliesProperCaseOnlyWhenAsked) {
    TCardValues r;
    r.SetValue("COGNOME", "{DE} ROSSI}");
    EXPECT_EQ(KBTSValue(r, "COGNOME", false), "DE ROSSI");
    EXPECT_EQ(KBTSValue(r, "COGNOME", true), "De Rossi");
    EXPECT_EQ(KBTSValue(r, "NOME", true), "");
}

} // namespace
