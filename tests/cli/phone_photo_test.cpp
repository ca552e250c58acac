// Phone photos marked whole: the images and the video after the picture
// kept where their indexes say, the EXIF thumbnail marked with the picture,
// the GPS position removed when asked, and the source's time kept.
#include "../picture/phone_fixtures.h"
#include "LibjpegEncode.h"
#include "TestSupport.h"
#include "cli/MarkArguments.h"
#include "cli/MarkJpeg.h"
#include "cli/MarkJpegBlocks.h"
#include "cli/MarkPicture.h"
#include "picture/Exif.h"
#include "picture/JpegLayout.h"
#include "picture/Mpf.h"
#include "picture/Tiff.h"
#include "picture/Xmp.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using namespace phonetest;
using cli::MarkSettings;

MarkSettings Settings()
{
    MarkSettings settings = cli::SettingsOf(cli::ParseMarkArguments({"--text", "水印测试", "-o", "o", "x.jpg"}).options);
    settings.font.height = -32;  // large enough to show on a thumbnail a quarter of the size
    return settings;
}

struct Marked {
    const char* way;
    std::vector<uint8_t> bytes;
};

// The file marked the block-preserving way and encoded again, the second
// read in small pieces as from a file.
std::vector<Marked> BothWays(const std::vector<uint8_t>& file, const MarkSettings& settings)
{
    std::vector<Marked> results{{"blocks", {}}, {"reencode", {}}};
    // The first result is always the block-preserving one and the second the re-encoded one, so
    // later code can take results[0] to mean the blocks way.
    cli::MarkJpegBlocks(file, settings, [&](std::span<const uint8_t> piece) {
        results[0].bytes.insert(results[0].bytes.end(), piece.begin(), piece.end());
    });
    // The source reaches the re-encoding path in 1000-byte pieces, so any header or segment that
    // straddles a piece boundary is exercised; output pieces are appended in the order the
    // callback receives them.
    cli::MarkJpeg(jpegtest::PiecesOf(file, 1000), settings, 2, [&](std::span<const uint8_t> piece) {
        results[1].bytes.insert(results[1].bytes.end(), piece.begin(), piece.end());
    });
    return results;
}

std::vector<uint8_t> PayloadOf(const std::vector<uint8_t>& file, const picture::JpegHeadSegment& segment)
{
    // The payload starts four bytes past the segment's offset, after the two marker bytes and the
    // two-byte length, and runs to the segment's end, so segment.size counts from the marker.
    return {file.begin() + ptrdiff_t(segment.offset + 4), file.begin() + ptrdiff_t(segment.offset + segment.size)};
}

std::vector<uint8_t> ExifOf(const std::vector<uint8_t>& file)
{
    // Only the first APP1 segment whose payload begins with "Exif" is taken; a file without one
    // yields an empty vector, which the tests check for before parsing.
    for (const auto& segment : picture::ScanJpegLayout(file).head)
        if (segment.marker == 0xE1 && segment.startsWith("Exif")) return PayloadOf(file, segment);
    return {};
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t at, size_t size)
{
    // Written as size > bytes.size() - at rather than at + size > bytes.size(), so a huge size
    // cannot wrap around; any out-of-range request gives an empty vector instead of throwing.
    if (at > bytes.size() || size > bytes.size() - at) return {};
    return {bytes.begin() + ptrdiff_t(at), bytes.begin() + ptrdiff_t(at + size)};
}

// The in-place tag goes into the primary before its size is set in the index.
TEST(PhonePhoto, SecondaryImagesStayWhereTheMpfIndexSays)
{
    // Three cases: little-endian and big-endian indexes untagged, plus a tagged little-endian
    // file; the tag changes the primary's length, which the index must then follow.
    for (const auto& [bigEndian, tagged] : {std::pair{false, false}, {true, false}, {false, true}}) {
        const MultiPicture source = MultiPictureFile(bigEndian);
        MarkSettings settings = Settings();
        settings.tagInPlace = tagged;
        for (const Marked& result : BothWays(source.file, settings)) {
            SCOPED_TRACE(std::string(result.way) + (bigEndian ? ", big-endian" : ", little-endian") +
                         (tagged ? ", tagged" : ""));
            const picture::JpegLayout layout = picture::ScanJpegLayout(result.bytes);
            // 0xFE is the JPEG comment marker: exactly one comment segment must appear when
            // tagging in place, and none otherwise.
            EXPECT_EQ(std::count_if(layout.head.begin(), layout.head.end(), [](const auto& s) { return s.marker == 0xFE; }),
                      tagged ? 1 : 0);
            const picture::Bitmap primary = picture::DecodeJpeg(Slice(result.bytes, 0, layout.primarySize));
            EXPECT_EQ(primary.width(), 96);
            // Everything after the primary must equal the source's secondary image byte for byte,
            // so marking may change only the primary.
            EXPECT_EQ(Slice(result.bytes, layout.primarySize, result.bytes.size() - layout.primarySize),
                      source.secondary);

            const auto mpf = std::find_if(layout.head.begin(), layout.head.end(),
                                          [](const auto& s) { return s.marker == 0xE2 && s.startsWith("MPF\0"); });
            ASSERT_NE(mpf, layout.head.end());
            const std::vector<picture::MpfImage> images = picture::MpfImages(PayloadOf(result.bytes, *mpf));
            ASSERT_EQ(images.size(), 2u);
            // The index's first entry must hold the marked primary's new length, tag included, not
            // the source's length.
            EXPECT_EQ(images[0].size, layout.primarySize);
            // MPF offsets count from the start of the MP header, which lies 8 bytes past the
            // segment offset: 2 marker bytes, 2 length bytes and the 4-byte "MPF\0" identifier.
            const std::vector<uint8_t> secondary = Slice(result.bytes, mpf->offset + 8 + images[1].offset, images[1].size);
            ASSERT_EQ(secondary, source.secondary);
            EXPECT_EQ(picture::DecodeJpeg(secondary).width(), 48);
        }
    }
}

TEST(PhonePhoto, AMotionPhotosVideoStaysAtItsOffsetFromTheEnd)
{
    const MotionPhoto source = MotionPhotoFile();
    for (const bool stripGps : {false, true}) {
        MarkSettings settings = Settings();
        settings.stripGps = stripGps;
        for (const Marked& result : BothWays(source.file, settings)) {
            SCOPED_TRACE(std::string(result.way) + (stripGps ? ", --strip-gps" : ""));
            const std::string text(result.bytes.begin(), result.bytes.end());
            // The offset counts the video's length back from the end of the file, so it stays
            // correct only if the marked file ends with the same video bytes.
            const std::string offset = "GCamera:MicroVideoOffset=\"" + std::to_string(source.video.size()) + "\"";
            EXPECT_NE(text.find(offset), std::string::npos);
            // An MP4 file begins with a 4-byte box size followed by the "ftyp" box type, so bytes
            // 4 to 8 of the trailing video must read "ftyp".
            EXPECT_EQ(text.substr(text.size() - source.video.size() + 4, 4), "ftyp");
            EXPECT_EQ(Slice(result.bytes, result.bytes.size() - source.video.size(), source.video.size()), source.video);
            // GPSLatitude is absent from the whole file exactly when --strip-gps is set, and
            // present otherwise.
            EXPECT_EQ(text.find("GPSLatitude") == std::string::npos, stripGps);
            EXPECT_EQ(picture::DecodeJpeg(result.bytes).height(), 64);
        }
    }
}

// A photo whose Huffman tables were made to measure marked with a core to
// spare, whose second thread reads the scan while the text is laid out, and
// without one: the same bytes, though the thumbnail's marking moves the
// scan's data and the second image follows it.
TEST(PhonePhoto, ASecondThreadChangesNoByte)
{
    constexpr int kWidth = 320, kHeight = 240;
    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 3);
    // A smooth two-way gradient: the byte's position in its row divided by 9 adds up to 106, and
    // the row divided by 3 adds up to 79, so values run from 60 to 245 and never wrap past 255.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(60 + i % (kWidth * 3) / 9 + i / (kWidth * 3) / 3);
    const std::vector<uint8_t> optimised = jpegtest::LibjpegEncode(
        [](j_compress_ptr cinfo) {
            cinfo->image_width = kWidth;
            cinfo->image_height = kHeight;
            cinfo->input_components = 3;
            cinfo->in_color_space = JCS_RGB;
            jpeg_set_defaults(cinfo);
            jpeg_set_quality(cinfo, 90, TRUE);
            // With optimize_coding the encoder builds Huffman tables fitted to this image alone,
            // so marked data may need codes the tables lack, and the tables then have to grow.
            cinfo->optimize_coding = TRUE;
        },
        [&](int y) { return pixels.data() + size_t(y) * kWidth * 3; });
    const MultiPicture source = MultiPictureFile(false, false, optimised);
    MarkSettings settings = Settings();
    // A bigger font makes the marking cover more blocks, so the scan data changes enough to move.
    settings.font.height = -64;
    std::vector<std::vector<uint8_t>> outputs(2);
    std::vector<std::string> ways;
    // The same file is marked once with one thread and once with two; the returned string names
    // the way the blocks were written, and each run fills its own output.
    for (int threads : {1, 2})
        ways.push_back(cli::MarkJpegBlocks(source.file, settings, [&](std::span<const uint8_t> piece) {
            outputs[size_t(threads - 1)].insert(outputs[size_t(threads - 1)].end(), piece.begin(), piece.end());
        }, threads));
    // Both thread counts must choose the same way, and the outputs must then match byte for byte.
    EXPECT_EQ(ways[0], ways[1]);
    EXPECT_NE(ways[0], "patch") << "the tables must grow for the second thread to read anything";
    EXPECT_TRUE(outputs[0] == outputs[1]);
    // Even though the thumbnail's marking shifts the scan data, the second image must still be the
    // file's last bytes, unchanged.
    EXPECT_EQ(Slice(outputs[1], outputs[1].size() - source.secondary.size(), source.secondary.size()), source.secondary);
}

// Mean absolute difference of the rows [top, bottom) of two bitmaps of one size.
double RowsDiffer(const picture::Bitmap& a, const picture::Bitmap& b, int top, int bottom)
{
    double sum = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = 0; x < a.width() * 3; ++x) sum += std::abs(a.scanLine(y)[x] - b.scanLine(y)[x]);
    // The sum covers every sample in the rows, three per pixel: six rows of a 24-pixel-wide bitmap
    // average over 6 * 24 * 3 = 432 differences.
    return sum / ((bottom - top) * a.width() * 3);
}

TEST(PhonePhoto, TheThumbnailIsMarkedWhereThePictureIs)
{
    const MultiPicture source = MultiPictureFile(false);
    const std::vector<uint8_t> sourceExif = ExifOf(source.file);
    const auto sourceThumbnail = picture::FindExifThumbnail(sourceExif);
    ASSERT_TRUE(sourceThumbnail);
    // The thumbnail is cut from the EXIF payload at the offset FindExifThumbnail reports, so
    // offsets here are relative to that payload rather than to the file.
    const std::vector<uint8_t> oldThumbnail = Slice(sourceExif, sourceThumbnail->offset, sourceThumbnail->size);
    const picture::Bitmap unmarked = picture::DecodeJpeg(oldThumbnail);
    for (const Marked& result : BothWays(source.file, Settings())) {
        SCOPED_TRACE(result.way);
        const std::vector<uint8_t> exif = ExifOf(result.bytes);
        const auto thumbnail = picture::FindExifThumbnail(exif);
        ASSERT_TRUE(thumbnail);
        const picture::Bitmap marked = picture::DecodeJpeg(Slice(exif, thumbnail->offset, thumbnail->size));
        ASSERT_EQ(marked.width(), 24);
        ASSERT_EQ(marked.height(), 16);
        // The text sits at the top left of the picture: the top rows change, the bottom ones barely.
        EXPECT_GT(RowsDiffer(marked, unmarked, 0, 6), 10.0);
        EXPECT_LT(RowsDiffer(marked, unmarked, 12, 16), 4.0);
        // The old thumbnail's bytes must appear nowhere in the output, so the marked thumbnail
        // replaced it instead of being added beside it.
        EXPECT_EQ(Find(result.bytes, oldThumbnail), std::string::npos) << "no unmarked copy is left";
        // The marked EXIF still reports normal orientation.
        EXPECT_EQ(picture::ExifOrientation(exif), picture::Orientation::Normal);
    }
}

// The box of the pixels that differ clearly between two bitmaps of one size.
picture::PixelRect Changed(const picture::Bitmap& a, const picture::Bitmap& b)
{
    // The box starts inverted so that the first changed pixel sets all four edges; when nothing
    // changes, the width and height come out as minus the bitmap's width and height.
    int left = a.width(), top = a.height(), right = -1, bottom = -1;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            int difference = 0;
            for (int c = 0; c < 3; ++c) difference += std::abs(a.scanLine(y)[3 * x + c] - b.scanLine(y)[3 * x + c]);
            // A pixel counts as changed only when its three channel differences add up to 90 or
            // more, which keeps small compression noise out of the box.
            if (difference < 90) continue;
            left = std::min(left, x), right = std::max(right, x);
            top = std::min(top, y), bottom = std::max(bottom, y);
        }
    }
    return {left, top, right - left + 1, bottom - top + 1};
}

// A JPEG of one light blue, on which red ink stands out at any size.
std::vector<uint8_t> PlainJpeg(int width, int height)
{
    picture::Bitmap bitmap(width, height, 24);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* pixel = bitmap.mutableScanLine(y) + 3 * x;
            pixel[0] = 216, pixel[1] = 192, pixel[2] = 168;
        }
    }
    return picture::EncodeJpeg(bitmap);
}

TEST(PhonePhoto, TheThumbnailsTextIsThePicturesScaledInEveryOrientation)
{
    MarkSettings settings = Settings();
    settings.font.height = -40;
    settings.placement = cli::Placement{};
    settings.placement.kind = cli::Placement::Kind::At;
    settings.placement.x = 40;
    settings.placement.y = 30;
    // The picture is four times the thumbnail in each direction, so the text's box in the
    // thumbnail should be the picture's box divided by 4: text placed at x = 40 should start near
    // x = 10.
    const std::vector<uint8_t> picture = PlainJpeg(384, 256), thumbnail = PlainJpeg(96, 64);
    // EXIF orientations 1, 3, 6 and 8 are upright, rotated 180 degrees and the two quarter turns;
    // in each of them the thumbnail's box must still track the picture's.
    for (const uint16_t orientation : {1, 3, 6, 8}) {
        const std::vector<uint8_t> file =
            jpegtest::WithSegments(picture, {{0xE1, ExifPayload({false, false, thumbnail, {}, orientation})}});
        const std::vector<Marked> results = BothWays(file, settings);
        SCOPED_TRACE("orientation " + std::to_string(orientation));
        const std::vector<uint8_t> exif = ExifOf(results[0].bytes);
        const auto found = picture::FindExifThumbnail(exif);
        ASSERT_TRUE(found);
        // Only the block-preserving result, results[0], is compared here; both boxes are measured
        // in stored pixels against the unmarked images.
        const picture::PixelRect main = Changed(picture::DecodeJpeg(results[0].bytes), picture::DecodeJpeg(picture));
        const picture::PixelRect small = Changed(picture::DecodeJpeg(Slice(exif, found->offset, found->size)),
                                                 picture::DecodeJpeg(thumbnail));
        ASSERT_FALSE(main.empty());
        ASSERT_FALSE(small.empty());
        // Each edge may miss the scaled position by up to 2 thumbnail pixels, allowing for
        // rounding in the scaling and for the blurred edges of the text.
        EXPECT_NEAR(small.left, main.left / 4.0, 2);
        EXPECT_NEAR(small.top, main.top / 4.0, 2);
        EXPECT_NEAR(small.left + small.width, (main.left + main.width) / 4.0, 2);
        EXPECT_NEAR(small.top + small.height, (main.top + main.height) / 4.0, 2);
    }
}

// A thumbnail of a JPEG at quality 1, which no quality the command tries makes as small.
std::vector<uint8_t> TinyThumbnail()
{
    std::vector<uint8_t> bytes;
    // The last argument is the quality, so the command cannot re-encode the marked thumbnail this
    // small at any quality it tries.
    picture::JpegEncoder encoder(32, 24, bytes, 1);
    const picture::Bitmap bitmap = jpegtest::Gradient(32, 24);
    encoder.writeRows(bitmap, 0, 24);
    encoder.finish();
    return bytes;
}

TEST(PhonePhoto, AThumbnailThatCannotBeMarkedOrKeptGoes)
{
    const std::vector<uint8_t> tiny = TinyThumbnail();
    ExifParts full{false, false, tiny, {}, 1};
    // The segment is full: the thumbnail can neither grow in place nor move.
    full.afterThumbnail.assign(picture::kMaxSegmentPayload - ExifPayload(full).size(), 0x11);
    ASSERT_EQ(ExifPayload(full).size(), picture::kMaxSegmentPayload);
    // It starts with the JPEG start-of-image bytes but holds no image, so it cannot be decoded and
    // marked.
    const std::vector<uint8_t> damaged = jpegtest::Bytes("\xFF\xD8 not a picture at all");
    struct Case {
        const char* name;
        std::vector<uint8_t> exif, thumbnail;
    } cases[] = {
        {"no room", ExifPayload(full), tiny},
        {"not a picture", ExifPayload({true, true, damaged, {}, 1}), damaged},
    };
    for (const Case& c : cases) {
        // The same small picture is used for both cases, and each gets its EXIF as the only APP1
        // segment.
        const std::vector<uint8_t> file = jpegtest::WithSegments(SmallJpeg(96, 64), {{0xE1, c.exif}});
        for (const Marked& result : BothWays(file, Settings())) {
            SCOPED_TRACE(std::string(c.name) + ", " + result.way);
            const std::vector<uint8_t> exif = ExifOf(result.bytes);
            // The EXIF segment itself survives; only the thumbnail is dropped.
            ASSERT_FALSE(exif.empty());
            EXPECT_FALSE(picture::FindExifThumbnail(exif));
            // No copy of the unmarked or undecodable thumbnail may remain anywhere in the output.
            EXPECT_EQ(Find(result.bytes, c.thumbnail), std::string::npos);
        }
    }
}

// The second image of a file as its MPF index places it.
std::vector<uint8_t> SecondImage(const std::vector<uint8_t>& file)
{
    for (const auto& segment : picture::ScanJpegLayout(file).head) {
        // Only an APP2 segment starting with "MPF\0" is read, and only an index of exactly two
        // images yields a result; otherwise the result is empty.
        if (segment.marker != 0xE2 || !segment.startsWith("MPF\0")) continue;
        const std::vector<picture::MpfImage> images = picture::MpfImages(PayloadOf(file, segment));
        if (images.size() == 2) return Slice(file, segment.offset + 8 + images[1].offset, images[1].size);
    }
    return {};
}

TEST(PhonePhoto, StripGpsRemovesTheGpsDataOfEveryImage)
{
    const MultiPicture source = MultiPictureFile(true, true);
    MarkSettings settings = Settings();
    settings.stripGps = true;
    for (const Marked& result : BothWays(source.file, settings)) {
        SCOPED_TRACE(result.way);
        std::vector<uint8_t> exif = ExifOf(result.bytes);
        uint32_t ifd0 = 0;
        // The first 6 bytes of the payload are the "Exif\0\0" header, and the TIFF data follows;
        // Open reports the first IFD's offset through ifd0.
        const auto tiff = picture::TiffData::Open(std::span<const uint8_t>(exif).subspan(6), ifd0);
        ASSERT_TRUE(tiff);
        // 0x8825 is the GPS IFD pointer and must be gone, while 0x0112, the orientation, must
        // stay, so only the GPS part is removed.
        EXPECT_FALSE(tiff->find(ifd0, 0x8825));
        EXPECT_TRUE(tiff->find(ifd0, 0x0112));
        EXPECT_TRUE(picture::FindExifThumbnail(exif));
        // StripExifGps returns false when there is nothing left to strip, which confirms the strip
        // was complete.
        EXPECT_FALSE(picture::StripExifGps(exif)) << "nothing left to strip";

        // The second image keeps its size, so every offset stays right.
        std::vector<uint8_t> second = SecondImage(result.bytes);
        // The second image's GPS data is removed without changing its length, so the MPF offsets
        // and the sizes around it still hold.
        ASSERT_EQ(second.size(), source.secondary.size());
        const std::string text(second.begin(), second.end());
        EXPECT_EQ(text.find("GPSLatitude"), std::string::npos);
        std::vector<uint8_t> secondExif = ExifOf(second);
        ASSERT_FALSE(secondExif.empty());
        EXPECT_FALSE(picture::StripExifGps(secondExif));
        EXPECT_EQ(picture::DecodeJpeg(second).width(), 48);
    }
    // Without --strip-gps the GPS data must stay in the primary's EXIF, and the second image must
    // be untouched.
    for (const Marked& result : BothWays(source.file, Settings())) {
        std::vector<uint8_t> exif = ExifOf(result.bytes);
        EXPECT_TRUE(picture::StripExifGps(exif)) << result.way << ": kept without --strip-gps";
        EXPECT_EQ(SecondImage(result.bytes), source.secondary) << result.way;
    }
}

TEST(PhonePhoto, PreserveTimeGivesTheResultTheSourcesTimes)
{
    testing_support::TempDir dir;
    const MotionPhoto photo = MotionPhotoFile();
    testing_support::WriteAll(dir.path() / "a.jpg", photo.file);
    // times[0] is the access time and times[1] the modification time; nonzero nanoseconds check
    // that precision below one second is kept too.
    const struct timespec times[2] = {{981169200, 987654321}, {981172800, 123456789}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir.file("a.jpg").c_str(), times, 0), 0);
    MarkSettings settings = Settings();
    settings.preserveTime = true;
    for (const bool reencode : {false, true}) {
        settings.reencode = reencode;
        // Into another file, and over the source itself.
        for (const std::string& output : {dir.file("out.jpg"), dir.file("a.jpg")}) {
            // The final argument is passed as 1, the same value on every call in this test.
            cli::MarkPicture({dir.file("a.jpg"), output, cli::PictureKind::Jpeg}, settings, 1);
            struct stat status {};
            ASSERT_EQ(stat(output.c_str(), &status), 0);
            EXPECT_EQ(status.st_mtim.tv_sec, times[1].tv_sec);
            EXPECT_EQ(status.st_mtim.tv_nsec, times[1].tv_nsec);
        }
    }
    settings.preserveTime = false;
    cli::MarkPicture({dir.file("a.jpg"), dir.file("new.jpg"), cli::PictureKind::Jpeg}, settings, 1);
    struct stat status {};
    ASSERT_EQ(stat(dir.file("new.jpg").c_str(), &status), 0);
    // Without preserveTime the new file gets its own write time, not the source's.
    EXPECT_NE(status.st_mtim.tv_sec, times[1].tv_sec);
}

}  // namespace
