/*
 * Checks the hex codec against slow references: BytesToHex against snprintf, and HexToBinary
 * against a plain restatement of its rules, a table of odd inputs and random texts. HexToBin is
 * checked for its count of bytes written. DumpToHex takes a callback that it runs as an event
 * pump; the later tests time a large dump to bound how often the pump runs, start a second dump
 * from inside the pump, and throw from it. LargeBuffer builds the 64 MB input once, and those
 * tests share it.
 */
#include "text/HexCodec.h"

#include "rtl/Exceptions.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A cheap generator: the large buffers must be quick to make in a debug build.
Bytes RandomBytes(size_t count, uint64_t seed)
{
    // Xorshift generator. Multiplying the seed and adding one keeps the state from being zero for
    // seed 0, where every shift would leave it zero. Each byte is bits 32 to 39 of the state.
    uint64_t state = seed * 0x9E3779B97F4A7C15u + 1;
    Bytes bytes(count);
    for (auto& b : bytes) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        b = static_cast<uint8_t>(state >> 32);
    }
    return bytes;
}

std::string SlowHex(const Bytes& bytes)
{
    std::string text;
    char pair[3];
    for (uint8_t b : bytes) {
        std::snprintf(pair, sizeof pair, "%02X", b);
        text += pair;
    }
    return text;
}

TEST(BytesToHex, WritesTwoUpperCaseDigitsPerByteHighHalfFirst)
{
    EXPECT_EQ(text::BytesToHex(Bytes{0x00}), "00");
    EXPECT_EQ(text::BytesToHex(Bytes{0x0A}), "0A");
    EXPECT_EQ(text::BytesToHex(Bytes{0xFF}), "FF");
    EXPECT_EQ(text::BytesToHex(Bytes{0xFF, 0xD8, 0xFF, 0xE0}), "FFD8FFE0");
    EXPECT_EQ(text::BytesToHex(Bytes{}), "");
}

TEST(BytesToHex, MatchesPrintfForEveryValueAndEveryLength)
{
    Bytes all(256);
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(text::BytesToHex(all), SlowHex(all));
    // Lengths around the 16-byte blocks, at every alignment of the source.
    const Bytes random = RandomBytes(80, 1);
    // Offsets 0 to 15 with lengths up to 64 minus the offset stay inside the 80 random bytes.
    for (size_t offset = 0; offset < 16; ++offset)
        for (size_t length = 0; length + offset <= 64; ++length) {
            const Bytes piece(random.begin() + offset, random.begin() + offset + length);
            ASSERT_EQ(text::BytesToHex(piece), SlowHex(piece)) << offset << "+" << length;
        }
}

TEST(HexRoundTrip, DumpThenRestoreGivesTheBytesBack)
{
    // Sizes on both sides of 16 plus one large odd size; each buffer is seeded by its size, and
    // the pump does nothing.
    for (size_t size : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{1000003}}) {
        const Bytes bytes = RandomBytes(size, size);
        EXPECT_EQ(text::HexToBinary(text::DumpToHex(bytes, [] {})), bytes) << size;
    }
}

// The conversion rules written out plainly, to check the fast paths against.
Bytes ReferenceHexToBinary(const std::string& text)
{
    // The output is half the text length, so an odd last character is dropped. The vector keeps
    // its full size when conversion stops early, so the bytes after the stop stay zero.
    Bytes bytes(text.size() / 2);
    auto value = [](unsigned char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        // Characters inside '0'..'f' that are not hex digits count as -1 rather than stopping. So
        // ':0' gives 16*-1+0 = -16, masked to 0xF0, and '5G' gives 80-1 = 0x4F.
        return -1;
    };
    for (size_t i = 0; i < bytes.size(); ++i) {
        const unsigned char a = text[2 * i];
        const unsigned char b = text[2 * i + 1];
        if (a < 0x30 || a > 0x66 || b < 0x30 || b > 0x66)
            break;
        bytes[i] = static_cast<uint8_t>((16 * value(a) + value(b)) & 0xFF);
    }
    return bytes;
}

struct Conversion {
    const char* name;
    std::string text;
    Bytes bytes;
};

class HexToBinaryCases : public testing::TestWithParam<Conversion> {};

TEST_P(HexToBinaryCases, FollowsTheRunTimeConversion)
{
    EXPECT_EQ(text::HexToBinary(GetParam().text), GetParam().bytes);
}

// Traced through the reference: "FFD8\r\nFFE0" is 10 characters, so 5 bytes, and it stops at the
// third pair, leaving three zeros. "[`" gives -16-1 = -17, masked to 0xEF. "\r\n" alone gives one
// byte that stays zero.
INSTANTIATE_TEST_SUITE_P(Table, HexToBinaryCases,
    testing::Values(Conversion{"LowerCase", "ffd8ffe0", {0xFF, 0xD8, 0xFF, 0xE0}},
        Conversion{"MixedCase", "fFd8Ab", {0xFF, 0xD8, 0xAB}},
        Conversion{"OddLengthDropsTheLastCharacter", "FFD8F", {0xFF, 0xD8}},
        Conversion{"LineBreakBetweenPairsStopsThere", "FFD8\r\nFFE0", {0xFF, 0xD8, 0, 0, 0}},
        Conversion{"SpaceInsideAPairStops", "FF D8", {0xFF, 0}},
        Conversion{"CrLfAfterTheLastPairLeavesOneZeroByte", "FFD8\r\n", {0xFF, 0xD8, 0}},
        Conversion{"ColonFirstIsF0PlusSecond", ":0:5", {0xF0, 0xF5}},
        Conversion{"CapitalGSecondIsSixteenTimesFirstMinusOne", "5G0G", {0x4F, 0xFF}},
        Conversion{"BracketAndBacktickPairIsEF", "[``[@@", {0xEF, 0xEF, 0xEF}},
        Conversion{"LetterFIsTheTopOfTheRange", "f0", {0xF0}},
        Conversion{"LetterGLowerCaseStops", "0g12", {0, 0}},
        Conversion{"BytesAboveTheAsciiRangeStop", "41\xC3\xA9" "42", {0x41, 0, 0}},
        Conversion{"StartUpBoxIsOneUnwrittenByte", "\r\n", {0}},
        Conversion{"EmptyTextGivesNoBytes", "", {}},
        Conversion{"SingleCharacterGivesNoBytes", "A", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HexToBin, ReportsTheBytesWrittenAndLeavesTheRestAlone)
{
    Bytes buffer(4, 0xAA);
    // The line break ends the text after two pairs, so 2 is returned and bytes 2 and 3 keep 0xAA.
    EXPECT_EQ(text::HexToBin("FFD8\r\nFF", buffer.data(), 4), 2u);
    EXPECT_EQ(buffer, (Bytes{0xFF, 0xD8, 0xAA, 0xAA}));
    buffer.assign(4, 0xAA);
    // The limit of 2 ends the writing, although the text holds three pairs.
    EXPECT_EQ(text::HexToBin("010203", buffer.data(), 2), 2u);
    EXPECT_EQ(buffer, (Bytes{0x01, 0x02, 0xAA, 0xAA}));
}

TEST(HexToBinary, FastPathAgreesWithTheRulesAroundOddCharacters)
{
    // Long texts of digits with a few characters of the -1 class and stop
    // characters placed at random, so that both the block path and the
    // pair-by-pair path meet them at every position.
    const std::string digits = "0123456789ABCDEFabcdef";
    // Each odd character lies in '0'..'f' without being a hex digit, so it takes the -1 value;
    // each stop character lies outside that range.
    const std::string odd = ":;<=>?@GZ[\\]^_`";
    const std::string stops = " \r\n\tg~\x7F\x80\xFF/";
    std::mt19937 random(7);
    for (int round = 0; round < 400; ++round) {
        std::string text(random() % 200, '0');
        for (auto& c : text)
            c = digits[random() % digits.size()];
        for (int k = 0; k < 3 && !text.empty(); ++k)
            text[random() % text.size()] = odd[random() % odd.size()];
        // Only even rounds get a stop character, so odd rounds convert to the end of the text.
        if (round % 2 == 0 && !text.empty())
            text[random() % text.size()] = stops[random() % stops.size()];
        ASSERT_EQ(text::HexToBinary(text), ReferenceHexToBinary(text)) << text;
    }
}

// One large buffer for the dump tests: the dump of 64 MB takes long enough
// that the event pump must run, in every build. Tiled from a random block
// with a shifting start, so that it is quick to make in a debug build.
const Bytes& LargeBuffer()
{
    static const Bytes bytes = [] {
        const Bytes block = RandomBytes((1u << 20) + 1, 64);
        Bytes large(64u << 20);
        // Each tile starts shift bytes into the block and is 2^20 - shift bytes long. The variable
        // at advances by that length, and min cuts the last tile to the space left. About 64 tiles
        // fill the buffer, so shift stays far below the block size.
        for (size_t at = 0, shift = 0; at < large.size(); at += block.size() - 1 - shift, ++shift)
            std::copy_n(block.begin() + shift, std::min(block.size() - 1 - shift, large.size() - at), large.begin() + at);
        return large;
    }();
    return bytes;
}

TEST(DumpToHex, PumpsEventsDuringALargeDumpButNotPerByte)
{
    const Bytes& bytes = LargeBuffer();
    int calls = 0;
    const auto start = std::chrono::steady_clock::now();
    const std::string text = text::DumpToHex(bytes, [&] { ++calls; });
    const auto elapsed = std::chrono::steady_clock::now() - start;

    ASSERT_EQ(text.size(), 2 * bytes.size());
    // Apart from the length, only the first and last 32 bytes are compared with SlowHex.
    EXPECT_EQ(text.substr(0, 64), SlowHex(Bytes(bytes.begin(), bytes.begin() + 32)));
    EXPECT_EQ(text.substr(text.size() - 64), SlowHex(Bytes(bytes.end() - 32, bytes.end())));
    // At most one pass per pump interval, however slow the build...
    EXPECT_LE(calls, elapsed / text::kPumpInterval + 1);
    EXPECT_LE(calls, 1000);
    // ...and at least one when the dump took much longer than the interval.
    if (elapsed > 10 * text::kPumpInterval) {
        EXPECT_GE(calls, 1);
    }
}

TEST(DumpToHex, ADumpStartedFromInsideThePumpRunsToItsEnd)
{
    // The outer dump is the first 16 MB of the shared buffer. Only the first pump pass starts the
    // 3 MB inner dump.
    const Bytes outer(LargeBuffer().begin(), LargeBuffer().begin() + (16 << 20));
    const Bytes inner = RandomBytes(3 << 20, 3);
    std::string innerText;
    int calls = 0;
    const std::string outerText = text::DumpToHex(outer, [&] {
        if (calls++ == 0)
            innerText = text::DumpToHex(inner, [] {});
    });
    // Without a pump pass the inner dump never ran, so there is nothing to check.
    if (calls == 0)
        GTEST_SKIP() << "the dump finished before the first event pass";
    // Both texts must decode to their own buffers, so neither dump was cut short or mixed with the
    // other.
    EXPECT_EQ(text::HexToBinary(innerText), inner);
    EXPECT_EQ(text::HexToBinary(outerText), outer);
}

TEST(DumpToHex, AnErrorFromThePumpEndsTheDump)
{
    EXPECT_THROW(text::DumpToHex(LargeBuffer(), [] { throw rtl::EAbort(); }), rtl::EAbort);
}

}  // namespace
