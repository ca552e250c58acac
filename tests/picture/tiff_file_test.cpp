// TIFF files made by ImageMagick and tiffcp, marked in place: a red box is
// drawn on the raster, and the result is read back with libtiff and
// exiftool, never with our own reader.
#include "RasterFiles.h"
#include "TestSupport.h"
#include "picture/TiffFile.h"
#include "rtl/Exceptions.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using picture::TiffFile;
using testing_support::ReadAll;
using testing_support::TempDir;
using testing_support::WriteAll;

// Runs a shell command and returns its output; the tests build sources with ImageMagick's convert
// and inspect results with exiftool and tiffinfo.
std::string Shell(const std::string& command)
{
    return testing_support::CommandOutput(command);
}

// A page as libtiff decodes it: its tags of form and every row's samples.
struct Page {
    uint32_t width = 0, height = 0, rowsPerStrip = 0;
    uint16_t bits = 0, samples = 0, compression = 0, photometric = 0;
    // One decoded scan line per row; left empty when the page cannot be read.
    std::vector<std::vector<uint8_t>> rows;
    // Raw (still compressed) strips.
    std::vector<std::vector<uint8_t>> strips;
};

Page ReadPage(const std::string& path, int page = 0)
{
    Page p;
    // Mode "rc" opens for reading with strip chopping off, so the strips listed are the ones
    // stored in the file and can be compared between source and result. TIFFClose runs on every
    // return.
    std::unique_ptr<TIFF, void (*)(TIFF*)> t(TIFFOpen(path.c_str(), "rc"), TIFFClose);
    // A missing file or page gives an empty Page, which the tests catch through its empty rows.
    if (!t || !TIFFSetDirectory(t.get(), uint16_t(page))) return p;
    TIFFGetField(t.get(), TIFFTAG_IMAGEWIDTH, &p.width);
    TIFFGetField(t.get(), TIFFTAG_IMAGELENGTH, &p.height);
    // Tags the file omits take libtiff's defaults instead of leaving the fields at zero.
    TIFFGetFieldDefaulted(t.get(), TIFFTAG_BITSPERSAMPLE, &p.bits);
    TIFFGetFieldDefaulted(t.get(), TIFFTAG_SAMPLESPERPIXEL, &p.samples);
    TIFFGetFieldDefaulted(t.get(), TIFFTAG_COMPRESSION, &p.compression);
    TIFFGetFieldDefaulted(t.get(), TIFFTAG_PHOTOMETRIC, &p.photometric);
    TIFFGetFieldDefaulted(t.get(), TIFFTAG_ROWSPERSTRIP, &p.rowsPerStrip);
    for (uint32_t s = 0; s < TIFFNumberOfStrips(t.get()); ++s) {
        // Each strip is read raw, before decoding, so compressed bytes can be compared directly.
        std::vector<uint8_t> raw(TIFFGetStrileByteCount(t.get(), s));
        TIFFReadRawStrip(t.get(), s, raw.data(), tmsize_t(raw.size()));
        p.strips.push_back(raw);
    }
    // YCbCr JPEG strips are asked back as RGB so their samples compare with the red box.
    if (p.photometric == PHOTOMETRIC_YCBCR) TIFFSetField(t.get(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    std::vector<uint8_t> row(TIFFScanlineSize(t.get()));
    for (uint32_t y = 0; y < p.height; ++y) {
        // A failure on any row discards the whole page, so a partly readable result fails the
        // row-count checks.
        if (TIFFReadScanline(t.get(), row.data(), y) < 0) return Page{};
        p.rows.push_back(row);
    }
    return p;
}

uint32_t SampleOf(const Page& p, uint32_t x, uint32_t y, int i)
{
    // Byte offset of sample i of pixel x: with 3 samples of 16 bits, sample 1 of pixel 2 starts at
    // (2*3 + 1) * 2 = 14.
    const size_t at = (size_t(x) * p.samples + i) * (p.bits / 8);
    if (p.bits == 8) return p.rows[y][at];
    // memcpy reads two bytes as one uint16_t, in the host order libtiff decodes into.
    uint16_t v;
    std::memcpy(&v, &p.rows[y][at], 2);
    return v;
}

// The box the tests draw: rows 20 to 39, columns 30 to 79, pure red.
constexpr int kTop = 20, kBottom = 40, kLeft = 30, kRight = 80;
bool InBox(uint32_t x, uint32_t y)
{
    // The bounds are half-open, so row 40 and column 80 lie outside.
    return int(y) >= kTop && int(y) < kBottom && int(x) >= kLeft && int(x) < kRight;
}

// Opaque ink of the colours `colour` gives each pixel (blue, green, red), laid over `at`.
template <class Colour>
void Paint(TiffFile& file, const picture::PixelRect& at, Colour colour)
{
    // The same bitmap is passed as the ink over black and over white, which makes it fully opaque
    // wherever it is laid.
    picture::Bitmap ink(at.width, at.height, 24);
    for (int y = 0; y < at.height; ++y)
        for (int x = 0; x < at.width; ++x) colour(x, y, ink.mutableScanLine(y) + 3 * x);
    file.raster().blendInk(at, ink, ink);
}

void DrawBox(TiffFile& file)
{
    // Blue and green zero, red 255, in the order Paint fills.
    Paint(file, {kLeft, kTop, kRight - kLeft, kBottom - kTop}, [](int, int, uint8_t* p) { p[0] = 0, p[1] = 0, p[2] = 255; });
}

std::vector<uint8_t> Written(const TiffFile& file, std::string_view tag = {})
{
    // A tag, when given, travels in WriteChoices; other choices keep their defaults.
    picture::WriteChoices choices;
    choices.tag = tag;
    return testing_support::WrittenFile(file, choices);
}

// Used as the largest pixel limit; MorePixelsThanAllowedAreRefusedBeforeDecoding shows that limit
// refusing a file.
constexpr uint64_t kNoLimit = UINT64_MAX;

struct Source {
    const char* name;
    const char* make;  // ImageMagick options between the picture and the file
    // Marks JPEG sources, whose samples may shift slightly, so tolerances widen and fewer pixels
    // are compared exactly.
    bool lossy = false;
};

class TiffSources : public testing::TestWithParam<Source> {};

TEST_P(TiffSources, BoxLandsWhereDrawnAndEverythingElseIsKept)
{
    const Source& source = GetParam();
    TempDir dir;
    const std::string in = dir.file("in.tif"), out = dir.file("out.tif");
    // A fixed seed makes the plasma, and so every pixel compared below, the same on each run.
    Shell("convert -size 120x90 -seed 4 plasma:red-blue " + std::string(source.make) + " " + in);
    // These tags must survive the marking; exiftool checks them at the end.
    Shell("exiftool -q -overwrite_original -Artist=Shuiyin -XMP-dc:Title=Harbour " + in);
    const std::vector<uint8_t> bytes = ReadAll(in);
    ASSERT_FALSE(bytes.empty()) << "ImageMagick made no " << source.name;

    TiffFile file(bytes, kNoLimit);
    ASSERT_EQ(file.raster().width(), 120);
    ASSERT_EQ(file.raster().height(), 90);
    DrawBox(file);
    WriteAll(out, Written(file));

    const Page before = ReadPage(in), after = ReadPage(out);
    // Fewer than 90 rows means libtiff failed to open or decode some row of the result.
    ASSERT_EQ(after.rows.size(), 90u) << "libtiff cannot read the result";
    EXPECT_EQ(after.compression, before.compression);
    EXPECT_EQ(after.bits, before.bits);
    EXPECT_EQ(after.samples, before.samples);
    EXPECT_EQ(after.photometric, before.photometric);
    // Strip s holds rows s*rowsPerStrip to (s+1)*rowsPerStrip - 1 and is reached when that span
    // meets rows 20 to 39; with 16 rows per strip, strips 1 and 2 are reached, strips 0 and 3 are
    // not.
    const auto reached = [&](uint32_t s) {
        return int((s + 1) * before.rowsPerStrip) > kTop && int(s * before.rowsPerStrip) < kBottom;
    };
    const uint32_t full = before.bits == 8 ? 255 : 65535;
    const bool grey = before.samples <= 2;
    for (uint32_t y = 0; y < 90; ++y) {
        for (uint32_t x = 0; x < 120; ++x) {
            if (InBox(x, y)) {
                // Red, or red's luminance on a grey page.
                const uint32_t red = grey ? (full * 299 + 500) / 1000 : full;
                // Lossless pages allow one 8-bit step, 1 at 8 bits or 257 at 16; JPEG pages allow
                // an eighth of full scale, 31 at 8 bits.
                const uint32_t tolerance = source.lossy ? full / 8 : full / 255;
                EXPECT_NEAR(double(SampleOf(after, x, y, 0)), double(red), tolerance) << x << "," << y;
                // Colour pages must also have green near zero.
                if (!grey) {
                    EXPECT_NEAR(double(SampleOf(after, x, y, 1)), 0.0, tolerance) << x << "," << y;
                }
            } else if (!source.lossy || !reached(y / before.rowsPerStrip)) {
                // Strips the box does not reach decode as before, whatever
                // tables the strips coded again carry.
                for (int i = 0; i < before.samples; ++i)
                    ASSERT_EQ(SampleOf(after, x, y, i), SampleOf(before, x, y, i)) << x << "," << y << " sample " << i;
            }
        }
    }
    // Strips the box does not reach keep their bytes, lossy or not.
    ASSERT_EQ(after.strips.size(), before.strips.size());
    // Strip counts were asserted equal just above, so after.strips[s] is valid for each s.
    for (uint32_t s = 0; s < before.strips.size(); ++s) {
        if (!reached(s)) {
            EXPECT_EQ(after.strips[s], before.strips[s]) << "strip " << s;
        }
    }
    // -s3 prints bare values, one per line, so both kept tags come out as two lines.
    EXPECT_EQ(Shell("exiftool -s3 -Artist -Title " + out), "Shuiyin\nHarbour");
}

// The sources cover several compressions, 8 and 16 bits, both byte orders, grey, alpha,
// predictors, short strips and JPEG; each is named after its name field.
INSTANTIATE_TEST_SUITE_P(
    Tiff, TiffSources,
    testing::Values(Source{"Rgb8None", "-depth 8 -compress None"}, Source{"Rgb8Lzw", "-depth 8 -compress LZW"},
                    Source{"Rgb8Deflate", "-depth 8 -compress Zip"},
                    Source{"Rgb8LzwPredictor", "-depth 8 -compress LZW -define tiff:predictor=2"},
                    Source{"Rgb8PackBits", "-depth 8 -compress RLE"},
                    Source{"Rgb16Lzw", "-depth 16 -compress LZW"},
                    Source{"Rgb16NoneBigEndian", "-depth 16 -compress None -endian MSB"},
                    Source{"Rgb16DeflatePredictor", "-depth 16 -compress Zip -define tiff:predictor=2"},
                    Source{"Grey8Deflate", "-colorspace Gray -depth 8 -compress Zip"},
                    Source{"Grey16None", "-colorspace Gray -depth 16 -compress None"},
                    Source{"Rgba8Lzw", "-depth 8 -alpha set -channel A -evaluate set 60% +channel -compress LZW"},
                    Source{"Rgba16Deflate", "-depth 16 -alpha set -channel A -evaluate set 60% +channel -compress Zip"},
                    Source{"GreyAlpha8None",
                           "-colorspace Gray -depth 8 -alpha set -channel A -evaluate set 50% +channel -compress None"},
                    Source{"Rgb8StripsOf8Rows", "-depth 8 -compress LZW -define tiff:rows-per-strip=8"},
                    Source{"Rgb8Jpeg", "-depth 8 -compress JPEG -quality 85 -define tiff:rows-per-strip=16", true},
                    Source{"Grey8Jpeg", "-colorspace Gray -depth 8 -compress JPEG -quality 85", true}),
    [](const testing::TestParamInfo<Source>& info) { return std::string(info.param.name); });

// A strip that grows past its old place moves to the end of the file, and
// the old bytes are wiped: the unmarked picture must not stay in the file.
TEST(TiffFile, GrownStripMovesAndItsOldBytesAreWiped)
{
    TempDir dir;
    const std::string in = dir.file("flat.tif"), out = dir.file("out.tif");
    // One flat colour compresses to very little under LZW.
    Shell("convert -size 120x90 xc:'#804020' -depth 8 -compress LZW " + in);
    const std::vector<uint8_t> bytes = ReadAll(in);
    ASSERT_FALSE(bytes.empty());
    TiffFile file(bytes, kNoLimit);
    // Noise compresses worse than the flat colour.
    const auto noise = [](int x, int y, uint8_t* p) {
        // Pseudo-random bytes: the red of pixel (2,5) is ((3*2 + 2) * 7919 + 5 * 104729) >> 3 =
        // 73374, whose low byte is 158.
        for (int c = 0; c < 3; ++c) p[c] = uint8_t(((3 * x + c) * 7919 + y * 104729) >> 3);
    };
    // The whole picture is covered, so every strip changes.
    Paint(file, {0, 0, 120, 90}, noise);
    const std::vector<uint8_t> marked = Written(file);
    WriteAll(out, marked);
    // A result larger than the source shows the noisy strips did not fit the space of the flat
    // ones.
    EXPECT_GT(marked.size(), bytes.size());
    const Page before = ReadPage(in), after = ReadPage(out);
    ASSERT_EQ(after.rows.size(), 90u);
    uint8_t expected[3];
    noise(2, 5, expected);
    // expected holds blue, green, red, so index 2 is compared with the first RGB sample of pixel
    // 2, 158 by the numbers above.
    EXPECT_EQ(after.rows[5][2 * 3], expected[2]);  // the red of pixel 2
    // No raw strip of the source may appear anywhere in the output, not even in space no directory
    // points to.
    for (const std::vector<uint8_t>& strip : before.strips)
        EXPECT_EQ(std::search(marked.begin(), marked.end(), strip.begin(), strip.end()), marked.end())
            << "an unmarked strip is still in the file";
}

TEST(TiffFile, LaterPagesAndIccProfileAreKept)
{
    // Needs a corpus JPEG carrying an sRGB ICC profile and is skipped without it.
    SKIP_WITHOUT_CORPUS("jpeg/valid/jpeg-decoder/mozilla/jpg-srgb-icc.jpg");
    TempDir dir;
    const std::string icc = dir.file("srgb.icc"), in = dir.file("pages.tif"), out = dir.file("out.tif");
    // Writing to a .icc name makes ImageMagick save the profile alone.
    Shell("convert " + (testing_support::CorpusDir() / "jpeg/valid/jpeg-decoder/mozilla/jpg-srgb-icc.jpg").string() +
        " " + icc);
    // Two pages: the 120x90 plasma with the profile, then a 60x40 gradient.
    Shell("convert -size 120x90 plasma:green-yellow -profile " + icc + " -size 60x40 gradient: -compress LZW " + in);
    const std::vector<uint8_t> bytes = ReadAll(in);
    ASSERT_FALSE(bytes.empty());
    TiffFile file(bytes, kNoLimit);
    DrawBox(file);
    WriteAll(out, Written(file));

    const Page second = ReadPage(in, 1), secondAfter = ReadPage(out, 1);
    ASSERT_FALSE(second.rows.empty());
    // Only the first page is marked; the second must decode the same and keep its raw strips byte
    // for byte.
    EXPECT_EQ(secondAfter.rows, second.rows);
    EXPECT_EQ(secondAfter.strips, second.strips);
    EXPECT_EQ(Shell("exiftool -s3 -ProfileDescription " + out), Shell("exiftool -s3 -ProfileDescription " + in));
    EXPECT_FALSE(Shell("exiftool -s3 -ProfileDescription " + out).empty());
    // tiffinfo prints one directory line per page, so 2 means no page was lost or added.
    EXPECT_EQ(Shell("tiffinfo " + out + " | grep -c 'TIFF Directory'"), "2");
}

TEST(TiffFile, OrientationTagIsReported)
{
    TempDir dir;
    const std::string in = dir.file("turned.tif");
    Shell("convert -size 40x30 xc:white -orient RightTop -compress None " + in);
    const std::vector<uint8_t> bytes = ReadAll(in);
    // ImageMagick's RightTop orientation is reported as Rotate90.
    EXPECT_EQ(TiffFile(bytes, kNoLimit).orientation(), picture::Orientation::Rotate90);
}

// An in-place result carries the tag in a copy of its first directory,
// found again from a few reads; libtiff and exiftool read the file as before.
TEST(TiffFile, TagIsCarriedAndFoundAgain)
{
    TempDir dir;
    const std::string in = dir.file("in.tif"), out = dir.file("out.tif");
    Shell("convert -size 120x90 -seed 4 plasma: -depth 8 -compress LZW " + in);
    Shell("exiftool -q -overwrite_original -Artist=Shuiyin " + in);
    const std::vector<uint8_t> bytes = ReadAll(in);
    TiffFile file(bytes, kNoLimit);
    DrawBox(file);
    // The same mark as the untagged run below, plus a tag.
    const std::vector<uint8_t> tagged = Written(file, "Marked here");
    WriteAll(out, tagged);
    // MemoryReader wraps a byte vector as the reader isTagged takes.
    const auto reader = testing_support::MemoryReader;
    // The tag is found only with its own text and only in the tagged result, not in the source.
    EXPECT_TRUE(picture::kTiffFormat.isTagged(reader(tagged), "Marked here"));
    EXPECT_FALSE(picture::kTiffFormat.isTagged(reader(tagged), "Marked there"));
    EXPECT_FALSE(picture::kTiffFormat.isTagged(reader(bytes), "Marked here"));
    // The tag changes no pixel: libtiff decodes the tagged result exactly like an untagged result
    // of the same marking.
    EXPECT_EQ(ReadPage(out).rows, [&] {
        TiffFile untagged(bytes, kNoLimit);
        DrawBox(untagged);
        WriteAll(dir.file("plain.tif"), Written(untagged));
        return ReadPage(dir.file("plain.tif")).rows;
    }());
    // The source's metadata still reads back through exiftool after tagging.
    EXPECT_EQ(Shell("exiftool -s3 -Artist " + out), "Shuiyin");
}

TEST(TiffFile, MorePixelsThanAllowedAreRefusedBeforeDecoding)
{
    TempDir dir;
    const std::string in = dir.file("in.tif");
    Shell("convert -size 120x90 xc:white -compress LZW " + in);
    const std::vector<uint8_t> bytes = ReadAll(in);
    // readSize gives the dimensions the pixel limit is checked against.
    const picture::PictureSize size = picture::kTiffFormat.readSize(bytes);
    EXPECT_EQ(size.width, 120);
    EXPECT_EQ(size.height, 90);
    // The limit is inclusive: 10800 pixels are refused under a limit of 10799 and read under
    // 10800.
    EXPECT_THROW(picture::kTiffFormat.read(bytes, 120 * 90 - 1), rtl::Exception);
    EXPECT_NO_THROW(picture::kTiffFormat.read(bytes, 120 * 90));
}

// Asked for another quality than the source's shared tables hold, every
// strip is coded again with tables of its own, and all of them decode.
TEST(TiffFile, JpegStripsAtAnotherQualityCarryTheirOwnTables)
{
    TempDir dir;
    const std::string in = dir.file("in.tif"), out = dir.file("out.tif");
    // 90 rows in strips of 16 give 6 strips, the last of 10 rows.
    Shell("convert -size 120x90 -seed 4 plasma: -depth 8 -compress JPEG -quality 80 -define tiff:rows-per-strip=16 " + in);
    const std::vector<uint8_t> bytes = ReadAll(in);
    TiffFile file(bytes, kNoLimit);
    // jpegQuality() reports the quality the source was written with.
    EXPECT_EQ(file.jpegQuality(), 80);
    DrawBox(file);
    picture::WriteChoices choices;
    // 40 differs from the source's 80, so no strip can keep its old coding.
    choices.quality = 40;
    WriteAll(out, testing_support::WrittenFile(file, choices));
    const Page before = ReadPage(in), after = ReadPage(out);
    ASSERT_EQ(after.rows.size(), 90u);
    // Every strip differs, including those the box misses, because each is coded again at quality
    // 40.
    for (size_t s = 0; s < before.strips.size(); ++s) EXPECT_NE(after.strips[s], before.strips[s]) << s;
    // 2>&1 >/dev/null sends tiffinfo's warnings into the pipe and drops its normal output; -D
    // makes it read the image data, so an undecodable strip would warn.
    EXPECT_EQ(Shell("tiffinfo -D " + out + " 2>&1 >/dev/null | grep -c -i warning"), "0");
    // Row 80 lies below the box, so byte 30, the red of pixel 10, differs only by requantisation,
    // allowed 40 levels.
    EXPECT_NEAR(double(after.rows[80][30]), double(before.rows[80][30]), 40.0);
}

struct Refused {
    const char* name;
    const char* make;
    const char* says;
};

class RefusedTiffs : public testing::TestWithParam<Refused> {};

TEST_P(RefusedTiffs, AreRefusedWithWhatTheyHold)
{
    TempDir dir;
    const std::string in = dir.file("in.tif");
    // Each case adds flags that give a layout TiffFile refuses, and the message must name it.
    Shell("convert -size 64x48 -seed 2 plasma: " + std::string(GetParam().make) + " " + in);
    const std::vector<uint8_t> bytes = ReadAll(in);
    ASSERT_FALSE(bytes.empty());
    try {
        TiffFile file(bytes, kNoLimit);
        FAIL() << "read";
    } catch (const rtl::EInvalidGraphic& e) {
        // Only a substring of the message is required, so the wording around the named feature may
        // vary.
        EXPECT_NE(std::string(e.what()).find(GetParam().says), std::string::npos) << e.what();
    }
}

// CMYK, palette, 1-bit, tiled, planar and floating-point sources, each matched to the word its
// message must contain.
INSTANTIATE_TEST_SUITE_P(
    Tiff, RefusedTiffs,
    testing::Values(Refused{"Cmyk", "-colorspace CMYK -compress LZW", "CMYK"},
                    Refused{"Palette", "-type Palette -compress LZW", "palette"},
                    Refused{"OneBit", "-monochrome -depth 1 -compress None", "1-bit"},
                    Refused{"Tiled", "-compress LZW -define tiff:tile-geometry=32x32", "tiles"},
                    Refused{"Planes", "-interlace Plane -compress LZW", "separate planes"},
                    Refused{"Float", "-define quantum:format=floating-point -depth 32", "unsigned integers"}),
    [](const testing::TestParamInfo<Refused>& info) { return std::string(info.param.name); });

// Damaged files fail with libtiff's words and never print them.
TEST(TiffFile, CutAndDamagedFilesFailCleanly)
{
    TempDir dir;
    const std::string in = dir.file("in.tif");
    // One strip holds all 150 rows, so any cut inside it leaves the strip shorter than its
    // recorded byte count.
    Shell("convert -size 200x150 -seed 3 plasma: -compress LZW -define tiff:rows-per-strip=150 " + in);
    const std::vector<uint8_t> bytes = ReadAll(in);
    ASSERT_GT(bytes.size(), 1000u);
    // 4 bytes ends inside the 8-byte TIFF header and 9 just past it; the others cut a third in and
    // 200 bytes before the end.
    for (size_t keep : {size_t(4), size_t(9), bytes.size() / 3, bytes.size() - 200}) {
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + ptrdiff_t(keep));
        // stderr is captured to show that nothing libtiff reports reaches it.
        testing::internal::CaptureStderr();
        EXPECT_THROW(TiffFile(cut, kNoLimit), rtl::EInvalidGraphic) << keep;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << keep;
    }
    std::vector<uint8_t> noise = bytes;
    // Every seventh byte from offset 300 on is flipped with 0x5A, damaging strips and possibly
    // directories.
    for (size_t i = 300; i < noise.size(); i += 7) noise[i] ^= 0x5A;
    testing::internal::CaptureStderr();
    // Reading and writing may succeed or throw EInvalidGraphic; only silence on stderr is
    // required, and any other exception fails the test.
    try {
        TiffFile damaged(noise, kNoLimit);
        (void)Written(damaged);
    } catch (const rtl::EInvalidGraphic&) {
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
