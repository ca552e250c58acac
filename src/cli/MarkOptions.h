// The options of `shuiyin mark` (MarkArguments reads them from its
// arguments). A run names its text (or a logo); the other defaults are the
// window's start settings, so that `shuiyin mark --text 水印测试 --quality
// 90 -o out photo.jpg` writes what the window writes after loading,
// watermarking and saving.
#pragma once

#include "rtl/Exceptions.h"
#include "watermark/Logo.h"
#include "watermark/TextDraw.h"
#include "watermark/Watermark.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// A mistake in the arguments: the command stops before touching any file.
class UsageError : public rtl::Exception {
public:
    using Exception::Exception;
};

enum class Gravity { NorthWest, North, NorthEast, West, Center, East, SouthWest, South, SouthEast };

// A distance in pixels, or in percent of the shorter edge of the picture as
// shown, so that one run treats large and small pictures alike.
struct Length {
    double value = 0;
    bool percent = false;

    // The distance in whole pixels on a picture shown as width x height.
    int64_t pixelsOn(int shownWidth, int shownHeight) const;
};

struct Placement {
    enum class Kind {
        PreviewAt,  // the window's position boxes, scaled as the window scales them
        At,         // the top-left of the block of character cells in picture pixels
        Gravity,    // the block against an edge or corner
    };
    Kind kind = Kind::PreviewAt;
    // With Gravity, an offset from the gravity's edges, towards the middle
    // (as ImageMagick's -gravity with -annotate +X+Y); on the centre's
    // column or row it goes right or down.
    int x = 20, y = 10;
    Gravity gravity = Gravity::NorthWest;
    Length marginX, marginY;  // from the edges with Gravity; none in the centre
};

// The size of the text: the stamp's points as the window takes them, or
// sized to each picture as shown.
struct TextSize {
    enum class Unit {
        Points,       // the stamp's sizePoints
        Pixels,       // the character height in pixels
        ShorterEdge,  // the character height in percent of the shorter edge
        FitWidth,     // the ink's width in percent of the width
    };
    Unit unit = Unit::Points;
    double value = 0;
};

// A shadow behind the text: its offset across and down and its blur, each
// in pixels or percent of the character height.
struct Shadow {
    Length x, y, blur;
};

struct MarkOptions {
    // Colour, face and size as the window starts: red, "Tahoma", 8 points;
    // the text, the window's "水印测试" until --text is read, is required.
    watermark::Stamp stamp{"水印测试", rtl::clRed, "Tahoma", 8};
    bool bold = false, italic = false, underline = false, strikeOut = false;
    TextSize size;
    double opacity = 100;     // percent
    double colourAlpha = 1;   // the alpha of --colour, which scales the opacity
    bool autoColour = false;  // --colour auto: white or black, whichever contrasts more
    Placement placement;
    // The lines' alignment; without it, that of the gravity's column (left
    // for --at and --preview-at).
    std::optional<watermark::Align> align;
    // An outline around the glyphs: pixels, or percent of the character
    // height; its colour's alpha scales it besides the opacity.
    Length outline;
    rtl::TColor outlineColour = rtl::clBlack;
    double outlineAlpha = 1;
    std::optional<Shadow> shadow;  // in the outline's colour
    double angle = 0;              // degrees clockwise
    bool tile = false;             // the mark repeated over each picture
    Length spacing{10, true};      // between the repeated marks
    // A logo drawn instead of text: the file as given, and the logo read
    // from it by SettleLogo.
    std::optional<std::string> logoFile;
    std::shared_ptr<const watermark::Logo> logo;
    Length logoWidth{20, true};  // pixels, or percent of the width as shown

    std::optional<std::string> outputFolder;
    std::optional<std::string> suffix;
    bool inPlace = false;
    bool recursive = false;
    bool noClobber = false;
    bool force = false;  // mark pictures that carry the in-place tag too
    int quality = 90;
    bool qualityGiven = false;  // --quality was given
    // A JPEG is decoded and encoded whole (--quality or --reencode) instead of
    // having only the blocks under the text coded again.
    bool reencode = false;
    bool ignoreOrientation = false;
    bool stripGps = false;
    bool preserveTime = false;
    int jobs = 0;  // 0: one per core
    // A picture whose header asks for more pixels is refused before any
    // room is made for it.
    uint64_t maxPixels = 250'000'000;
    bool quiet = false;
    bool verbose = false;  // a line for each picture written
    bool dryRun = false;   // a line for each picture that would be written, and nothing written

    bool hidden = false;                // names starting with "." are taken beneath folders too
    std::vector<std::string> excludes;  // globs for the paths beneath folders
    std::optional<std::string> filesFrom;  // a list of names, "-" for standard input
    bool nulSeparated = false;             // the list's names end with NUL, not a line break

    // A lone "-" reads a picture from standard input and writes it to standard output.
    std::vector<std::string> inputs;
    bool standardStreams() const { return inputs.size() == 1 && inputs.front() == "-"; }

    // The stamp's font with the styles asked for.
    watermark::TextFont font() const;
};

// A decimal number ("12", "0.5", "-3.25") with nothing before or after it;
// nullopt for anything else, exponents, infinities and NaN included.
std::optional<double> ParseDecimal(std::string_view text);

}  // namespace cli
