// BMP reading and writing on small hand-built files: hostile headers and run
// data, the decoded pixels, the written header, and copy on write.
#include "TestSupport.h"
#include "bmp_fixtures.h"

#include <climits>
#include <cstring>
#include <string>

namespace {

using namespace bmptest;
using picture::Bitmap;
using picture::ReadBmp;
using picture::RgbQuad;
using picture::WriteBmp;

// Colour entries are given blue first, the order BuildBmp writes them in, so kRed's 255 sits in
// the third place, as it does in the file's colour table.
const RgbQuad kRed{0, 0, 255, 0};
const RgbQuad kGreen{0, 255, 0, 0};
const RgbQuad kBlue{255, 0, 0, 0};

// A run-length 8-bit layout (compression 1) whose `data` is the raw code stream. The three-entry
// table makes indices 0, 1 and 2 red, green and blue, and makes index 3 the first one beyond the
// table.
BmpLayout Rle8(std::vector<uint8_t> data, int width = 4, int height = 2)
{
    BmpLayout s;
    s.width = width;
    s.height = height;
    s.bitCount = 8;
    s.compression = 1;
    s.palette = {kRed, kGreen, kBlue};
    s.colorsUsed = 3;
    s.pixels = std::move(data);
    return s;
}

// Built on Rle8 so that it keeps the same three-colour table; only the depth and the compression
// code (2) change.
BmpLayout Rle4(std::vector<uint8_t> data, int width = 4, int height = 2)
{
    BmpLayout s = Rle8(std::move(data), width, height);
    s.bitCount = 4;
    s.compression = 2;
    return s;
}

// Uncompressed 8-bit rows with two colours. At the default width 2 each stored row is padded to 4
// bytes, so `rows` holds 8 bytes, and bytes 2 and 3 of each row are padding rather than pixels.
BmpLayout Pal8(std::vector<uint8_t> rows, int width = 2, int height = 2)
{
    BmpLayout s;
    s.width = width;
    s.height = height;
    s.bitCount = 8;
    s.palette = {kRed, kGreen};
    s.colorsUsed = 2;
    s.pixels = std::move(rows);
    return s;
}

// No palette and compression 0; `rows` is stored exactly as given, padding included.
BmpLayout Direct(int width, int height, uint16_t bitCount, std::vector<uint8_t> rows)
{
    BmpLayout s;
    s.width = width;
    s.height = height;
    s.bitCount = bitCount;
    s.pixels = std::move(rows);
    return s;
}

// One row of 1-bit pixels with a one-colour table.
BmpLayout OneColour(int width, uint8_t bits)
{
    // For widths up to 8 the pixels fit in the first byte, and the three 0xFF bytes pad the row to
    // 4. With width 1 and 0x7F, the one pixel is the top bit (0), and the seven set bits are
    // padding. With width 2 and 0x40, the second pixel is index 1, which lies beyond the one-entry
    // table.
    BmpLayout s = Direct(width, 1, 1, {bits, 0xFF, 0xFF, 0xFF});
    s.palette = {kRed};
    s.colorsUsed = 1;
    return s;
}

// One 16-bit pixel with every bit set (0xFFFF), followed by two bytes of row padding. Any channel
// with a nonzero mask therefore comes out at full strength: {0xF800, 0, 0} reads as pure red.
BmpLayout BitFields16(std::array<uint32_t, 3> masks)
{
    BmpLayout s;
    s.width = 1;
    s.height = 1;
    s.bitCount = 16;
    s.compression = 3;
    s.masks = masks;
    s.pixels = {0xFF, 0xFF, 0, 0};
    return s;
}

// `s` is taken by value, so each case changes its own copy and the base layouts such as rgb24 stay
// as they were for the cases after it.
template <typename Change>
BmpLayout With(BmpLayout s, Change change)
{
    change(s);
    return s;
}

struct HostileCase {
    const char* name;
    std::vector<uint8_t> file;
    Outcome expected;
};

TEST(BmpRead, HostileFilesAreRefusedCleanly)
{
    // A 1×1 24-bit file: three pixel bytes plus one padding byte, 14 + 40 + 4 = 58 bytes in all.
    const BmpLayout rgb24 = Direct(1, 1, 24, {1, 2, 3, 0});
    const std::vector<uint8_t> valid24 = BuildBmp(rgb24);
    auto shifted = valid24;
    // Byte 10 is the low byte of the file header's pixel-offset field ('BM', size and reserved
    // take bytes 0 to 9), so the offset becomes 200, well past the 58-byte file.
    shifted[10] = 200;  // pixel offset past the end

    // The 60000×60000 stored-row file is too short to hold its rows, so it is expected to be
    // invalid. The run-length file of the same size has only an end code, so what is expected
    // there is out of memory. The padding and run cases use width 3, whose rows are padded to 4
    // pixels, to tell padding apart from overflow.
    const HostileCase cases[] = {
        {"valid", valid24, Outcome::Reads},
        {"signature BA", [&] { auto f = valid24; f[1] = 'A'; return f; }(), Outcome::Invalid},
        {"pixel offset beyond the file", shifted, Outcome::Invalid},
        {"pixel offset inside the header", BuildBmp(With(rgb24, [](auto& s) { s.pixelOffset = 40; })), Outcome::Invalid},
        {"60000 x 60000 stored rows", BuildBmp(With(rgb24, [](auto& s) { s.width = s.height = 60000; })), Outcome::Invalid},
        {"60000 x 60000 run-length", BuildBmp(Rle8({0, 1}, 60000, 60000)), Outcome::OutOfMemory},
        {"height INT32_MIN", BuildBmp(With(rgb24, [](auto& s) { s.height = INT_MIN; })), Outcome::Invalid},
        {"height INT32_MIN run-length", BuildBmp(Rle8({0, 1}, 4, INT_MIN)), Outcome::Invalid},
        {"width 0", BuildBmp(With(rgb24, [](auto& s) { s.width = 0; })), Outcome::Invalid},
        {"width -1", BuildBmp(With(rgb24, [](auto& s) { s.width = -1; })), Outcome::Invalid},
        {"height 0", BuildBmp(With(rgb24, [](auto& s) { s.height = 0; })), Outcome::Invalid},
        {"planes 2", BuildBmp(With(rgb24, [](auto& s) { s.planes = 2; })), Outcome::Invalid},
        {"header size 16", BuildBmp(With(rgb24, [](auto& s) { s.headerSize = 16; })), Outcome::Invalid},
        {"2 bits per pixel", BuildBmp(With(rgb24, [](auto& s) { s.bitCount = 2; })), Outcome::Invalid},
        {"64 bits per pixel", BuildBmp(With(rgb24, [](auto& s) { s.bitCount = 64; s.pixels.resize(8); })), Outcome::Invalid},
        {"core header with 16 bits", BuildBmp(With(rgb24, [](auto& s) { s.headerSize = 12; s.bitCount = 16; })), Outcome::Invalid},
        {"compression 4", BuildBmp(With(rgb24, [](auto& s) { s.compression = 4; })), Outcome::Invalid},
        {"RLE8 with 4 bits", BuildBmp(With(Rle8({0, 1}), [](auto& s) { s.bitCount = 4; })), Outcome::Invalid},
        {"RLE4 with 8 bits", BuildBmp(With(Rle4({0, 1}), [](auto& s) { s.bitCount = 8; })), Outcome::Invalid},
        {"bit fields with 24 bits", BuildBmp(With(BitFields16({0xF800, 0x7E0, 0x1F}), [](auto& s) { s.bitCount = 24; })), Outcome::Invalid},
        {"colours used beyond 2^bpp", BuildBmp(With(Pal8({0, 1, 0, 0, 1, 0, 0, 0}), [](auto& s) { s.colorsUsed = 257; })), Outcome::Invalid},
        {"colour table beyond the pixel offset", BuildBmp(With(Pal8({0, 1, 0, 0, 1, 0, 0, 0}), [](auto& s) { s.colorsUsed = 200; })), Outcome::Invalid},
        {"palette index beyond the table", BuildBmp(Pal8({0, 1, 0, 0, 1, 2, 0, 0})), Outcome::Invalid},
        {"index in the row padding is not a pixel", BuildBmp(Pal8({0, 1, 9, 9, 1, 0, 9, 9})), Outcome::Reads},
        {"1 bit, one colour, padding bits set", BuildBmp(OneColour(1, 0x7F)), Outcome::Reads},
        {"1 bit, one colour, second used", BuildBmp(OneColour(2, 0x40)), Outcome::Invalid},
        {"zero bit-field masks", BuildBmp(BitFields16({0, 0, 0})), Outcome::Reads},
        {"overlapping masks", BuildBmp(BitFields16({0xF800, 0x0FE0, 0x1F})), Outcome::Invalid},
        {"mask with a gap", BuildBmp(BitFields16({0xF000, 0x07E0, 0x0801})), Outcome::Invalid},
        {"mask beyond 16 bits", BuildBmp(BitFields16({0x1F800, 0x7E0, 0x1F})), Outcome::Invalid},
        {"RLE top-down", BuildBmp(Rle8({0, 1}, 4, -2)), Outcome::Invalid},
        {"RLE8 run past the row", BuildBmp(Rle8({5, 0, 0, 1})), Outcome::Invalid},
        {"RLE8 run past the row's padding", BuildBmp(Rle8({5, 0, 0, 1}, 3)), Outcome::Invalid},
        {"RLE8 run starting past the row's padding", BuildBmp(Rle8({4, 0, 1, 0, 0, 1}, 3)), Outcome::Invalid},
        {"RLE8 absolute run into the row's padding", BuildBmp(Rle8({0, 4, 0, 1, 2, 0, 0, 1}, 3)), Outcome::Invalid},
        {"RLE8 absolute run past the row", BuildBmp(Rle8({2, 0, 0, 3, 0, 1, 2, 0, 0, 1})), Outcome::Invalid},
        {"RLE4 run past the row", BuildBmp(Rle4({5, 0x01, 0, 1}, 4)), Outcome::Invalid},
        {"RLE4 absolute run past the row", BuildBmp(Rle4({0, 5, 0x01, 0x20, 0x10, 0, 0, 1})), Outcome::Invalid},
        {"RLE delta past the row", BuildBmp(Rle8({0, 2, 5, 0, 0, 1})), Outcome::Invalid},
        {"RLE delta past the top ends the picture", BuildBmp(Rle8({1, 0, 0, 2, 0, 9, 4, 1, 0, 1})), Outcome::Reads},
        {"RLE line ends past the top end the picture", BuildBmp(Rle8({0, 0, 0, 0, 0, 0, 4, 1})), Outcome::Reads},
        {"RLE index beyond the table", BuildBmp(Rle8({1, 3, 0, 1})), Outcome::Invalid},
        {"RLE4 index beyond the table", BuildBmp(Rle4({2, 0x03, 0, 1})), Outcome::Invalid},
        {"RLE absolute run cut short", BuildBmp(Rle8({0, 4, 0, 1})), Outcome::Invalid},
        {"RLE delta cut short", BuildBmp(Rle8({0, 2, 1})), Outcome::Invalid},
        {"RLE data ending between codes", BuildBmp(Rle8({2, 1})), Outcome::Reads},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Outcomes are compared as their names, so a failure prints both outcomes readably next to
        // the case name.
        EXPECT_STREQ(ToString(TryRead(c.file)), ToString(c.expected));
    }
}

// Every shortened copy of a valid file is refused, in memory and on disk:
// no field, colour entry, mask or row may be missing.
TEST(BmpRead, EveryTruncationIsRefused)
{
    testing_support::TempDir dir;
    const std::filesystem::path path = dir.path() / "cut.bmp";
    // Four layouts: a palette with padded rows, bit-field masks, a 12-byte core header with 3×2
    // 24-bit rows (9 bytes padded to 12), and a 124-byte header, top-down, at 32 bits.
    const BmpLayout files[] = {
        Pal8({0, 1, 0, 0, 1, 0, 0, 0}),
        BitFields16({0xF800, 0x7E0, 0x1F}),
        With(Direct(3, 2, 24, std::vector<uint8_t>(24, 7)), [](auto& s) { s.headerSize = 12; }),
        With(Direct(1, -2, 32, std::vector<uint8_t>(8, 7)), [](auto& s) { s.headerSize = 124; }),
    };
    for (const auto& layout : files) {
        const std::vector<uint8_t> file = BuildBmp(layout);
        ASSERT_EQ(TryRead(file), Outcome::Reads);
        // Length 0 is left out because empty input is not an error: it gives an empty bitmap, as
        // the next test shows.
        for (size_t length = 1; length < file.size(); ++length) {
            SCOPED_TRACE("length " + std::to_string(length) + " of " + std::to_string(file.size()));
            const std::vector<uint8_t> cut(file.begin(), file.begin() + length);
            EXPECT_EQ(TryRead(cut), Outcome::Invalid);
            // The same cut is also written to disk so that ReadBmpFile's path is held to the same
            // rule as the in-memory reader.
            testing_support::WriteAll(path, cut);
            EXPECT_EQ(TryReadFile(path), Outcome::Invalid);
        }
    }
}

TEST(BmpRead, EmptyInputIsAnEmptyBitmapAndWritesNothing)
{
    // An empty buffer reads as an empty bitmap with no exception, and writing that bitmap yields
    // no bytes at all.
    const Bitmap bitmap = ReadBmp({});
    EXPECT_TRUE(bitmap.empty());
    EXPECT_EQ(bitmap.width(), 0);
    EXPECT_EQ(bitmap.height(), 0);
    EXPECT_TRUE(WriteBmp(bitmap).empty());

    testing_support::TempDir dir;
    testing_support::WriteAll(dir.path() / "empty.bmp", {});
    EXPECT_TRUE(picture::ReadBmpFile(dir.file("empty.bmp")).empty());
}

// Converts only row `y` (0 is the top row) to blue-green-red triples and slices out the three
// bytes of pixel `x`.
std::vector<uint8_t> Pixel(const Bitmap& bitmap, int x, int y)
{
    std::vector<uint8_t> row(size_t(bitmap.width()) * 3);
    picture::RowToBgr24(bitmap, y, row.data());
    return {row.begin() + 3 * x, row.begin() + 3 * x + 3};
}

const std::vector<uint8_t> kRedPixel{0, 0, 255}, kGreenPixel{0, 255, 0}, kBluePixel{255, 0, 0}, kBlack{0, 0, 0};

// Runs, absolute runs, deltas and an early end; skipped pixels stay black.
TEST(BmpRead, RunLengthDataExpandsTo24BitsAndKeepsTheFile)
{
    // Bottom row: red run of 2, delta 1 right; top row: absolute green, blue, then end.
    const std::vector<uint8_t> file = BuildBmp(Rle8({2, 0, 0, 2, 1, 0, 0, 0, 0, 3, 1, 2, 1, 0, 0, 1}));
    // Tracing the stream: {2,0} is the red run; {0,2,1,0} is the delta; {0,0} ends the bottom row;
    // {0,3,1,2,1,0} is an absolute run of green, blue, green plus one pad byte so the run ends on
    // an even offset; {0,1} ends the picture.
    const Bitmap bitmap = ReadBmp(file);
    // The pixels are held expanded to 24 bits, yet the file's palette is kept alongside them.
    EXPECT_EQ(bitmap.bitsPerPixel(), 24);
    EXPECT_EQ(bitmap.palette(), (std::vector{kRed, kGreen, kBlue}));
    EXPECT_EQ(Pixel(bitmap, 0, 1), kRedPixel);
    EXPECT_EQ(Pixel(bitmap, 1, 1), kRedPixel);
    EXPECT_EQ(Pixel(bitmap, 2, 1), kBlack);
    EXPECT_EQ(Pixel(bitmap, 0, 0), kGreenPixel);
    EXPECT_EQ(Pixel(bitmap, 1, 0), kBluePixel);
    EXPECT_EQ(Pixel(bitmap, 2, 0), kGreenPixel);
    EXPECT_EQ(Pixel(bitmap, 3, 0), kBlack);
    // The bitmap remembers the run-length file it came from, and writing it gives back exactly
    // those bytes.
    ASSERT_TRUE(bitmap.rleFile());
    EXPECT_EQ(WriteBmp(bitmap), file);
}

TEST(BmpRead, Rle4AlternatesNibblesAndPadsOddAbsoluteRuns)
{
    // Bottom row: absolute run of 5 nibbles 0, 1, 2, 1, 0 (three bytes and a pad byte);
    // top row: a run of 5 alternating 1 and 2.
    const Bitmap bitmap = ReadBmp(BuildBmp(Rle4({0, 5, 0x01, 0x21, 0x00, 0, 0, 0, 5, 0x12, 0, 1}, 5, 2)));
    // Index 0 is red, 1 is green and 2 is blue, as set by Rle8's table.
    const std::vector<uint8_t> bottom[] = {kRedPixel, kGreenPixel, kBluePixel, kGreenPixel, kRedPixel};
    const std::vector<uint8_t> top[] = {kGreenPixel, kBluePixel, kGreenPixel, kBluePixel, kGreenPixel};
    for (int x = 0; x < 5; ++x) {
        EXPECT_EQ(Pixel(bitmap, x, 1), bottom[x]) << x;
        EXPECT_EQ(Pixel(bitmap, x, 0), top[x]) << x;
    }
}

// ImageMagick and GraphicsMagick encode RLE8 rows out to the 4-byte boundary:
// a run may cross the row's end or start in its padding. Those pixels are
// not part of the picture; the file itself is kept as read.
TEST(BmpRead, Rle8RunsIntoTheRowPaddingAreCutAtTheRowEnd)
{
    // Width 3, rows padded to 4. Bottom row: a green run of 4; top row: a
    // blue run of 3, then a red run of 1 lying wholly in the padding.
    const std::vector<uint8_t> file = BuildBmp(Rle8({4, 1, 0, 0, 3, 2, 1, 0, 0, 0, 0, 1}, 3, 2));
    // Trace: {4,1} is a green run of 4, whose fourth pixel falls in the padding; {0,0} ends the
    // row; {3,2} fills the top row with blue; {1,0} is the red run wholly in the padding; {0,0}
    // and {0,1} end the row and the picture.
    Bitmap bitmap;
    ASSERT_EQ(TryRead(file, &bitmap), Outcome::Reads);
    ASSERT_EQ(bitmap.width(), 3);
    for (int x = 0; x < 3; ++x) {
        EXPECT_EQ(Pixel(bitmap, x, 1), kGreenPixel) << x;
        EXPECT_EQ(Pixel(bitmap, x, 0), kBluePixel) << x;
    }
    // The pixels cut at the row end do not change what is written: the file comes back byte for
    // byte.
    EXPECT_EQ(WriteBmp(bitmap), file);
}

// The information header may be the 12-byte core form or any length from 40
// bytes: the fields of the 40-byte form are read, the rest is skipped, and
// the pixels start where the file header says.
TEST(BmpRead, InformationHeadersOfAnyLengthFrom40Bytes)
{
    struct Case {
        uint32_t headerSize;
        std::optional<uint32_t> pixelOffset;
        Outcome expected;
    };
    // Sizes 16 and 39, between the core form and 40, are refused. An offset of 300 leaves a
    // zero-filled gap that BuildBmp pads before the pixels. With a 44-byte header the header ends
    // at byte 14 + 44 = 58, so an offset of 50 lands inside it.
    const Case cases[] = {
        {12, {}, Outcome::Reads},   {16, {}, Outcome::Invalid}, {39, {}, Outcome::Invalid},
        {40, {}, Outcome::Reads},   {41, {}, Outcome::Reads},   {44, {}, Outcome::Reads},
        {44, 300, Outcome::Reads},  {51, {}, Outcome::Reads},   {60, {}, Outcome::Reads},
        {66, {}, Outcome::Reads},   {200, {}, Outcome::Reads},  {4000, {}, Outcome::Reads},
        {44, 50, Outcome::Invalid},  // pixels inside the header
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("header size " + std::to_string(c.headerSize) + ", pixels at " +
                     std::to_string(c.pixelOffset.value_or(0)));
        const std::vector<uint8_t> file = BuildBmp(With(Pal8({0, 1, 0, 0, 1, 0, 0, 0}), [&](auto& s) {
            s.headerSize = c.headerSize;
            s.pixelOffset = c.pixelOffset;
        }));
        Bitmap bitmap;
        ASSERT_EQ(TryRead(file, &bitmap), c.expected);
        if (c.expected != Outcome::Reads) continue;
        EXPECT_EQ(bitmap.palette(), (std::vector{kRed, kGreen}));
        // The rows are bottom-up because the height is positive: stored row {0,1} is the bottom
        // row (y 1, red then green), and {1,0} is the top row (green then red).
        EXPECT_EQ(Pixel(bitmap, 0, 0), kGreenPixel);
        EXPECT_EQ(Pixel(bitmap, 1, 0), kRedPixel);
        EXPECT_EQ(Pixel(bitmap, 0, 1), kRedPixel);
        EXPECT_EQ(Pixel(bitmap, 1, 1), kGreenPixel);
    }

    // A header too short to hold the masks has them after it, as the 40-byte form does.
    Bitmap masked;
    // With a 44-byte header, BuildBmp writes the 4 extra zero bytes and then the masks, so the
    // reader must look for them after the whole header.
    ASSERT_EQ(TryRead(BuildBmp(With(BitFields16({0xF800, 0, 0}), [](auto& s) { s.headerSize = 44; })), &masked),
              Outcome::Reads);
    EXPECT_EQ(Pixel(masked, 0, 0), kRedPixel);

    // A header longer than the file.
    auto endless = BuildBmp(Pal8({0, 1, 0, 0, 1, 0, 0, 0}));
    // Bytes 14 to 17 hold the information-header size; 0xFFFFFFFF claims a header far longer than
    // the file.
    endless[14] = endless[15] = endless[16] = endless[17] = 0xFF;
    EXPECT_EQ(TryRead(endless), Outcome::Invalid);
}

TEST(BmpRead, TopDownRowsAreHeldBottomUp)
{
    // With height -2 the first stored row ({0,0}, red) is the top row, and the second ({1,1},
    // green) is the bottom row.
    const Bitmap bitmap = ReadBmp(BuildBmp(With(Pal8({0, 0, 0, 0, 1, 1, 0, 0}), [](auto& s) { s.height = -2; })));
    EXPECT_EQ(Pixel(bitmap, 0, 0), kRedPixel);
    EXPECT_EQ(Pixel(bitmap, 0, 1), kGreenPixel);
    const std::vector<uint8_t> written = WriteBmp(bitmap);
    // Offset 22 is the height field (14 + 8); the writer stores a positive height, so its rows go
    // bottom-up, and the reread top row is still red.
    EXPECT_EQ(int32_t(Le32(written, 22)), 2);
    EXPECT_EQ(Pixel(ReadBmp(written), 0, 0), kRedPixel);
}

TEST(BmpRead, ZeroMasksGiveBlackChannels)
{
    // All-zero masks read as black rather than being refused, which matches the "zero bit-field
    // masks" case reading.
    EXPECT_EQ(Pixel(ReadBmp(BuildBmp(BitFields16({0, 0, 0}))), 0, 0), kBlack);
    EXPECT_EQ(Pixel(ReadBmp(BuildBmp(BitFields16({0xF800, 0, 0}))), 0, 0), kRedPixel);
}

TEST(BmpWrite, BitFieldsAndPaletteFollowTheHeader)
{
    const BmpLayout layout = With(BitFields16({0xF800, 0x7E0, 0x1F}), [](auto& s) {
        s.palette = {kRed, kGreen, kBlue};
        s.colorsUsed = 3;
    });
    const std::vector<uint8_t> written = WriteBmp(ReadBmp(BuildBmp(layout)));
    // The pixel offset is 14 + 40 + 12 + 12 = 78: the masks come straight after the 40-byte header
    // and the three 4-byte colour entries after them, starting at 66.
    EXPECT_EQ(Le32(written, 10), 14u + 40 + 12 + 3 * 4);
    EXPECT_EQ(Le32(written, 30), 3u);
    EXPECT_EQ(Le32(written, 54), 0xF800u);
    EXPECT_EQ(Le32(written, 58), 0x7E0u);
    EXPECT_EQ(Le32(written, 62), 0x1Fu);
    EXPECT_EQ(Le32(written, 46), 3u);
    EXPECT_EQ(Le32(written, 66), 0x00FF0000u);  // red entry: blue, green, red, 0
    // The rewritten file matches the file built from the layout byte for byte.
    EXPECT_EQ(written, BuildBmp(layout));
}

TEST(BmpWrite, PaletteEntriesWritten)
{
    struct Case {
        const char* name;
        int bitsPerPixel;
        size_t paletteSize;
        uint32_t colorsUsed;
        uint32_t written;
    };
    // The number of entries written is stored at offset 46 and sets the pixel offset, 54 + 4 ×
    // entries, and the file size. For example, 8 bits with colours used 100 writes 100 entries and
    // puts the pixels at 454.
    const Case cases[] = {
        {"direct colour: at most 255", 24, 300, 0, 255},
        {"direct colour: capped by colours used", 24, 256, 10, 10},
        {"palette: capped by 2^bpp", 4, 20, 0, 16},
        {"palette: capped by colours used", 8, 256, 100, 100},
        {"palette: as held", 8, 7, 0, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bitmap bitmap(3, 2, c.bitsPerPixel);
        bitmap.setPalette(std::vector<RgbQuad>(c.paletteSize, kBlue));
        bitmap.fileInfo().colorsUsed = c.colorsUsed;
        const std::vector<uint8_t> file = WriteBmp(bitmap);
        EXPECT_EQ(Le32(file, 46), c.written);
        EXPECT_EQ(Le32(file, 10), 54 + 4 * c.written);
        EXPECT_EQ(file.size(), 54 + 4 * c.written + bitmap.imageSize());
    }
}

TEST(BmpWrite, CoreHeaderKeptWhereItCanDescribeTheBitmap)
{
    Bitmap small(3, 2, 8);
    small.setPalette({kRed, kGreen});
    small.fileInfo().coreHeader = true;
    const std::vector<uint8_t> core = WriteBmp(small);
    EXPECT_EQ(Le32(core, 14), 12u);
    // In the core form each colour entry is 3 bytes, so the pixels start at 14 + 12 + 2 × 3 = 32.
    EXPECT_EQ(Le32(core, 10), 14u + 12 + 2 * 3);
    const Bitmap back = ReadBmp(core);
    EXPECT_TRUE(back.fileInfo().coreHeader);
    EXPECT_EQ(back.palette(), small.palette());
    EXPECT_EQ(WriteBmp(back), core);

    // The core header stores the width in 16 bits, so 70000 cannot be written there and the
    // 40-byte form is used instead.
    Bitmap wide(70000, 1, 8);
    wide.fileInfo().coreHeader = true;
    EXPECT_EQ(Le32(WriteBmp(wide), 14), 40u);
    // 16 bits per pixel cannot be given with the core header (the hostile cases refuse that
    // pairing), so the writer falls back to 40 bytes.
    Bitmap deep(3, 2, 16);
    deep.fileInfo().coreHeader = true;
    EXPECT_EQ(Le32(WriteBmp(deep), 14), 40u);
}

TEST(Bitmap, CopiesSharePixelsUntilOneIsWritten)
{
    Bitmap original(5, 3, 24);
    original.mutableScanLine(1)[0] = 42;
    Bitmap copy = original;
    EXPECT_TRUE(copy.sharesPixelsWith(original));

    // Writing through mutableScanLine gives the copy its own pixels first, so the original keeps
    // 42.
    copy.mutableScanLine(1)[0] = 7;
    EXPECT_FALSE(copy.sharesPixelsWith(original));
    EXPECT_EQ(original.scanLine(1)[0], 42);
    EXPECT_EQ(copy.scanLine(1)[0], 7);
}

// Drawing on a copy of a run-length bitmap makes that copy write a plain
// 24-bit file with the palette; the untouched original still writes the file read.
TEST(Bitmap, WritingPixelsForgetsTheRunLengthFile)
{
    // Bottom row: a green run of 4; then end of line; top row: a blue run of 4; then end of
    // picture.
    const std::vector<uint8_t> file = BuildBmp(Rle8({4, 1, 0, 0, 4, 2, 0, 1}));
    const Bitmap original = ReadBmp(file);
    Bitmap drawn = original;
    drawn.mutableScanLine(0)[0] = 9;
    // The original still shares the run-length file it was read from, so drawing on the copy
    // leaves the original's output untouched.
    EXPECT_EQ(WriteBmp(original), file);

    const std::vector<uint8_t> written = WriteBmp(drawn);
    // Offset 28 is the bit count and 30 the compression: the drawn copy is written as plain
    // uncompressed 24-bit pixels, with its 3 palette entries counted at offset 46.
    EXPECT_EQ(Le16(written, 28), 24);
    EXPECT_EQ(Le32(written, 30), 0u);
    EXPECT_EQ(Le32(written, 46), 3u);
    const Bitmap back = ReadBmp(written);
    EXPECT_EQ(back.scanLine(0)[0], 9);
    EXPECT_EQ(back.palette(), original.palette());
    EXPECT_FALSE(back.rleFile());
}

}  // namespace
