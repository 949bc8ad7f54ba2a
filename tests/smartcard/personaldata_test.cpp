/*
 * Tests the reader of the personal card file: a six-hex-digit total, then fields each behind two
 * hex digits of length, mapped in order to sixteen fixed keys. Record builds such text and Buffer
 * pads it with zeros to the file size. Parse seeds a sentinel line, so each expectation also shows
 * the output is replaced rather than appended to. The cases cover where reading stops, how bad hex
 * throws after keeping the fields already read, and how ToKeyValueList folds lines.
 */
#include "smartcard/CNSFiles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

using namespace varlisk;
using ::testing::ElementsAre;
using ::testing::Pair;

namespace {

// A record the way the card writes it: total length in six hex digits, then
// each value behind two hex digits of its length.
std::string Record(const std::vector<std::string>& values, int declaredTotal = -1) {
    std::string body;
    char len[8];
    for (const auto& v : values) {
        std::snprintf(len, sizeof len, "%02X", static_cast<unsigned>(v.size()));
        body += len + v;
    }
    // The total counts its own six digits: Record({"ROSSI"}) has the 7-byte body "05ROSSI", so it
    // begins "00000D". A declaredTotal of zero or more overrides it so a case can state a wrong
    // total.
    std::snprintf(len, sizeof len, "%06X", declaredTotal >= 0 ? declaredTotal : static_cast<int>(body.size() + 6));
    return len + body;
}

// The 401-byte buffer the reader fills: content, then zeros.
std::string Buffer(const std::string& content) {
    std::string b = content;
    b.resize(cns::kPersonalFileSize, '\0');
    return b;
}

TKeyValueLines Parse(const std::string& buffer) {
    // The sentinel never appears in an expectation, so a passing case shows ParsePersonalData
    // drops whatever the vector held.
    TKeyValueLines lines{{"LEFT", "OVER"}};
    ParsePersonalData(buffer, lines);
    return lines;
}

} // namespace

// Keys come out in the order the values were written; the empty twelfth value still yields
// STATO_ESTERO_NASCITA.
TEST(ParsePersonalData, fullRecord_givesSixteenFieldsInCardOrder) {
    const std::vector<std::string> values = {"0120",
                                             "15032021",
                                             "14032027",
                                             "ROSSI",
                                             "MARIO",
                                             "01011980",
                                             "M",
                                             "178",
                                             "RSSMRA80A01H501U",
                                             "1",
                                             "H501",
                                             "",
                                             "00123 I A 1980",
                                             "H501",
                                             "VIA DEL CORSO  12, ROMA RM",
                                             "1"};
    EXPECT_THAT(Parse(Buffer(Record(values))),
                ElementsAre(Pair("ENTE_EMETTITORE", "0120"), Pair("DATA_EMISSIONE", "15032021"),
                            Pair("DATA_SCADENZA", "14032027"), Pair("COGNOME", "ROSSI"), Pair("NOME", "MARIO"),
                            Pair("DATA_NASCITA", "01011980"), Pair("SESSO", "M"), Pair("STATURA", "178"),
                            Pair("CODICE_FISCALE", "RSSMRA80A01H501U"), Pair("CITTADINANZA", "1"),
                            Pair("COMUNE_NASCITA", "H501"), Pair("STATO_ESTERO_NASCITA", ""),
                            Pair("ESTREMI_ATTO_NASCITA", "00123 I A 1980"), Pair("COMUNE_RESIDENZA", "H501"),
                            Pair("INDIRIZZO_RESIDENZA", "VIA DEL CORSO  12, ROMA RM"), Pair("VALIDITA_ESPATRIO", "1")));
}

struct StopCase {
    const char* name;
    std::string buffer;
    TKeyValueLines expected;
};

class PersonalDataStops : public ::testing::TestWithParam<StopCase> {};

TEST_P(PersonalDataStops, parsesExactlyTheExpectedLines) {
    EXPECT_EQ(Parse(GetParam().buffer), GetParam().expected);
}

// The total is measured from the first byte and checked only before a length is read: 22 = 6 + 6 +
// 10 stops after two fields, yet a total of 12 still lets the first 10-byte value run to byte 18.
// A total of 7 or less gives nothing. A value ends with the text at the first zero byte, so
// "09ROSS" gives "ROSS". Fields past sixteen are ignored, and bytes above 0x7F pass unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, PersonalDataStops,
    ::testing::Values(
        StopCase{"emptyBuffer", Buffer(""), {}}, StopCase{"totalOfSevenOrLess", Buffer(Record({"ROSSI"}, 7)), {}},
        StopCase{"totalOfZero", Buffer(Record({"ROSSI"}, 0)), {}},
        StopCase{"totalEndsTheRecordBeforeItsText",
                 Buffer(Record({"0120", "15032021", "X"}, 6 + 6 + 10)),
                 {{"ENTE_EMETTITORE", "0120"}, {"DATA_EMISSIONE", "15032021"}}},
        StopCase{"emptyFieldKeepsItsKey",
                 Buffer(Record({"", "15032021"})),
                 {{"ENTE_EMETTITORE", ""}, {"DATA_EMISSIONE", "15032021"}}},
        StopCase{"stopsAfterSixteenFields",
                 Buffer(Record({"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15", "16",
                                "17", "18"})),
                 {{"ENTE_EMETTITORE", "1"},
                  {"DATA_EMISSIONE", "2"},
                  {"DATA_SCADENZA", "3"},
                  {"COGNOME", "4"},
                  {"NOME", "5"},
                  {"DATA_NASCITA", "6"},
                  {"SESSO", "7"},
                  {"STATURA", "8"},
                  {"CODICE_FISCALE", "9"},
                  {"CITTADINANZA", "10"},
                  {"COMUNE_NASCITA", "11"},
                  {"STATO_ESTERO_NASCITA", "12"},
                  {"ESTREMI_ATTO_NASCITA", "13"},
                  {"COMUNE_RESIDENZA", "14"},
                  {"INDIRIZZO_RESIDENZA", "15"},
                  {"VALIDITA_ESPATRIO", "16"}}},
        StopCase{"lowerCaseHexDigits",
                 Buffer("00000c"
                        "0aabcdefghij"),
                 {{"ENTE_EMETTITORE", "abcdefghij"}}},
        StopCase{"valueCutAtTheEndOfTheText",
                 Buffer("000012"
                        "09ROSS"),
                 {{"ENTE_EMETTITORE", "ROSS"}}},
        StopCase{"textEndsAtTheFirstZeroByte",
                 Buffer(std::string("00000B"
                                    "05RO\0SI",
                                    13)),
                 {{"ENTE_EMETTITORE", "RO"}}},
        StopCase{"eightBitTextKeptAsBytes",
                 Buffer(Record({"", "", "", "M\xDCLLER"})),
                 {{"ENTE_EMETTITORE", ""}, {"DATA_EMISSIONE", ""}, {"DATA_SCADENZA", ""}, {"COGNOME", "M\xDCLLER"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The record fills 394 bytes and 'C' pads it to the full size with no zero byte, so reading ends
// at the total (0x18A) before the filler.
TEST(ParsePersonalData, fullBufferWithoutZeroByte_isReadToItsEnd) {
    std::string full = Record({std::string(255, 'A'), std::string(129, 'B')});
    ASSERT_EQ(full.size(), 6u + 2 + 255 + 2 + 129);
    full.resize(cns::kPersonalFileSize, 'C');
    const auto lines = Parse(full);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].second, std::string(129, 'B'));
}

struct BadHexCase {
    const char* name;
    std::string buffer;
    TKeyValueLines keptLines;
};

class PersonalDataBadHex : public ::testing::TestWithParam<BadHexCase> {};

// Lines read before the bad digits stay in the vector after the exception leaves.
TEST_P(PersonalDataBadHex, throwsAndKeepsTheLinesBeforeTheFault) {
    TKeyValueLines lines;
    EXPECT_THROW(ParsePersonalData(GetParam().buffer, lines), ESmartCardException);
    EXPECT_EQ(lines, GetParam().keptLines);
}

// A total that is not hex, or that starts with a blank, throws before any line. A bad field length
// throws after the first field. With Record({"0120"}, 0x40), position 12 is still below 64, so
// another length is read where the text has already ended, and that throws.
INSTANTIATE_TEST_SUITE_P(Cases, PersonalDataBadHex,
                         ::testing::Values(BadHexCase{"totalNotHex", Buffer("00001G05ROSSI"), {}},
                                           BadHexCase{"fieldLengthNotHex",
                                                      Buffer("000020"
                                                             "040120"
                                                             "X5ROSSI"),
                                                      {{"ENTE_EMETTITORE", "0120"}}},
                                           // The declared total runs past the text: the next length is missing.
                                           BadHexCase{"totalLongerThanTheText",
                                                      Buffer(Record({"0120"}, 0x40)),
                                                      {{"ENTE_EMETTITORE", "0120"}}},
                                           BadHexCase{"blankInTheTotal", Buffer(" 0000B05ROSSI"), {}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ParsePersonalData, badHexMessageNamesTheDigits) {
    TKeyValueLines lines;
    try {
        ParsePersonalData(Buffer("000020"
                                 "ZZROSSI"),
                          lines);
        FAIL() << "no exception";
    } catch (const ESmartCardException& e) {
        // The message quotes the two characters that failed.
        EXPECT_STREQ(e.what(), "'ZZ' non \xE8 un numero esadecimale valido");
    }
}

// The first A wins over the later one, and B, being empty, is dropped, so two keys remain.
TEST(ToKeyValueList, firstLineOfARepeatedKeyCounts_andEmptyValuesFoldAway) {
    const TKeyValueList list = ToKeyValueList({{"A", "1"}, {"B", ""}, {"A", "2"}, {"C", "3"}});
    EXPECT_EQ(list.Value("A"), "1");
    EXPECT_FALSE(list.Has("B"));
    EXPECT_EQ(list.Count(), 2u);
}
