/*
 * Checks the placeholder expansion of ExpandTemplate against card records, one expected output per
 * placeholder. The full and empty tables are walked through the small Expand wrapper. The
 * remaining tests pin finer behaviour: case handling, unknown brace groups and the order in which
 * placeholders are substituted. They also cover braces nested inside other groups, fixed-position
 * slicing of dates, and which placeholders throw ETemplateError on a malformed birth date.
 */
#include "manager/Template.h"
#include "templates/TemplateFixtures.h"

#include <gtest/gtest.h>

using namespace varlisk;
using varlisk::test::FullRecord;

namespace {

// One expectation: the exact placeholder text and the exact string it must expand to.
struct Row {
    const char* placeholder;
    const char* value;
};

// Keeps the lowercase flag on by default, which is what gives the capital-initial names of the
// full table; the test at 126 passes false to see them in upper case.
std::string Expand(const TCardValues& r, const std::string& t, bool klowercase = true) {
    return ExpandTemplate(r, t, klowercase);
}

// Every placeholder of the language, over a full read, names presented with
// capital initials.
const Row kFullRecordRows[] = {
    {"{CODFISCALE}", "RSSMRA80C05D704X"},
    {"{COGNOME}", "De' Rossi"},
    {"{NOME}", "Mario Luigi"},
    {"{GG/MM/AA}", "05/03/80"},
    {"{GG/MM/AAAA}", "05/03/1980"},
    {"{GG}", "05"},
    {"{G}", "5 "},
    {"{MM}", "03"},
    {"{M}", "3 "},
    {"{AA}", "80"},
    {"{AAAA}", "1980"},
    {"{MESE}", "Marzo"},
    {"{MMM}", "Mar"},
    {"{ETA}", "44"},
    {"{SESSO}", "M"},
    {"{CAP}", "47121"},
    {"{COMUNE}", "Forl\xCC"},
    {"{PROVINCIA}", "Forli' Cesena"},
    {"{SIGLA}", "FC"},
    {"{REGIONE}", "Emilia-romagna"},
    {"{RESIDENZA}", "Via Garibaldi 7  Milano Mi"},
    {"{COMUNE_RESIDENZA}", "Milano"},
    {"{PROV_RESIDENZA}", "MI"},
    {"{INDIRIZZO}", "Via Garibaldi"},
    {"{NUM_CIVICO}", "7"},
    {"{CAP_RESIDENZA}", "20121"},
    {"{STATO_RESIDENZA}", "ITALIA"},
    {"{STATO}", "Italia"},
    {"{NUMTESSERA}", "80380001200012345678"},
    {"{SERIAL}", "1234567890123"},
    {"{CODICE_SANITARIO}", "XYZ987"},
    {"{CODICE_ENTE}", "080012"},
    {"{COMUNEOSTATO}", "Forl\xCC"},
    {"{LUOGO_INCERTO}", "S"},
    {"{L:GG/MM/AAAA}", "07/03/2024"},
    {"{L:GG/MM/AA}", "07/03/24"},
    {"{L:HH:MM}", "09:05"},
    {"{L:HH:MM:SS}", "09:05:31"},
    {"{L:GG}", "07"},
    {"{L:MM}", "03"},
    {"{L:AA}", "24"},
    {"{L:AAAA}", "2024"},
    {"{L:HHMMSS}", "090531"},
    {"{I:GG/MM/AAAA}", "15/01/2020"},
    {"{I:GG/MM/AA}", "15/01/20"},
    {"{I:GG}", "15"},
    {"{I:MM}", "01"},
    {"{I:AA}", "20"},
    {"{I:AAAA}", "2020"},
    {"{F:GG/MM/AAAA}", "14/01/2026"},
    {"{F:GG/MM/AA}", "14/01/26"},
    {"{F:GG}", "14"},
    {"{F:MM}", "01"},
    {"{F:AA}", "26"},
    {"{F:AAAA}", "2026"},
};

// The same placeholders over a record with nothing in it, as the HTTP
// server's data card is made before the first read.
const Row kEmptyRecordRows[] = {
    {"{CODFISCALE}", ""},
    {"{COGNOME}", ""},
    {"{GG/MM/AA}", "00/00/00"},
    {"{GG/MM/AAAA}", "00/00/0000"},
    {"{GG}", "00"},
    {"{G}", "0 "},
    {"{MM}", "00"},
    {"{M}", "0 "},
    {"{AA}", "00"},
    {"{AAAA}", "0000"},
    {"{MESE}", ""},
    {"{MMM}", ""},
    {"{COMUNEOSTATO}", ""},
    {"{LUOGO_INCERTO}", ""},
    {"{NUMTESSERA}", ""},
    {"{L:GG/MM/AAAA}", ""},
    {"{L:GG/MM/AA}", ""},
    {"{L:HHMMSS}", ""},
    {"{L:HH:MM:SS}", ""},
    {"{I:GG/MM/AAAA}", "00/00/0000"},
    {"{I:GG/MM/AA}", "00/00/00"},
    {"{I:AAAA}", "0000"},
    {"{F:GG/MM/AAAA}", "00/00/0000"},
    {"{F:GG}", "00"},
};

} // namespace

TEST(Placeholders, everyPlaceholderOfAFullRecordHasItsValue) {
    const TCardValues r = FullRecord();
    // Ties the full table to kPlaceholderCount, so a placeholder added to the language without a
    // row here fails this check.
    EXPECT_EQ(std::size(kFullRecordRows), kPlaceholderCount);
    for (const auto& row : kFullRecordRows)
        EXPECT_EQ(Expand(r, std::string("<") + row.placeholder + ">"), std::string("<") + row.value + ">")
            << row.placeholder;
}

// A default-constructed record gives empty text for names and reading-date parts, but zero-filled
// day, month and year for the birth, I: and F: dates, e.g. {I:GG/MM/AAAA} gives "00/00/0000".
TEST(Placeholders, anEmptyRecordGivesEmptyValuesAndDefaultDates) {
    const TCardValues empty;
    for (const auto& row : kEmptyRecordRows)
        EXPECT_EQ(Expand(empty, row.placeholder), row.value) << row.placeholder;
}

TEST(Placeholders, namesKeepTheirCaseWithLowerCaseOffButLoseTheirBraces) {
    const TCardValues r = FullRecord();
    EXPECT_EQ(Expand(r, "{COGNOME}|{NOME}|{COMUNEOSTATO}|{REGIONE}", false),
              "DE' ROSSI|MARIO LUIGI|FORL\xCC|EMILIA-ROMAGNA");
}

// Values taken from the record go out as they are: "{X}ab" is not expanded again after
// substitution, and "fc" is not recased even with lowercase on.
TEST(Placeholders, rawValuesKeepBracesAndCase) {
    TCardValues r;
    r.SetValue("CODICE_ENTE", "{X}ab");
    r.SetValue("SIGLA", "fc");
    EXPECT_EQ(Expand(r, "{CODICE_ENTE} {SIGLA}"), "{X}ab fc");
}

// With no birth town set, {COMUNEOSTATO} falls back to the state, recased like the names:
// "FRANCIA" comes out as "Francia".
TEST(Placeholders, birthPlaceFallsBackToTheStateForPeopleBornAbroad) {
    TCardValues r;
    r.SetValue("STATO", "FRANCIA");
    EXPECT_EQ(Expand(r, "{COMUNEOSTATO}"), "Francia");
}

// Only exact upper-case names in braces match; lower-case names, blanks inside the braces, and
// groups such as {ENTER} or {13} are left verbatim in the output.
TEST(Placeholders, namesAreCaseSensitiveAndUnknownGroupsStay) {
    const TCardValues r = FullRecord();
    const std::string t = "{codfiscale}{ENTER}{TAB}{13}{10}{ COGNOME}{CODFISCALE }{L:gg}";
    EXPECT_EQ(Expand(r, t), t);
}

// Placeholders are replaced one table row at a time over the whole text, so a value brought in by
// one row is expanded only by rows that come after it.
TEST(Placeholders, laterRowsSeeInsertedValuesButEarlierRowsDoNot) {
    TCardValues r;
    r.SetValue("CODIFSCALE", "{NOME}"); // row 1 inserts a row 3 placeholder
    r.SetValue("NOME", "ANNA");
    r.SetValue("SESSO", "{CODFISCALE}"); // row 15 inserts a row 1 placeholder
    r.SetValue("ETA", "{ETA}");          // a row never rescans its own value
    EXPECT_EQ(Expand(r, "{CODFISCALE}|{SESSO}|{ETA}", false), "ANNA|{CODFISCALE}|{ETA}");
}

// Worked trace with an empty record: {ETA} becomes "", leaving "{L:GG}" for a later row, which
// gives "07". {CAP} empties to leave "{SIGLA}", whose row is later, so it gives "MI". {SIGLA}
// inside "{C{SIGLA}AP}" leaves "{CMIAP}", which matches nothing and stays.
TEST(Placeholders, emptyValueInsideABraceGroupCanJoinALaterPlaceholder) {
    TCardValues r;
    r.SetValue("DATAORALETTURA", "07/03/2024 09:05:31");
    r.SetValue("SIGLA", "MI");
    // {ETA} is row 14, {L:GG} row 38, {CAP} row 16 comes before {SIGLA}
    EXPECT_EQ(Expand(r, "{L:{ETA}GG} {SI{CAP}GLA} {C{SIGLA}AP}"), "07 MI {CMIAP}");
}

// {G} and {M} turn the two-digit day and month into numbers and pad them to two characters with a
// trailing blank: "05" gives "5 ", "15" stays "15", "00" gives "0 ".
TEST(Placeholders, dayAndMonthWithoutLeadingZeroArePaddedToTwoCharacters) {
    struct Case {
        const char* birth;
        const char* expected;
    };
    const Case cases[] = {
        {"05/03/1980", "[5 ][3 ]"}, {"15/11/1980", "[15][11]"}, {"10/10/2000", "[10][10]"},
        {"01/01/1901", "[1 ][1 ]"}, {"00/00/0000", "[0 ][0 ]"},
    };
    for (const auto& c : cases) {
        TCardValues r;
        r.SetValue("DATANASCITA", c.birth);
        EXPECT_EQ(Expand(r, "[{G}][{M}]"), c.expected) << c.birth;
    }
}

// {G} and {M} read fixed character positions of the birth date, so "5/3/1980" gives "5/" for the
// day and fails. The other date placeholders only copy characters, so they never throw on the same
// date.
TEST(Placeholders, dayOrMonthThatIsNotANumberFailsOnlyWhereItIsUsed) {
    struct Case {
        const char* birth;
        const char* tmpl;
        const char* error;
    };
    const Case cases[] = {
        {"x5/03/1980", "{G}", "'x5' non \xE8 un valore intero valido"},
        {"5/3/1980", "{G}", "'5/' non \xE8 un valore intero valido"},
        {"05/ 3/1980", "{M}", "' 3' non \xE8 un valore intero valido"},
        {"05/ab/1980", "{GG}{M}", "'ab' non \xE8 un valore intero valido"},
    };
    for (const auto& c : cases) {
        TCardValues r;
        r.SetValue("DATANASCITA", c.birth);
        try {
            Expand(r, c.tmpl);
            ADD_FAILURE() << c.birth << " " << c.tmpl << " expanded";
        } catch (const ETemplateError& e) {
            // The message comes from e.what(), with the offending two characters quoted at its
            // start.
            EXPECT_STREQ(e.what(), c.error);
        }
        // The same malformed date must still expand through placeholders that do not parse it.
        EXPECT_NO_THROW(Expand(r, "{GG}/{MM}/{AAAA} {MESE}")) << c.birth;
    }
}

TEST(Placeholders, monthNamesInItalian) {
    const char* names[] = {"Gennaio", "Febbraio", "Marzo",     "Aprile",  "Maggio",   "Giugno",
                           "Luglio",  "Agosto",   "Settembre", "Ottobre", "Novembre", "Dicembre"};
    // Each month number 1 to 12 gives the full Italian name for {MESE}, and its first three
    // letters for {MMM}.
    for (int m = 1; m <= 12; ++m) {
        TCardValues r;
        char birth[16];
        std::snprintf(birth, sizeof birth, "01/%02d/1990", m);
        r.SetValue("DATANASCITA", birth);
        EXPECT_EQ(Expand(r, "{MESE}|{MMM}"), std::string(names[m - 1]) + "|" + std::string(names[m - 1], 3));
    }
    // A month out of 1 to 12, or one that is not a number, gives empty {MESE} and {MMM} rather
    // than an error.
    for (const char* odd : {"01/13/1990", "01/00/1990", "01/xx/1990"}) {
        TCardValues r;
        r.SetValue("DATANASCITA", odd);
        EXPECT_EQ(Expand(r, "[{MESE}{MMM}]"), "[]") << odd;
    }
}

// Dates are sliced by position, so parts past the end of a short value come out empty: a reading
// date without a time gives empty time fields, and a bare year "2020" gives empty day and month
// around the template's slashes.
TEST(Placeholders, shortDatesGiveWhatTheirPositionsHold) {
    TCardValues r;
    r.SetValue("DATAORALETTURA", "07/03/2024"); // no time part
    r.SetValue("INIZIO_VALIDITA", "2020");      // year only
    EXPECT_EQ(Expand(r, "[{L:HH:MM:SS}][{L:HHMMSS}][{L:AA}][{I:GG/MM/AAAA}][{I:AA}]"), "[][][24][//2020][20]");
}
