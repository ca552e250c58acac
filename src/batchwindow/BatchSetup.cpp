/*
 * Converts between the batch window's BatchSetup and `shuiyin mark` options. OptionsOf builds one
 * list: the output first, then the look, then the preset options the window keeps in extra. The
 * preset text, the argument lists, the MarkOptions and the shell command line are all made from
 * that list. WithPreset goes the other way. It puts each option into a control through TakeOutput
 * or TakeLook, or else keeps it in extra, so options that no control shows still reach the run.
 */
#include "BatchSetup.h"

#include "cli/MarkArguments.h"
#include "rtl/Quoting.h"
#include "rtl/SysUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace batchwindow {

// Indexed by grid cell, row by row from the top left: 0 is NorthWest, 4 Center, 8 SouthEast.
const char* const kGravityNames[9] = {"NorthWest", "North",     "NorthEast", "West",     "Center",
                                      "East",      "SouthWest", "South",     "SouthEast"};

namespace {

// A number as an option takes it: no trailing zeros, no exponent.
std::string Number(double value)
{
    // Rounded to two places, then trailing zeros and a bare point are dropped: 12.5 gives "12.50"
    // then "12.5", 30 gives "30.00", "30." and "30", and 0.001 gives "0".
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    std::string result = text;
    result.erase(result.find_last_not_of('0') + 1);
    if (result.ends_with('.')) result.pop_back();
    return result;
}

std::string Percent(double value)
{
    return Number(value) + "%";
}

// "N%" with N a plain number, for the controls that count in percent.
std::optional<double> PercentOf(const std::string& text)
{
    // "12.5%" gives 12.5; "12.5" gives nothing, so TakeLook leaves such an option in extra.
    if (!text.ends_with('%')) return std::nullopt;
    return cli::ParseDecimal(std::string_view(text).substr(0, text.size() - 1));
}

// A whole percentage from 0 to 100, with or without "%", as the opacity
// box shows it; nothing for the other forms --opacity takes (0.5, 12.5%).
std::optional<int> WholePercentOf(std::string text)
{
    if (text.ends_with('%')) text.pop_back();
    // "50%" and "050" give 50; "101", "0.5" and "" give nothing. Allowing at most three digits
    // keeps stoi in range.
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const int value = std::stoi(text);
    return value <= 100 ? std::optional(value) : std::nullopt;
}

using Options = std::vector<cli::PresetOption>;

void Add(Options& options, const char* name, std::optional<std::string> value = std::nullopt)
{
    options.push_back(cli::PresetOption{0, name, std::move(value)});
}

void AddOutput(const BatchSetup& setup, Options& options)
{
    // An empty folder or suffix writes no output option at all.
    if (setup.recursive) Add(options, "--recursive");
    switch (setup.output) {
    case OutputMode::Folder:
        if (!setup.folder.empty()) Add(options, "--output", setup.folder);
        break;
    case OutputMode::Suffix:
        if (!setup.suffix.empty()) Add(options, "--suffix", setup.suffix);
        break;
    case OutputMode::InPlace: Add(options, "--in-place"); break;
    }
}

void AddLook(const BatchSetup& setup, Options& options)
{
    // Values equal to a default BatchSetup are left out, with the colour compared in lower case,
    // and sizes of 0 mean not given. Spacing goes only with tile, logo width only with a logo, and
    // margin only with a gravity from 0 to 8.
    const BatchSetup start;
    // A run names its mark: the text, unless a logo takes its place.
    if (setup.logo.empty()) Add(options, "--text", setup.text);
    if (setup.face != start.face) Add(options, "--font", setup.face);
    if (setup.sizePercent > 0) Add(options, "--size", Percent(setup.sizePercent));
    if (rtl::LowerAscii(setup.colour) != start.colour) Add(options, "--colour", setup.colour);
    if (setup.opacity != start.opacity) Add(options, "--opacity", std::to_string(setup.opacity));
    if (setup.outlinePercent > 0) Add(options, "--outline", Percent(setup.outlinePercent));
    if (!setup.shadow.empty()) Add(options, "--shadow", setup.shadow);
    if (setup.angle != 0) Add(options, "--angle", Number(setup.angle));
    if (setup.tile) Add(options, "--tile");
    if (setup.tile && setup.spacingPercent > 0) Add(options, "--spacing", Percent(setup.spacingPercent));
    if (!setup.logo.empty()) Add(options, "--logo", setup.logo);
    if (!setup.logo.empty() && setup.logoWidthPercent > 0)
        Add(options, "--logo-width", Percent(setup.logoWidthPercent));
    if (setup.gravity >= 0 && setup.gravity < 9) {
        Add(options, "--gravity", kGravityNames[setup.gravity]);
        if (setup.marginPercent > 0) Add(options, "--margin", Percent(setup.marginPercent));
    }
}

// Puts one option into its control; false when none shows it as given.
bool TakeOutput(BatchSetup& setup, const cli::PresetOption& option, bool& outputTaken)
{
    // -r with a value is refused. --in-place must come without a value, and the other three must
    // come with one. E.g. with --suffix _x and then --output out, the suffix is taken and --output
    // goes to extra.
    const std::string& name = option.name;
    if (name == "-r" || name == "--recursive") {
        if (option.value) return false;
        setup.recursive = true;
    } else if (name == "-o" || name == "--output" || name == "--suffix" || name == "--in-place") {
        // The first choice of output is the window's; another goes with it as extra.
        if (outputTaken || option.value.has_value() == (name == "--in-place")) return false;
        outputTaken = true;
        if (name == "--in-place") {
            setup.output = OutputMode::InPlace;
        } else if (name == "--suffix") {
            setup.output = OutputMode::Suffix;
            setup.suffix = *option.value;
        } else {
            setup.output = OutputMode::Folder;
            setup.folder = *option.value;
        }
    } else {
        return false;
    }
    return true;
}

bool TakeLook(BatchSetup& setup, const cli::PresetOption& option)
{
    // Of the options without a value, only --tile is taken. Percent controls take only the "N%"
    // form and opacity only whole percents, so "--size 40" or "--opacity 0.5" stay in extra.
    const std::string& name = option.name;
    if (!option.value) {
        if (name != "--tile") return false;
        setup.tile = true;
        return true;
    }
    const std::string& value = *option.value;
    const std::optional<double> percent = PercentOf(value);
    if (name == "--text") {
        setup.text = value;
    } else if (name == "--font") {
        setup.face = value;
    } else if (name == "--size" && percent) {
        setup.sizePercent = *percent;
    } else if (name == "--colour" || name == "--color") {
        setup.colour = value;
    } else if (name == "--opacity" && WholePercentOf(value)) {
        setup.opacity = *WholePercentOf(value);
    } else if (name == "--outline" && percent) {
        setup.outlinePercent = *percent;
    } else if (name == "--shadow") {
        setup.shadow = value;
    } else if (name == "--angle" && cli::ParseDecimal(value)) {
        setup.angle = *cli::ParseDecimal(value);
    } else if (name == "--spacing" && percent) {
        setup.spacingPercent = *percent;
    } else if (name == "--logo") {
        setup.logo = value;
    } else if (name == "--logo-width" && percent) {
        setup.logoWidthPercent = *percent;
    } else if (name == "--gravity") {
        // Matched without regard to case: "center" gives cell 4; an unknown name stays in extra.
        const auto* found = std::find_if(std::begin(kGravityNames), std::end(kGravityNames),
                                         [&](const char* g) { return rtl::LowerAscii(g) == rtl::LowerAscii(value); });
        if (found == std::end(kGravityNames)) return false;
        setup.gravity = int(found - std::begin(kGravityNames));
    } else if (name == "--margin" && percent) {
        setup.marginPercent = *percent;
    } else {
        return false;
    }
    return true;
}

}  // namespace

std::vector<cli::PresetOption> OptionsOf(const BatchSetup& setup)
{
    Options options;
    AddOutput(setup, options);
    AddLook(setup, options);
    for (const cli::PresetOption& option : setup.extra) {
        // A place of the grid replaces the preset's window place.
        if (setup.gravity >= 0 && option.name == "--preview-at") continue;
        options.push_back(option);
    }
    return options;
}

std::string PresetTextOf(const BatchSetup& setup)
{
    // A comment line comes first, then one PresetLine per option.
    std::string text = "# shuiyin mark --preset\n";
    for (const cli::PresetOption& option : OptionsOf(setup)) text += cli::PresetLine(option.name, option.value) + "\n";
    return text;
}

std::vector<std::string> MarkArgumentsOf(const BatchSetup& setup)
{
    std::vector<std::string> arguments;
    for (const cli::PresetOption& option : OptionsOf(setup)) {
        const std::vector<std::string> more = cli::ArgumentsOf(option);
        arguments.insert(arguments.end(), more.begin(), more.end());
    }
    // "--" always comes before the sources, so a source starting with '-' is never read as an
    // option.
    arguments.push_back("--");
    arguments.insert(arguments.end(), setup.sources.begin(), setup.sources.end());
    return arguments;
}

cli::MarkOptions MarkOptionsOf(const BatchSetup& setup)
{
    // Throws whatever ParseMarkArguments throws for a setting it refuses.
    cli::MarkOptions options = cli::ParseMarkArguments(MarkArgumentsOf(setup)).options;
    cli::SettleFace(options);
    return options;
}

std::string CommandLineOf(const BatchSetup& setup)
{
    // Option names are written as they are, and values and sources are shell-quoted. "--" is added
    // only when some source starts with '-', unlike in MarkArgumentsOf.
    std::string line = "shuiyin mark";
    for (const cli::PresetOption& option : OptionsOf(setup)) {
        line += " " + option.name;
        if (option.value) line += " " + rtl::ShellQuoted(*option.value);
    }
    const bool dashes = std::any_of(setup.sources.begin(), setup.sources.end(),
                                    [](const std::string& source) { return source.starts_with('-'); });
    if (dashes) line += " --";
    for (const std::string& source : setup.sources) line += " " + rtl::ShellQuoted(source);
    return line;
}

BatchSetup WithPreset(BatchSetup setup, const std::vector<cli::PresetOption>& options)
{
    // extra is cleared so options from an earlier preset do not stay. Fields that no option names
    // keep the values of the setup passed in, which LoadPresetClick passes fresh.
    setup.extra.clear();
    bool outputTaken = false;
    for (const cli::PresetOption& option : options)
        if (!TakeOutput(setup, option, outputTaken) && !TakeLook(setup, option)) setup.extra.push_back(option);
    return setup;
}

}  // namespace batchwindow
