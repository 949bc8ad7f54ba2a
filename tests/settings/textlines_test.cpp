#include "manager/TextLines.h"

#include <gtest/gtest.h>

using namespace varlisk;

struct SplitCase {
    const char* text;
    TLines lines;
};

TEST(SplitLines, endsLinesAtCrLfLoneCrOrLoneLfWithoutAnEmptyLastLine) {
    const SplitCase cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\n", {"a"}},
        {"a\r\nb", {"a", "b"}},
        {"a\nb\rc", {"a", "b", "c"}},
        {"a\r\n\r\n", {"a", ""}},
        {"\r\n", {""}},
        {"a\r\r\nb", {"a", "", "b"}},
        {"a\n\rb", {"a", "", "b"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitLines(c.text), c.lines) << "text: " << testing::PrintToString(std::string(c.text));
}

TEST(JoinLinesCrLf, endsEveryLineWithCrLfAndRoundTripsSplitLines) {
    EXPECT_EQ(JoinLinesCrLf({}), "");
    EXPECT_EQ(JoinLinesCrLf({""}), "\r\n");
    EXPECT_EQ(JoinLinesCrLf({"a", "", "b"}), "a\r\n\r\nb\r\n");
    const std::string text = "uno\r\n\r\ntre \xE8\r\n";
    EXPECT_EQ(JoinLinesCrLf(SplitLines(text)), text);
}

struct BomCase {
    std::string bytes;
    std::string cp1252;
};

TEST(DecodeTextFileBytes, readsByteOrderMarkedFilesInTheirEncodingAsWindows1252) {
    const BomCase cases[] = {
        // No mark: Windows-1252 bytes pass untouched, even ones that look like UTF-8.
        {"Citt\xE0 \x80\r\n", "Citt\xE0 \x80\r\n"},
        {"\xC3\xA0", "\xC3\xA0"},
        // UTF-8 mark.
        {"\xEF\xBB\xBF"
         "Citt\xC3\xA0 \xE2\x82\xAC\r\n",
         "Citt\xE0 \x80\r\n"},
        {"\xEF\xBB\xBF", ""},
        {"\xEF\xBB\xBF"
         "\xE4\xB8\xAD",
         "?"}, // a character Windows-1252 lacks
        // UTF-16 little endian, big endian.
        {std::string("\xFF\xFE"
                     "a\0\xE0\0\xAC\x20",
                     8),
         "a\xE0\x80"},
        {std::string("\xFE\xFF"
                     "\0a\0\xE0\x20\xAC",
                     8),
         "a\xE0\x80"},
        // A surrogate pair is one character (not in Windows-1252); a lone one is "?" too.
        {std::string("\xFF\xFE"
                     "\x3D\xD8\x00\xDEx\0",
                     8),
         "?x"},
        {std::string("\xFF\xFE"
                     "\x3D\xD8x\0",
                     6),
         "?x"},
        // An odd last byte is not half a character.
        {std::string("\xFF\xFE"
                     "a\0b",
                     5),
         "a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecodeTextFileBytes(c.bytes), c.cp1252) << "bytes: " << testing::PrintToString(c.bytes);
}
