/*
 * Checks the run-time string and file-name helpers against fixed cases. StrToInt runs through a
 * parameterised table, where each row either gives the expected number or must be refused with
 * EConvertError and its exact message. ExtractFileExt, ExpandFileName and WithFullStop are checked
 * by direct comparisons.
 */
#include "rtl/Exceptions.h"
#include "rtl/SysUtils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

namespace {

struct IntCase {
    const char* text;
    std::optional<int32_t> value;  // nullopt: refused
};

class StrToIntCases : public ::testing::TestWithParam<IntCase> {};

TEST_P(StrToIntCases, AcceptsOrRefusesAsTheRunTimeDoes)
{
    const IntCase& c = GetParam();
    if (c.value) {
        EXPECT_EQ(rtl::StrToInt(c.text), *c.value) << c.text;
        return;
    }
    // A refused text must throw EConvertError whose message quotes the text in single quotes, so
    // "20.5" gives "'20.5' is not a valid integer value"; returning any number is a failure.
    try {
        rtl::StrToInt(c.text);
        ADD_FAILURE() << "accepted: '" << c.text << "'";
    } catch (const rtl::EConvertError& e) {
        EXPECT_EQ(e.message(), std::string("'") + c.text + "' is not a valid integer value");
    }
}

// The table fixes the accepted forms. Leading spaces are allowed, but not a tab or a trailing
// space. Hex follows $, 0x, 0X, x or X, and a sign may come before $. Hex keeps at most eight
// significant digits and wraps into the signed range, so $FFFFFFFF is -1 and $80000000 is
// INT32_MIN. Leading zeros don't count, so $00000000FF is 255, while $123456789 is refused.
// Decimal values must fit int32.
INSTANTIATE_TEST_SUITE_P(PositionBoxes, StrToIntCases,
                         ::testing::Values(IntCase{"20", 20}, IntCase{" 20", 20}, IntCase{"   +20", 20},
                                           IntCase{"$14", 20}, IntCase{"0x14", 20}, IntCase{"0X14", 20},
                                           IntCase{"x14", 20}, IntCase{"X14", 20}, IntCase{"-1", -1},
                                           IntCase{"007", 7}, IntCase{"-0", 0},
                                           IntCase{"2147483647", 2147483647},
                                           IntCase{"-2147483648", INT32_MIN}, IntCase{"$FFFFFFFF", -1},
                                           IntCase{"-$14", -20}, IntCase{"$00000000FF", 255},
                                           IntCase{"$80000000", INT32_MIN}, IntCase{"$abcdef", 0xABCDEF},
                                           IntCase{"", std::nullopt}, IntCase{"-", std::nullopt},
                                           IntCase{"+", std::nullopt}, IntCase{"20 ", std::nullopt},
                                           IntCase{"\t20", std::nullopt}, IntCase{"20.5", std::nullopt},
                                           IntCase{"1e3", std::nullopt}, IntCase{"abc", std::nullopt},
                                           IntCase{"$", std::nullopt}, IntCase{"0x", std::nullopt},
                                           IntCase{"$123456789", std::nullopt},
                                           IntCase{"2147483648", std::nullopt},
                                           IntCase{"-2147483649", std::nullopt},
                                           IntCase{"99999999999999999999", std::nullopt},
                                           IntCase{"- 1", std::nullopt}, IntCase{"$G", std::nullopt}));

TEST(ExtractFileExt, TakesTheLastDotOfTheLastComponentWithCaseKept)
{
    EXPECT_EQ(rtl::ExtractFileExt("/home/me/x.BMP"), ".BMP");
    EXPECT_EQ(rtl::ExtractFileExt("/home/me/x.tar.jpeg"), ".jpeg");
    // The dot belongs to the folder name, so a file without its own dot gives an empty result.
    EXPECT_EQ(rtl::ExtractFileExt("/home/a.b/photo"), "");
    // A trailing dot is returned on its own.
    EXPECT_EQ(rtl::ExtractFileExt("photo."), ".");
    EXPECT_EQ(rtl::ExtractFileExt(""), "");
}

TEST(ExpandFileName, JoinsRelativeNamesToTheCurrentFolderAndKeepsTheRest)
{
    const std::string here = std::filesystem::current_path().string();
    // At the root the folder part is dropped, so the expected name starts with one slash, not two.
    const std::string folder = here == "/" ? std::string() : here;
    EXPECT_EQ(rtl::ExpandFileName("photo.jpg"), folder + "/photo.jpg");
    EXPECT_EQ(rtl::ExpandFileName("../a/./photo.JPG"), folder + "/../a/./photo.JPG") << "no link is resolved";
    // A name starting with a dash is still relative and is joined like any other.
    EXPECT_EQ(rtl::ExpandFileName("-x.bmp"), folder + "/-x.bmp");
    EXPECT_EQ(rtl::ExpandFileName("/tmp/a b/photo.jpg"), "/tmp/a b/photo.jpg");
    EXPECT_EQ(rtl::ExpandFileName(""), "");
}

TEST(WithFullStop, AddsAStopOnlyAfterCharactersSortingAfterTheDot)
{
    // A stop follows a letter or digit. It does not follow a closing bracket, which sorts below
    // the dot, or a dot itself. The last case shows that text ending in non-ASCII bytes also gets
    // one.
    EXPECT_EQ(rtl::WithFullStop("Not a JPEG file: starts with 0x42 0x4d"), "Not a JPEG file: starts with 0x42 0x4d.");
    EXPECT_EQ(rtl::WithFullStop("Unknown picture file extension (.png)"), "Unknown picture file extension (.png)");
    EXPECT_EQ(rtl::WithFullStop("Ends with a stop."), "Ends with a stop.");
    EXPECT_EQ(rtl::WithFullStop("'x' is not a valid integer value"), "'x' is not a valid integer value.");
    EXPECT_EQ(rtl::WithFullStop("没有"), "没有.");
}

}  // namespace
