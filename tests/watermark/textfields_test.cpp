// Fields in a watermark's text, filled from a picture's EXIF, name and size
// as shown; a field the picture lacks, and damaged EXIF, fail that picture.
#include "watermark/TextFields.h"

#include "ExifWriter.h"
#include "picture/ExifFields.h"
#include "rtl/Exceptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using testing_support::ExifWriter;
using watermark::FillFields;
using watermark::PictureFacts;

std::vector<uint8_t> CameraExif(bool bigEndian)
{
    return ExifWriter(bigEndian)
        .text(0x010F, "Canon")
        .text(0x0110, "Canon EOS R5   ")  // padded, as some writers pad
        .text(0x8298, "© Lin\0editor"s)
        .text(0x9003, "2023:07:04 18:05:09", true)
        .text(0xA434, "RF24-105mm F4 L IS USM", true)
        .shortValue(0x8827, 400)
        .rational(0x829D, 28, 10)
        .rational(0x829A, 1, 250)
        .payload();
}

// Returns the message of the rtl::Exception that FillFields throws, or "(filled)" when it throws
// none; other exception types pass through.
std::string Failure(const std::string& text, const PictureFacts& facts)
{
    try {
        FillFields(text, facts);
    } catch (const rtl::Exception& e) {
        return e.message();
    }
    return "(filled)";
}

TEST(TextFields, FillFromExifNameAndShownSize)
{
    // Each case must read the same from both byte orders.
    for (const bool big : {false, true}) {
        const std::vector<uint8_t> exif = CameraExif(big);
        const PictureFacts facts{"IMG_0042", 4000, 6000, exif};
        struct Case {
            const char* text;
            const char* filled;
        };
        // Text after | is used when the field is missing, even when it is empty. Doubled braces
        // stand for one brace, so "{{Make}} {{" yields "{Make}} {", with the closing braces kept
        // as they are. Rationals show as 2.8 from 28/10 and as 1/250 from 1/250.
        const Case cases[] = {
            {"{Make} {Model}", "Canon Canon EOS R5"},
            {"{Copyright}", "© Lin"},
            {"{LensModel}", "RF24-105mm F4 L IS USM"},
            {"ISO {ISO} f/{FNumber} {ExposureTime} s", "ISO 400 f/2.8 1/250 s"},
            {"{DateTimeOriginal:%Y}", "2023"},
            {"{DateTimeOriginal:%d.%m.%y %H:%M %%}", "04.07.23 18:05 %"},
            {"{DateTimeOriginal:%j %u}", "185 2"},  // the 185th day, a Tuesday
            {"{DateTimeOriginal}", "2023-07-04 18:05:09"},
            {"{name} {width}x{height}", "IMG_0042 4000x6000"},
            {"{Artist|Studio Lin}", "Studio Lin"},
            {"{Artist|}x", "x"},
            {"{{Make}} {{", "{Make}} {"},
            {"plain 水印", "plain 水印"},
        };
        for (const Case& c : cases) {
            // CheckFields must accept every text that fills.
            watermark::CheckFields(c.text);
            EXPECT_EQ(FillFields(c.text, facts), c.filled) << c.text << (big ? " big-endian" : "");
        }
    }
}

TEST(TextFields, ExposureAndApertureReadAsPhotographersWriteThem)
{
    struct Case {
        uint16_t tag;
        uint32_t numerator, denominator;
        const char* text;
    };
    // The cases show a whole quotient printed as an integer (2/1 gives 2), a decimal as a decimal
    // (56/10 gives 5.6), and a short exposure reduced to 1 over n (10/300 gives 1/30).
    const Case cases[] = {{0x829A, 2, 1, "2"},    {0x829A, 3, 2, "1.5"},   {0x829A, 10, 300, "1/30"},
                          {0x829A, 1, 8000, "1/8000"}, {0x829D, 8, 1, "8"}, {0x829D, 56, 10, "5.6"},
                          {0x829D, 0, 0, nullptr}};  // zeros: not known
    for (const Case& c : cases) {
        const std::vector<uint8_t> exif = ExifWriter().rational(c.tag, c.numerator, c.denominator).payload();
        const std::optional<std::string> text =
            picture::ExifFieldText(exif, c.tag == 0x829A ? "ExposureTime" : "FNumber");
        if (c.text == nullptr) {
            EXPECT_FALSE(text.has_value());
        } else {
            EXPECT_EQ(text, c.text) << c.numerator << "/" << c.denominator;
        }
    }
}

TEST(TextFields, AMissingFieldWithoutFallbackFailsThePicture)
{
    const std::vector<uint8_t> bare = ExifWriter().text(0x010F, "Nikon").payload();
    // An all-zero date counts as missing, so it fails without a fallback and gives the fallback
    // with one.
    const std::vector<uint8_t> unknownDate = ExifWriter().text(0x9003, "0000:00:00 00:00:00", true).payload();
    EXPECT_EQ(Failure("© {Artist}", {"a", 10, 10, bare}), "no Artist in its EXIF");
    // No EXIF block at all is treated as missing, not damaged.
    EXPECT_EQ(Failure("{ISO}", {"a", 10, 10, {}}), "no ISO in its EXIF") << "no EXIF at all";
    EXPECT_EQ(Failure("{DateTimeOriginal:%Y}", {"a", 10, 10, unknownDate}), "no DateTimeOriginal in its EXIF");
    EXPECT_EQ(FillFields("{DateTimeOriginal:%Y|undated}", {"a", 10, 10, unknownDate}), "undated");
    // An empty name fails as a missing field.
    EXPECT_NE(Failure("{name}", {"", 10, 10, bare}).find("no name"), std::string::npos);
}

TEST(TextFields, DamagedExifFailsThePictureEvenWithAFallback)
{
    // Unlike a missing field, damage throws even when the field has a fallback.
    std::vector<uint8_t> cut = CameraExif(false);
    cut.resize(40);  // the directory runs past the end
    std::vector<uint8_t> farValue = ExifWriter().text(0x013B, "A long artist name").payload();
    // Index 24 is 6 bytes of EXIF header, 8 of TIFF header and 2 of entry count, then 8 into the
    // first 12-byte entry, past its tag, type and count: a byte of the value offset.
    farValue[6 + 8 + 2 + 8] = 0xFF;  // the value's offset points far beyond
    std::vector<uint8_t> noTiff = CameraExif(true);
    // Byte 6 is the first byte of the TIFF byte-order mark.
    noTiff[6] = 'X';
    const std::vector<uint8_t> badDate = ExifWriter().text(0x9003, "yesterday at noon!!", true).payload();
    // Artist is stored as a number where text is expected.
    const std::vector<uint8_t> textAsNumber = ExifWriter().shortValue(0x013B, 7, false).payload();
    for (const auto& [exif, field] : std::vector<std::pair<std::vector<uint8_t>, const char*>>{
             {cut, "{Model|x}"}, {farValue, "{Artist|x}"}, {noTiff, "{Make|x}"}, {badDate, "{DateTimeOriginal|x}"},
             {textAsNumber, "{Artist|x}"}}) {
        // rfind from position 0 returns 0 only when the message starts with the prefix.
        EXPECT_EQ(Failure(field, {"a", 10, 10, exif}).rfind("Damaged EXIF: ", 0), 0u) << field;
    }
}

TEST(TextFields, CheckRefusesWhatNoPictureCouldFill)
{
    struct Case {
        const char* text;
        const char* says;
    };
    const Case cases[] = {
        {"{Author}", "{Author} is no field"},
        {"{}", "{} is no field"},
        {"{Model:%Y}", "{Model} takes no format"},
        {"{DateTimeOriginal:%Q}", "'%Q' is no date conversion"},
        {"{DateTimeOriginal:%Z}", "'%Z' is no date conversion"},
        {"{DateTimeOriginal:%}", "'%' is no date conversion"},
        {"{Make", "a brace is left open"},
        {"{Make {Model}", "a brace is left open"},
    };
    for (const Case& c : cases) {
        try {
            watermark::CheckFields(c.text);
            ADD_FAILURE() << c.text << " taken";
        } catch (const rtl::Exception& e) {
            EXPECT_NE(e.message().find(c.says), std::string::npos) << c.text << ": " << e.message();
        }
    }
    // A closing brace without an opening one is plain text, not a field.
    EXPECT_FALSE(watermark::HasFields("水印测试 } only"));
}

}  // namespace
