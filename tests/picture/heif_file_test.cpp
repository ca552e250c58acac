// HEIC files made by heif-enc (from JPEG files that carry EXIF, XMP and ICC)
// and by libheif with a rotation box, marked and written again; the results
// are read back with libheif, heif-info and exiftool.
#include "RasterFiles.h"
#include "TestSupport.h"
#include "picture/HeifFile.h"
#include "rtl/Exceptions.h"

#include <gtest/gtest.h>
#include <libheif/heif.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using picture::HeifFile;
using testing_support::ReadAll;
using testing_support::TempDir;
using testing_support::WriteAll;

// Passed as the pixel limit where none should apply; the size test shows that a limit one pixel
// below the picture's area makes reading throw.
constexpr uint64_t kNoLimit = UINT64_MAX;

std::string Shell(const std::string& command)
{
    return testing_support::CommandOutput(command);
}

std::vector<uint8_t> Written(const HeifFile& file, std::optional<int> quality = std::nullopt)
{
    picture::WriteChoices choices;
    choices.quality = quality;
    return testing_support::WrittenFile(file, choices);
}

// Opaque red over `at`.
void RedBox(HeifFile& file, const picture::PixelRect& at)
{
    // A 24-bit bitmap the size of the box, with byte 2 of each pixel (red, in blue, green, red
    // order) set to 255; it is passed to blendInk as both of its bitmap arguments.
    picture::Bitmap ink(at.width, at.height, 24);
    for (int y = 0; y < at.height; ++y)
        for (int x = 0; x < at.width; ++x) ink.mutableScanLine(y)[3 * x + 2] = 255;
    file.raster().blendInk(at, ink, ink);
}

// The primary image as libheif shows it, RGB.
struct Shown {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    const uint8_t* at(int x, int y) const { return rgb.data() + (size_t(y) * width + x) * 3; }
};

// Gives a Shown of width 0 and no pixels when libheif cannot read or decode the file, and the
// tests' size checks catch that.
Shown Decode(const std::vector<uint8_t>& file)
{
    Shown shown;
    heif_context* context = heif_context_alloc();
    heif_image_handle* handle = nullptr;
    heif_image* image = nullptr;
    // Each step runs only if the one before succeeded, and the bytes are read without a copy, so
    // file must outlive the context.
    if (heif_context_read_from_memory_without_copy(context, file.data(), file.size(), nullptr).code == heif_error_Ok &&
        heif_context_get_primary_image_handle(context, &handle).code == heif_error_Ok &&
        heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr).code ==
            heif_error_Ok) {
        int stride = 0;
        const uint8_t* plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
        shown.width = heif_image_get_width(image, heif_channel_interleaved);
        shown.height = heif_image_get_height(image, heif_channel_interleaved);
        // The plane's stride can be wider than width * 3, so rows are copied one at a time into
        // the packed buffer that Shown::at indexes.
        for (int y = 0; y < shown.height; ++y)
            shown.rgb.insert(shown.rgb.end(), plane + size_t(y) * stride, plane + size_t(y) * stride + shown.width * 3);
    }
    if (image) heif_image_release(image);
    if (handle) heif_image_handle_release(handle);
    heif_context_free(context);
    return shown;
}

// Allows for lossy coding: R above 200 with G and B below 60 counts as red.
bool Reddish(const uint8_t* rgb)
{
    return rgb[0] > 200 && rgb[1] < 60 && rgb[2] < 60;
}

// A 160 x 120 picture, left half green and right half blue, written by
// libheif with a rotation box of a quarter turn clockwise and an EXIF item
// saying the same, as phones write them.
std::vector<uint8_t> TurnedByBox()
{
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder);
    heif_encoder_set_lossy_quality(encoder, 80);
    heif_image* image = nullptr;
    // Stored 160 wide and 120 high; the quarter turn makes readers show it 120 wide and 160 high.
    heif_image_create(160, 120, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
    heif_image_add_plane(image, heif_channel_interleaved, 160, 120, 8);
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x) {
            uint8_t* p = plane + size_t(y) * stride + 3 * x;
            // Red is 0 throughout, green 200 where x < 80 and blue 200 on the right half.
            p[0] = 0, p[1] = x < 80 ? 200 : 0, p[2] = x < 80 ? 0 : 200;
        }
    heif_encoding_options* options = heif_encoding_options_alloc();
    // This puts the rotation box into the file; the pixels stay as stored.
    options->image_orientation = heif_orientation_rotate_90_cw;
    heif_image_handle* handle = nullptr;
    heif_context_encode_image(context, image, encoder, options, &handle);
    // "MM", 42, IFD0 at 8 with one entry: Orientation (SHORT) = 6.
    const uint8_t exif[] = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 1, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0};
    heif_context_add_exif_metadata(context, handle, exif, sizeof exif);
    std::vector<uint8_t> out;
    // The user pointer is out, so each chunk libheif hands over is appended to the returned bytes.
    heif_writer writer{1, [](heif_context*, const void* data, size_t size, void* user) {
                           auto& bytes = *static_cast<std::vector<uint8_t>*>(user);
                           bytes.insert(bytes.end(), static_cast<const uint8_t*>(data),
                                        static_cast<const uint8_t*>(data) + size);
                           return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
                       }};
    heif_context_write(context, &writer, &out);
    heif_image_handle_release(handle);
    heif_encoding_options_free(options);
    heif_image_release(image);
    heif_encoder_release(encoder);
    heif_context_free(context);
    return out;
}

TEST(HeifFile, BoxTurnedPictureIsMarkedAsShownAndWrittenUpright)
{
    ASSERT_FALSE(picture::HeicEncodingUnavailable());
    const std::vector<uint8_t> source = TurnedByBox();
    // If libheif had ignored the orientation the decoded width would be 160, and the rest of the
    // test would prove nothing.
    ASSERT_EQ(Decode(source).width, 120) << "libheif wrote no rotation";
    HeifFile file(source, kNoLimit);
    // The turn is applied to the raster on reading, so the pixels held are upright and no
    // orientation is left to record.
    ASSERT_EQ(file.raster().width(), 120);
    ASSERT_EQ(file.raster().height(), 160);
    EXPECT_EQ(file.orientation(), picture::Orientation::Normal);
    RedBox(file, {10, 10, 40, 30});  // top left as shown

    TempDir dir;
    const std::string out = dir.file("out.heic");
    WriteAll(out, Written(file));
    const Shown shown = Decode(ReadAll(out));
    ASSERT_EQ(shown.width, 120);
    ASSERT_EQ(shown.height, 160);
    // The box spans x 10 to 49 and y 10 to 39 of the upright picture, so (30, 25) is inside and
    // (100, 140) outside.
    EXPECT_TRUE(Reddish(shown.at(30, 25)));
    EXPECT_FALSE(Reddish(shown.at(100, 140)));
    // Turned once: green (the stored left half) is on top after a quarter turn clockwise.
    EXPECT_GT(shown.at(60, 120)[2], 120);
    EXPECT_GT(shown.at(60, 60)[1], 120);
    // Orientation 1 and no Rotation tag mean the written file carries no turn, in EXIF or as a
    // box.
    EXPECT_EQ(Shell("exiftool -n -s3 -Orientation " + out), "1");
    EXPECT_EQ(Shell("exiftool -s3 -Rotation " + out), "");
}

class HeifFromJpeg : public testing::Test {
protected:
    void SetUp() override
    {
        // The order matters: the ICC profile is taken from a corpus JPEG, a plasma picture is made
        // with it, EXIF and XMP fields are added, and only then does heif-enc make the source
        // HEIC.
        SKIP_WITHOUT_CORPUS("jpeg/valid/jpeg-decoder/mozilla/jpg-srgb-icc.jpg");
        const std::string icc = dir.file("srgb.icc"), jpeg = dir.file("src.jpg");
        Shell("convert " + (testing_support::CorpusDir() / "jpeg/valid/jpeg-decoder/mozilla/jpg-srgb-icc.jpg").string() +
              " " + icc);
        Shell("convert -size 200x150 -seed 7 plasma:orange-purple -profile " + icc + " -quality 92 " + jpeg);
        Shell("exiftool -q -overwrite_original -Orientation#=6 -Artist=Shuiyin -XMP-dc:Title=Harbour " + jpeg);
        Shell("heif-enc -q 60 -o " + in + " " + jpeg);
        source = ReadAll(in);
        ASSERT_FALSE(source.empty()) << "heif-enc made nothing";
    }
    TempDir dir;
    // dir is declared first, so it exists before in and out ask it for paths.
    const std::string in = dir.file("in.heic"), out = dir.file("out.heic");
    std::vector<uint8_t> source;
};

// heif-enc keeps the JPEG's EXIF orientation and writes no rotation box:
// HEIF readers show the picture as stored, the mark lands there, and the
// EXIF stays as it was.
TEST_F(HeifFromJpeg, MetadataIsKeptAndAnExifTurnAloneTurnsNothing)
{
    HeifFile file(source, kNoLimit);
    EXPECT_EQ(file.raster().width(), 200);
    EXPECT_EQ(file.orientation(), picture::Orientation::Normal);
    RedBox(file, {150, 100, 40, 40});
    WriteAll(out, Written(file));
    const std::string fields = "exiftool -s3 -Orientation -Artist -Title -ProfileDescription ";
    EXPECT_EQ(Shell(fields + out), Shell(fields + in));
    // The first output line is the EXIF orientation, still a quarter turn, though the mark went
    // onto the picture as stored.
    EXPECT_EQ(Shell(fields + out).substr(0, 13), "Rotate 90 CW\n");
    const Shown shown = Decode(ReadAll(out));
    ASSERT_EQ(shown.width, 200);
    // The box spans x 150 to 189 and y 100 to 139 of the stored 200 x 150 picture, so (170, 120)
    // is inside it.
    EXPECT_TRUE(Reddish(shown.at(170, 120)));
    EXPECT_FALSE(Reddish(shown.at(20, 20)));
}

TEST_F(HeifFromJpeg, QualityIsEstimatedFromTheSourceOrTaken)
{
    const HeifFile file(source, kNoLimit);
    // The source was encoded at heif-enc quality 60; any estimate from 30 to 95 passes.
    EXPECT_GE(file.estimatedQuality(), 30);
    EXPECT_LE(file.estimatedQuality(), 95);
    // A quality given explicitly must take effect: 20 must give a smaller file than 95.
    EXPECT_LT(Written(file, 20).size(), Written(file, 95).size());
}

TEST_F(HeifFromJpeg, SizeComesFromTheHeaderAndTheLimitHolds)
{
    const picture::PictureSize size = picture::kHeifFormat.readSize(source);
    EXPECT_EQ(size.width, 200);
    EXPECT_EQ(size.height, 150);
    // The limit counts pixels: 29,999 is one below 200 * 150, so the read must throw.
    EXPECT_THROW(picture::kHeifFormat.read(source, 200 * 150 - 1), rtl::Exception);
}

TEST_F(HeifFromJpeg, TagIsCarriedAndFoundAgain)
{
    HeifFile file(source, kNoLimit);
    picture::WriteChoices choices;
    choices.tag = "Marked here";
    const std::vector<uint8_t> tagged = testing_support::WrittenFile(file, choices);
    const auto reader = testing_support::MemoryReader;
    // The untagged source must not match, and the tagged file must still decode at full width.
    EXPECT_TRUE(picture::kHeifFormat.isTagged(reader(tagged), "Marked here"));
    EXPECT_FALSE(picture::kHeifFormat.isTagged(reader(source), "Marked here"));
    EXPECT_EQ(Decode(tagged).width, 200);
}

TEST_F(HeifFromJpeg, CutAndDamagedFilesFailCleanly)
{
    // Cuts at 11 and 40 bytes, at a quarter and a half, and before the last 100 bytes; each must
    // throw rtl::Exception and print nothing to stderr.
    for (size_t keep : {size_t(11), size_t(40), source.size() / 4, source.size() / 2, source.size() - 100}) {
        const std::vector<uint8_t> cut(source.begin(), source.begin() + ptrdiff_t(keep));
        testing::internal::CaptureStderr();
        EXPECT_THROW(HeifFile(cut, kNoLimit), rtl::Exception) << keep;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << keep;
    }
}

TEST(HeifFile, AvifIsRefusedByName)
{
    TempDir dir;
    Shell("convert -size 64x48 xc:white -quality 50 " + dir.file("a.avif"));
    const std::vector<uint8_t> avif = ReadAll(dir.file("a.avif"));
    if (avif.empty()) GTEST_SKIP() << "ImageMagick cannot write AVIF here";
    try {
        HeifFile file(avif, kNoLimit);
        FAIL() << "read";
    } catch (const rtl::EInvalidGraphic& e) {
        EXPECT_NE(std::string(e.what()).find("AVIF"), std::string::npos) << e.what();
    }
}

}  // namespace
