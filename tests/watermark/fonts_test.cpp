// Faces a person names: installed families, font files, the program's own
// substitutions, and the nearest families offered for a name that is none.
#include "watermark/Fonts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace {

using watermark::FindFace;
using watermark::NearestFamilies;

const std::string kDejaVuFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

TEST(FindFace, KnowsInstalledFamiliesFilesAndTheProgramsOwnNames)
{
    struct Case {
        std::string name;
        std::optional<std::string> face;
    };
    const Case cases[] = {
        {"DejaVu Sans", "DejaVu Sans"},
        {"dejavu SANS", "DejaVu Sans"},  // spelt as installed
        {kDejaVuFile, "DejaVu Sans"},
        {"SimHei", "SimHei"},  // the substitutions stand behind these
        {"黑体", "黑体"},
        {"sans-serif", "sans-serif"},
        {"DejaVu Sanz", std::nullopt},
        {"DejaVu", std::nullopt},  // a prefix is a suggestion, not a match
        {"/nowhere/DejaVuSans.ttf", std::nullopt},
        {"DejaVuSans.ttf", std::nullopt},  // a file's name, not a family, and not here
    };
    ASSERT_TRUE(std::filesystem::is_regular_file(kDejaVuFile)) << "fonts-dejavu-core is missing";
    for (const Case& c : cases) EXPECT_EQ(FindFace(c.name), c.face) << c.name;
}

TEST(FindFace, RefusesAFontFileThatHoldsNoFont)
{
    const std::filesystem::path file = std::filesystem::temp_directory_path() / "shuiyin-not-a-font.ttf";
    {
        std::FILE* out = std::fopen(file.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fputs("not a font", out);
        std::fclose(out);
    }
    EXPECT_EQ(FindFace(file.string()), std::nullopt);
    std::filesystem::remove(file);
}

TEST(NearestFamilies, PutsNearNamesFirst)
{
    EXPECT_THAT(NearestFamilies("DejaVu Sanz", 3), testing::ElementsAre("DejaVu Sans", testing::_, testing::_));
    EXPECT_EQ(NearestFamilies("dejavu serif", 1), std::vector<std::string>{"DejaVu Serif"});
    // A name that begins a family's name finds it before closer spellings do.
    EXPECT_THAT(NearestFamilies("WenQuanYi", 5), testing::Contains("WenQuanYi Zen Hei"));
    EXPECT_LE(NearestFamilies("x", 4).size(), 4u);
    EXPECT_TRUE(NearestFamilies("x", 0).empty());
}

}  // namespace
