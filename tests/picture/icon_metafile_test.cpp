/*
 * Builds little-endian icon, enhanced metafile and placeable metafile images in memory, field by
 * field with Bytes, and loads them through Icon::loadFromBytes and Metafile::loadFromBytes. Valid
 * images must report the expected size and keep their bytes unchanged, and the icon must draw the
 * pixels of FixturePixel. Each malformed variant is made by patching or truncating a valid image
 * and must throw EInvalidGraphic with the format's own message. A failed icon load must leave the
 * earlier icon in place.
 */
#include "picture/Icon.h"
#include "picture/Metafile.h"
#include "rtl/Exceptions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using picture::Icon;
using picture::Metafile;

// Little-endian file images built field by field.
class Bytes {
public:
    // Values go lowest byte first, and each writer keeps only its low bits, so u16(0x12345) stores
    // 0x45, 0x23.
    Bytes& u8(uint32_t v) { bytes_.push_back(static_cast<uint8_t>(v)); return *this; }
    Bytes& u16(uint32_t v) { return u8(v).u8(v >> 8); }
    Bytes& u32(uint32_t v) { return u16(v).u16(v >> 16); }
    // Negative values are stored as their two's-complement bits, so -50 becomes 0xFFCE.
    Bytes& i16(int v) { return u16(static_cast<uint16_t>(v)); }
    Bytes& i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
    Bytes& zeros(size_t n) { bytes_.insert(bytes_.end(), n, 0); return *this; }
    // at() makes a patch past the end throw instead of growing the image.
    void put16(size_t at, uint32_t v) { bytes_.at(at) = uint8_t(v); bytes_.at(at + 1) = uint8_t(v >> 8); }
    void put32(size_t at, uint32_t v) { put16(at, v); put16(at + 2, v >> 16); }
    size_t size() const { return bytes_.size(); }
    std::vector<uint8_t>& vec() { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// ---- Icons ---------------------------------------------------------------

// The colour of pixel (x, y), y from the top, in the icon fixture.
struct Bgra {
    uint8_t b, g, r, a;
};
Bgra FixturePixel(int x, int y)
{
    // Blue steps by 15 across x (up to 225) and green down y, red is fixed, and only pixel (3, 5)
    // is translucent.
    return {uint8_t(x * 15), uint8_t(y * 15), 0x40, uint8_t(x == 3 && y == 5 ? 0x80 : 0xFF)};
}

struct IconEntry {
    // Directory bytes as written; the first directory case expects 0 to be read as 256.
    uint8_t width = 16, height = 16;
};

// One 16x16 32-bit image (colour rows bottom first, then an all-opaque mask),
// shared by every directory entry.
Bytes MakeIcon(std::vector<IconEntry> entries = {IconEntry{}}, uint16_t type = 1)
{
    // The directory takes 6 bytes plus 16 per entry, 22 for one entry; the image is a 40-byte
    // header, 1024 colour bytes and 64 mask bytes, 1128 in all.
    const uint32_t imageOffset = uint32_t(6 + 16 * entries.size());
    const uint32_t imageSize = 40 + 16 * 16 * 4 + 16 * 4;
    Bytes b;
    b.u16(0).u16(type).u16(uint16_t(entries.size()));
    for (const auto& e : entries)
        b.u8(e.width).u8(e.height).u8(0).u8(0).u16(1).u16(32).u32(imageSize).u32(imageOffset);
    // Height 32 is twice the 16 rows because the image header counts the colour rows and the mask
    // together.
    b.u32(40).i32(16).i32(32).u16(1).u16(32).u32(0).u32(16 * 16 * 4).u32(0).u32(0).u32(0).u32(0);
    for (int y = 15; y >= 0; --y)
        for (int x = 0; x < 16; ++x) {
            const Bgra p = FixturePixel(x, y);
            b.u8(p.b).u8(p.g).u8(p.r).u8(p.a);
        }
    b.zeros(16 * 4);
    return b;
}

TEST(IconTest, ValidIconKeepsItsBytesAndDrawsItsPixels)
{
    Bytes file = MakeIcon();
    const std::vector<uint8_t> original = file.vec();
    Icon icon;
    icon.loadFromBytes(file.vec());
    EXPECT_EQ(icon.width(), 16);
    EXPECT_EQ(icon.height(), 16);
    EXPECT_EQ(std::vector<uint8_t>(icon.data().begin(), icon.data().end()), original);

    const picture::Bitmap bitmap = icon.toBitmap();
    ASSERT_EQ(bitmap.width(), 16);
    ASSERT_EQ(bitmap.height(), 16);
    ASSERT_EQ(bitmap.bitsPerPixel(), 32);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const uint8_t* px = bitmap.scanLine(y) + x * 4;
            const Bgra want = FixturePixel(x, y);
            // Qt's reader premultiplies alpha, so a translucent colour may come back one step off.
            const int slack = want.a == 0xFF ? 0 : 1;
            EXPECT_NEAR(px[0], want.b, slack) << "pixel " << x << "," << y;
            EXPECT_NEAR(px[1], want.g, slack) << "pixel " << x << "," << y;
            EXPECT_NEAR(px[2], want.r, slack) << "pixel " << x << "," << y;
            EXPECT_EQ(px[3], want.a) << "pixel " << x << "," << y;
        }
}

TEST(IconTest, DirectoryThatQtCannotDrawGivesAnEmptyBitmap)
{
    Bytes file = MakeIcon();
    // The image header starts at 22 and its bit count sits 14 bytes in; the directory still gives
    // width 16 though nothing can be drawn.
    file.put16(22 + 14, 7);  // bits per pixel in the image's own header
    Icon icon;
    icon.loadFromBytes(file.vec());
    EXPECT_EQ(icon.width(), 16);
    EXPECT_TRUE(icon.toBitmap().empty());
}

struct IconCase {
    std::string name;
    Bytes file;
    std::optional<std::pair<int, int>> size;  // nullopt: refused
};

Bytes Patched(Bytes b, size_t at, uint32_t value, bool word = false)
{
    word ? b.put16(at, value) : b.put32(at, value);
    return b;
}

Bytes Truncated(Bytes b, size_t size)
{
    b.vec().resize(size);
    return b;
}

TEST(IconTest, DirectoryIsCheckedAgainstTheFile)
{
    const Bytes valid = MakeIcon();
    const uint32_t fileSize = uint32_t(valid.size());
    // Patch offsets follow the one-entry layout: 4 is the count, 14 the entry's data size, 18 its
    // data offset. With data at 22, a size of fileSize - 21 ends one byte past the file, and
    // 0xFFFFFFF0 plus 0x20 wraps to 0x10 in 32 bits. The two-entry icon is 16 bytes longer, so
    // fileSize + 16 at 34 starts the second entry's data exactly at its end.
    const std::vector<IconCase> cases = {
        {"256 written as 0", MakeIcon({{0, 0}}), std::pair{256, 256}},
        {"size from the first entry", MakeIcon({{48, 32}, {16, 16}}), std::pair{48, 32}},
        {"empty file", Bytes{}, std::nullopt},
        {"count 0", Patched(valid, 4, 0, true), std::nullopt},
        {"cursor type", MakeIcon({{}}, 2), std::nullopt},
        {"bitmap type", MakeIcon({{}}, 0), std::nullopt},
        {"reserved word set", Patched(valid, 0, 1, true), std::nullopt},
        {"directory cut short", Truncated(valid, 6 + 10), std::nullopt},
        {"count beyond the directory", Patched(valid, 4, 1000, true), std::nullopt},
        {"data ends past the file", Patched(valid, 14, fileSize - 22 + 1), std::nullopt},
        {"data starts past the file", Patched(valid, 18, fileSize), std::nullopt},
        {"offset and size wrap in 32 bits", Patched(Patched(valid, 18, 0xFFFFFFF0u), 14, 0x20), std::nullopt},
        {"data inside the directory", Patched(valid, 18, 6), std::nullopt},
        {"empty image data", Patched(valid, 14, 0), std::nullopt},
        {"second entry outside the file", Patched(MakeIcon({{}, {}}), 6 + 16 + 12, fileSize + 16),
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = c.file;
        Icon icon;
        if (c.size) {
            icon.loadFromBytes(file.vec());
            EXPECT_EQ(icon.width(), c.size->first);
            EXPECT_EQ(icon.height(), c.size->second);
        } else {
            try {
                icon.loadFromBytes(file.vec());
                ADD_FAILURE() << "loaded";
            } catch (const rtl::EInvalidGraphic& e) {
                EXPECT_EQ(e.message(), rtl::kIconInvalid);
            }
        }
    }
}

TEST(IconTest, FailedLoadKeepsThePreviousIcon)
{
    Icon icon;
    icon.loadFromBytes(MakeIcon().vec());
    // Count 0 is refused after a good load; width and stored bytes must still be those of the
    // first icon.
    EXPECT_THROW(icon.loadFromBytes(Patched(MakeIcon(), 4, 0, true).vec()), rtl::EInvalidGraphic);
    EXPECT_EQ(icon.width(), 16);
    EXPECT_EQ(icon.data().size(), MakeIcon().size());
}

// ---- Metafiles -----------------------------------------------------------

struct EmfFields {
    // The frame is in hundredths of a millimetre: 2540 by 1270 is 1 by 0.5 inch, expected as 96 by
    // 48 pixels.
    int32_t frameLeft = 0, frameTop = 0, frameRight = 2540, frameBottom = 1270;
    uint32_t signature = 0x464D4520;
    uint32_t headerSize = 88;
};

// A header record and an end-of-file record.
Bytes MakeEmf(const EmfFields& s = {})
{
    Bytes b;
    b.u32(1).u32(s.headerSize);
    b.i32(0).i32(0).i32(95).i32(47);  // bounds, in pixels of the recording device
    b.i32(s.frameLeft).i32(s.frameTop).i32(s.frameRight).i32(s.frameBottom);
    // The total size is fixed at 108, the 88-byte header plus the 20-byte end record, so
    // truncating to 104 makes the file shorter than it claims, and a header size of 112 runs past
    // the file.
    b.u32(s.signature).u32(0x10000).u32(88 + 20).u32(2).u16(1).u16(0).u32(0).u32(0).u32(0);
    b.i32(1920).i32(1080).i32(508).i32(286);
    // The end-of-file record: type 14, 20 bytes long.
    b.u32(14).u32(20).u32(0).u32(16).u32(20);
    return b;
}

struct WmfFields {
    uint32_t key = 0x9AC6CDD7;
    int16_t left = 0, top = 0, right = 1440, bottom = 720;
    uint16_t unitsPerInch = 1440;
    bool badChecksum = false;
    uint16_t type = 1, headerWords = 9;
    uint32_t sizeWords = 12;
};

// The placeable header, the plain header and an end-of-file record.
Bytes MakePlaceableWmf(const WmfFields& s = {})
{
    Bytes b;
    // The key, a zero handle, the box, units per inch and a zero reserved field fill the 20 bytes
    // the checksum covers.
    b.u32(s.key).u16(0).i16(s.left).i16(s.top).i16(s.right).i16(s.bottom).u16(s.unitsPerInch).u32(0);
    uint16_t checksum = 0;
    // The checksum is the XOR of those ten little-endian words; badChecksum flips its lowest bit.
    for (size_t i = 0; i < 20; i += 2) checksum ^= uint16_t(b.vec()[i] | b.vec()[i + 1] << 8);
    b.u16(s.badChecksum ? checksum ^ 1 : checksum);
    // A 9-word plain header whose size of 12 words counts itself and the 3-word end record after
    // it, so sizeWords 13 claims more than the file holds.
    b.u16(s.type).u16(s.headerWords).u16(0x300).u32(s.sizeWords).u16(0).u32(3).u16(0);
    b.u32(3).u16(0);
    return b;
}

struct MetafileCase {
    std::string name;
    Bytes file;
    std::optional<std::pair<int, int>> size;  // nullopt: refused
    bool enhanced = false;
};

TEST(MetafileTest, ExtentAndValidityFromTheHeader)
{
    // Sizes work out at 96 pixels per inch: 1440 by 720 units at 1440 per inch give 96 by 48; 1000
    // by 5 at 1000 give 96 and 0.48, expected as 0; the 1 mm frame gives 3.78, expected as 4.
    const std::vector<MetafileCase> cases = {
        {"enhanced, frame of 1 x 0.5 inch", MakeEmf(), std::pair{96, 48}, true},
        {"enhanced, 1 mm frame rounds to 4 pixels",
         MakeEmf({.frameLeft = 1000, .frameTop = -50, .frameRight = 1100, .frameBottom = 50}), std::pair{4, 4},
         true},
        {"enhanced, header cut short", Truncated(MakeEmf(), 60), std::nullopt},
        {"enhanced, file shorter than its size field", Truncated(MakeEmf(), 88 + 16), std::nullopt},
        {"enhanced, header record too small", MakeEmf({.headerSize = 84}), std::nullopt},
        {"enhanced, header record larger than the file", MakeEmf({.headerSize = 112}), std::nullopt},
        {"enhanced, wrong signature", MakeEmf({.signature = 0x464D4521}), std::nullopt},
        {"enhanced, frame inside out", MakeEmf({.frameLeft = 10, .frameRight = 5}), std::nullopt},
        {"placeable, 1440 units per inch", MakePlaceableWmf(), std::pair{96, 48}},
        {"placeable, 1000 units per inch",
         MakePlaceableWmf({.left = -500, .top = 100, .right = 500, .bottom = 105, .unitsPerInch = 1000}),
         std::pair{96, 0}},
        {"placeable, bad key", MakePlaceableWmf({.key = 0x9AC6CDD6}), std::nullopt},
        {"placeable, bad checksum", MakePlaceableWmf({.badChecksum = true}), std::nullopt},
        {"placeable, units per inch 0", MakePlaceableWmf({.unitsPerInch = 0}), std::nullopt},
        {"placeable, box inside out", MakePlaceableWmf({.top = 10, .bottom = 5}), std::nullopt},
        {"placeable, header cut short", Truncated(MakePlaceableWmf(), 20), std::nullopt},
        {"placeable, no metafile after it", Truncated(MakePlaceableWmf(), 22), std::nullopt},
        {"placeable, metafile type 3", MakePlaceableWmf({.type = 3}), std::nullopt},
        {"placeable, header of 8 words", MakePlaceableWmf({.headerWords = 8}), std::nullopt},
        {"placeable, metafile longer than the file", MakePlaceableWmf({.sizeWords = 13}), std::nullopt},
        {"plain metafile without placeable header", Bytes{}.u16(1).u16(9).u16(0x300).u32(12).zeros(12),
         std::nullopt},
        {"empty file", Bytes{}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = c.file;
        const std::vector<uint8_t> original = file.vec();
        Metafile metafile;
        if (c.size) {
            metafile.loadFromBytes(file.vec());
            EXPECT_EQ(metafile.width(), c.size->first);
            EXPECT_EQ(metafile.height(), c.size->second);
            EXPECT_EQ(metafile.enhanced(), c.enhanced);
            // A loaded metafile keeps the file's bytes unchanged.
            EXPECT_EQ(std::vector<uint8_t>(metafile.data().begin(), metafile.data().end()), original);
        } else {
            try {
                metafile.loadFromBytes(file.vec());
                ADD_FAILURE() << "loaded";
            } catch (const rtl::EInvalidGraphic& e) {
                EXPECT_EQ(e.message(), rtl::kMetafileInvalid);
            }
        }
    }
}

}  // namespace
