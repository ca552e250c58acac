// The bits of entropy-coded data read in place and written again: stuffed
// zeros after data FFs, the marker that closes a stretch, the position of
// every bit, skips of any length, and copies cut at any two bit offsets.
#include "jpegstream/EntropyReader.h"
#include "jpegstream/EntropyWriter.h"
#include "jpegstream/Markers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using jpegstream::EntropyReader;
using jpegstream::EntropyWriter;
using jpegstream::SourcePos;

// A stretch of coded data as a file holds it: a byte before it, the data with
// a zero stuffed after every FF, the marker that ends it and a byte after.
struct Stretch {
    std::string name;
    std::vector<uint8_t> data;  // the bits, stuffing taken out
    std::vector<uint8_t> file;
    std::vector<size_t> at;     // where each data byte is in the file
    size_t begin = 0, end = 0;

    int bits() const { return int(data.size()) * 8; }
    int bit(int b) const { return data[size_t(b / 8)] >> (7 - b % 8) & 1; }
    // Where the reader stands before bit b (at the marker after the last).
    SourcePos pos(int b) const
    {
        return b < bits() ? SourcePos{at[size_t(b / 8)], b % 8} : SourcePos{end, 0};
    }
};

Stretch Stuffed(std::string name, std::vector<uint8_t> data, uint8_t marker)
{
    Stretch s{std::move(name), std::move(data), {0xAB}, {}, 1, 0};
    for (uint8_t byte : s.data) {
        s.at.push_back(s.file.size());
        s.file.push_back(byte);
        if (byte == 0xFF) s.file.push_back(0x00);
    }
    s.end = s.file.size();
    s.file.insert(s.file.end(), {0xFF, marker, 0x5A});
    return s;
}

std::vector<uint8_t> Pattern(size_t size, uint32_t seed, bool withFF)
{
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes) {
        seed = seed * 1103515245 + 12345;
        b = uint8_t(seed >> 16);
        if (withFF && (seed >> 8) % 3 == 0) b = 0xFF;
    }
    return bytes;
}

std::vector<Stretch> StretchCases()
{
    return {
        Stuffed("empty", {}, jpegstream::EOI),
        Stuffed("one_byte", {0x5C}, jpegstream::RST0),
        Stuffed("one_ff", {0xFF}, jpegstream::RestartMarker(3)),
        Stuffed("ff_run", {0xFF, 0xFF, 0xFF}, jpegstream::EOI),
        Stuffed("zero_after_ff", {0x12, 0xFF, 0x00, 0x00, 0xFF}, jpegstream::RestartMarker(7)),
        Stuffed("no_ff", Pattern(13, 7, false), jpegstream::EOI),         // eight bytes at a time
        // No FF byte, but FF bytes once shifted by four bits.
        Stuffed("ff_when_shifted", {0x0F, 0xF0, 0x1F, 0xE0, 0x3F, 0xC0, 0x7F, 0x80, 0x0F, 0xF0, 0x0F, 0xF0, 0x12, 0x34, 0x0F, 0xF0, 0x55, 0x0F},
                jpegstream::EOI),
        Stuffed("many_ff", Pattern(12, 11, true), jpegstream::RestartMarker(1)),
    };
}

class Stretches : public ::testing::TestWithParam<Stretch> {};

uint32_t Take(EntropyReader& reader, int count)
{
    reader.ensure();
    return reader.take(count);
}

// From every bit on, one bit at a time: each bit as the data has it, the
// reader's position before it, and where the stretch counts as read.
TEST_P(Stretches, ReaderGivesEveryBitFromEveryOffset)
{
    const Stretch& s = GetParam();
    EntropyReader reader(s.file);
    for (int from = 0; from <= s.bits(); ++from) {
        reader.seek(s.pos(from), s.begin, s.end);
        for (int b = from; b < s.bits(); ++b) {
            ASSERT_EQ(reader.position(), s.pos(b)) << "from " << from << ", bit " << b;
            // Whole bytes left are extraneous data; fewer bits are padding.
            EXPECT_EQ(reader.atEnd(), b % 8 != 0 && b / 8 == int(s.data.size()) - 1) << "bit " << b;
            ASSERT_EQ(int(Take(reader, 1)), s.bit(b)) << "from " << from << ", bit " << b;
        }
        EXPECT_EQ(reader.position(), s.pos(s.bits()));
        EXPECT_TRUE(reader.atEnd());
        EXPECT_FALSE(reader.overrun());
        // Past the marker: zeros, counted as an overrun.
        EXPECT_EQ(Take(reader, 1), 0u);
        EXPECT_TRUE(reader.overrun());
    }
}

// Reads of every width from 1 to 16 bits give the same bits.
TEST_P(Stretches, ReaderTakesAnyWidth)
{
    const Stretch& s = GetParam();
    for (int width = 1; width <= 16; ++width) {
        EntropyReader reader(s.file);
        reader.seek(s.pos(0), s.begin, s.end);
        for (int b = 0; b + width <= s.bits(); b += width) {
            uint32_t expected = 0;
            for (int i = 0; i < width; ++i) expected = expected << 1 | uint32_t(s.bit(b + i));
            ASSERT_EQ(Take(reader, width), expected) << "width " << width << ", bit " << b;
        }
        EXPECT_FALSE(reader.overrun());
    }
}

// Skips of any length, from 0 bits to past the marker, from every offset:
// the reader stands where the bits skipped end, overrun once past the end.
TEST_P(Stretches, ReaderSkipsAnyCount)
{
    const Stretch& s = GetParam();
    EntropyReader reader(s.file);
    for (int from = 0; from <= s.bits(); ++from) {
        for (int count = 0; count <= s.bits() - from + 40; ++count) {
            reader.seek(s.pos(from), s.begin, s.end);
            reader.skip(count);
            const int to = from + count;
            ASSERT_EQ(reader.overrun(), to > s.bits()) << "from " << from << ", skip " << count;
            if (to > s.bits()) continue;
            ASSERT_EQ(reader.position(), s.pos(to)) << "from " << from << ", skip " << count;
            if (to < s.bits()) {
                ASSERT_EQ(int(Take(reader, 1)), s.bit(to)) << "from " << from << ", skip " << count;
            }
        }
    }
}

// The output of a writer, with the stuffing taken out again and its markers
// noted: the bits, and each marker with the data byte count before it.
struct Written {
    std::vector<uint8_t> data;
    std::vector<std::pair<size_t, uint8_t>> markers;
};

Written Unstuffed(const std::vector<uint8_t>& out)
{
    Written w;
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] != 0xFF) {
            w.data.push_back(out[i]);
        } else if (i + 1 < out.size() && out[i + 1] == 0x00) {
            w.data.push_back(0xFF);
            ++i;
        } else {
            w.markers.emplace_back(w.data.size(), i + 1 < out.size() ? out[++i] : 0);
        }
    }
    return w;
}

// A copy cut at any two bit offsets of the source, written at any bit
// offset of the output, gives the source's bits between the cuts, stuffed
// again, then one bits to the byte's end.
TEST_P(Stretches, CopiesBetweenAnyTwoBitOffsets)
{
    const Stretch& s = GetParam();
    std::vector<uint8_t> out;
    const jpegstream::ByteSink sink = [&](std::span<const uint8_t> piece) { out.insert(out.end(), piece.begin(), piece.end()); };
    for (int lead : {0, 5}) {
        for (int from = 0; from <= s.bits(); ++from) {
            for (int to = from; to <= s.bits(); ++to) {
                out.clear();
                EntropyWriter writer(sink);
                writer.putBits(0, lead);
                writer.copyBits(s.file, s.pos(from), s.pos(to));
                writer.padToByte();
                writer.finish();
                const Written w = Unstuffed(out);
                ASSERT_TRUE(w.markers.empty());
                const int total = lead + to - from;
                ASSERT_EQ(int(w.data.size()), (total + 7) / 8) << "lead " << lead << ", bits " << from << " to " << to;
                for (int b = 0; b < int(w.data.size()) * 8; ++b) {
                    const int bit = w.data[size_t(b / 8)] >> (7 - b % 8) & 1;
                    const int expected = b < lead ? 0 : b < total ? s.bit(from + b - lead) : 1;
                    ASSERT_EQ(bit, expected) << "lead " << lead << ", bits " << from << " to " << to << ", bit " << b;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(All, Stretches, ::testing::ValuesIn(StretchCases()), [](const auto& info) { return info.param.name; });

// Bits written: a zero stuffed after every FF the bits make, one bits up to
// the byte's end before a marker, and the marker itself never stuffed.
TEST(EntropyWriter, StuffsPadsAndPutsMarkers)
{
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, int>> bits;  // value, count; a count of -1 puts the marker `value`
        std::vector<uint8_t> expected;
    };
    const std::vector<Case> cases = {
        {"ff_byte", {{0xFF, 8}}, {0xFF, 0x00}},
        {"ff_across_bytes", {{0xF, 4}, {0xFF, 8}, {0xF, 4}}, {0xFF, 0x00, 0xFF, 0x00}},
        {"ff_made_by_padding", {{0x7F, 7}, {0, -2}}, {0xFF, 0x00}},
        {"padding_of_ones", {{0x0, 3}, {0, -2}}, {0x1F}},
        {"restart_after_padding", {{0x2, 2}, {jpegstream::RestartMarker(5), -1}}, {0xBF, 0xFF, 0xD5}},
        {"word_of_ff", {{0xFFFFFFFF, 32}}, {0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0}},
        {"word_without_ff", {{0x12345678, 32}, {0x9A, 8}}, {0x12, 0x34, 0x56, 0x78, 0x9A}},
        {"marker_on_a_byte_boundary", {{0xA5, 8}, {jpegstream::EOI, -1}}, {0xA5, 0xFF, 0xD9}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out;
        const jpegstream::ByteSink sink = [&](std::span<const uint8_t> piece) { out.insert(out.end(), piece.begin(), piece.end()); };
        EntropyWriter writer(sink);
        for (const auto& [value, count] : c.bits) {
            if (count >= 0) {
                writer.putBits(value, count);
            } else {
                writer.padToByte();
                if (count == -1) writer.marker(uint8_t(value));
            }
        }
        writer.padToByte();
        writer.finish();
        EXPECT_EQ(out, c.expected) << c.name;
    }
}

}  // namespace
