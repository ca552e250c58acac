// The options of `shuiyin mark`, read from its arguments. Defaults are the
// window's start settings, so that a bare `shuiyin mark -o out photo.jpg`
// writes what the window writes after loading, watermarking and saving.
#pragma once

#include "rtl/Exceptions.h"
#include "watermark/TextDraw.h"
#include "watermark/Watermark.h"

#include <optional>
#include <string>
#include <vector>

namespace cli {

// A mistake in the arguments: the command stops before touching any file.
class UsageError : public rtl::Exception {
public:
    using Exception::Exception;
};

enum class Gravity { NorthWest, North, NorthEast, West, Center, East, SouthWest, South, SouthEast };

struct Placement {
    enum class Kind {
        PreviewAt,  // the window's position boxes, scaled as the window scales them
        At,         // the top-left of the character cell in picture pixels
        Gravity,    // the character cell against an edge or corner
    };
    Kind kind = Kind::PreviewAt;
    int x = 20, y = 10;
    Gravity gravity = Gravity::NorthWest;
    int margin = 0;
};

struct MarkOptions {
    // Text, colour, face and size as the window starts: "水印测试", red,
    // "Tahoma", 8 points.
    watermark::Stamp stamp{"水印测试", rtl::clRed, "Tahoma", 8};
    bool bold = false, italic = false, underline = false, strikeOut = false;
    int opacity = 100;
    Placement placement;

    std::optional<std::string> outputFolder;
    std::optional<std::string> suffix;
    bool inPlace = false;
    bool recursive = false;
    bool noClobber = false;
    int quality = 90;
    // A JPEG is decoded and encoded whole (--quality or --reencode) instead of
    // having only the blocks under the text coded again.
    bool reencode = false;
    bool ignoreOrientation = false;
    bool stripGps = false;
    bool preserveTime = false;
    int jobs = 0;  // 0: one per core
    bool quiet = false;

    std::vector<std::string> inputs;

    // The stamp's font with the styles asked for.
    watermark::TextFont font() const;
};

struct ParsedCommand {
    enum class Action { Mark, Help, Version };
    Action action = Action::Mark;
    MarkOptions options;
};

// Reads the arguments that follow "mark". Throws UsageError.
ParsedCommand ParseMarkArguments(const std::vector<std::string>& arguments);

// A size as the font dialog takes it ("8", "10.5") in whole points, rounded
// on the way through the dialog font's pixel height as the window rounds it.
// Throws UsageError for a size the dialog would not take.
int SizePointsFromText(const std::string& size);

std::string HelpText();
std::string VersionText();

}  // namespace cli
