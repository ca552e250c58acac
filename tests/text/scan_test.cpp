/*
 * Tests the byte-scanning helpers from text/Scan.h. IsHexDigit is compared with std::isxdigit over
 * all 256 byte values. Each search is checked by placing one odd byte at every offset of a 40-byte
 * run. WithCrLf is checked against a table of line-break inputs and their expected outputs.
 */
#include "text/Scan.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace {

// Gives the string's characters as the unsigned byte pointer the scanners take; it points into s,
// so it is only usable while s is alive and unchanged.
const uint8_t* Bytes(const std::string& s)
{
    return reinterpret_cast<const uint8_t*>(s.data());
}

TEST(IsHexDigit, IsExactlyTheDigitsAndTheLettersAToFOfEitherCase)
{
    for (int c = 0; c < 256; ++c)
        EXPECT_EQ(text::IsHexDigit(static_cast<unsigned char>(c)), std::isxdigit(c) != 0) << c;
}

// The vector searches must find the byte wherever it stands against their
// 16-byte steps, and stop at the end they are given.
TEST(Scan, FindsTheFirstByteAtEveryPositionOfALongText)
{
    // The odd bytes cover a non-hex letter, both line-break characters, a brace, a byte above
    // 0x7F, a zero byte and a space, so each search meets bytes it must find and bytes it must
    // pass over.
    for (const char odd : {'G', '\r', '\n', '{', '\x80', '\0', ' '}) {
        for (size_t at = 0; at < 40; ++at) {
            std::string s(40, 'A');
            s[at] = odd;
            const uint8_t* p = Bytes(s);
            const bool isBreak = odd == '\r' || odd == '\n';
            EXPECT_EQ(text::FindNonHexDigit(p, 0, s.size()), at) << int(odd) << " at " << at;
            EXPECT_EQ(text::FindLineBreak(p, 0, s.size()), isBreak ? at : s.size()) << int(odd) << " at " << at;
            EXPECT_EQ((text::FindFirstOf<'{', '}'>(p, 0, s.size())), odd == '{' ? at : s.size());
            // AsciiRunWithout<true, '{'> is expected to run on across 'G' and ' ' and to end at
            // every other odd byte here, including CR, LF, '{', 0x80 and NUL.
            const bool endsRun = odd != 'G' && odd != ' ';
            EXPECT_EQ((text::AsciiRunWithout<true, '{'>(p, s.size())), endsRun ? at : s.size()) << int(odd);
            // With the end set to at, the range holds only 'A' bytes, so the result must be the
            // end itself; at 0 the range is empty and 0 comes back.
            EXPECT_EQ(text::FindNonHexDigit(p, 0, at), at) << "the end given is kept";
        }
    }
    const std::string digits(50, 'f');
    // A search that finds nothing reports the end it was given, here 50, even when it starts past
    // the beginning.
    EXPECT_EQ(text::FindNonHexDigit(Bytes(digits), 3, digits.size()), digits.size());
}

TEST(WithCrLf, MakesEveryLineBreakCrLf)
{
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"AB", "AB"},
        {"A\nB", "A\r\nB"},
        {"A\rB", "A\r\nB"},
        {"A\r\nB", "A\r\nB"},
        {"\n\r", "\r\n\r\n"},
        {"\r\r\n\n", "\r\n\r\n\r\n"},
        {std::string(40, '0') + "\n" + std::string(40, '1') + "\r",
         std::string(40, '0') + "\r\n" + std::string(40, '1') + "\r\n"},
    };
    // A lone CR or a lone LF each becomes CR LF, while an existing CR LF is kept as one break;
    // "\r\r\n\n" therefore yields three breaks.
    for (const auto& [in, out] : cases) EXPECT_EQ(text::WithCrLf(in), out);
}

}  // namespace
