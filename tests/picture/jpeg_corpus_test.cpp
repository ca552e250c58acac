// Public JPEG test files: valid ones against their reference renderings,
// damaged and hostile ones for clean failures.
#include "jpeg_support.h"

#include "TestSupport.h"
#include "picture/JpegImage.h"
#include "rtl/Exceptions.h"

#include <gtest/gtest.h>

#include <cstdio>  // jpeglib.h uses FILE without declaring it

#include <jpeglib.h>
// after jpeglib.h, whose types it uses
#include <jerror.h>

#include <QImage>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The reference rendering beside a file; the IJG test files are all
// encodings of testorig's picture.
fs::path ReferenceFor(const fs::path& file)
{
    for (const char* extension : {".png", ".ppm"}) {
        fs::path candidate = file;
        candidate.replace_extension(extension);
        if (fs::exists(candidate)) return candidate;
    }
    if (file.parent_path().filename() == "libjpeg-turbo") return file.parent_path() / "testorig.ppm";
    return {};
}

// Any message of libjpeg's table, its numbers filled in, as one regular
// expression.
std::string LibjpegMessages()
{
    jpeg_error_mgr manager{};
    jpeg_std_error(&manager);
    const std::regex special(R"([.^$|()\[\]{}*+?\\])"), conversion("%[-0-9l]*[a-z]");
    std::string alternatives;
    for (int code = 1; code <= manager.last_jpeg_message; ++code) {
        const std::string escaped = std::regex_replace(manager.jpeg_message_table[code], special, "\\$&");
        alternatives += (alternatives.empty() ? "" : "|") + std::regex_replace(escaped, conversion, "[-0-9a-fA-F]+");
    }
    return alternatives;
}

// The message of the JPEG error that loading or decoding raises; empty when both work.
std::string DecodeFailure(const std::vector<uint8_t>& bytes)
{
    try {
        picture::JpegImage image;
        image.loadFromBytes(bytes);
        image.bitmap();
    } catch (const rtl::EJPEG& e) {
        return e.message();
    }
    return {};
}

TEST(JpegCorpus, ValidFilesDecodeCloseToTheirReferences)
{
    SKIP_WITHOUT_CORPUS("jpeg/valid");
    for (const fs::path& file : testing_support::FilesBelow(testing_support::CorpusDir() / "jpeg/valid", ".jpg")) {
        const std::string name = file.filename().string();
        SCOPED_TRACE(file.string());
        picture::JpegImage image;
        const std::vector<uint8_t> bytes = testing_support::ReadAll(file);
        if (bytes.size() < 2 || bytes[0] != 0xFF || bytes[1] != 0xD8) {
            // Not JPEG data at all, whatever the name says (one is a PNG file).
            EXPECT_TRUE(DecodeFailure(bytes).starts_with("Not a JPEG file: starts with 0x")) << DecodeFailure(bytes);
            continue;
        }
        if (name == "monkey12.jpg") {
            // 12-bit samples: this 8-bit build of libjpeg refuses them.
            EXPECT_EQ(DecodeFailure(bytes), "Unsupported JPEG data precision 12");
            continue;
        }
        image.loadFromBytes(bytes);
        const int headerWidth = image.width(), headerHeight = image.height();
        const picture::Bitmap& bitmap = image.bitmap();
        EXPECT_EQ(bitmap.width(), headerWidth);
        EXPECT_EQ(bitmap.height(), headerHeight);
        if (image.grayscale()) {
            EXPECT_EQ(bitmap.bitsPerPixel(), 8);
            EXPECT_LE(bitmap.palette().size(), 236u);
        } else {
            EXPECT_EQ(bitmap.bitsPerPixel(), 24);
        }

        const fs::path referencePath = ReferenceFor(file);
        if (referencePath.empty()) continue;
        const QImage reference(QString::fromStdString(referencePath.string()));
        ASSERT_FALSE(reference.isNull()) << referencePath;
        ASSERT_EQ(bitmap.width(), reference.width());
        ASSERT_EQ(bitmap.height(), reference.height());
        // Greyscale files differ by their dithering to 236 levels, the rest by
        // rounding; CMYK and YCCK files included.
        EXPECT_LT(jpegtest::MeanDifference(bitmap, reference), 1.0);
    }
}

TEST(JpegCorpus, MalformedFilesFailCleanlyOrDecode)
{
    SKIP_WITHOUT_CORPUS("jpeg/malformed");
    const std::regex libjpegMessage(LibjpegMessages() + "|Progressive JPEG image has more than [0-9]+ scans");
    for (const fs::path& file : testing_support::FilesBelow(testing_support::CorpusDir() / "jpeg/malformed", ".jpg")) {
        SCOPED_TRACE(file.string());
        picture::JpegImage image;
        try {
            image.loadFromBytes(testing_support::ReadAll(file));
            const picture::Bitmap& bitmap = image.bitmap();
            EXPECT_EQ(bitmap.width(), image.width());
        } catch (const rtl::EJPEG& e) {
            EXPECT_TRUE(std::regex_match(e.message(), libjpegMessage)) << e.message();
        } catch (const rtl::EOutOfMemory& e) {
            EXPECT_EQ(e.message(), "Out of memory");
        }
    }
}

}  // namespace
