/*
 * Tests the macros that ExpandTemplate runs after filling in the fields. IF compares two texts
 * ignoring ASCII case, SUB cuts a piece by numbers or by where a text occurs, and UP, LW and CP
 * change ASCII case. Macros nest and are evaluated innermost first, with FindLastMacro locating
 * the rightmost opener. Failures throw ETemplateError with a fixed Italian message, and a card
 * value that looks like a macro is not run as one.
 */
#include "manager/Template.h"
#include "templates/TemplateFixtures.h"

#include <gtest/gtest.h>
#include <set>

using namespace varlisk;
using varlisk::test::FullRecord;

namespace {

struct Case {
    const char* tmpl;
    const char* expected;
};

struct ErrorCase {
    const char* tmpl;
    const char* message;
};

TCardValues Person() {
    TCardValues r;
    r.SetValue("COGNOME", "ROSSI");
    r.SetValue("NOME", "MARIO");
    r.SetValue("SESSO", "M");
    r.SetValue("COMUNE", "ROMA");
    return r;
}

// Returns the ETemplateError message, or "(no error)" when expansion succeeds, so both outcomes
// compare as strings; other exception types pass through.
std::string ErrorOf(const TCardValues& r, const std::string& t, bool klowercase = false) {
    try {
        ExpandTemplate(r, t, klowercase);
    } catch (const ETemplateError& e) {
        return e.what();
    }
    return "(no error)";
}

} // namespace

TEST(Macros, expandWithLowerCaseOff) {
    const Case cases[] = {
        // IF: equality ignoring ASCII case, then/else taken exactly
        {"{IF({SESSO} == M ? Maschio : Femmina)}", "Maschio"},
        {"{IF({SESSO} == m ? Maschio : Femmina)}", "Maschio"},
        {"{IF({SESSO} == F ? Femmina : Maschio)}", "Maschio"},
        {"{IF({SESSO} != M ? altro : M)}", "M"},
        {"{IF({NOME} != LUCA ? si : no)}", "si"},
        {"{IF(  a   == A  ?  x  :  y )}", " x "},
        {"{IF(a == b ? x :  y )}", " y "},
        {"{IF(\xE0 == \xC0 ? uguali : diversi)}", "diversi"},
        {"{IF( == ? vuoti : pieni)}", "vuoti"},
        {"{IF(a == ? x : y)}", "y"},
        {"{IF(a == a ? x : y : z)}", "x"},
        {"[{IF(a == a ?  : y)}]", "[]"},
        // SUB: numbers, or positions of text inside the source
        {"{SUB({NOME} , 1 , 1)}", "M"},
        {"{SUB({COGNOME} {NOME} , 1 , MARIO)}", "ROSSI M"},
        {"{SUB({COGNOME} {NOME} , 3 , MARIO)}", "SSI M"},
        {"{SUB({COGNOME} {NOME} , MARIO , 3)}", "MAR"},
        {"[{SUB({COGNOME} {NOME} , 1 ,  MARIO)}]", "[ROSSI ]"},
        {"{SUB(   ROSSI   , 2 , 3)}", "OSS"},
        {"{SUB(ROSSI , 0 , 2)}", "RO"},
        {"{SUB(ROSSI , -4 , 2)}", "RO"},
        {"[{SUB(ROSSI , 6 , 2)}]", "[]"},
        {"[{SUB(ROSSI , 2 , 0)}]", "[]"},
        {"[{SUB(ROSSI , 2 , -3)}]", "[]"},
        {"{SUB(ROSSI , 4 , 99)}", "SI"},
        {"{SUB(AB-1CD , -1 , 2)}", "-1"},
        {"{SUB(ROSSI , X , 2)}", "RO"},
        {"[{SUB(ROSSI , 1 , X)}]", "[]"},
        {"[{SUB(ABCDEF , 2 , 3 , 4)}]", "[]"},
        // UP, LW, CP: ASCII letters only, accents untouched
        {"{UP(r\xE8 d'italia)}", "R\xE8 D'ITALIA"},
        {"{LW(\xC8 ROSSI)}", "\xC8 rossi"},
        {"{CP(DE' ROSSI MARIA-LUISA)}", "De' Rossi Maria-luisa"},
        {"{CP(D'AMICO)}", "D'Amico"},
        // nesting is done inside out, side by side left and right
        {"{UP({SUB({NOME} , 1 , 3)})}", "MAR"},
        {"{LW({UP(aBc)})}", "abc"},
        {"{CP({LW({COGNOME})} {SUB({NOME} , 1 , 1)}.)}", "Rossi M."},
        {"{IF({SUB({NOME} , 1 , 1)} == m ? {UP(iniziale m)} : altro)}", "INIZIALE M"},
        {"{UP({NOME})} {LW({COGNOME})}", "MARIO rossi"},
        {"{UP()}", ""},
        // not macros
        {"{if({SESSO} == M ? a : b)}", "{if(M == M ? a : b)}"},
        {"{Up(x)}", "{Up(x)}"},
        {"{UP (x)}", "{UP (x)}"},
        {"x)} {UP(y)}", "x)} Y"},
    };
    const TCardValues r = Person();
    for (const auto& c : cases)
        EXPECT_EQ(ExpandTemplate(r, c.tmpl, false), c.expected) << c.tmpl;
}

TEST(Macros, comparisonSeesNamesAsPresentedWithLowerCaseOn) {
    const TCardValues r = Person();
    // With lower case on, fields reach the macros already capitalised; IF still matches because it
    // ignores ASCII case, and UP brings the capitals back.
    EXPECT_EQ(ExpandTemplate(r, "{IF({COMUNE} == ROMA ? A : B)}", true), "A");
    EXPECT_EQ(ExpandTemplate(r, "{COMUNE}", true), "Roma");
    EXPECT_EQ(ExpandTemplate(r, "{UP({COGNOME})} {NOME}", true), "ROSSI Mario");
}

TEST(Macros, defaultKeyboardLinesOverAFullRecord) {
    const TCardValues r = FullRecord();
    EXPECT_EQ(ExpandTemplate(r, "{COGNOME} {SUB({NOME} , 1 , 1)}.{ENTER}", true), "De' Rossi M.{ENTER}");
    EXPECT_EQ(ExpandTemplate(r, "{IF({SESSO} == M ? Maschio : Femmina)}{ENTER}", true), "Maschio{ENTER}");
}

TEST(Macros, brokenMacrosGiveTheirItalianText) {
    const ErrorCase cases[] = {
        {"{UP({NOME}", "Errore: MACRO non terminata"},
        {"{UP({NOME})} {LW(x", "Errore: MACRO non terminata"},
        {"{IF(", "Errore: MACRO non terminata"},
        {"{SUB(a , 1 , 2)", "Errore: MACRO non terminata"},
        {"{IF({SESSO}==M ? a : b)}", "Costrutto IF non valido"},
        {"{IF(a == b ? c)}", "Costrutto IF non valido"},
        {"{IF(a == b : c)}", "Costrutto IF non valido"},
        {"{IF(a ? b == c : d)}", "Costrutto IF non valido"},
        {"{IF(a = b ? c : d)}", "Costrutto IF non valido"},
        {"{IF()}", "Costrutto IF non valido"},
        {"{SUB(ROSSI , 1)}", "Costrutto SUB non valido"},
        {"{SUB(ROSSI)}", "Costrutto SUB non valido"},
        {"{SUB(ROSSI,1,2)}", "Costrutto SUB non valido"},
        {"{UP({SUB(x)})}", "Costrutto SUB non valido"},
    };
    const TCardValues r = Person();
    for (const auto& c : cases)
        EXPECT_EQ(ErrorOf(r, c.tmpl), c.message) << c.tmpl;
}

TEST(Macros, aConversionErrorInsideBecomesTheMacrosOwnError) {
    TCardValues r;
    r.SetValue("DATANASCITA", "xx/yy/1980");
    // {G} and {M} cannot convert "xx"; inside SUB, UP, LW and CP that failure is replaced by the
    // macro's own message.
    EXPECT_EQ(ErrorOf(r, "{SUB({G} , 1 , 1)}"), "Costrutto SUB non valido");
    EXPECT_EQ(ErrorOf(r, "{UP({M})}"), "Costrutto UP non valido");
    EXPECT_EQ(ErrorOf(r, "{LW({G})}"), "Costrutto LW non valido");
    EXPECT_EQ(ErrorOf(r, "{CP({M})}"), "Costrutto CP non valido");
    // IF keeps the conversion error as it is
    EXPECT_EQ(ErrorOf(r, "{IF({G} == 1 ? a : b)}"), "'xx' non \xE8 un valore intero valido");
    EXPECT_EQ(ErrorOf(r, "{G}"), "'xx' non \xE8 un valore intero valido");
}

TEST(Macros, findLastMacroTakesTheRightmostOpener) {
    // The second argument is a limit, and only openers starting before it count, so a limit of 4
    // finds the UP at 0 and a limit of 0 finds none.
    EXPECT_EQ(FindLastMacro("abc"), std::string::npos);
    // "{IF(" starts at 23, after the 22 characters of the closed macros and one blank.
    EXPECT_EQ(FindLastMacro("{UP({SUB(x , 1 , 1)})} {IF("), 23u);
    EXPECT_EQ(FindLastMacro("{UP({SUB(x , 1 , 1)})}"), 4u);
    EXPECT_EQ(FindLastMacro("{UP({SUB(x , 1 , 1)})}", 4), 0u);
    EXPECT_EQ(FindLastMacro("{UP({SUB(x , 1 , 1)})}", 0), std::string::npos);
    // A lower-case "{up(" is not an opener, so the CP at 7 is the last one.
    EXPECT_EQ(FindLastMacro("{LW(a)}{CP(b)}{up(c)}"), 7u);
}

TEST(Macros, aValueThatLooksLikeAMacroIsNeverRunAsOne) {
    // A card field is outside input: whatever it holds, expansion ends.
    TCardValues r;
    r.SetValue("CODIFSCALE", "{UP({CODFISCALE})}");
    // The result is the template with the value put in place, and neither the outer nor the
    // inserted macro is evaluated.
    EXPECT_EQ(ExpandTemplate(r, "{UP({CODFISCALE})}", false), "{UP({UP({CODFISCALE})})}");
    r.SetValue("CODIFSCALE", "{SUB(");
    // When the value is only an opener, LW and UP still apply to it as plain text and no SUB is
    // attempted.
    EXPECT_EQ(ExpandTemplate(r, "{LW({CODFISCALE})}", false), "{sub(");
    EXPECT_EQ(ExpandTemplate(r, "{UP({LW({CODFISCALE})}x)}", false), "{SUB(X");
}

TEST(Macros, malformedTemplatesEndWithAResultOrTheirError) {
    const char* odd[] = {"{",
                         "}",
                         "{{{{{{",
                         ")})})}",
                         "{IF({IF({IF(",
                         "{UP()}{UP(",
                         "{SUB( , , , )}",
                         "{IF( == ? : )}",
                         "{IF({UP(a == a)} ? {LW(B)} : c)}",
                         "{CP({CP({CP({CP({CP(x)})})})})}",
                         "{SUB({SUB(ab , 1 , 1)} , {SUB(1 , 1 , 1)} , 1)}",
                         "{UP({LW({CP({SUB({IF(a != b ? c , 1 , 1 : d)})})})})}"};
    const std::set<std::string> known = {"Errore: MACRO non terminata", "Costrutto IF non valido",
                                         "Costrutto SUB non valido",    "Costrutto UP non valido",
                                         "Costrutto LW non valido",     "Costrutto CP non valido"};
    const TCardValues r = FullRecord();
    // Each odd template must either expand or throw ETemplateError with one of the known messages;
    // any other exception fails the test.
    for (const char* t : odd) {
        try {
            ExpandTemplate(r, t, true);
        } catch (const ETemplateError& e) {
            EXPECT_TRUE(known.contains(e.what())) << t << ": " << e.what();
        }
    }
}
