// What the batch window's controls hold, and the `shuiyin mark` options it
// stands for: the window marks by parsing those options as the command line
// does, copies them as a command line, and saves and loads them as a preset.
#pragma once

#include "cli/MarkOptions.h"
#include "cli/Preset.h"

#include <optional>
#include <string>
#include <vector>

namespace batchwindow {

enum class OutputMode { Folder, Suffix, InPlace };

// Every field of the mark starts as `shuiyin mark` takes it when its option
// is not given, so that only a control moved away from its start adds an
// option.
struct BatchSetup {
    std::vector<std::string> sources;
    bool recursive = false;

    OutputMode output = OutputMode::Suffix;
    std::string folder;
    std::string suffix = "_wm";

    std::string text = "水印测试";
    std::string face = "Tahoma";
    double sizePercent = 0;      // of the shorter edge; 0: the start size, 8 points
    std::string colour = "red";  // as --colour takes it, "auto" included
    int opacity = 100;           // percent
    double outlinePercent = 0;   // of the character height; 0: none
    std::string shadow;          // as --shadow takes it, "DX,DY[,BLUR]"; empty: none
    double angle = 0;            // degrees
    bool tile = false;
    double spacingPercent = 0;   // between the tiles; 0: the engine's own
    std::string logo;            // a logo file; empty: none
    double logoWidthPercent = 0; // 0: the engine's own
    int gravity = -1;            // NorthWest 0 .. SouthEast 8, row by row; -1: the window's place
    double marginPercent = 0;    // of the shorter edge, from the gravity's edges

    // A preset's options that no control shows, written back after the
    // controls' own so that they keep their effect.
    std::vector<cli::PresetOption> extra;
};

// The gravity names in grid order, as --gravity takes them.
extern const char* const kGravityNames[9];

// The options the setup stands for, without the sources: each control away
// from its start, then the extra ones.
std::vector<cli::PresetOption> OptionsOf(const BatchSetup& setup);

// The options as a preset's text, a line each after a comment line.
std::string PresetTextOf(const BatchSetup& setup);

// The arguments of `shuiyin mark` that mark the sources so: the options,
// then "--" and the sources.
std::vector<std::string> MarkArgumentsOf(const BatchSetup& setup);

// The options `shuiyin mark` reads from those arguments, the face settled
// as it settles it (which needs the QGuiApplication). Throws cli::UsageError.
cli::MarkOptions MarkOptionsOf(const BatchSetup& setup);

// The same as a command line to paste into a shell: "shuiyin mark" and the
// arguments, each quoted as the shell needs it.
std::string CommandLineOf(const BatchSetup& setup);

// The setup with a preset's options put into the controls that show them,
// and the rest kept as extra. Whether the options are right is judged when
// the whole is parsed, not here.
BatchSetup WithPreset(BatchSetup setup, const std::vector<cli::PresetOption>& options);

}  // namespace batchwindow
