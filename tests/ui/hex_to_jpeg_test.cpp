// HexToJpeg: the hex box's text converted and handed to the JPEG image.
#include "ui/Unit1.h"

#include "picture/JpegImage.h"
#include "rtl/Exceptions.h"
#include "text/HexCodec.h"

#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes CorpusJpeg()
{
    return testing_support::ReadAll(testing_support::CorpusDir() / "jpeg/valid/libjpeg-turbo/testorig.jpg");
}

// Runs the conversion into a fresh image and returns the message of the rtl::EJPEG it throws, or
// "no error" when it returns normally; any other exception type passes through and fails the
// calling test.
std::string JpegError(const std::string& text)
{
    picture::JpegImage image;
    try {
        ui::HexToJpeg(text, image);
    } catch (const rtl::EJPEG& e) {
        return e.message();
    }
    return "no error";
}

TEST(HexToJpeg, RestoresTheDumpedFileInUpperOrLowerCaseAndWithATrailingLineBreak)
{
    SKIP_WITHOUT_CORPUS("jpeg/valid/libjpeg-turbo/testorig.jpg");
    const Bytes file = CorpusJpeg();
    picture::JpegImage original;
    original.loadFromBytes(file);
    const int width = original.bitmap().width();
    const int height = original.bitmap().height();

    const std::string text = text::BytesToHex(file);
    // A JPEG dump begins with its start-of-image marker, so upper-case output starts "FFD8"; this
    // also shows the lower-case copy made next really differs from it.
    ASSERT_EQ(text.substr(0, 4), "FFD8");
    std::string lower = text;
    for (auto& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

    // With "\r\n" appended the text has 2n + 2 characters, so size() / 2 expects n + 1 bytes in
    // the image. std::equal then compares only the file's n bytes, leaving that last byte
    // unchecked.
    for (const std::string& variant : {text, lower, text + "\r\n"}) {
        picture::JpegImage image;
        ui::HexToJpeg(variant, image);
        const auto data = image.data();
        ASSERT_EQ(data.size(), variant.size() / 2);
        EXPECT_TRUE(std::equal(file.begin(), file.end(), data.begin()));
        EXPECT_EQ(image.bitmap().width(), width);
        EXPECT_EQ(image.bitmap().height(), height);
    }
}

TEST(HexToJpeg, RefusesTextsThatAreNotJpegData)
{
    EXPECT_EQ(JpegError("424D3E000000"), "Not a JPEG file: starts with 0x42 0x4d");  // a bitmap's text
    // The box at start-up: one byte the conversion does not write, then the
    // first of the end-of-image marker libjpeg supplies.
    EXPECT_THAT(JpegError("\r\n"), testing::MatchesRegex("Not a JPEG file: starts with 0x.. 0xff"));
    // The conversion stops after FF: whatever follows it is not D8.
    EXPECT_THAT(JpegError("FF\r\nD8"), testing::MatchesRegex("Not a JPEG file: starts with 0xff 0x.."));
}

TEST(HexToJpeg, EmptyTextLoadsNoBytesAndFailsOnlyWhenDecoded)
{
    // "F" has size 1 and "" has size 0; in both cases size / 2 is 0, so no byte is produced. The
    // image still reports hasData(), and the error only appears once bitmap() decodes it.
    for (const std::string text : {"", "F"}) {
        picture::JpegImage image;
        ui::HexToJpeg(text, image);
        EXPECT_TRUE(image.hasData());
        EXPECT_EQ(image.data().size(), 0u);
        // The result is discarded: only whether decoding throws, and with which message, matters
        // here.
        try {
            (void)image.bitmap();
            ADD_FAILURE() << "decoding no bytes succeeded";
        } catch (const rtl::EJPEG& e) {
            EXPECT_EQ(e.message(), "Empty input file");
        }
    }
}

}  // namespace
