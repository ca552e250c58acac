// The BMP Suite: good files against their reference renderings, bad and
// questionable files refused or read without fault, and round trips.
#include "bmp_fixtures.h"

#include <QImage>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace bmptest;
using picture::Bitmap;
using picture::ReadBmp;
using picture::WriteBmp;

const fs::path kSuite = fs::path(SHUIYIN_CORPUS_DIR) / "bmp" / "bmpsuite";

#define REQUIRE_SUITE()                                                                  \
    if (!fs::is_directory(kSuite / "g"))                                                 \
    GTEST_SKIP() << "BMP Suite not found at " << kSuite << " (shared corpus absent)"

struct Reference {
    const char* bmp;
    const char* png;
    int bitsPerPixel;  // as held after reading
};

// Every file of g/ with the rendering it must give and the pixel format kept.
const Reference kGood[] = {
    {"pal1.bmp", "pal1.png", 1},
    {"pal1bg.bmp", "pal1bg.png", 1},
    {"pal1wb.bmp", "pal1.png", 1},
    {"pal4.bmp", "pal4.png", 4},
    {"pal4gs.bmp", "pal4gs.png", 4},
    {"pal4rle.bmp", "pal4.png", 24},
    {"pal8-0.bmp", "pal8.png", 8},
    {"pal8.bmp", "pal8.png", 8},
    {"pal8gs.bmp", "pal8gs.png", 8},
    {"pal8nonsquare.bmp", "pal8nonsquare-e.png", 8},
    {"pal8os2.bmp", "pal8.png", 8},
    {"pal8rle.bmp", "pal8.png", 24},
    {"pal8topdown.bmp", "pal8.png", 8},
    {"pal8v4.bmp", "pal8.png", 8},
    {"pal8v5.bmp", "pal8.png", 8},
    {"pal8w124.bmp", "pal8w124.png", 8},
    {"pal8w125.bmp", "pal8w125.png", 8},
    {"pal8w126.bmp", "pal8w126.png", 8},
    {"rgb16-565.bmp", "rgb16-565.png", 16},
    {"rgb16-565pal.bmp", "rgb16-565.png", 16},
    {"rgb16.bmp", "rgb16.png", 16},
    {"rgb16bfdef.bmp", "rgb16.png", 16},
    {"rgb24.bmp", "rgb24.png", 24},
    {"rgb24pal.bmp", "rgb24.png", 24},
    {"rgb32.bmp", "rgb24.png", 32},
    {"rgb32bf.bmp", "rgb24.png", 32},
    {"rgb32bfdef.bmp", "rgb24.png", 32},
};

// Compares the display conversion of a bitmap with a reference picture,
// channel by channel within `tolerance`, and names the first pixel that differs.
// Pixels the reference shows (partly) transparent are skipped: alpha is not kept.
void ExpectLooksLike(const Bitmap& bitmap, const fs::path& png, int tolerance = 0)
{
    const QImage reference = QImage(QString::fromStdString(png.string())).convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(reference.isNull()) << png;
    ASSERT_EQ(bitmap.width(), reference.width());
    ASSERT_EQ(bitmap.height(), reference.height());
    const std::vector<uint8_t> pixels = Bgr24(bitmap);
    for (int y = 0; y < bitmap.height(); ++y) {
        for (int x = 0; x < bitmap.width(); ++x) {
            const uint8_t* p = &pixels[(size_t(y) * bitmap.width() + x) * 3];
            const QRgb want = reference.pixel(x, y);
            if (qAlpha(want) != 255) continue;
            if (std::abs(p[2] - qRed(want)) > tolerance || std::abs(p[1] - qGreen(want)) > tolerance ||
                std::abs(p[0] - qBlue(want)) > tolerance) {
                FAIL() << "pixel (" << x << ", " << y << ") is rgb(" << int(p[2]) << ", " << int(p[1]) << ", "
                       << int(p[0]) << "), the reference has rgb(" << qRed(want) << ", " << qGreen(want) << ", "
                       << qBlue(want) << ")";
            }
        }
    }
}

TEST(BmpSuite, GoodFilesLookLikeTheirReferences)
{
    REQUIRE_SUITE();
    for (const Reference& ref : kGood) {
        SCOPED_TRACE(ref.bmp);
        Bitmap bitmap;
        ASSERT_EQ(TryRead(ReadFile(kSuite / "g" / ref.bmp), &bitmap), Outcome::Reads);
        EXPECT_EQ(bitmap.bitsPerPixel(), ref.bitsPerPixel);
        ExpectLooksLike(bitmap, kSuite / "html" / ref.png);
    }
}

TEST(BmpSuite, EveryGoodFileHasAReference)
{
    REQUIRE_SUITE();
    std::set<std::string> listed;
    for (const Reference& ref : kGood) listed.insert(ref.bmp);
    for (const auto& entry : fs::directory_iterator(kSuite / "g"))
        EXPECT_TRUE(listed.count(entry.path().filename().string())) << entry.path() << " is not checked";
}

// Bad files: each is refused with the user's message, or read when its fault
// lies in a field the reader does not need (file size, image size, density).
TEST(BmpSuite, BadFilesAreRefusedOrReadCleanly)
{
    REQUIRE_SUITE();
    const std::pair<const char*, Outcome> kBad[] = {
        {"badbitcount.bmp", Outcome::Invalid},
        {"badbitssize.bmp", Outcome::Reads},
        {"baddens1.bmp", Outcome::Reads},
        {"baddens2.bmp", Outcome::Reads},
        {"badfilesize.bmp", Outcome::Reads},
        {"badheadersize.bmp", Outcome::Reads},  // a 66-byte header: any length from 40 is read
        {"badpalettesize.bmp", Outcome::Invalid},
        {"badplanes.bmp", Outcome::Invalid},
        {"badrle.bmp", Outcome::Invalid},
        {"badrle4.bmp", Outcome::Invalid},
        {"badrle4bis.bmp", Outcome::Invalid},
        {"badrle4ter.bmp", Outcome::Invalid},
        {"badrlebis.bmp", Outcome::Invalid},
        {"badrleter.bmp", Outcome::Invalid},
        {"badwidth.bmp", Outcome::Invalid},
        {"pal8badindex.bmp", Outcome::Invalid},
        {"reallybig.bmp", Outcome::Invalid},
        {"rgb16-880.bmp", Outcome::Reads},
        {"rletopdown.bmp", Outcome::Invalid},
        {"shortfile.bmp", Outcome::Invalid},
    };
    size_t seen = 0;
    for (const auto& entry : fs::directory_iterator(kSuite / "b")) {
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        const auto expected = std::find_if(std::begin(kBad), std::end(kBad),
                                           [&](const auto& e) { return name == e.first; });
        ASSERT_NE(expected, std::end(kBad)) << "no expectation for this file";
        Bitmap bitmap;
        const Outcome outcome = TryRead(ReadFile(entry.path()), &bitmap);
        EXPECT_STREQ(ToString(outcome), ToString(expected->second));
        if (outcome == Outcome::Reads) {
            Bgr24(bitmap);
            EXPECT_EQ(TryRead(WriteBmp(bitmap)), Outcome::Reads);
        }
        ++seen;
    }
    EXPECT_EQ(seen, std::size(kBad));
}

// Its header is 66 bytes long, a length no writer documents; its
// colour table and pixels are those of pal1.bmp.
TEST(BmpSuite, AHeaderOfUnlistedLengthIsReadByItsFirst40Bytes)
{
    REQUIRE_SUITE();
    Bitmap bitmap;
    ASSERT_EQ(TryRead(ReadFile(kSuite / "b" / "badheadersize.bmp"), &bitmap), Outcome::Reads);
    ExpectLooksLike(bitmap, kSuite / "html" / "pal1.png");
}

// Questionable and foreign files may go either way, but what is read must
// display and write back into a file that reads again.
TEST(BmpSuite, QuestionableAndForeignFilesNeverFault)
{
    REQUIRE_SUITE();
    for (const char* folder : {"q", "x"}) {
        for (const auto& entry : fs::directory_iterator(kSuite / folder)) {
            SCOPED_TRACE(entry.path().string());
            Bitmap bitmap;
            if (TryRead(ReadFile(entry.path()), &bitmap) != Outcome::Reads) continue;
            Bgr24(bitmap);
            Bitmap again;
            ASSERT_EQ(TryRead(WriteBmp(bitmap), &again), Outcome::Reads);
            EXPECT_EQ(Bgr24(again), Bgr24(bitmap));
        }
    }
}

// The questionable files that are read show what their references show:
// bit-field channels of any width, and skipped RLE pixels in black.
TEST(BmpSuite, QuestionableFilesThatAreReadLookRight)
{
    REQUIRE_SUITE();
    const std::pair<const char*, const char*> kQuestionable[] = {
        {"pal1p1.bmp", "pal1p1.png"},
        {"pal4rlecut.bmp", "pal4rlecut-b.png"},
        {"pal4rletrns.bmp", "pal4rletrns-b.png"},
        {"pal8rlecut.bmp", "pal8rlecut-b.png"},
        {"pal8rletrns.bmp", "pal8rletrns-b.png"},
        {"pal8os2v2.bmp", "pal8.png"},
        {"pal8os2sp.bmp", "pal8.png"},
        {"rgb32h52.bmp", "rgb24.png"},
        {"rgba32h56.bmp", "rgba32.png"},
        {"pal8offs.bmp", "pal8.png"},
        {"rgb16-231.bmp", "rgb16-231.png"},
        {"rgb16-3103.bmp", "rgb16-3103.png"},
        {"rgb32-7187.bmp", "rgb32-7187.png"},
        {"rgb32-111110.bmp", "rgb24.png"},
        {"rgba32-1010102.bmp", "rgba32-1010102.png"},
        {"rgba32-61754.bmp", "rgba32-61754.png"},
        {"rgba32-81284.bmp", "rgba32-81284.png"},
        {"rgba16-1924.bmp", "rgba16-1924.png"},
        {"rgba16-4444.bmp", "rgba16-4444.png"},
        {"rgba16-5551.bmp", "rgba16-5551.png"},
    };
    for (const auto& [bmp, png] : kQuestionable) {
        SCOPED_TRACE(bmp);
        Bitmap bitmap;
        ASSERT_EQ(TryRead(ReadFile(kSuite / "q" / bmp), &bitmap), Outcome::Reads);
        // Channels wider than 8 bits were made from 8-bit values with a
        // rounding of their own, so they come back within one step.
        ExpectLooksLike(bitmap, kSuite / "html" / png, 1);
    }
}

// The picture reads a file's rows straight from the file, the hex restore
// from bytes in memory: both give the same bitmap, or the same refusal.
TEST(BmpSuite, EveryFileReadsFromDiskAsFromMemory)
{
    REQUIRE_SUITE();
    for (const char* folder : {"g", "q", "b", "x"}) {
        for (const auto& entry : fs::directory_iterator(kSuite / folder)) {
            SCOPED_TRACE(entry.path().string());
            Bitmap fromMemory, fromDisk;
            const Outcome outcome = TryRead(ReadFile(entry.path()), &fromMemory);
            ASSERT_EQ(TryReadFile(entry.path(), &fromDisk), outcome);
            if (outcome != Outcome::Reads) continue;
            EXPECT_EQ(fromDisk.bitsPerPixel(), fromMemory.bitsPerPixel());
            EXPECT_EQ(fromDisk.palette(), fromMemory.palette());
            EXPECT_EQ(Bgr24(fromDisk), Bgr24(fromMemory));
            EXPECT_EQ(WriteBmp(fromDisk), WriteBmp(fromMemory));
        }
    }
}

TEST(BmpSuite, RunLengthAndCoreHeaderFilesWriteBackByteForByte)
{
    REQUIRE_SUITE();
    for (const char* name : {"pal4rle.bmp", "pal8rle.bmp", "pal8os2.bmp"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> file = ReadFile(kSuite / "g" / name);
        EXPECT_EQ(WriteBmp(ReadBmp(file)), file);
    }
}

// The written header says what the file holds: positive height (bottom row
// first), planes 1, the compression the masks need, the image size of the
// rows, the resolution and important colours as read, and colours used equal
// to the colour-table entries actually written.
void ExpectHeaderDescribes(const std::vector<uint8_t>& file, const Bitmap& bitmap, uint32_t entries)
{
    const auto& info = bitmap.fileInfo();
    const bool masks = info.bitFields;
    ASSERT_GE(file.size(), 54u);
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    EXPECT_EQ(Le32(file, 2), file.size());
    EXPECT_EQ(Le32(file, 6), 0u);
    const uint32_t offset = Le32(file, 10);
    EXPECT_EQ(offset, 14 + 40 + (masks ? 12 : 0) + 4 * entries);
    EXPECT_EQ(Le32(file, 14), 40u);
    EXPECT_EQ(int32_t(Le32(file, 18)), bitmap.width());
    EXPECT_EQ(int32_t(Le32(file, 22)), bitmap.height());
    EXPECT_EQ(Le16(file, 26), 1);
    EXPECT_EQ(Le16(file, 28), bitmap.bitsPerPixel());
    EXPECT_EQ(Le32(file, 30), masks ? 3u : 0u);
    EXPECT_EQ(Le32(file, 34), bitmap.imageSize());
    EXPECT_EQ(int32_t(Le32(file, 38)), info.xPelsPerMeter);
    EXPECT_EQ(int32_t(Le32(file, 42)), info.yPelsPerMeter);
    EXPECT_EQ(Le32(file, 46), entries);
    EXPECT_EQ(Le32(file, 50), info.colorsImportant);
    if (masks) {
        EXPECT_EQ(Le32(file, 54), info.redMask);
        EXPECT_EQ(Le32(file, 58), info.greenMask);
        EXPECT_EQ(Le32(file, 62), info.blueMask);
    }
    const size_t table = 54 + (masks ? 12 : 0);
    for (uint32_t i = 0; i < entries && table + 4 * i + 3 < file.size(); ++i) {
        const picture::RgbQuad& c = bitmap.palette().at(i);
        EXPECT_EQ(Le32(file, table + 4 * i), uint32_t(c.blue | c.green << 8 | c.red << 16)) << "entry " << i;
    }
    ASSERT_EQ(file.size(), offset + bitmap.imageSize());
    EXPECT_EQ(std::memcmp(file.data() + offset, bitmap.bits(), bitmap.imageSize()), 0);
}

TEST(BmpSuite, OtherGoodFilesRoundTripFieldForField)
{
    REQUIRE_SUITE();
    // File and colour-table entries written: the table as read, capped by the
    // colours-used count, and at most 255 entries beside direct-colour pixels.
    const std::pair<const char*, uint32_t> kFiles[] = {
        {"pal1.bmp", 2},         {"pal1bg.bmp", 2},       {"pal1wb.bmp", 2},       {"pal4.bmp", 12},
        {"pal4gs.bmp", 12},      {"pal8-0.bmp", 256},     {"pal8.bmp", 252},       {"pal8gs.bmp", 252},
        {"pal8nonsquare.bmp", 252}, {"pal8topdown.bmp", 252}, {"pal8v4.bmp", 252}, {"pal8v5.bmp", 252},
        {"pal8w124.bmp", 252},   {"pal8w125.bmp", 252},   {"pal8w126.bmp", 252},   {"rgb16-565.bmp", 0},
        {"rgb16-565pal.bmp", 255}, {"rgb16.bmp", 0},      {"rgb16bfdef.bmp", 0},   {"rgb24.bmp", 0},
        {"rgb24pal.bmp", 255},   {"rgb32.bmp", 0},        {"rgb32bf.bmp", 0},      {"rgb32bfdef.bmp", 0},
    };
    for (const auto& [name, entries] : kFiles) {
        SCOPED_TRACE(name);
        const Bitmap first = ReadBmp(ReadFile(kSuite / "g" / name));
        const std::vector<uint8_t> written = WriteBmp(first);
        ExpectHeaderDescribes(written, first, entries);

        const Bitmap second = ReadBmp(written);
        EXPECT_EQ(second.width(), first.width());
        EXPECT_EQ(second.height(), first.height());
        EXPECT_EQ(second.bitsPerPixel(), first.bitsPerPixel());
        const auto& palette = first.palette();
        EXPECT_EQ(second.palette(), std::vector(palette.begin(), palette.begin() + std::min<size_t>(entries, palette.size())));
        EXPECT_EQ(second.fileInfo().bitFields, first.fileInfo().bitFields);
        EXPECT_EQ(second.fileInfo().redMask, first.fileInfo().redMask);
        EXPECT_EQ(second.fileInfo().greenMask, first.fileInfo().greenMask);
        EXPECT_EQ(second.fileInfo().blueMask, first.fileInfo().blueMask);
        EXPECT_EQ(second.fileInfo().xPelsPerMeter, first.fileInfo().xPelsPerMeter);
        EXPECT_EQ(second.fileInfo().yPelsPerMeter, first.fileInfo().yPelsPerMeter);
        ASSERT_EQ(second.imageSize(), first.imageSize());
        EXPECT_EQ(std::memcmp(second.bits(), first.bits(), first.imageSize()), 0);
        EXPECT_EQ(WriteBmp(second), written);
    }
}

}  // namespace
