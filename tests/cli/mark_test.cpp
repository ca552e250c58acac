// Marking pictures: the window's pixels and bytes for every kind of source,
// segments carried byte for byte, the text placed as asked, and a run that
// reports each failure and goes on.
#include "../picture/jpeg_support.h"
#include "TestSupport.h"
#include "cli/Batch.h"
#include "cli/CarriedSegments.h"
#include "cli/MarkArguments.h"
#include "cli/MarkJpeg.h"
#include "cli/MarkPicture.h"
#include "cli/Preview.h"
#include "picture/BmpCodec.h"
#include "picture/JpegImage.h"
#include "watermark/Placement.h"
#include "watermark/Watermark.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QRect>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using cli::MarkSettings;
using cli::Placement;
using picture::Bitmap;
using picture::JpegSegment;

// A placement of a kind at (x, y), the rest as the options leave it.
Placement PlacedAt(Placement::Kind kind, int x, int y)
{
    Placement placement;
    placement.kind = kind;
    placement.x = x;
    placement.y = y;
    return placement;
}

// Fills a 24-bit bitmap three bytes per pixel: the first byte rises with x, the second with y, and
// the third runs through 160 to 199 with x + y. Neighbouring pixels therefore differ, so a stamp
// drawn in the wrong place changes the encoded bytes. For example, at width 227 and x 113 the
// first byte is 113 * 255 / 227 = 126.
Bitmap Gradient(int width, int height)
{
    Bitmap bitmap(width, height, 24);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = bitmap.mutableScanLine(y);
        for (int x = 0; x < width; ++x) {
            // Because x stays below width, the quotient stays below 255 and the cast never wraps.
            row[3 * x] = uint8_t(x * 255 / width);
            row[3 * x + 1] = uint8_t(y * 255 / height);
            row[3 * x + 2] = uint8_t(160 + (x + y) % 40);
        }
    }
    return bitmap;
}

// The marked JPEG as one vector, gathered from the pieces the encoder hands on.
std::vector<uint8_t> Marked(const picture::JpegByteSource& source, const MarkSettings& settings, int threads)
{
    // Pieces are appended in the order the callback receives them. The vector is the marked file
    // only if MarkJpeg delivers its pieces in file order, whatever the thread count.
    std::vector<uint8_t> bytes;
    cli::MarkJpeg(source, settings, threads,
                  [&](std::span<const uint8_t> piece) { bytes.insert(bytes.end(), piece.begin(), piece.end()); });
    return bytes;
}

MarkSettings StartSettings()
{
    // The output folder "o" and the input "x.jpg" are here only because the parser refuses a run
    // with no results folder or no pictures. Every other setting keeps its default.
    const cli::MarkOptions defaults = cli::ParseMarkArguments({"--text", "水印测试", "-o", "o", "x.jpg"}).options;
    return cli::SettingsOf(defaults);
}

// An EXIF segment holding only the orientation, big-endian.
JpegSegment ExifOrientation(uint8_t value)
{
    // The s suffix makes these std::string literals, so the embedded NUL bytes are kept. A plain
    // literal would stop at the first NUL. The orientation value is spliced in as one byte between
    // the two literals.
    return {0xE1, jpegtest::Bytes("Exif\0\0MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0"s + char(value) + "\0\0\0\0\0\0"s)};
}

// Rebuilds, for each kind of source, what the window produces. It decodes the picture, scales the
// start position from a 309 by 277 span to the picture, draws the default stamp and encodes the
// result. MarkJpeg's output must match those bytes after the headers, with one thread and with
// two.
TEST(MarkJpeg, GivesTheWindowsBytesForEveryKindOfSource)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"the program's own JPEG", picture::EncodeJpeg(Gradient(227, 149))},
        {"greyscale, dithered to a palette", jpegtest::EncodeGrey(131, 77, false)},
        {"progressive greyscale", jpegtest::EncodeGrey(64, 200, true)},
        {"Adobe CMYK", jpegtest::EncodeCmyk({255, 127, 0, 255}, true)},
    };
    const MarkSettings settings = StartSettings();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // What "加载图片", "写入水印" and "保存图片" do with the start settings.
        Bitmap window = picture::DecodeJpeg(c.bytes);
        const int px = watermark::ScaleCoordinate(20, window.width(), 309);
        const int py = watermark::ScaleCoordinate(10, window.height(), 277);
        // The same text, colour, face and size that DefaultsAreTheWindowsStartSettings expects
        // from a bare command line.
        watermark::DrawStamp(window, px, py, watermark::Stamp{"水印测试", rtl::clRed, "Tahoma", 8});
        const std::vector<uint8_t> expected = picture::EncodeJpeg(window);

        // The thread count must not change a single byte of the image data.
        for (int threads : {1, 2}) {
            const std::vector<uint8_t> marked = Marked(jpegtest::PiecesOf(c.bytes), settings, threads);
            // The carried segments may differ from the encoder's own JFIF header; the image may not.
            const size_t frame = 2 + [&] {
                size_t n = 0;
                for (const JpegSegment& s : jpegtest::SegmentsIn(marked)) n += 4 + s.payload.size();
                return n;
            }();
            // The expected file is taken to start with exactly one segment, whose size is skipped
            // in the same way.
            const size_t expectedFrame = 2 + 4 + jpegtest::SegmentsIn(expected).front().payload.size();
            // The four-iterator std::equal also fails when the two remaining lengths differ.
            EXPECT_TRUE(std::equal(marked.begin() + ptrdiff_t(frame), marked.end(),
                                   expected.begin() + ptrdiff_t(expectedFrame), expected.end()))
                << threads << " thread(s)";
        }
    }
}

// Seven segments of different kinds go through unchanged and in order. They include a 600-byte ICC
// payload, a comment and a 40000-byte APP5 payload. The APP5 payload still fits in one segment,
// whose 16-bit length field allows at most 65533 payload bytes.
TEST(MarkJpeg, CarriesEverySegmentByteForByteInOrder)
{
    const std::vector<JpegSegment> segments = {
        {0xE0, jpegtest::Bytes("JFIF\0\x01\x02\x01\0\x48\0\x48\0\0"s)},
        ExifOrientation(1),
        {0xE2, jpegtest::Bytes("ICC_PROFILE\0\x01\x01"s + std::string(600, '\x07'))},
        {0xE1, jpegtest::Bytes("http://ns.adobe.com/xap/1.0/\0<x:xmpmeta xmlns:x='adobe:ns:meta/'/>"s)},
        {0xED, jpegtest::Bytes("Photoshop 3.0\0008BIM\x04\x04\0\0\0\0\0\0"s)},
        {0xFE, jpegtest::Bytes("written by a camera")},
        {0xE5, std::vector<uint8_t>(40000, 0x5A)},
    };
    // WithSegments puts exactly this list in front of the encoded frame.
    const std::vector<uint8_t> source = jpegtest::WithSegments(picture::EncodeJpeg(Gradient(90, 60)), segments);
    // Checks first that the helpers round-trip the list. A failure on the next check then points
    // at MarkJpeg and not at WithSegments or SegmentsIn.
    ASSERT_EQ(jpegtest::SegmentsIn(source), segments);
    const std::vector<uint8_t> marked = Marked(jpegtest::PiecesOf(source), StartSettings(), 2);
    EXPECT_EQ(jpegtest::SegmentsIn(marked), segments);
}

// The second argument is tried at 3, 1 and 4. The ICC profile is kept only at 3. The segments
// named adobeCmyk and adobeRgb are dropped at every count, while adobeYcc and the MPF segment pass
// at each.
TEST(CarriedSegments, LeavesOutWhatDescribesAnotherColourEncoding)
{
    const JpegSegment icc{0xE2, jpegtest::Bytes("ICC_PROFILE\0\x01\x01rest"s)};
    const JpegSegment adobeYcc{0xEE, jpegtest::Bytes("Adobe\0\x64\0\0\0\0\x01"s)};
    const JpegSegment adobeCmyk{0xEE, jpegtest::Bytes("Adobe\0\x64\0\0\0\0\x02"s)};
    const JpegSegment adobeRgb{0xEE, jpegtest::Bytes("Adobe\0\x64\0\0\0\0\0"s)};
    const JpegSegment other{0xE2, jpegtest::Bytes("MPF\0"s)};
    const std::vector<JpegSegment> all{icc, adobeYcc, adobeCmyk, adobeRgb, other};
    // Kept segments stay in their input order.
    EXPECT_EQ(cli::CarriedSegments(all, 3), (std::vector<JpegSegment>{icc, adobeYcc, other}));
    EXPECT_EQ(cli::CarriedSegments(all, 1), (std::vector<JpegSegment>{adobeYcc, other}));
    EXPECT_EQ(cli::CarriedSegments(all, 4), (std::vector<JpegSegment>{adobeYcc, other}));
}

// With a 100 by 20 cell, North on 1000 by 500 centres x at (1000 - 100) / 2 = 450. East with
// margin 3 gives 1000 - 100 - 3 = 897. Center on 1001 by 501 truncates 450.5 and 240.5 to 450 and
// 240 and ignores the margin of 99. A SouthEast cell larger than a 50 by 10 picture goes negative,
// to (-60, -20), with no clamping.
TEST(PlaceText, ScalesThePreviewAsTheWindowAndAlignsByGravity)
{
    const watermark::TextCell cell{100, 20};
    struct Case {
        Placement placement;
        int width, height;
        picture::PixelPoint at;
    };
    const auto preview = [](int x, int y) { return PlacedAt(Placement::Kind::PreviewAt, x, y); };
    const auto gravity = [](cli::Gravity g, double margin) {
        Placement placement = PlacedAt(Placement::Kind::Gravity, 0, 0);
        placement.gravity = g;
        // Both margins get the same value, given only as a number.
        placement.marginX = placement.marginY = {margin};
        return placement;
    };
    // PreviewAt scales by picture size over 309 and 277, truncating toward zero: 20 * 1024 / 309 =
    // 66.3 gives 66, and -1 * 1024 / 309 = -3.3 gives -3. The far corner clamps to the last pixel,
    // since 309 on 1000 would give 1000 but yields 999. At passes its pixels through unchanged,
    // even far outside a 10 by 10 picture.
    const Case cases[] = {
        {preview(20, 10), 1024, 768, {66, 27}},
        {preview(308, 276), 1024, 768, {1020, 765}},
        {preview(-1, -1), 1024, 768, {-3, -2}},
        {preview(309, 277), 1000, 127, {999, 126}},
        {PlacedAt(Placement::Kind::At, -7, 5000), 10, 10, {-7, 5000}},
        {gravity(cli::Gravity::NorthWest, 10), 1000, 500, {10, 10}},
        {gravity(cli::Gravity::North, 10), 1000, 500, {450, 10}},
        {gravity(cli::Gravity::NorthEast, 10), 1000, 500, {890, 10}},
        {gravity(cli::Gravity::West, 0), 1000, 500, {0, 240}},
        {gravity(cli::Gravity::Center, 99), 1001, 501, {450, 240}},
        {gravity(cli::Gravity::East, 3), 1000, 500, {897, 240}},
        {gravity(cli::Gravity::SouthWest, 0), 1000, 500, {0, 480}},
        {gravity(cli::Gravity::South, 5), 1000, 500, {450, 475}},
        {gravity(cli::Gravity::SouthEast, 10), 1000, 500, {890, 470}},
        {gravity(cli::Gravity::SouthEast, 10), 50, 10, {-60, -20}},
    };
    for (const Case& c : cases) {
        const picture::PixelPoint at = cli::PlaceText(c.placement, c.width, c.height, cell);
        EXPECT_EQ(at, c.at) << int(c.placement.kind) << " " << int(c.placement.gravity) << " on " << c.width << "x"
                            << c.height;
    }
}

TEST(MarkJpeg, PlacesTheTextInThePictureAsShown)
{
    // A white raster of 120 x 80 shown turned a quarter clockwise (80 x 120):
    // text asked for at the shown top-left lands at the stored bottom-left.
    Bitmap white(120, 80, 24);
    // Filling the whole buffer, padding included, makes every pixel white, so any dark green
    // channel found later is ink.
    std::memset(white.mutableBits(), 0xFF, white.imageSize());
    const std::vector<uint8_t> source = jpegtest::WithSegments(picture::EncodeJpeg(white), {ExifOrientation(6)});
    MarkSettings settings = StartSettings();
    // The position is in the picture as shown, before the EXIF turn is undone.
    settings.placement = PlacedAt(Placement::Kind::At, 2, 2);
    settings.text = "WWW";

    // Starts with an inverted box, so a picture with no ink gives a negative width and height. The
    // later comparisons then fail instead of passing by accident.
    const auto inkBox = [](const Bitmap& b) {
        int left = b.width(), top = b.height(), right = -1, bottom = -1;
        for (int y = 0; y < b.height(); ++y)
            for (int x = 0; x < b.width(); ++x)
                if (b.scanLine(y)[3 * x + 1] < 128) {  // red ink has little green
                    left = std::min(left, x), right = std::max(right, x);
                    top = std::min(top, y), bottom = std::max(bottom, y);
                }
        return picture::PixelRect{left, top, right - left + 1, bottom - top + 1};
    };
    // With orientation 6 honoured, the shown top-left maps into the stored raster near x 0 and
    // near the bottom row. The text's run of letters becomes vertical there, so the box is taller
    // than wide.
    const picture::PixelRect turned = inkBox(picture::DecodeJpeg(Marked(jpegtest::PiecesOf(source), settings, 1)));
    EXPECT_LT(turned.left, 8) << "against the stored left edge";
    EXPECT_GT(turned.top + turned.height, 80 - 8) << "and the stored bottom";
    EXPECT_GT(turned.height, turned.width) << "running up the raster";

    // With the orientation ignored, the same (2, 2) is taken in stored pixels: top-left, running
    // across.
    settings.ignoreOrientation = true;
    const picture::PixelRect stored = inkBox(picture::DecodeJpeg(Marked(jpegtest::PiecesOf(source), settings, 1)));
    EXPECT_LT(stored.left, 8);
    EXPECT_LT(stored.top, 8);
    EXPECT_GT(stored.width, stored.height);
}

TEST(MarkJpeg, RefusesDamagedSourcesAndTextThatMissesThePicture)
{
    std::vector<uint8_t> truncated = picture::EncodeJpeg(Gradient(300, 200));
    // Halving the file cuts into the compressed data. The run must throw EJPEG with this exact
    // message instead of writing a partly decoded picture.
    truncated.resize(truncated.size() / 2);
    try {
        Marked(jpegtest::PiecesOf(truncated), StartSettings(), 2);
        ADD_FAILURE() << "a truncated photo was marked";
    } catch (const rtl::EJPEG& e) {
        EXPECT_EQ(e.message(), "Corrupt JPEG data: premature end of data segment");
    }

    const std::vector<uint8_t> bytes = picture::EncodeJpeg(Gradient(300, 200));
    MarkSettings outside = StartSettings();
    // On a 300-wide picture x = 300 is the first column past the edge, so no pixel of the text can
    // land.
    outside.placement = PlacedAt(Placement::Kind::At, 300, 0);
    try {
        Marked(jpegtest::PiecesOf(bytes), outside, 1);
        ADD_FAILURE() << "nothing was drawn, and that was not said";
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(e.message(), "The text lies outside the picture; nothing would be drawn");
    }
    // Starting 10 pixels inside the right edge and 5 above the top still overlaps the picture, so
    // this must not throw.
    outside.placement = PlacedAt(Placement::Kind::At, 290, -5);
    EXPECT_NO_THROW(Marked(jpegtest::PiecesOf(bytes), outside, 1)) << "a text cut at the edge is drawn clipped";
}

// The expected file comes from reading the written BMP back and stamping it at the scaled start
// position. It then goes through WriteBmp again, so MarkBmp's bytes must equal the window's
// read-draw-write path exactly.
TEST(MarkBmp, DrawsWithTheWindowsPixelsAndWriter)
{
    const Bitmap source = Gradient(127, 64);
    const std::vector<uint8_t> file = picture::WriteBmp(source);
    Bitmap window = picture::ReadBmp(file);
    watermark::DrawStamp(window, watermark::ScaleCoordinate(20, 127, 309), watermark::ScaleCoordinate(10, 64, 277),
                         watermark::Stamp{"水印测试", rtl::clRed, "Tahoma", 8});
    EXPECT_EQ(cli::MarkBmp(file, StartSettings()), picture::WriteBmp(window));
}

TEST(RunBatch, ReportsEachFailureAndGoesOn)
{
    testing_support::TempDir dir;
    testing_support::WriteAll(dir.path() / "good.jpg", picture::EncodeJpeg(Gradient(64, 48)));
    testing_support::WriteAll(dir.path() / "good.bmp", picture::WriteBmp(Gradient(64, 48)));
    testing_support::WriteAll(dir.path() / "empty.jpg", {});
    testing_support::WriteAll(dir.path() / "bmp-data.jpg", picture::WriteBmp(Gradient(8, 8)));
    // Four bytes starting with the BMP signature but too short to hold a header.
    testing_support::WriteAll(dir.path() / "bad.bmp", {'B', 'M', 1, 2});
    testing_support::WriteAll(dir.path() / "kept.jpg", picture::EncodeJpeg(Gradient(64, 48)));
    std::filesystem::create_directory(dir.path() / "out");
    // A result that already exists; with noClobber its single byte must survive.
    testing_support::WriteAll(dir.path() / "out" / "kept.jpg", {9});

    cli::MarkPlan plan;
    for (const char* name : {"good.jpg", "good.bmp", "empty.jpg", "bmp-data.jpg", "bad.bmp", "kept.jpg"}) {
        // KindOfName is dereferenced unchecked, which relies on every name here ending in .jpg or
        // .bmp.
        plan.jobs.push_back({dir.file(name), dir.file(std::string("out/") + name),
                             *cli::KindOfName(name)});
    }
    plan.refusals.push_back({"notes.txt", "Not a JPEG or BMP picture"});
    // The name holds a newline and a 0xFF byte. The report must shell-quote the name and escape
    // both characters inside the message, so each report stays on one line.
    plan.refusals.push_back({"two\nlines\xff.jpg", "Cannot open file \"/x/two\nlines\xff.jpg\""});
    plan.notes.push_back({"again.jpg", "Named more than once; marked once"});
    // Job outcomes are added to these plan counts in the summary. kept.jpg lifts kept from 2 to 3.
    // The three bad files and the two refusals make 5 failed. The four totals sum to 14.
    plan.skipped = 3;
    plan.kept = 2;

    std::FILE* err = std::tmpfile();
    std::FILE* listing = std::tmpfile();
    cli::BatchOptions options;
    options.jobs = 2;
    options.noClobber = true;
    options.verbose = true;
    options.listing = listing;
    // Exit code 1 because at least one picture failed.
    EXPECT_EQ(cli::RunBatch(plan, StartSettings(), options, err), 1);
    // Reads a stream from its start and closes it, so it can be called only once per FILE.
    const auto text = [](std::FILE* file) {
        std::rewind(file);
        std::string all;
        for (int c; (c = std::fgetc(file)) != EOF;) all += char(c);
        std::fclose(file);
        return all;
    };
    const std::string report = text(err);
    const std::string written = text(listing);
    // Each line says how the picture was written.
    for (const auto& [name, way] : {std::pair{"good.jpg", "patch"}, std::pair{"good.bmp", "bmp"}}) {
        const std::string line =
            dir.file(name) + " -> " + dir.file(std::string("out/") + name) + " (" + way + ")\n";
        EXPECT_NE(written.find(line), std::string::npos) << line << " in:\n" << written;
    }
    // Only the two written pictures get a listing line; failures and kept files add none.
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 2) << "a line for each picture written, no more";

    for (const std::string& line : {"notes.txt: Not a JPEG or BMP picture.\n"s,
                                    "'two'$'\\n''lines'$'\\377''.jpg': Cannot open file \"/x/two\\nlines\\377.jpg\"\n"s,
                                    "again.jpg: Named more than once; marked once.\n"s,
                                    dir.file("empty.jpg") + ": The file is empty.\n",
                                    dir.file("bmp-data.jpg") + ": Not a JPEG file: starts with 0x42 0x4d.\n",
                                    dir.file("bad.bmp") + ": Bitmap image is not valid.\n"})
        EXPECT_NE(report.find(line), std::string::npos) << line << " in:\n" << report;
    // Only the prefix is matched because the elapsed time that follows varies between runs.
    EXPECT_NE(report.find("2 written, 5 failed, 3 kept, 4 skipped of 14 files in "), std::string::npos) << report;
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "out" / "good.jpg"));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "out" / "good.bmp"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out" / "empty.jpg")) << "a failure leaves no file";
    EXPECT_EQ(testing_support::ReadAll(dir.path() / "out" / "kept.jpg"), std::vector<uint8_t>{9});
    // Every entry left in out is checked: no name may start with a dot.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "out"))
        EXPECT_NE(entry.path().filename().string().front(), '.') << "a temporary file was left: " << entry.path();
}

// The rate is done over elapsed seconds, and time left is the remaining files over the rate. 100
// in 8 s gives 12.5 files/s and 400 / 12.5 = 32 s, shown "0:32". 4999 s left shows as 1:23:19.
// With nothing done there is no rate to print, and when all are done there is no time left.
TEST(RunBatch, ProgressAndSummaryLines)
{
    EXPECT_EQ(cli::ProgressLine(0, 500, 0.0), "0/500");
    EXPECT_EQ(cli::ProgressLine(100, 500, 8.0), "100/500  12.5 files/s  0:32 left");
    EXPECT_EQ(cli::ProgressLine(1, 5000, 1.0), "1/5000  1.0 files/s  1:23:19 left");
    EXPECT_EQ(cli::ProgressLine(500, 500, 40.0), "500/500  12.5 files/s");
    // The count fields run written, failed, kept, skipped. 0.25 s prints as 0.2 s. A total of one
    // file takes the singular.
    EXPECT_EQ(cli::SummaryLine({1, 0, 0, 0}, 1, 0.25), "1 written, 0 failed, 0 kept, 0 skipped of 1 file in 0.2 s");
    EXPECT_EQ(cli::SummaryLine({120, 0, 3, 12}, 135, 3.1),
              "120 written, 0 failed, 3 kept, 12 skipped of 135 files in 3.1 s");
}

}  // namespace

namespace {

// The smallest rectangle holding every pixel darker than mid-grey.
QRect DarkBounds(const QImage& image)
{
    // A default QRect is null. Uniting one-pixel rectangles into it grows it, and it stays empty
    // when no pixel is dark.
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 128) bounds |= QRect(x, y, 1, 1);
    return bounds;
}

// Compares each edge separately, so the failure message names the edge that drifted by more than
// slack.
void ExpectNear(const QRect& shown, const QRect& written, int slack)
{
    EXPECT_LE(std::abs(shown.left() - written.left()), slack) << "left";
    EXPECT_LE(std::abs(shown.top() - written.top()), slack) << "top";
    EXPECT_LE(std::abs(shown.right() - written.right()), slack) << "right";
    EXPECT_LE(std::abs(shown.bottom() - written.bottom()), slack) << "bottom";
}

}  // namespace

// A light grey 640 by 480 picture is marked with sizes and margins given in percent. The preview,
// drawn at 160 on its longer edge, must put the ink within 2 pixels of where the full marked file
// puts it once shown and scaled to the same size.
TEST(Preview, ShowsTheMarkWhereTheRunWritesItTurnedAsThePictureIsShown)
{
    Bitmap light(640, 480, 24);
    std::memset(light.mutableBits(), 220, light.imageSize());
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        cli::PictureKind kind;
        QSize shown;  // the preview's size: the picture as shown, scaled to 160 on its longer edge
    };
    const Case cases[] = {
        {"a JPEG turned a quarter by its EXIF",
         jpegtest::WithSegments(picture::EncodeJpeg(light), {ExifOrientation(6)}), cli::PictureKind::Jpeg,
         QSize(120, 160)},
        {"a BMP", picture::WriteBmp(light), cli::PictureKind::Bmp, QSize(160, 120)},
    };
    // Percentage size and margin let the mark scale with the picture, so preview and full run can
    // agree.
    const MarkSettings settings = cli::SettingsOf(
        cli::ParseMarkArguments({"--text", "Mark", "--size", "12%", "--colour", "black", "--gravity", "SouthEast",
                                 "--margin", "5%", "-o", "o", "x.jpg"})
            .options);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // PreviewOf turns the JPEG by its EXIF orientation, so the 480 by 640 shown picture
        // becomes 120 by 160.
        const QImage preview = cli::DrawPreview(cli::PreviewOf(c.file, 160, settings.maxPixels), settings);
        ASSERT_EQ(preview.size(), c.shown);

        std::vector<uint8_t> written;
        cli::MarkFileImage(c.file, c.kind, settings, 1,
                           [&](std::span<const uint8_t> piece) { written.insert(written.end(), piece.begin(), piece.end()); });
        const bool jpeg = c.kind == cli::PictureKind::Jpeg;
        // The written JPEG is turned a quarter, as its EXIF asks, and scaled to exactly the
        // preview's size. The ink boxes of both then share one coordinate space.
        const QImage result =
            cli::ShownImage(jpeg ? picture::DecodeJpeg(written) : picture::ReadBmp(written),
                            jpeg ? picture::Orientation::Rotate90 : picture::Orientation::Normal)
                .scaled(c.shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const QRect ink = DarkBounds(result);
        // Without this check, two empty boxes would compare as near.
        ASSERT_FALSE(ink.isEmpty());
        ExpectNear(DarkBounds(preview), ink, 2);
    }
}

// DrawPreview must refuse a text that misses the picture, as MarkJpeg does at the same position.
TEST(Preview, RefusesATextOutsideThePictureAsTheRunDoes)
{
    MarkSettings settings = StartSettings();
    settings.placement = PlacedAt(Placement::Kind::At, 5000, 5000);
    const cli::PreviewPicture picture = cli::PreviewOf(picture::EncodeJpeg(Gradient(64, 48)), 32, settings.maxPixels);
    // The longer edge of 64 is scaled down to the requested 32.
    EXPECT_EQ(picture.scaled.width(), 32);
    EXPECT_THROW(cli::DrawPreview(picture, settings), rtl::Exception);
}
