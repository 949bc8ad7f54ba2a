/*
 * Checks the conversions between Windows-1252 bytes and UTF-8, both as std::string and through
 * QString. It covers a round trip over every byte value, fixed pairs in both directions, and the
 * rule that a character with no Windows-1252 byte, or malformed UTF-8, comes out as '?'.
 */
#include "system/Cp1252.h"

#include <gtest/gtest.h>

using namespace varlisk;

TEST(Cp1252, everyByteSurvivesARoundTripThroughUtf8) {
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    // Both the std::string pair and the QString pair must give back all 256 bytes in order, 0
    // included.
    EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(all)), all);
    EXPECT_EQ(ToCp1252(FromCp1252(all)), all);
}

TEST(Cp1252, mapsTheWindowsOnlyCharacters) {
    struct Case {
        std::string cp1252;
        std::string utf8;
    };
    const Case cases[] = {
        {"\x80", "\xE2\x82\xAC"}, // euro sign
        {"\x92", "\xE2\x80\x99"}, // right single quotation mark
        {"Forl\xEC", "Forl\xC3\xAC"},
        {"\x8A\x9A", "\xC5\xA0\xC5\xA1"}, // S and s with caron
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Cp1252ToUtf8(c.cp1252), c.utf8);
        EXPECT_EQ(Utf8ToCp1252(c.utf8), c.cp1252);
    }
}

TEST(Cp1252, unmappableCharactersBecomeQuestionMarks) {
    EXPECT_EQ(Utf8ToCp1252("a\xE4\xB8\xAD"
                           "b"),
              "a?b");                                                // a CJK ideograph
    EXPECT_EQ(Utf8ToCp1252("\xF0\x9F\x98\x80"), "?");                // an emoji, four bytes
    EXPECT_EQ(ToCp1252(QString::fromUtf8("\xF0\x9F\x98\x80")), "?"); // surrogate pair is one character
}

TEST(Cp1252, malformedUtf8NeverStallsAndGivesQuestionMarks) {
    // A lead byte cut off at the end gives one '?', and the decoder must still stop at the end of
    // the input.
    EXPECT_EQ(Utf8ToCp1252("a\xC3"), "a?");
    EXPECT_EQ(Utf8ToCp1252("\xFF\xFE"), "??");
    // A truncated three-byte sequence gives one '?' per byte here, so two in all.
    EXPECT_EQ(Utf8ToCp1252("\xE2\x82"), "??");
}
