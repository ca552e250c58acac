// The saved JPEG stream read marker by marker against the settings every file
// the program writes must have: JFIF 1.01, the standard tables at quality 90,
// baseline 2x2/1x1/1x1 YCbCr, no restart markers.
#include "JpegSegments.h"
#include "jpeg_support.h"

#include "picture/JpegImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <vector>

namespace {

using jpegtest::Segment;
using jpegtest::Segments;

// The natural (row by row) index of each coefficient in zigzag order.
std::array<int, 64> ZigzagToNatural()
{
    // Walks the 15 anti-diagonals (row + column = 0..14), alternating direction. Diagonal 1 is
    // odd, so it runs down the columns and gives indexes 1 then 8. Diagonal 2 is even and gives
    // 16, 9 and 2.
    std::array<int, 64> order{};
    int k = 0;
    for (int diagonal = 0; diagonal < 15; ++diagonal) {
        // On diagonals past 7, low and high keep both row and column within 0..7.
        const int low = std::max(0, diagonal - 7), high = std::min(diagonal, 7);
        for (int i = low; i <= high; ++i) {
            const int row = diagonal % 2 == 0 ? diagonal - i : i;
            order[k++] = row * 8 + (diagonal - row);
        }
    }
    return order;
}

// ITU T.81 Annex K.1, in natural order.
constexpr std::array<int, 64> kLuminanceQuant = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::array<int, 64> kChrominanceQuant = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
    24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// ITU T.81 Annex K.3: code counts per length 1..16, then the symbols.
struct Huffman {
    // counts holds one entry per code length from 1 to 16. symbols lists the values in code order,
    // so its size is the sum of counts.
    std::vector<uint8_t> counts, symbols;
};
const std::map<uint8_t, Huffman>& StandardHuffman()
{
    // Keyed by a DHT payload's first byte: the class in the high nibble (0 for DC, 1 for AC) and
    // the table id in the low nibble.
    static const std::map<uint8_t, Huffman> tables = {
        {0x00, {{0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}}},
        {0x01, {{0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}}},
        {0x10,
         {{0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d},
          {0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07,
           0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0,
           0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28,
           0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49,
           0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69,
           0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89,
           0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7,
           0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5,
           0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
           0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8,
           0xf9, 0xfa}}},
        {0x11,
         {{0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77},
          {0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71,
           0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0,
           0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26,
           0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48,
           0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68,
           0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87,
           0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5,
           0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
           0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
           0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8,
           0xf9, 0xfa}}},
    };
    return tables;
}

TEST(EncodeJpeg, WritesTheFixedMarkersAndTables)
{
    // Odd sizes: the frame keeps them exactly, whatever the MCU padding.
    const std::vector<uint8_t> bytes = picture::EncodeJpeg(jpegtest::Gradient(45, 29));
    const std::vector<Segment> segments = Segments(bytes);

    std::vector<uint8_t> markers;
    for (const Segment& s : segments) markers.push_back(s.marker);
    // Four DHT segments, for DC and AC of table 0 and of table 1, and one SOS with no DRI or RSTn.
    // Any extra marker fails the exact comparison.
    const std::vector<uint8_t> expected = {0xD8, 0xE0, 0xDB, 0xDB, 0xC0, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA, 0xD9};
    ASSERT_EQ(markers, expected) << "SOI APP0 DQT DQT SOF0 DHT x4 SOS EOI, nothing else (no DRI, no RSTn)";
    // The stream must end on EOI with nothing trailing.
    EXPECT_EQ(bytes.back(), 0xD9);

    // JFIF 1.01, density unit 0 (aspect ratio only), density 1 x 1, no thumbnail.
    const std::vector<uint8_t> jfif = {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    EXPECT_EQ(segments[1].payload, jfif);

    const auto natural = ZigzagToNatural();
    std::map<int, const std::array<int, 64>*> quant = {{0, &kLuminanceQuant}, {1, &kChrominanceQuant}};
    for (int i : {2, 3}) {
        const auto& p = segments[i].payload;
        // One byte of precision and id, then 64 one-byte values.
        ASSERT_EQ(p.size(), 65u);
        ASSERT_EQ(p[0] >> 4, 0) << "8-bit table";
        ASSERT_TRUE(quant.count(p[0] & 0x0F));
        const auto& table = *quant.at(p[0] & 0x0F);
        for (int k = 0; k < 64; ++k) {
            // Quality 90 scales the standard tables to 20%.
            const int scaled = std::clamp((table[natural[k]] * 20 + 50) / 100, 1, 255);
            // The stored values are in zigzag order, hence the natural[k] lookup into the
            // row-by-row standard table.
            EXPECT_EQ(p[1 + k], scaled) << "table " << (p[0] & 0x0F) << " zigzag position " << k;
        }
        // Erasing the id makes a second table with the same id fail the count check above.
        quant.erase(p[0] & 0x0F);
    }

    // The frame is precision 8, height 29 and width 45 (each two bytes, high byte first), then 3
    // components given as id, sampling and table.
    const std::vector<uint8_t> frame = {8, 0, 29, 0, 45, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1};
    EXPECT_EQ(segments[4].payload, frame) << "baseline, 8 bits, Y 2x2 table 0, Cb and Cr 1x1 table 1";

    // This is a copy, so erasing each matched class detects repeats without touching the static
    // tables.
    std::map<uint8_t, Huffman> huffman = StandardHuffman();
    for (int i = 5; i <= 8; ++i) {
        const auto& p = segments[i].payload;
        ASSERT_FALSE(p.empty());
        ASSERT_TRUE(huffman.count(p[0])) << "unexpected or repeated table class " << int(p[0]);
        const Huffman& table = huffman.at(p[0]);
        // The payload is the class byte, 16 counts, then the symbols up to the end.
        const std::vector<uint8_t> counts(p.begin() + 1, p.begin() + 17);
        const std::vector<uint8_t> symbols(p.begin() + 17, p.end());
        EXPECT_EQ(counts, table.counts) << "table class " << int(p[0]);
        EXPECT_EQ(symbols, table.symbols) << "table class " << int(p[0]);
        huffman.erase(p[0]);
    }

    // The scan header covers 3 components with their DC/AC table pairs, spectral range 0 to 63 and
    // successive approximation 0, the layout of a baseline scan.
    const std::vector<uint8_t> scan = {3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0};
    EXPECT_EQ(segments[9].payload, scan) << "one interleaved sequential scan";
}

}  // namespace
