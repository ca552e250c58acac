/*
 * Tests JpegImage together with the free functions DecodeJpeg and EncodeJpeg. Loading takes
 * ownership of the bytes and reads only the header; bitmap() decodes once and caches the result,
 * and a failed load leaves the earlier image in place. An assigned bitmap is encoded lazily by
 * encodedData(), once, and that buffer is reused afterwards. The remaining tests cover pixel
 * formats in round trips, truncated and greyscale input, CMYK conversion, and the limits on huge
 * frames and endless scans.
 */
#include "jpeg_support.h"

#include "TestSupport.h"
#include "picture/JpegImage.h"
#include "rtl/Exceptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using picture::Bitmap;
using picture::DecodeJpeg;
using picture::EncodeJpeg;
using picture::JpegImage;

namespace {

// Runs the action and returns the message of an Exception it throws. Other exception types pass
// through. The sentinel "(no exception)" makes a missing throw show up in EXPECT_EQ's output.
template <class Exception, class Action>
std::string MessageOf(const Action& action)
{
    try {
        action();
    } catch (const Exception& e) {
        return e.message();
    }
    return "(no exception)";
}

TEST(JpegImage, KeepsTheLoadedBytesAndReadsTheHeaderOnly)
{
    std::vector<uint8_t> bytes = EncodeJpeg(jpegtest::Gradient(37, 21));
    const std::vector<uint8_t> copy = bytes;
    // Moving a std::vector hands over its buffer, so an unchanged data() pointer after
    // loadFromBytes shows the bytes were not copied.
    const uint8_t* const held = bytes.data();

    JpegImage image;
    image.loadFromBytes(std::move(bytes));
    EXPECT_TRUE(image.hasData());
    EXPECT_EQ(image.data().data(), held) << "the bytes were copied";
    EXPECT_TRUE(std::equal(copy.begin(), copy.end(), image.data().begin(), image.data().end()));
    EXPECT_EQ(image.width(), 37);
    EXPECT_EQ(image.height(), 21);
    EXPECT_FALSE(image.grayscale());
    EXPECT_FALSE(image.progressive());

    const Bitmap& first = image.bitmap();
    EXPECT_EQ(first.bitsPerPixel(), 24);
    EXPECT_EQ(first.width(), 37);
    EXPECT_EQ(first.height(), 21);
    EXPECT_EQ(&image.bitmap(), &first);
    // A second bitmap() call must return the cached pixels, not decode again.
    EXPECT_TRUE(image.bitmap().sharesPixelsWith(first)) << "decoded twice";
    EXPECT_EQ(image.encodedData().data(), held) << "a loaded image saves its own bytes";

    const std::vector<uint8_t> grey = jpegtest::EncodeGrey(9, 5, true);
    // grey is passed as an lvalue, so it is copied. The header fields and the bitmap must all
    // follow the new bytes.
    image.loadFromBytes(grey);
    EXPECT_TRUE(image.grayscale());
    EXPECT_TRUE(image.progressive());
    EXPECT_EQ(image.width(), 9);
    EXPECT_EQ(image.bitmap().bitsPerPixel(), 8) << "the earlier decoded bitmap was kept";
}

TEST(JpegImage, LibjpegMessagesReachTheUserInWords)
{
    JpegImage image;
    image.loadFromBytes(EncodeJpeg(jpegtest::Gradient(8, 8)));

    // A BMP file read as JPEG: libjpeg's "not a JPEG file".
    const std::vector<uint8_t> bmp = {'B', 'M', 0x3A, 0, 0, 0, 0, 0, 0, 0, 0x36, 0, 0, 0, 0x28, 0};
    // 0x42 and 0x4d are the ASCII codes of 'B' and 'M', the first two bytes given.
    EXPECT_EQ(MessageOf<rtl::EJPEG>([&] { image.loadFromBytes(bmp); }), "Not a JPEG file: starts with 0x42 0x4d");
    EXPECT_EQ(image.width(), 8) << "a failed load must leave the image as it was";
    EXPECT_TRUE(image.bitmap().width() == 8);

    // No bytes at all load as an empty image; libjpeg refuses them only when decoding.
    image.loadFromBytes({});
    EXPECT_TRUE(image.hasData());
    EXPECT_FALSE(image.empty());
    EXPECT_EQ(image.width(), 0);
    EXPECT_EQ(image.height(), 0);
    EXPECT_EQ(MessageOf<rtl::EJPEG>([&] { image.bitmap(); }), "Empty input file");
    EXPECT_EQ(MessageOf<rtl::EJPEG>([&] { DecodeJpeg({}); }), "Empty input file");
}

TEST(JpegImage, LoadsFromFile)
{
    testing_support::TempDir folder;
    const std::vector<uint8_t> bytes = EncodeJpeg(jpegtest::Gradient(12, 7));
    testing_support::WriteAll(folder.path() / "a.jpg", bytes);

    JpegImage image;
    image.loadFromFile(folder.file("a.jpg"));
    EXPECT_EQ(image.width(), 12);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), image.data().begin(), image.data().end()));
    // The open failure surfaces as EFOpenError, not as a JPEG error.
    EXPECT_THROW(image.loadFromFile(folder.file("missing.jpg")), rtl::EFOpenError);
}

TEST(JpegImage, AssignedBitmapIsEncodedOnceOnSave)
{
    const Bitmap source = jpegtest::Gradient(30, 20);
    JpegImage image;
    // Assigning keeps the bitmap's pixels shared and leaves no encoded bytes until they are asked
    // for.
    image.assign(source);
    EXPECT_FALSE(image.hasData());
    EXPECT_TRUE(image.data().empty());
    EXPECT_EQ(image.width(), 30);
    EXPECT_TRUE(image.bitmap().sharesPixelsWith(source));

    const auto encoded = image.encodedData();
    ASSERT_GE(encoded.size(), 4u);
    // The buffer must start with SOI (FF D8) and end with EOI (FF D9).
    EXPECT_EQ(encoded[0], 0xFF);
    EXPECT_EQ(encoded[1], 0xD8);
    EXPECT_EQ(encoded[encoded.size() - 2], 0xFF);
    EXPECT_EQ(encoded[encoded.size() - 1], 0xD9);
    EXPECT_TRUE(image.hasData());
    // The same buffer address on the second call shows the first encoding was cached.
    EXPECT_EQ(image.encodedData().data(), encoded.data()) << "encoded a second time";
    EXPECT_TRUE(image.bitmap().sharesPixelsWith(source)) << "the held bitmap is still the picture";

    JpegImage empty;
    // A bitmap with no size fails at encode time, not at assign.
    empty.assign(Bitmap());
    EXPECT_EQ(MessageOf<rtl::EJPEG>([&] { empty.encodedData(); }), "Empty JPEG image (DNL not supported)");
}

TEST(EncodeJpeg, RoundTripKeepsSizeAndColoursInEveryPixelFormat)
{
    const Bitmap gradient = jpegtest::Gradient(61, 43);

    Bitmap bgrx(61, 43, 32);
    Bitmap grey(61, 43, 8);
    std::vector<picture::RgbQuad> levels(256);
    // An identity grey ramp, so each 8-bit sample value stands for that grey level.
    for (int i = 0; i < 256; ++i) levels[i] = {uint8_t(i), uint8_t(i), uint8_t(i), 0};
    grey.setPalette(levels);
    for (int y = 0; y < 43; ++y)
        for (int x = 0; x < 61; ++x) {
            const auto p = jpegtest::Bgr(gradient, x, y);
            uint8_t* four = bgrx.mutableScanLine(y) + 4 * x;
            four[0] = uint8_t(p[0]), four[1] = uint8_t(p[1]), four[2] = uint8_t(p[2]), four[3] = 0;
            // Bgr returns blue, green, red, so p[1] makes the grey picture the gradient's green
            // channel.
            grey.mutableScanLine(y)[x] = uint8_t(p[1]);
        }

    const Bitmap* const sources[] = {&gradient, &bgrx, &grey};
    for (const Bitmap* source : sources) {
        SCOPED_TRACE(source->bitsPerPixel());
        const Bitmap decoded = DecodeJpeg(EncodeJpeg(*source));
        ASSERT_EQ(decoded.width(), 61);
        ASSERT_EQ(decoded.height(), 43);
        EXPECT_EQ(decoded.bitsPerPixel(), 24) << "the encoder always writes colour";
        // The grey source is compared with the grey bitmap. The 24- and 32-bit sources hold the
        // gradient's colours, so they are compared with the gradient.
        EXPECT_LT(jpegtest::MeanDifference(decoded, source->bitsPerPixel() == 8 ? grey : gradient), 2.0);
    }
}

TEST(DecodeJpeg, TruncatedFileDecodesAsFarAsItGoes)
{
    const Bitmap source = jpegtest::Gradient(64, 64);
    std::vector<uint8_t> bytes = EncodeJpeg(source);
    // Two thirds of the file are kept. The decoder still returns all 64 rows.
    bytes.resize(bytes.size() * 2 / 3);
    const Bitmap decoded = DecodeJpeg(bytes);
    ASSERT_EQ(decoded.height(), 64);
    EXPECT_LT(jpegtest::MeanDifference(decoded, source, 16), 2.0) << "the rows present were lost";
}

TEST(DecodeJpeg, GreyscaleHasAtMost236GreyLevels)
{
    const Bitmap decoded = DecodeJpeg(jpegtest::EncodeGrey(40, 30, true));
    EXPECT_EQ(decoded.bitsPerPixel(), 8);
    EXPECT_LE(decoded.palette().size(), 236u);
    // At least 200 levels shows the 236-entry limit was used rather than a coarse palette.
    EXPECT_GE(decoded.palette().size(), 200u);
    for (const auto& c : decoded.palette()) EXPECT_TRUE(c.red == c.green && c.green == c.blue);
}

TEST(DecodeJpeg, CmykBecomesRgbWithAdobeInversion)
{
    // Orange ink: no cyan, half magenta, full yellow, no black.
    const std::vector<uint8_t> plain = jpegtest::EncodeCmyk({0, 128, 255, 0}, false);
    // The Adobe file stores 255 minus each ink: 255-0, 255-128, 255-255 and 255-0. Both files must
    // therefore decode to the same orange.
    const std::vector<uint8_t> adobe = jpegtest::EncodeCmyk({255, 127, 0, 255}, true);
    for (const auto* bytes : {&plain, &adobe}) {
        SCOPED_TRACE(bytes == &adobe ? "Adobe, inverted" : "plain");
        const Bitmap decoded = DecodeJpeg(*bytes);
        ASSERT_EQ(decoded.bitsPerPixel(), 24);
        const auto bgr = jpegtest::Bgr(decoded, 7, 7);
        // With no black, each channel is 255 minus its ink: blue 255 - 255 = 0, green 255 - 128 =
        // 127, red 255 - 0 = 255. The tolerance is 3.
        EXPECT_NEAR(bgr[0], 0, 3);
        EXPECT_NEAR(bgr[1], 127, 3);
        EXPECT_NEAR(bgr[2], 255, 3);
    }
}

// A few hundred bytes claiming a frame whose bitmap, or whose coefficient
// buffer for a progressive file, does not fit: refused before anything big
// is allocated or decoded.
TEST(DecodeJpeg, HugeFrameIsOutOfMemoryAtOnce)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int size;
    };
    const std::vector<uint8_t> colour = EncodeJpeg(jpegtest::Gradient(16, 16));
    // 65500 x 65500 at 3 bytes a pixel is about 12.9 GB. 46000 x 46000 grey at 1 byte a pixel is
    // about 2.1 GB, but a 16-bit coefficient for each sample doubles that for the progressive
    // buffer.
    const Case cases[] = {
        {"baseline colour", colour, 65500},
        {"progressive grey, bitmap fits", jpegtest::EncodeGrey(16, 16, true), 46000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = c.bytes;
        jpegtest::SetFrameSize(bytes, c.size, c.size);
        // Only 40 bytes past the SOS marker are kept, so the frame size is the only large thing in
        // the file.
        bytes.resize(jpegtest::FindMarker(bytes, 0xDA) + 40);
        JpegImage image;
        image.loadFromBytes(bytes);
        // Loading reads only the header, so it takes the claimed size without complaint. The
        // refusal comes from bitmap().
        EXPECT_EQ(image.width(), c.size);
        EXPECT_EQ(MessageOf<rtl::EOutOfMemory>([&] { image.bitmap(); }), "Out of memory");
    }
}

TEST(DecodeJpeg, EndlessScansAreCut)
{
    // A valid progressive file followed by thousands of copies of its first scan.
    std::vector<uint8_t> bytes = jpegtest::EncodeGrey(16, 16, true);
    const size_t scan = jpegtest::FindMarker(bytes, 0xDA);
    size_t next = scan + 2;
    while (next + 1 < bytes.size() && !(bytes[next] == 0xFF && bytes[next + 1] != 0x00)) ++next;
    const std::vector<uint8_t> first(bytes.begin() + scan, bytes.begin() + next);
    std::vector<uint8_t> flood;
    for (int i = 0; i < 5000; ++i) flood.insert(flood.end(), first.begin(), first.end());
    // The copies go just before the last two bytes, the EOI marker. 5000 copies is far more than
    // the 1000-scan limit the message names.
    bytes.insert(bytes.end() - 2, flood.begin(), flood.end());

    JpegImage image;
    image.loadFromBytes(bytes);
    const std::string message = MessageOf<rtl::EJPEG>([&] { image.bitmap(); });
    EXPECT_NE(message.find("more than 1000 scans"), std::string::npos) << message;
}

}  // namespace
