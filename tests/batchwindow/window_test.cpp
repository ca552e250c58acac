// The batch window's controls hold a setup as it was given: what a preset or
// the last session put in comes back out unchanged, extra options included.
#include "batchwindow/BatchWindow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using batchwindow::BatchSetup;

TEST(BatchWindow, ItsControlsGiveBackTheSetupTheyWereGiven)
{
    BatchSetup moved;
    moved.sources = {"/photos/2026", "/photos/a.jpg"};
    moved.recursive = true;
    moved.output = batchwindow::OutputMode::InPlace;
    moved.text = "© Studio Lin\n{DateTimeOriginal:%Y}";
    moved.face = "DejaVu Sans";
    moved.sizePercent = 3.5;
    moved.colour = "auto";
    moved.opacity = 70;
    moved.outlinePercent = 6;
    moved.shadow = "2,2,3";
    moved.angle = -15;
    moved.tile = true;
    moved.spacingPercent = 12;
    moved.logo = "/logos/studio.svg";
    moved.logoWidthPercent = 20;
    moved.gravity = 6;
    moved.marginPercent = 2.5;
    moved.extra = {{3, "--quality", "85"}, {4, "--exclude", "*.tmp"}};
    const std::vector<BatchSetup> setups = {BatchSetup{}, moved};
    for (const BatchSetup& setup : setups) {
        const batchwindow::BatchWindow window(setup);
        const BatchSetup shown = window.setup();
        EXPECT_EQ(shown.sources, setup.sources);
        EXPECT_EQ(batchwindow::PresetTextOf(shown), batchwindow::PresetTextOf(setup));
    }
}

}  // namespace
