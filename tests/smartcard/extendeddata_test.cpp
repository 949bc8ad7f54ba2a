/*
 * Tests the BER reader, the walk that turns the extended card file into key/value lines, and the
 * state table that walk follows. Helpers build BER items by hand and pad them into the fixed-size
 * buffer the reader fills, so each case states the exact bytes the parser sees. ReadBerItem cases
 * trace where the 1-based position lands after primitive, constructed and malformed items.
 * ParseExtendedData cases show which tag paths yield which keys and how truncated or misplaced
 * items are treated, and NextAsnState cases pin a few table entries.
 */
#include "smartcard/CNSFiles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace varlisk;

namespace {

// Each int is cut to one char, so values from 0x80 to 0xFF become raw bytes; length octets and
// binary values are written this way.
std::string Bytes(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes)
        s += static_cast<char>(b);
    return s;
}

// One BER item with a short or long form length.
std::string Tlv(int tag, const std::string& content) {
    std::string s(1, static_cast<char>(tag));
    const size_t n = content.size();
    // Picks the shortest length form: below 0x80 the length is its own byte, up to 0xFF it follows
    // 0x81, above that two big-endian bytes follow 0x82, so 200 bytes give 81 C8 and 300 give 82
    // 01 2C.
    if (n < 0x80)
        s += static_cast<char>(n);
    else if (n < 0x100)
        s += Bytes({0x81, static_cast<int>(n)});
    else
        s += Bytes({0x82, static_cast<int>(n >> 8), static_cast<int>(n & 0xFF)});
    return s + content;
}

// The 701-byte buffer the reader fills: the file, then zeros.
std::string File(const std::string& content) {
    // resize also shortens content longer than kExtendedFileSize, which is why the large-tree test
    // checks its size first.
    std::string b = content;
    b.resize(cns::kExtendedFileSize, '\0');
    return b;
}

} // namespace

// One ReadBerItem case: the input bytes, the tag and value expected, and where the position must
// stand afterwards.
struct BerCase {
    const char* name;
    std::string data;
    int tag;
    std::string value;
    int64_t nextPosition; // 1-based
};

class ReadBerItemCases : public ::testing::TestWithParam<BerCase> {};

TEST_P(ReadBerItemCases, readsTagValueAndNextPosition) {
    const auto& c = GetParam();
    int64_t p = 1;
    // ReadBerItem moves p in place, so the check on p matters as much as the value.
    const TBerItem item = ReadBerItem(c.data, p);
    EXPECT_EQ(item.tag, c.tag);
    EXPECT_EQ(std::string(item.value), c.value);
    EXPECT_EQ(p, c.nextPosition);
}

// Primitive items move the position past their content, while constructed ones (0xA0, 0xA3, 0x31)
// stop on their first content byte so their children are read next. A length that overruns the
// data gives an empty value and leaves the position just after the length bytes, so 04 05 'A' 'B'
// ends at 3. When the length bytes themselves run out, the position goes to one past the end, 5
// for four bytes. 0x80 as a length reads as zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadBerItemCases,
    ::testing::Values(BerCase{"primitiveShortForm", Bytes({0x04, 0x03, 'A', 'B', 'C', 0x00}), 0x04, "ABC", 6},
                      BerCase{"constructedStopsOnItsFirstContentByte", Bytes({0xA0, 0x03, 0x81, 0x01, 'X'}), 0xA0,
                              Bytes({0x81, 0x01, 'X'}), 3},
                      BerCase{"longFormOneByte", Bytes({0x04, 0x81, 0x03, 'A', 'B', 'C'}), 0x04, "ABC", 7},
                      BerCase{"longFormTwoBytes", Bytes({0x80, 0x82, 0x00, 0x02, 'A', 'B'}), 0x80, "AB", 7},
                      BerCase{"longFormWithLeadingZeros", Bytes({0x80, 0x88, 0, 0, 0, 0, 0, 0, 0, 0x02, 'A', 'B'}),
                              0x80, "AB", 13},
                      BerCase{"lengthZeroLongForm", Bytes({0x04, 0x80, 'A'}), 0x04, "", 3},
                      BerCase{"primitiveOverrunningTheData", Bytes({0x04, 0x05, 'A', 'B'}), 0x04, "", 3},
                      BerCase{"primitiveOneBytePastTheEnd", Bytes({0x04, 0x03, 'A', 'B'}), 0x04, "", 3},
                      BerCase{"primitiveEndingOnTheLastByte", Bytes({0x04, 0x02, 'A', 'B'}), 0x04, "AB", 5},
                      BerCase{"constructedOverrunningTheData", Bytes({0xA3, 0x05, 0x81, 0x01}), 0xA3, "", 3},
                      BerCase{"hugeLengthOverruns", Bytes({0x04, 0x84, 0xFF, 0xFF, 0xFF, 0xFF, 'A'}), 0x04, "", 7},
                      BerCase{"lengthBytesPastTheEnd", Bytes({0x04, 0x83, 0x00, 0x01}), 0x04, "", 5},
                      BerCase{"longestLengthFormPastTheEnd", Bytes({0x04, 0xFF, 0x01}), 0x04, "", 4},
                      BerCase{"tagOnTheLastByte", Bytes({0x31}), 0x31, "", 2}),
    [](const auto& info) { return std::string(info.param.name); });

// A start before the first byte or beyond the last gives tag 0 and no value, and moves the
// position to one past the end: 4 for this three-byte data.
TEST(ReadBerItem, positionOutsideTheData_readsNothing) {
    const std::string data = Bytes({0x04, 0x01, 'A'});
    for (int64_t start : {0, 4, 1000}) {
        int64_t p = start;
        const TBerItem item = ReadBerItem(data, p);
        EXPECT_EQ(item.tag, 0);
        EXPECT_TRUE(item.value.empty());
        EXPECT_EQ(p, 4);
    }
}

struct TreeCase {
    const char* name;
    std::string file;
    TKeyValueLines expected;
};

class ParseExtendedDataCases : public ::testing::TestWithParam<TreeCase> {};

TEST_P(ParseExtendedDataCases, givesTheExpectedLines) {
    // File pads every case to the full buffer, so the zeros after the tree are part of what the
    // parser walks.
    EXPECT_EQ(ParseExtendedData(File(GetParam().file)), GetParam().expected);
}

// Keys come only from known tag paths below an outer 0x31. Under 0xA3, 0x81 gives SESSO as the
// decimal of its first byte, so 0xFF gives "255", and an empty one gives no line; text values such
// as 0x80 keep their key even when empty. Items on unknown paths are skipped with everything they
// hold, but later siblings are still read. A first byte other than 0x31 gives nothing, and
// repeated keys are all kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseExtendedDataCases,
    ::testing::Values(
        TreeCase{"allZeros", "", {}}, TreeCase{"firstByteNot31", Tlv(0x30, Tlv(0xA3, Tlv(0x81, "\x01"))), {}},
        TreeCase{"fiscalCodeUnderA0AndSet",
                 Tlv(0x31, Tlv(0xA0, Tlv(0x31, Tlv(0x81, "RSSMRA80A01H501U")))),
                 {{"CODICE_FISCALE", "RSSMRA80A01H501U"}}},
        TreeCase{"genderByteWrittenAsDecimal", Tlv(0x31, Tlv(0xA3, Tlv(0x81, "\x01"))), {{"SESSO", "1"}}},
        TreeCase{
            "genderTakesTheFirstByteOnly", Tlv(0x31, Tlv(0xA3, Tlv(0x81, Bytes({0xFF, 0x02})))), {{"SESSO", "255"}}},
        TreeCase{"emptyGenderGivesNoLine",
                 Tlv(0x31, Tlv(0xA3, Tlv(0x81, "") + Tlv(0x80, "19800101"))),
                 {{"DATA_NASCITA", "19800101"}}},
        TreeCase{"emptyTextValueKeepsItsKey", Tlv(0x31, Tlv(0xA3, Tlv(0x80, ""))), {{"DATA_NASCITA", ""}}},
        TreeCase{"siblingAfterAClosedItemBelongsToTheParent",
                 Tlv(0x31, Tlv(0xA3, Tlv(0x80, "19800101")) + Tlv(0xA1, Tlv(0x87, "ROSSI"))),
                 {{"DATA_NASCITA", "19800101"}, {"COGNOME", "ROSSI"}}},
        TreeCase{"unrecognisedPathGivesNothingBelowIt",
                 Tlv(0x31, Tlv(0xA0, Tlv(0x30, Tlv(0x81, "X"))) + Tlv(0xB0, Tlv(0xA0, Tlv(0x31, Tlv(0x81, "Y")))) +
                               Tlv(0xA3, Tlv(0x81, "\x02"))),
                 {{"SESSO", "2"}}},
        TreeCase{"primitiveWhereAConstructedItemIsExpected",
                 Tlv(0x31, Tlv(0x80, "X") + Tlv(0xA3, Tlv(0x81, "\x01"))),
                 {{"SESSO", "1"}}},
        TreeCase{"outerSetSpansTheWholeBufferWhateverItsLength",
                 Tlv(0x31, "") + Tlv(0xA3, Tlv(0x81, "\x01")),
                 {{"SESSO", "1"}}},
        // A primitive whose length runs past the buffer has no value; the
        // bytes behind its length are read as the next items.
        TreeCase{"truncatedPrimitiveLength",
                 Tlv(0x31, Tlv(0xA3, Bytes({0x80, 0x82, 0xFF, 0xFF}) + Tlv(0x81, "\x02"))),
                 {{"DATA_NASCITA", ""}, {"SESSO", "2"}}},
        // A constructed item that runs past the buffer closes at once: its
        // children are read in the parent, where they mean nothing.
        TreeCase{"truncatedConstructedLength", Tlv(0x31, Bytes({0xA3, 0x82, 0xFF, 0xFF}) + Tlv(0x81, "\x01")), {}},
        // A frame ends as soon as the position reaches its last content byte,
        // so an item starting there already belongs to the parent.
        TreeCase{"itemStartingOnTheLastByteOfAFrameBelongsToTheParent",
                 Tlv(0x31, Bytes({0xA3, 0x04, 0x81, 0x01, 0x05, 0xA1, 0x03, 0x87, 0x01, 'X'})),
                 {{"SESSO", "5"}, {"COGNOME", "X"}}},
        TreeCase{"repeatedKeysAreAllKept",
                 Tlv(0x31, Tlv(0xA1, Tlv(0x87, "ROSSI") + Tlv(0x87, "BIANCHI"))),
                 {{"COGNOME", "ROSSI"}, {"COGNOME", "BIANCHI"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Every recognised path, plus branches that add no lines: 0xA5 and its children, 0xA7, 0xB1, and
// the 0xA2 inside the address set. The lines come out in the order of the items in the file.
TEST(ParseExtendedData, everyRecognisedItemOfAFullTree) {
    const std::string tree = Tlv(
        0x31, Tlv(0xA0, Tlv(0x31, Tlv(0x81, "RSSMRA80A01H501U") + Tlv(0xA0, Tlv(0x80, "80") + Tlv(0x81, "380") +
                                                                                Tlv(0x82, "00120") + Tlv(0x83, "7")))) +
                  Tlv(0xA1, Tlv(0x82, "VERDI") + Tlv(0x86, "MARIONE") + Tlv(0x87, "ROSSI") +
                                Tlv(0xA3, Tlv(0x04, "RUSSO")) + Tlv(0xA5, Tlv(0x04, "MARIO"))) +
                  Tlv(0xA2, Tlv(0x31, Tlv(0x80, "it") + Tlv(0x81, "\x03"))) +
                  Tlv(0xA3, Tlv(0x80, "19800101") + Tlv(0x81, "\x01") + Tlv(0x82, "380")) +
                  Tlv(0xA4, Tlv(0x31, Tlv(0x80, "\x01") +
                                          Tlv(0xA1, Tlv(0x81, "00186") + Tlv(0x82, "380") +
                                                        Tlv(0xA0, Tlv(0x04, "VIA DEL CORSO  12, ROMA RM"))) +
                                          Tlv(0xA2, Tlv(0xA0, Tlv(0x04, "DOMICILIO"))))) +
                  Tlv(0xA5, Tlv(0x31, Tlv(0xA2, Tlv(0xA0, Tlv(0x80, "X"))) + Tlv(0xA3, Tlv(0xA0, Tlv(0x80, "Y"))))) +
                  Tlv(0xA6, Tlv(0x31, Tlv(0x80, "IT") + Tlv(0x81, "120201") + Tlv(0x82, "ASL ROMA 1") +
                                          Tlv(0xA6, Tlv(0x80, "12345678")) +
                                          Tlv(0xA8, Tlv(0x80, "20210315") + Tlv(0x81, "20270314")))) +
                  Tlv(0xA7, Tlv(0x80, "X")) + Tlv(0xB1, Tlv(0x80, "Y")));
    // A longer tree would be cut by File, and the expectation would then fail for the wrong
    // reason.
    ASSERT_LT(tree.size(), cns::kExtendedFileSize);
    EXPECT_EQ(ParseExtendedData(File(tree)), (TKeyValueLines{{"CODICE_FISCALE", "RSSMRA80A01H501U"},
                                                             {"ENTE_SETTORE", "80"},
                                                             {"ENTE_NAZIONE", "380"},
                                                             {"ENTE_CODICE", "00120"},
                                                             {"ENTE_CHECK", "7"},
                                                             {"COGNOME_ACQUISITO", "VERDI"},
                                                             {"NOME_PREFERITO", "MARIONE"},
                                                             {"COGNOME", "ROSSI"},
                                                             {"COGNOME_ALTERNATIVO", "RUSSO"},
                                                             {"NOME", "MARIO"},
                                                             {"LINGUAGGIO", "it"},
                                                             {"ABILITA_LINGUAGGIO", "3"},
                                                             {"DATA_NASCITA", "19800101"},
                                                             {"SESSO", "1"},
                                                             {"NAZIONE_NASCITA", "380"},
                                                             {"TIPO_INDIRIZZO", "1"},
                                                             {"CAP_INDIRIZZO", "00186"},
                                                             {"NAZIONE_INDIRIZZO", "380"},
                                                             {"INDIRIZZO", "VIA DEL CORSO  12, ROMA RM"},
                                                             {"NAZIONE_AMM", "IT"},
                                                             {"CODICE_ENTE_AMM", "120201"},
                                                             {"ENTE_AMM", "ASL ROMA 1"},
                                                             {"CODICE_SANITARIO", "12345678"},
                                                             {"INIZIO_VALIDITA", "20210315"},
                                                             {"FINE_VALIDITA", "20270314"}}));
}

// The outer set is empty and zeros fill the buffer up to the tail, yet the 0xA3 item ending
// exactly on the buffer's last byte is still found: the walk goes on through the zeros and reads
// to the final byte.
TEST(ParseExtendedData, itemEndingOnTheLastByteOfTheBufferIsRead) {
    std::string file = File(Tlv(0x31, ""));
    const std::string tail = Tlv(0xA3, Tlv(0x81, "\x07"));
    file.replace(file.size() - tail.size(), tail.size(), tail);
    EXPECT_EQ(ParseExtendedData(file), (TKeyValueLines{{"SESSO", "7"}}));
}

// The 200-byte address needs the 0x81 form (81 C8), and each enclosing item also grows past 0x7F,
// so every level uses a long-form length; SESSO after the branch shows the position lands right
// behind it.
TEST(ParseExtendedData, longFormLengthsAreFollowed) {
    const std::string address(200, 'V');
    const std::string tree =
        Tlv(0x31, Tlv(0xA4, Tlv(0x31, Tlv(0xA1, Tlv(0xA0, Tlv(0x04, address))))) + Tlv(0xA3, Tlv(0x81, "\x02")));
    EXPECT_EQ(ParseExtendedData(File(tree)), (TKeyValueLines{{"INDIRIZZO", address}, {"SESSO", "2"}}));
}

struct TableCase {
    int state, tag, next;
};

// Pairs the table does not list lead to the unknown state; even state 0 with 0x31 gives 255. The
// listed pairs (0/0xB1 to 53, 23/0xA8 to 26, 11/0xA2 to 14) show that real entries are found while
// their neighbours are not.
TEST(NextAsnState, unknownStateStaysUnknown_andUnlistedPairsLeadThere) {
    for (int tag : {0x31, 0xA0, 0xA1, 0xA3, 0xA6})
        EXPECT_EQ(NextAsnState(kAsnUnknownState, tag), kAsnUnknownState);
    for (const TableCase& c :
         {TableCase{0, 0x31, 255}, TableCase{1, 0xA0, 255}, TableCase{3, 0xA0, 255}, TableCase{23, 0xA7, 255},
          TableCase{26, 0xA0, 255}, TableCase{0, 0xB1, 53}, TableCase{23, 0xA8, 26}, TableCase{11, 0xA2, 14}})
        EXPECT_EQ(NextAsnState(c.state, c.tag), c.next) << c.state << "/" << c.tag;
}
