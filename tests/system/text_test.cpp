/*
 * Checks the text helpers. ParseInteger accepts only an optional single sign followed by decimal
 * digits that fit in an int, Trim removes control characters and blanks at both ends, and the case
 * helpers change or compare only ASCII letters.
 */
#include "system/Text.h"

#include <gtest/gtest.h>

#include <climits>

using namespace varlisk;

TEST(Text, parseIntegerTakesOnlyAWholeSignedDecimalWithin32Bits) {
    struct Case {
        std::string text;
        std::optional<int> value;
    };
    const Case cases[] = {
        {"0", 0},
        {"007", 7},
        {"+5", 5},
        {"-12", -12},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"00000000000000009600", 9600},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-5", std::nullopt},
        {"-+5", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"5a", std::nullopt},
        {"0x10", std::nullopt},
        {"1.5", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseInteger(c.text), c.value) << '"' << c.text << '"';
}

TEST(Text, trimRemovesControlCharactersAndSpacesAtBothEndsOnly) {
    // The length 20 keeps the final NUL inside the view, so trimming must remove it as well, while
    // the double blank inside stays.
    EXPECT_EQ(Trim(std::string_view("\t\r\n \x01ROSSI  MARIO\x1F \x00", 20)), "ROSSI  MARIO");
    EXPECT_EQ(TrimView("  A B  "), "A B");
    EXPECT_EQ(Trim("   "), "");
    EXPECT_EQ(Trim("\xA0NICOL\xD2\xA0"), "\xA0NICOL\xD2\xA0") << "a no-break space is text";
}

TEST(Text, caseHelpersTouchOnlyAsciiLetters) {
    EXPECT_EQ(UpperAscii("nicol\xF2 d'amico-1"), "NICOL\xF2 D'AMICO-1");
    EXPECT_EQ(LowerAscii("NICOL\xD2 D'AMICO-1"), "nicol\xD2 d'amico-1");
    EXPECT_TRUE(SameTextAscii("CodiFscale", "CODIFSCALE"));
    EXPECT_FALSE(SameTextAscii("citt\xE0", "CITT\xC0")) << "accented letters are compared as they are";
    EXPECT_FALSE(SameTextAscii("ABC", "ABCD"));
    // Comparison uses the upper-case form, so "abc" sorts before "ABD" and the result is -1, 0 or
    // 1.
    EXPECT_EQ(CompareTextAscii("abc", "ABD"), -1);
    EXPECT_EQ(CompareTextAscii("ABD", "abc"), 1);
    // A proper prefix sorts before the longer text.
    EXPECT_EQ(CompareTextAscii("ab", "ABC"), -1);
    EXPECT_EQ(CompareTextAscii("H501", "h501"), 0);
    // Letters sort as upper case, so '_' (between the cases) comes after them.
    EXPECT_EQ(CompareTextAscii("a", "_"), -1);
}
