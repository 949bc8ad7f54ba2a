/*
 * Tests that TBarcodeFramer cuts a byte stream into scanned lines, each a pair of text and an
 * overflow flag. Every case must give the same lines whether its bytes arrive in one Feed or one
 * byte per Feed. The cases end a line on CR, LF, CR LF or tab, and drop empty lines. They strip a
 * leading ']' with a letter and one more character, plus the blanks around it. A line longer than
 * kMaxLine yields a single entry with empty text and the flag set.
 */
#include "barcode/BarcodeLine.h"

#include <gtest/gtest.h>

using namespace varlisk;

namespace {

using Lines = TBarcodeFramer::Lines;

// Builds expected lines with the overflow flag false; only overflow entries, written out as {"",
// true}, carry true.
Lines Texts(std::initializer_list<const char*> texts) {
    Lines out;
    for (const char* t : texts)
        out.push_back({t, false});
    return out;
}

// A fresh framer gets every byte in one Feed, so any state the framer keeps across calls is never
// exercised.
Lines FeedWhole(const std::string& bytes) {
    TBarcodeFramer f;
    Lines lines;
    f.Feed(bytes, lines);
    return lines;
}

// As a 9600-baud line hands them over: one byte per read.
Lines FeedPaced(const std::string& bytes) {
    // A new framer per call keeps one case's half-finished line from reaching the next case.
    TBarcodeFramer f;
    Lines lines;
    for (char c : bytes)
        f.Feed(std::string_view(&c, 1), lines);
    return lines;
}

// One table row; PrintTo below makes gtest name a failing case by its label instead of dumping raw
// bytes.
struct FrameCase {
    const char* what;
    std::string bytes;
    Lines expected;
};
void PrintTo(const FrameCase& c, std::ostream* os) {
    *os << c.what;
}

class FramerCases : public ::testing::TestWithParam<FrameCase> {};

// Feeding the same bytes whole and one at a time proves that where a read happens to split the
// stream never changes the lines produced.
TEST_P(FramerCases, sameLinesWhetherTheBytesComeWholeOrOneAtATime) {
    const FrameCase& c = GetParam();
    EXPECT_EQ(FeedWhole(c.bytes), c.expected);
    EXPECT_EQ(FeedPaced(c.bytes), c.expected);
}

// One byte over the limit, so two copies in a row still produce a single overflow report, not one
// per excess chunk.
const std::string kLong(TBarcodeFramer::kMaxLine + 1, '7');

INSTANTIATE_TEST_SUITE_P(
    Suffixes, FramerCases,
    ::testing::Values(
        FrameCase{"cr", "RSSMRA80A01H501U\r", Texts({"RSSMRA80A01H501U"})},
        FrameCase{"lf", "RSSMRA80A01H501U\n", Texts({"RSSMRA80A01H501U"})},
        FrameCase{"crlf", "RSSMRA80A01H501U\r\n", Texts({"RSSMRA80A01H501U"})},
        FrameCase{"tab", "RSSMRA80A01H501U\t", Texts({"RSSMRA80A01H501U"})},
        FrameCase{"no suffix yet", "RSSMRA80A01H501U", {}},
        FrameCase{"two scans in one piece", "A1\r\nB2\rC3\nD4\t", Texts({"A1", "B2", "C3", "D4"})},
        FrameCase{"suffixes alone", "\r\n\r\n\t\n", {}},
        FrameCase{"aim prefix", "]A0RSSMRA80A01H501U\r", Texts({"RSSMRA80A01H501U"})},
        FrameCase{"aim prefix of ean", "]E04006381333931\r\n", Texts({"4006381333931"})},
        FrameCase{"aim prefix with letter modifier", "]dARSSMRA80A01H501U\r", Texts({"RSSMRA80A01H501U"})},
        FrameCase{"blanks around and after the prefix", "  ]C0  RSSMRA80A01H501U \r", Texts({"RSSMRA80A01H501U"})},
        FrameCase{"blanks inside kept", "AB CD\r", Texts({"AB CD"})},
        FrameCase{"a bracket that is no prefix", "]1AB\r", Texts({"]1AB"})}, FrameCase{"prefix alone", "]A0\r", {}},
        FrameCase{"longest line kept", std::string(TBarcodeFramer::kMaxLine, 'X') + "\r",
                  Texts({std::string(TBarcodeFramer::kMaxLine, 'X').c_str()})},
        FrameCase{"overlong line reported once, then the next line", kLong + kLong + "\rOK\r",
                  Lines{{"", true}, {"OK", false}}},
        FrameCase{"overlong without suffix reported at once", kLong + kLong + kLong, Lines{{"", true}}}));

// The LF arriving in its own read after a CR-terminated line must not produce a second, empty
// entry.
TEST(BarcodeFramer, crAndLfInSeparateReadsGiveOneLine) {
    TBarcodeFramer f;
    Lines lines;
    f.Feed("RSSMRA80A01H501U\r", lines);
    f.Feed("\n", lines);
    f.Feed("BNCLRA85M41F205C\r", lines);
    f.Feed("\n", lines);
    EXPECT_EQ(lines, Texts({"RSSMRA80A01H501U", "BNCLRA85M41F205C"}));
}

// 100,000 bytes with no suffix give exactly one overflow entry. The CR that follows only ends the
// discarded line, and framing resumes normally with the next code.
TEST(BarcodeFramer, noiseWithoutSuffixKeepsTheBufferBounded) {
    TBarcodeFramer f;
    Lines lines;
    for (int i = 0; i < 10000; ++i)
        f.Feed("0123456789", lines);
    EXPECT_EQ(lines, (Lines{{"", true}}));
    lines.clear();
    f.Feed("\rRSSMRA80A01H501U\r", lines);
    EXPECT_EQ(lines, Texts({"RSSMRA80A01H501U"}));
}

// InLine reports a partial line pending. After Reset, "RSSMRA80" must not be glued onto the front
// of the next scan.
TEST(BarcodeFramer, resetDropsTheLineInProgress) {
    TBarcodeFramer f;
    Lines lines;
    f.Feed("RSSMRA80", lines);
    EXPECT_TRUE(f.InLine());
    f.Reset();
    f.Feed("BNCLRA85M41F205C\r", lines);
    EXPECT_EQ(lines, Texts({"BNCLRA85M41F205C"}));
}

} // namespace
