#include "MarkArguments.h"

#include "Colours.h"
#include "OptionValues.h"
#include "Preset.h"
#include "watermark/PlacedText.h"

#include "rtl/FileIO.h"
#include "rtl/Graphics.h"
#include "watermark/Fonts.h"
#include "watermark/TextFields.h"
#include "rtl/SysUtils.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <tuple>
#include <utility>

namespace cli {

namespace {

constexpr int kMaxJobs = 1024;
// The short options that take a value.
constexpr std::string_view kShortWithValue = "oj";

// Walks the arguments; an option's value is the text after "=" or the next argument.
class ArgumentReader {
public:
    explicit ArgumentReader(const std::vector<std::string>& arguments) : arguments_(arguments) {}

    bool next()
    {
        inlineValue_.reset();
        if (cluster_.empty()) {
            if (index_ >= arguments_.size()) return false;
            const std::string& argument = arguments_[index_++];
            name_ = argument;
            if (argument.starts_with("--")) {
                if (const size_t equals = argument.find('='); equals != std::string::npos) {
                    name_ = argument.substr(0, equals);
                    inlineValue_ = argument.substr(equals + 1);
                }
                return true;
            }
            if (argument.size() <= 2 || argument[0] != '-') return true;
            cluster_ = argument.substr(1);
        }
        // Short options run together as GNU tools take them: "-rq" is -r -q,
        // and "-j2", "-vj2" and "-oout" carry the value of -j and -o.
        name_ = std::string("-") + cluster_.front();
        cluster_.erase(0, 1);
        if (kShortWithValue.find(name_[1]) != std::string_view::npos && !cluster_.empty()) {
            inlineValue_ = std::move(cluster_);
            cluster_.clear();
        }
        return true;
    }

    const std::string& name() const { return name_; }

    std::string value()
    {
        if (inlineValue_) return *inlineValue_;
        if (index_ >= arguments_.size()) throw UsageError(name_ + " needs a value");
        return arguments_[index_++];
    }

    void noValue() const
    {
        if (inlineValue_) throw UsageError(name_ + " takes no value");
    }

    // Everything after "--" is a file name.
    std::vector<std::string> rest()
    {
        std::vector<std::string> names(arguments_.begin() + ptrdiff_t(index_), arguments_.end());
        index_ = arguments_.size();
        return names;
    }

private:
    const std::vector<std::string>& arguments_;
    size_t index_ = 0;
    std::string name_;
    std::optional<std::string> inlineValue_;
    std::string cluster_;  // the letters of "-rq" still to be read
};

// --gravity with --at makes the point an offset from the gravity's edges;
// --margin needs the gravity's edges to count from.
void SettlePlacement(Placement& placement, const std::optional<std::string>& pointOption,
                     std::optional<Gravity> gravity, bool marginGiven)
{
    if (gravity) {
        if (pointOption == "--preview-at")
            throw UsageError("--preview-at and --gravity both place the text; give one");
        if (!pointOption) placement.x = placement.y = 0;
        placement.kind = Placement::Kind::Gravity;
        placement.gravity = *gravity;
    }
    if (marginGiven && placement.kind != Placement::Kind::Gravity) throw UsageError("--margin goes with --gravity");
}

// The mistakes no single option makes.
void CheckCombinations(const MarkOptions& options)
{
    const bool pipe = std::find(options.inputs.begin(), options.inputs.end(), "-") != options.inputs.end();
    if (pipe && (options.inputs.size() > 1 || options.filesFrom))
        throw UsageError("- (standard input) is marked alone");
    if (pipe && (options.inPlace || options.outputFolder || options.suffix))
        throw UsageError("- writes its result to standard output; it goes with none of -o, --suffix and --in-place");
    if (options.inPlace && (options.outputFolder || options.suffix))
        throw UsageError("--in-place writes over the sources; it goes with neither -o nor --suffix");
    // Every result of --in-place is there already: all would be kept, none marked.
    if (options.inPlace && options.noClobber) throw UsageError("--in-place and --no-clobber together mark nothing");
    if (!pipe && !options.inPlace && !options.outputFolder && !options.suffix)
        throw UsageError("say where the results go: -o FOLDER, --suffix TEXT or --in-place");
    if (options.nulSeparated && !options.filesFrom) throw UsageError("-0 goes with --files-from");
    if (options.inputs.empty() && !options.filesFrom) throw UsageError("no pictures named");
}

}  // namespace

void SettleLogo(MarkOptions& options)
{
    if (!options.logoFile) return;
    try {
        options.logo = std::make_shared<const watermark::Logo>(rtl::ReadFileBytes(*options.logoFile), *options.logoFile);
    } catch (const rtl::Exception& e) {
        throw UsageError("--logo: " + e.message());
    }
}

void SettleFace(MarkOptions& options)
{
    std::string& face = options.stamp.face;
    if (face == MarkOptions().stamp.face) return;
    if (const std::optional<std::string> found = watermark::FindFace(face)) {
        face = *found;
        return;
    }
    if (watermark::IsFontFileName(face)) throw UsageError("--font: '" + face + "' is no font file that can be read");
    std::string nearest;
    for (const std::string& family : watermark::NearestFamilies(face, 5))
        nearest += (nearest.empty() ? "" : ", ") + family;
    throw UsageError("--font: no installed face is named '" + face + "'" +
                     (nearest.empty() ? std::string() : "; the nearest are " + nearest));
}

namespace {

// The options that take no value and set one switch.
struct Flag {
    const char* name;
    const char* shortName;  // nullptr: none
    bool MarkOptions::*field;
};
constexpr Flag kFlags[] = {
    {"--in-place", nullptr, &MarkOptions::inPlace},
    {"--recursive", "-r", &MarkOptions::recursive},
    {"--no-clobber", nullptr, &MarkOptions::noClobber},
    {"--force", nullptr, &MarkOptions::force},
    {"--reencode", nullptr, &MarkOptions::reencode},
    {"--ignore-orientation", nullptr, &MarkOptions::ignoreOrientation},
    {"--strip-gps", nullptr, &MarkOptions::stripGps},
    {"--preserve-time", "-P", &MarkOptions::preserveTime},
    {"--quiet", "-q", &MarkOptions::quiet},
    {"--verbose", "-v", &MarkOptions::verbose},
    {"--dry-run", "-n", &MarkOptions::dryRun},
    {"--hidden", nullptr, &MarkOptions::hidden},
    {"--null", "-0", &MarkOptions::nulSeparated},
    {"--tile", nullptr, &MarkOptions::tile},
};

// What the arguments said so far that is settled only once all are read.
struct PendingPlace {
    std::optional<std::string> pointOption;  // --at or --preview-at
    std::optional<Gravity> gravity;
    bool marginGiven = false;
    std::optional<std::string> sizeOption;  // --size or --fit-width

    // What a preset said, which the options after it replace rather than
    // contradict: its point, whether the gravity was its, and whether it
    // chose where the results go.
    std::optional<std::string> presetPoint;
    bool presetGravity = false;
    bool presetOutput = false;

    void leavePreset(const MarkOptions& options)
    {
        if (pointOption) presetPoint = std::exchange(pointOption, std::nullopt);
        presetGravity = gravity.has_value();
        presetOutput = options.outputFolder || options.suffix || options.inPlace;
        sizeOption.reset();
    }
    const std::optional<std::string>& point() const { return pointOption ? pointOption : presetPoint; }
    bool markGiven = false;                 // --text or --logo
    bool textGiven = false;
};

// An option given in one of two forms that exclude each other.
void Once(std::optional<std::string>& given, const std::string& option, const char* what)
{
    if (given && *given != option) throw UsageError(option + " and " + *given + " both " + what + "; give one");
    given = option;
}

bool ReadFlag(const std::string& name, ArgumentReader& reader, MarkOptions& options)
{
    for (const Flag& flag : kFlags) {
        if (name != flag.name && (flag.shortName == nullptr || name != flag.shortName)) continue;
        reader.noValue();
        options.*flag.field = true;
        return true;
    }
    return false;
}

// The text and how it looks. False: not one of these options.
bool ReadLookOption(const std::string& name, ArgumentReader& reader, MarkOptions& options, PendingPlace& pending)
{
    if (name == "--text") {
        options.stamp.text = reader.value();
        // Blanks alone would draw nothing on any picture.
        if (options.stamp.text.find_first_not_of(" \t\n\r\v\f") == std::string::npos)
            throw UsageError("--text needs a text to write");
        try {
            watermark::CheckFields(options.stamp.text);
        } catch (const rtl::Exception& e) {
            throw UsageError("--text: " + e.message());
        }
        pending.markGiven = pending.textGiven = true;
    } else if (name == "--font") {
        options.stamp.face = reader.value();
        if (options.stamp.face.empty()) throw UsageError("--font needs a face name");
    } else if (name == "--size") {
        Once(pending.sizeOption, name, "size the text");
        ParseSize(reader.value(), options);
    } else if (name == "--fit-width") {
        Once(pending.sizeOption, name, "size the text");
        options.size = ParseFitWidth(reader.value());
    } else if (name == "--style") {
        ParseStyle(reader.value(), options);
    } else if (name == "--colour" || name == "--color") {
        const std::string value = reader.value();
        options.autoColour = rtl::LowerAscii(value) == "auto";
        const Colour colour = options.autoColour ? Colour{options.stamp.color, 1} : ParseColourOption(name, value);
        options.stamp.color = colour.color;
        options.colourAlpha = colour.alpha;
    } else if (name == "--opacity") {
        options.opacity = ParseOpacity(reader.value());
    } else if (name == "--outline") {
        options.outline = ParseOutline(reader.value());
    } else if (name == "--outline-colour" || name == "--outline-color") {
        const Colour colour = ParseColourOption("--outline-colour", reader.value());
        options.outlineColour = colour.color;
        options.outlineAlpha = colour.alpha;
    } else if (name == "--align") {
        options.align = ParseAlign(reader.value());
    } else if (name == "--shadow") {
        options.shadow = ParseShadow(reader.value());
    } else if (name == "--angle") {
        options.angle = ParseAngle(reader.value());
    } else if (name == "--spacing") {
        options.spacing = ParseSpacing(reader.value());
    } else if (name == "--logo") {
        options.logoFile = reader.value();
        if (options.logoFile->empty()) throw UsageError("--logo needs a PNG or SVG file");
        pending.markGiven = true;
    } else if (name == "--logo-width") {
        options.logoWidth = ParseLogoWidth(reader.value());
    } else {
        return false;
    }
    return true;
}

// Where the text goes. False: not one of these options.
bool ReadPlaceOption(const std::string& name, ArgumentReader& reader, MarkOptions& options, PendingPlace& pending)
{
    if (name == "--at" || name == "--preview-at") {
        Once(pending.pointOption, name, "place the text");
        if (name == "--preview-at" && pending.presetGravity) {
            // The window's place replaces the preset's gravity, and the margins that went with it.
            pending.gravity.reset();
            pending.presetGravity = false;
            pending.marginGiven = false;
            options.placement.marginX = options.placement.marginY = Length{};
        }
        const auto [x, y] = ParsePoint(name, reader.value());
        options.placement.kind = name == "--at" ? Placement::Kind::At : Placement::Kind::PreviewAt;
        options.placement.x = x;
        options.placement.y = y;
    } else if (name == "--gravity") {
        pending.gravity = ParseGravity(reader.value());
        pending.presetGravity = false;
        if (!pending.pointOption && pending.presetPoint == "--preview-at") pending.presetPoint.reset();
    } else if (name == "--margin") {
        std::tie(options.placement.marginX, options.placement.marginY) = ParseMargin(reader.value());
        pending.marginGiven = true;
    } else {
        return false;
    }
    return true;
}

// Which files, where the results go and how the run goes, but for the
// switches. False: not one of these options.
bool ReadRunOption(const std::string& name, ArgumentReader& reader, MarkOptions& options)
{
    // The value of an option that names something, never empty.
    const auto named = [&](const char* missing) {
        std::string value = reader.value();
        if (value.empty()) throw UsageError(missing);
        return value;
    };
    if (name == "-o" || name == "--output") {
        options.outputFolder = named((name + " needs a folder").c_str());
    } else if (name == "--suffix") {
        options.suffix = named("--suffix needs a text to add to the names");
        if (options.suffix->find('/') != std::string::npos)
            throw UsageError("--suffix is added to a file's name and cannot hold '/'");
    } else if (name == "--exclude") {
        options.excludes.push_back(named("--exclude needs a pattern"));
    } else if (name == "--files-from") {
        options.filesFrom = named("--files-from needs a file, or - for standard input");
    } else if (name == "--quality") {
        options.quality = ParseNumber(name, reader.value(), 1, 100);
        options.qualityGiven = true;
        options.reencode = true;
    } else if (name == "--jobs" || name == "-j") {
        options.jobs = ParseNumber(name, reader.value(), 1, kMaxJobs);
    } else if (name == "--max-pixels") {
        options.maxPixels = ParsePixelCount(name, reader.value());
    } else {
        return false;
    }
    return true;
}

bool ReadOption(const std::string& name, ArgumentReader& reader, MarkOptions& options, PendingPlace& pending)
{
    return ReadFlag(name, reader, options) || ReadLookOption(name, reader, options, pending) ||
           ReadPlaceOption(name, reader, options, pending) || ReadRunOption(name, reader, options);
}

// The options a preset may not hold: it says how pictures are marked and
// where the results go, never which files, and never reads another preset.
bool BarredFromPresets(const std::string& name)
{
    static const std::string_view kBarred[] = {"--",    "--preset", "--files-from", "--null", "-0",
                                               "--help", "-h",       "--version"};
    return std::find(std::begin(kBarred), std::end(kBarred), name) != std::end(kBarred);
}

// The options of a preset file applied in order, each mistake said with the
// file's name and the line's number.
void ApplyPreset(const std::string& fileName, MarkOptions& options, PendingPlace& pending)
{
    for (const PresetOption& option : ReadPresetFile(fileName)) {
        const std::vector<std::string> arguments = ArgumentsOf(option);
        ArgumentReader reader(arguments);
        try {
            while (reader.next()) {
                const std::string& name = reader.name();
                if (name.size() < 2 || name[0] != '-') throw UsageError(option.name + " takes no value");
                if (BarredFromPresets(name)) throw UsageError(name + " cannot be given in a preset");
                if (!ReadOption(name, reader, options, pending)) throw UsageError("unknown option " + name);
            }
        } catch (const UsageError& e) {
            throw UsageError(fileName + ":" + std::to_string(option.line) + ": " + e.message());
        }
    }
    pending.leavePreset(options);
}

// -o, --suffix and --in-place after a preset replace the preset's choice of
// where the results go, rather than adding to it.
void ReplacePresetOutput(const std::string& name, MarkOptions& options, PendingPlace& pending)
{
    if (!pending.presetOutput) return;
    if (name != "-o" && name != "--output" && name != "--suffix" && name != "--in-place") return;
    options.outputFolder.reset();
    options.suffix.reset();
    options.inPlace = false;
    pending.presetOutput = false;
}

}  // namespace

ParsedCommand ParseMarkArguments(const std::vector<std::string>& arguments)
{
    ParsedCommand command;
    MarkOptions& options = command.options;
    PendingPlace pending;
    ArgumentReader reader(arguments);
    while (reader.next()) {
        const std::string& name = reader.name();
        ReplacePresetOutput(name, options, pending);
        if (name == "--preset") {
            const std::string fileName = reader.value();
            if (fileName.empty()) throw UsageError("--preset needs a file");
            ApplyPreset(fileName, options, pending);
        } else if (name == "--") {
            for (std::string& input : reader.rest()) options.inputs.push_back(std::move(input));
        } else if (name == "--help" || name == "-h") {
            command.action = ParsedCommand::Action::Help;
            return command;
        } else if (name == "--version") {
            command.action = ParsedCommand::Action::Version;
            return command;
        } else if (ReadOption(name, reader, options, pending)) {
            continue;
        } else if (name.size() > 1 && name[0] == '-') {
            throw UsageError("unknown option " + name);
        } else {
            options.inputs.push_back(name);
        }
    }

    SettlePlacement(options.placement, pending.point(), pending.gravity, pending.marginGiven);
    CheckCombinations(options);
    if (options.logoFile && pending.textGiven)
        throw UsageError("--text and --logo: one mark a run; to put text beside a logo, run twice (the second run "
                         "codes again only the blocks under its own mark)");
    // The window's start text on every photo of a library is never what a
    // run without one meant.
    if (!pending.markGiven)
        throw UsageError("say what to write: --text TEXT or --logo FILE, as in\n"
                         "  shuiyin mark --text '© {Artist|Studio Lin} {DateTimeOriginal:%Y}' --size 3% "
                         "--gravity SouthEast --margin 2% --outline 8% -o marked photos/");
    return command;
}

}  // namespace cli
