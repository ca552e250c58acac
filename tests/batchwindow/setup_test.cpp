// The batch window's settings as `shuiyin mark` options: only controls moved
// from their start add an option, a preset goes into the controls and comes
// back as it was, and the window, its preset and its copied command line all
// mark alike.
#include "batchwindow/BatchSetup.h"
#include "cli/MarkArguments.h"
#include "cli/MarkSettings.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace {

using batchwindow::BatchSetup;
using batchwindow::OutputMode;

std::vector<std::string> Lines(const BatchSetup& setup)
{
    std::vector<std::string> lines;
    for (const cli::PresetOption& option : batchwindow::OptionsOf(setup))
        lines.push_back(cli::PresetLine(option.name, option.value));
    return lines;
}

BatchSetup Moved()
{
    BatchSetup setup;
    setup.sources = {"photos", "-odd name.jpg"};
    setup.recursive = true;
    setup.output = OutputMode::Folder;
    setup.folder = "marked out";
    setup.text = "© Studio Lin\nAll rights reserved";
    setup.sizePercent = 3.5;
    setup.colour = "white";
    setup.opacity = 80;
    setup.outlinePercent = 6;
    setup.gravity = 8;
    setup.marginPercent = 2;
    return setup;
}

TEST(BatchSetup, OnlyControlsMovedFromTheirStartAddOptions)
{
    EXPECT_EQ(Lines(BatchSetup{}), (std::vector<std::string>{"--suffix _wm", "--text 水印测试"}))
        << "a run always names its text";
    BatchSetup placeOnly;
    placeOnly.marginPercent = 4;  // a margin means nothing without a place on the grid
    placeOnly.colour = "Red";     // the start colour in another case
    placeOnly.output = OutputMode::InPlace;
    EXPECT_EQ(Lines(placeOnly), (std::vector<std::string>{"--in-place", "--text 水印测试"}));
    const std::vector<std::string> moved = {
        "--recursive", "--output marked out", "--text \"© Studio Lin\\nAll rights reserved\"", "--size 3.5%",
        "--colour white", "--opacity 80", "--outline 6%", "--gravity SouthEast", "--margin 2%"};
    EXPECT_EQ(Lines(Moved()), moved);
    BatchSetup later;
    later.shadow = "2,3,4";
    later.angle = -30;
    later.tile = true;
    later.spacingPercent = 10;
    later.logo = "logo.png";
    later.logoWidthPercent = 12.5;
    EXPECT_EQ(Lines(later), (std::vector<std::string>{"--suffix _wm", "--shadow 2,3,4", "--angle -30", "--tile",
                                                      "--spacing 10%", "--logo logo.png", "--logo-width 12.5%"}));
    later.tile = false;  // the spacing is the tiles', the width the logo's
    later.logo.clear();  // without a logo the text is named again
    EXPECT_EQ(Lines(later), (std::vector<std::string>{"--suffix _wm", "--text 水印测试", "--shadow 2,3,4", "--angle -30"}));
}

TEST(BatchSetup, APresetGoesIntoTheControlsAndComesBackAsItWas)
{
    const std::string preset = "# studio\n--gravity southeast\n--size 3.5%\n--quality 80\n--size 12\n"
                               "--colour white\n--suffix _lin\n--exclude *.tmp\n--text \"  two\\nlines \"\n";
    const BatchSetup loaded = batchwindow::WithPreset(BatchSetup{}, cli::ReadPresetText(preset, "p"));
    EXPECT_EQ(loaded.gravity, 8);
    EXPECT_EQ(loaded.sizePercent, 3.5);
    EXPECT_EQ(loaded.colour, "white");
    EXPECT_EQ(loaded.output, OutputMode::Suffix);
    EXPECT_EQ(loaded.suffix, "_lin");
    EXPECT_EQ(loaded.text, "  two\nlines ");
    // The opacity box shows whole percentages; a fraction stays as written.
    for (const auto& [opacity, shown, kept] : {std::tuple{"40%", 40, false}, {"100", 100, false},
                                               {"0.5", 100, true}, {"12.5%", 100, true}, {"250", 100, true}}) {
        const BatchSetup read = batchwindow::WithPreset(
            BatchSetup{}, {cli::PresetOption{1, "--opacity", std::string(opacity)}});
        EXPECT_EQ(read.opacity, shown) << opacity;
        EXPECT_EQ(read.extra.size(), kept ? 1u : 0u) << opacity;
    }
    // Options without a control are kept, after the controls' own, so that
    // the later --size still wins as it did in the preset.
    EXPECT_EQ(Lines(loaded), (std::vector<std::string>{"--suffix _lin", "--text \"  two\\nlines \"", "--size 3.5%",
                                                       "--colour white", "--gravity SouthEast", "--quality 80",
                                                       "--size 12", "--exclude *.tmp"}));
    const BatchSetup again =
        batchwindow::WithPreset(BatchSetup{}, cli::ReadPresetText(batchwindow::PresetTextOf(loaded), "p"));
    EXPECT_EQ(Lines(again), Lines(loaded));
}

TEST(BatchSetup, TheWindowItsPresetAndItsCommandLineMarkAlike)
{
    const BatchSetup setup = Moved();
    const cli::MarkOptions window = cli::ParseMarkArguments(batchwindow::MarkArgumentsOf(setup)).options;
    EXPECT_EQ(window.inputs, setup.sources) << "a source that starts with '-' is still a source";
    EXPECT_EQ(window.outputFolder, "marked out");
    EXPECT_TRUE(window.recursive);
    EXPECT_EQ(window.placement.gravity, cli::Gravity::SouthEast);
    EXPECT_EQ(window.stamp.text, setup.text);
    EXPECT_EQ(window.size.unit, cli::TextSize::Unit::ShorterEdge);
    EXPECT_EQ(window.size.value, 3.5);
    EXPECT_EQ(window.opacity, 80);

    EXPECT_EQ(batchwindow::CommandLineOf(setup),
              "shuiyin mark --recursive --output 'marked out' --text '© Studio Lin'$'\\n''All rights reserved' "
              "--size 3.5% --colour white --opacity 80 --outline 6% --gravity SouthEast --margin 2% -- photos "
              "'-odd name.jpg'");
}

}  // namespace
