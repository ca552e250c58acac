// The EXIF orientation: read from either byte order without ever reading past
// the segment, and the mapping from the picture as shown to the raster.
#include "picture/Orientation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using picture::Orientation;
using picture::PixelPoint;
using picture::PixelRect;

namespace {

// An APP1 payload with IFD0 holding `entries` (tag, type, count, value).
struct Entry {
    uint16_t tag, type;
    uint32_t count;
    uint16_t value;
};

std::vector<uint8_t> Exif(bool bigEndian, const std::vector<Entry>& entries)
{
    std::vector<uint8_t> p = {'E', 'x', 'i', 'f', 0, 0};
    const auto u16 = [&](uint16_t v) {
        if (bigEndian)
            p.insert(p.end(), {uint8_t(v >> 8), uint8_t(v)});
        else
            p.insert(p.end(), {uint8_t(v), uint8_t(v >> 8)});
    };
    const auto u32 = [&](uint32_t v) {
        if (bigEndian) {
            u16(uint16_t(v >> 16));
            u16(uint16_t(v));
        } else {
            u16(uint16_t(v));
            u16(uint16_t(v >> 16));
        }
    };
    p.insert(p.end(), bigEndian ? std::initializer_list<uint8_t>{'M', 'M'} : std::initializer_list<uint8_t>{'I', 'I'});
    u16(42);
    u32(8);
    u16(uint16_t(entries.size()));
    for (const Entry& e : entries) {
        u16(e.tag);
        u16(e.type);
        u32(e.count);
        u16(e.value);
        u16(0);
    }
    u32(0);
    return p;
}

TEST(ExifOrientation, ReadsTheTagInBothByteOrders)
{
    for (bool bigEndian : {false, true}) {
        for (uint16_t value = 1; value <= 8; ++value) {
            const auto payload = Exif(bigEndian, {{0x010F, 2, 6, 0}, {0x0112, 3, 1, value}, {0x011A, 5, 1, 0}});
            EXPECT_EQ(picture::ExifOrientation(payload), static_cast<Orientation>(value))
                << (bigEndian ? "MM " : "II ") << value;
        }
    }
}

TEST(ExifOrientation, AnythingOddIsNormal)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> payload;
    };
    std::vector<uint8_t> cutInEntry = Exif(false, {{0x0112, 3, 1, 6}});
    cutInEntry.resize(6 + 8 + 2 + 6);
    std::vector<uint8_t> ifdPastEnd = Exif(true, {{0x0112, 3, 1, 6}});
    ifdPastEnd[6 + 4] = 0x7F;  // IFD0 offset far beyond the segment
    std::vector<uint8_t> hugeCount = Exif(false, {{0x0112, 3, 1, 6}});
    hugeCount[6 + 8] = 0xFF;  // 255 entries claimed, one present: the tag is found first
    std::vector<uint8_t> badMagic = Exif(false, {{0x0112, 3, 1, 6}});
    badMagic[6 + 2] = 43;
    const Case cases[] = {
        {"no tag", Exif(false, {{0x010F, 2, 6, 0}})},
        {"value 0", Exif(false, {{0x0112, 3, 1, 0}})},
        {"value 9", Exif(true, {{0x0112, 3, 1, 9}})},
        {"not a SHORT", Exif(false, {{0x0112, 4, 1, 6}})},
        {"two values", Exif(false, {{0x0112, 3, 2, 6}})},
        {"cut inside the entry", cutInEntry},
        {"IFD beyond the end", ifdPastEnd},
        {"TIFF magic not 42", badMagic},
        {"XMP, not EXIF", {'h', 't', 't', 'p', ':', '/', '/', 'n', 's', '.', 'a', 'd', 'o', 'b', 'e'}},
        {"signature only", {'E', 'x', 'i', 'f', 0, 0}},
        {"nothing", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(picture::ExifOrientation(c.payload), Orientation::Normal) << c.name;
    EXPECT_EQ(picture::ExifOrientation(hugeCount), Orientation::Rotate90) << "entries are read while they last";
}

TEST(ExifOrientation, TheFirstExifSegmentCounts)
{
    const std::vector<picture::JpegSegment> segments = {
        {0xE0, {'J', 'F', 'I', 'F', 0}},
        {0xE1, {'h', 't', 't', 'p'}},
        {0xE1, Exif(false, {{0x0112, 3, 1, 8}})},
        {0xE1, Exif(false, {{0x0112, 3, 1, 3}})},
    };
    EXPECT_EQ(picture::OrientationOf(segments), Orientation::Rotate270);
    EXPECT_EQ(picture::OrientationOf({}), Orientation::Normal);
}

// A 4 x 3 raster; where its top-left, top-right and bottom-left corners show.
TEST(Orientation, ShownCornersComeFromTheRightStoredPixels)
{
    struct Case {
        Orientation orientation;
        // The stored pixels shown at the shown top-left, top-right and bottom-left corners.
        PixelPoint topLeft, topRight, bottomLeft;
    };
    // Shown size: 4 x 3, or 3 x 4 when the axes swap.
    const Case cases[] = {
        {Orientation::Normal, {0, 0}, {3, 0}, {0, 2}},
        {Orientation::MirrorHorizontal, {3, 0}, {0, 0}, {3, 2}},
        {Orientation::Rotate180, {3, 2}, {0, 2}, {3, 0}},
        {Orientation::MirrorVertical, {0, 2}, {3, 2}, {0, 0}},
        // The stored top row is the shown left column.
        {Orientation::Transpose, {0, 0}, {0, 2}, {3, 0}},
        // Turned a quarter clockwise: the stored bottom-left shows at the top-left.
        {Orientation::Rotate90, {0, 2}, {0, 0}, {3, 2}},
        {Orientation::Transverse, {3, 2}, {3, 0}, {0, 2}},
        {Orientation::Rotate270, {3, 0}, {3, 2}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.orientation));
        const bool swapped = picture::SwapsAxes(c.orientation);
        const int shownWidth = swapped ? 3 : 4, shownHeight = swapped ? 4 : 3;
        EXPECT_EQ(picture::StoredPixelOf(c.orientation, 4, 3, {0, 0}), c.topLeft);
        EXPECT_EQ(picture::StoredPixelOf(c.orientation, 4, 3, {shownWidth - 1, 0}), c.topRight);
        EXPECT_EQ(picture::StoredPixelOf(c.orientation, 4, 3, {0, shownHeight - 1}), c.bottomLeft);
        EXPECT_EQ(picture::StoredRectOf(c.orientation, 4, 3, PixelRect{0, 0, shownWidth, shownHeight}),
                  (PixelRect{0, 0, 4, 3}));
    }
    EXPECT_EQ(picture::StoredRectOf(Orientation::Rotate90, 40, 30, PixelRect{2, 5, 10, 3}), (PixelRect{5, 18, 3, 10}));
}

}  // namespace
