/*
 * Pins down ConvertCodes, which resolves brace codes. A decimal number from 0 to 255, with blanks
 * or '+' allowed around it, becomes that byte. A {WAIT...} code disappears, other braced text
 * loses its braces, and an unclosed brace drops everything after it.
 */
#include "manager/Template.h"

#include <gtest/gtest.h>

using namespace varlisk;

TEST(ConvertCodes, resolvesCodesAndDropsBraces) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"{13}{10}", "\r\n"},
        {"a{9}b", "a\tb"},
        {"{09}", "\t"},
        {"{0}", std::string(1, '\0')},
        {"{255}", "\xFF"},
        {"{ 65 }", "A"},
        {"{+66}", "B"},
        {"{256}", ""},
        {"{1000}", ""},
        {"{-5}", ""},
        {"{-1}", "-1"},
        {"{99999999999}", "99999999999"},
        {"{ENTER}", "ENTER"},
        {"{ ENTER }", " ENTER "},
        {"{(}{SIGLA}{)}", "(SIGLA)"},
        {"{WAIT3}", ""},
        {"a{WAIT}b", "ab"},
        {"{WAITING}", ""},
        {"{wait3}", "wait3"},
        {"{WAI}", "WAI"},
        {"{}}", "}"},
        {"{}}}", "}}"},
        {"{{}}", "}"},
        {"{}", ""},
        {"{}x", "x"},
        {"{ }", " "},
        {"a}b", "a}b"},
        {"{ab{cd}", "abcd"},
        {"{1{3}", "\r"},
        {"{abc", ""},
        {"x{13", "x"},
        {"", ""},
        {"nessun codice", "nessun codice"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ConvertCodes(c.in), c.out) << c.in;
}

TEST(ConvertCodes, everyCodeFrom0To255GivesItsByte) {
    // Covers every number, including 0, whose result is a one-byte string holding a NUL.
    for (int n = 0; n <= 255; ++n)
        EXPECT_EQ(ConvertCodes("{" + std::to_string(n) + "}"), std::string(1, static_cast<char>(n))) << n;
}

TEST(ConvertCodes, bytesOutsideBracesPassUnchanged) {
    // Only '{' is left out, so every other byte, '}' included, must pass through untouched.
    std::string all;
    for (int b = 0; b < 256; ++b)
        if (b != '{')
            all += static_cast<char>(b);
    EXPECT_EQ(ConvertCodes(all), all);
}
