// Sizes and places relative to the picture as shown: one command gives
// marks of the same proportion on large, small and turned pictures, each
// option landing the ink where it says, on the block path too.
#include "../picture/jpeg_support.h"
#include "ExifWriter.h"
#include "JpegCoefficients.h"
#include "TestSupport.h"
#include "cli/MarkArguments.h"
#include "cli/MarkPicture.h"
#include "picture/BmpCodec.h"
#include "picture/JpegImage.h"
#include "rtl/Exceptions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <span>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using picture::Orientation;
using picture::PixelRect;

// The face that SettingsFor passes with --font on every call, so the layouts a test builds by hand
// and the ones the code under test makes are measured with the same face.
const std::string kFace = "DejaVu Sans";

// Builds settings the way the command line does: the arguments are parsed, then SettleLogo runs on
// the options, then SettingsOf turns them into settings. Only the settings are kept; the output
// folder and input file only complete the command.
cli::MarkSettings SettingsFor(std::vector<std::string> arguments)
{
    // A default --text is put first, and only when no --logo is given, so that a logo row is left
    // without text. Any --text the caller passes comes after it.
    if (std::find(arguments.begin(), arguments.end(), "--logo") == arguments.end())
        arguments.insert(arguments.begin(), {"--text", "水印测试"});
    // The parser wants an output and an input. "out" and "a.jpg" satisfy it, and no test here
    // reads them back.
    arguments.insert(arguments.end(), {"--font", kFace, "-o", "out", "a.jpg"});
    cli::MarkOptions options = cli::ParseMarkArguments(arguments).options;
    cli::SettleLogo(options);
    return cli::SettingsOf(options);
}

// A black ring as an SVG file in the temporary folder: its middle is clear.
std::string RingLogo()
{
    // The name is fixed, so every call rewrites the same file and returns the same path. The
    // stroke of width 10 on radius 44 covers radii 39 to 49 of the 100-unit box, which leaves a
    // clear disc of radius 39 in the middle.
    const std::filesystem::path name = std::filesystem::temp_directory_path() / "shuiyin-placing-ring.svg";
    testing_support::WriteAll(name, jpegtest::Bytes(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100">
      <circle cx="50" cy="50" r="44" fill="none" stroke="black" stroke-width="10"/></svg>)"));
    return name.string();
}

// The orientation that maps the shown picture back onto the stored raster.
Orientation Inverse(Orientation orientation)
{
    // Only the two quarter turns undo each other. Every other orientation (half turn, mirrors,
    // transpose, transverse) is its own inverse and is returned as given.
    if (orientation == Orientation::Rotate90) return Orientation::Rotate270;
    if (orientation == Orientation::Rotate270) return Orientation::Rotate90;
    return orientation;
}

// Where the text's ink lies in the picture as shown.
PixelRect ShownInk(const watermark::PlacedText& text, int storedWidth, int storedHeight, Orientation orientation)
{
    // inkBounds is in stored raster coordinates. Mapping it back uses the inverse orientation with
    // the picture as shown playing the stored role, so the shown width and height are passed. For
    // example, a 400x600 stored picture turned a quarter is 600x400 as shown.
    const bool swapped = picture::SwapsAxes(orientation);
    return picture::StoredRectOf(Inverse(orientation), swapped ? storedHeight : storedWidth,
                                 swapped ? storedWidth : storedHeight, text.inkBounds());
}

// The format is WxH+left+top. Comparing these strings checks all four fields at once and prints a
// readable rectangle when they differ.
std::string Describe(const PixelRect& r)
{
    return std::to_string(r.width) + "x" + std::to_string(r.height) + "+" + std::to_string(r.left) + "+" +
           std::to_string(r.top);
}

TEST(PlaceOn, EachOptionSizesAndPlacesTheInkOnThePictureAsShown)
{
    const std::string text = "水印 Wg";
    struct Case {
        std::vector<std::string> arguments;
        int storedWidth, storedHeight;
        Orientation orientation;
        int pixels;        // the character height the option comes to
        int column, row;   // 0: left or top, 1: centred, 2: right or bottom
        int insetX, insetY;  // from that edge, or from the centre right and down
        watermark::Align align;
    };
    using enum Orientation;
    using watermark::Align;
    // Worked sizes: 5% of the shorter shown edge of 600x400 is 20, and stays 20 when 400x600 is
    // turned a quarter. 2.5% of 1000x3000 transversed (shown 3000x1000) is 25. "31px" stays 31,
    // while a bare "12" comes to 16. A 2% margin on 400 is 8, "10,2%" gives 10 across and 8 down,
    // and --at 20,30 with --margin 5 lands at 25,35. With Center, the --at offset is kept and the
    // margin of 50 has no effect.
    const Case cases[] = {
        {{"--size", "5%", "--at", "10,12"}, 600, 400, Normal, 20, 0, 0, 10, 12, Align::Left},
        {{"--size", "5%", "--at", "10,12"}, 400, 600, Rotate90, 20, 0, 0, 10, 12, Align::Left},
        {{"--size", "5%", "--at", "10,12"}, 400, 600, Normal, 20, 0, 0, 10, 12, Align::Left},
        {{"--size", "2.5%", "--at", "0,0"}, 1000, 3000, Transverse, 25, 0, 0, 0, 0, Align::Left},
        {{"--size", "31px", "--at", "-4,7"}, 300, 200, Normal, 31, 0, 0, -4, 7, Align::Left},
        {{"--size", "12", "--at", "3,3"}, 300, 200, Normal, 16, 0, 0, 3, 3, Align::Left},
        {{"--size", "5%", "--gravity", "SouthEast", "--margin", "2%"}, 600, 400, Normal, 20, 2, 2, 8, 8, Align::Right},
        {{"--size", "5%", "--gravity", "SouthEast", "--margin", "2%"}, 400, 600, Rotate270, 20, 2, 2, 8, 8,
         Align::Right},
        {{"--size", "5%", "--gravity", "SouthEast", "--margin", "10,2%"}, 600, 400, MirrorHorizontal, 20, 2, 2, 10, 8,
         Align::Right},
        {{"--size", "5%", "--gravity", "SouthEast", "--at", "20,30"}, 600, 400, Normal, 20, 2, 2, 20, 30, Align::Right},
        {{"--size", "5%", "--gravity", "SouthEast", "--at", "20,30", "--margin", "5"}, 600, 400, Rotate180, 20, 2, 2,
         25, 35, Align::Right},
        {{"--size", "5%", "--gravity", "Center", "--at", "20,-10", "--margin", "50"}, 600, 400, Normal, 20, 1, 1, 20,
         -10, Align::Center},
        {{"--size", "5%", "--gravity", "North", "--margin", "1%"}, 600, 400, Transpose, 20, 1, 0, 0, 4, Align::Center},
        {{"--size", "5%", "--gravity", "West", "--margin", "3"}, 600, 400, Normal, 20, 0, 1, 3, 0, Align::Left},
        {{"--size", "5%", "--gravity", "East", "--align", "left"}, 600, 400, MirrorVertical, 20, 2, 1, 0, 0,
         Align::Left},
    };
    // Each case is parsed, sized and placed on its own. The trace names the arguments, the stored
    // size and the orientation number.
    for (const Case& c : cases) {
        std::string name;
        for (const std::string& a : c.arguments) name += a + " ";
        SCOPED_TRACE(name + "on " + std::to_string(c.storedWidth) + "x" + std::to_string(c.storedHeight) + " shown " +
                     std::to_string(int(c.orientation)));
        std::vector<std::string> arguments = c.arguments;
        // The case's text is appended after the arguments, so it follows the default --text that
        // SettingsFor puts first.
        arguments.insert(arguments.end(), {"--text", text});
        const cli::MarkSettings settings = SettingsFor(arguments);
        EXPECT_EQ(settings.align, c.align);

        // The expected layout is built on the picture as shown. A quarter turn swaps the stored
        // width and height.
        const bool swapped = picture::SwapsAxes(c.orientation);
        const int shownWidth = swapped ? c.storedHeight : c.storedWidth;
        const int shownHeight = swapped ? c.storedWidth : c.storedHeight;
        // FontOn reports the character height as a negative pixel count. For 5% on a 600x400 shown
        // picture it is -20.
        const watermark::TextFont font = cli::FontOn(settings, shownWidth, shownHeight);
        EXPECT_EQ(font.height, -c.pixels);

        // The text as the option's plain equivalent draws it: that height, at that corner.
        const watermark::TextCell cell = watermark::MeasureLines(text, font);
        // Gives the offset along one axis for the gravity's position. Examples: edge 0 gives the
        // inset; centre on 600 with extent 100 and inset 20 gives 250 + 20 = 270; far edge with
        // inset 8 gives 600 - 100 - 8 = 492.
        const auto along = [](int position, int size, int extent, int inset) {
            return position == 0 ? inset : position == 1 ? (size - extent) / 2 + inset : size - extent - inset;
        };
        // The reference text is placed directly in shown coordinates, with the shown width and
        // height as its picture.
        const watermark::PlacedText expected(text, font, along(c.column, shownWidth, cell.width, c.insetX),
                                             along(c.row, shownHeight, cell.height, c.insetY), shownWidth,
                                             shownHeight);
        // PlaceOn works from the stored size and the orientation. ShownInk brings its ink into the
        // same frame as the reference before the two are compared.
        const watermark::PlacedText placed = cli::PlaceOn(c.storedWidth, c.storedHeight, c.orientation, settings);
        EXPECT_EQ(Describe(ShownInk(placed, c.storedWidth, c.storedHeight, c.orientation)),
                  Describe(expected.inkBounds()));
    }
}

TEST(PlaceOn, LinesStandAgainstTheGravitysSideUnlessAligned)
{
    // A first line longer than the second makes alignment visible: the short line moves when
    // alignment changes, but the block's corner does not.
    const std::string text = "a long first line\nshort";
    struct Case {
        std::vector<std::string> arguments;
        watermark::Align align;
    };
    // A side gravity aligns the lines against that side and a centred gravity centres them. --at
    // and --preview-at align left. An explicit --align overrides the gravity, as in the last case.
    const Case cases[] = {
        {{"--gravity", "SouthEast"}, watermark::Align::Right},
        {{"--gravity", "NorthEast", "--at", "5,5"}, watermark::Align::Right},
        {{"--gravity", "South"}, watermark::Align::Center},
        {{"--gravity", "SouthWest"}, watermark::Align::Left},
        {{"--at", "300,10"}, watermark::Align::Left},
        {{"--preview-at", "150,10"}, watermark::Align::Left},
        {{"--gravity", "SouthEast", "--align", "center"}, watermark::Align::Center},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.end(), {"--text", text, "--size", "24px"});
        const cli::MarkSettings settings = SettingsFor(arguments);
        // Every case has at least two arguments, so the message can print the first two to name
        // the case.
        EXPECT_EQ(settings.align, c.align) << c.arguments.front() << " " << c.arguments[1];

        // Laid out with that alignment where the gravity puts the block.
        const watermark::TextFont font = cli::FontOn(settings, 640, 480);
        // PlaceText turns the placement into the top-left corner of the measured block. The
        // reference is laid out from that corner with the expected alignment.
        const picture::PixelPoint at =
            cli::PlaceText(settings.placement, 640, 480, watermark::MeasureLines(text, font));
        const watermark::PlacedText expected(text, font, at.x, at.y, 640, 480, Orientation::Normal,
                                             watermark::TextLook{c.align, 1});
        EXPECT_EQ(Describe(cli::PlaceOn(640, 480, Orientation::Normal, settings).inkBounds()),
                  Describe(expected.inkBounds()));
    }
}

TEST(PlaceOn, FitWidthMakesTheInkThatShareOfTheShownWidth)
{
    struct Case {
        const char* text;
        const char* percent;
        int storedWidth, storedHeight;
        Orientation orientation;
    };
    // "80" has no % sign and is still read as a share of the width. For 50% of a 1200-wide picture
    // the target is 600; 800x1200 turned a quarter is also 1200 wide as shown, so its target is
    // 600 too.
    const Case cases[] = {
        {"© 2026 Studio Lin", "50%", 1200, 800, Orientation::Normal},
        {"© 2026 Studio Lin", "50%", 800, 1200, Orientation::Rotate90},
        {"水印测试", "80", 640, 480, Orientation::Normal},
        {"two lines\nof which this is the wider", "30%", 3000, 2000, Orientation::Normal},
        {"i", "10%", 400, 300, Orientation::Normal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " " + c.percent + " of " + std::to_string(c.storedWidth));
        const cli::MarkSettings settings =
            SettingsFor({"--text", c.text, "--fit-width", c.percent, "--gravity", "Center"});
        const bool swapped = picture::SwapsAxes(c.orientation);
        const int shownWidth = swapped ? c.storedHeight : c.storedWidth;
        // The target ink width in pixels: size.value is the percentage, so 50 on 1200 gives 600.
        const double target = shownWidth * settings.size.value / 100;
        const watermark::PlacedText placed = cli::PlaceOn(c.storedWidth, c.storedHeight, c.orientation, settings);
        const PixelRect ink = ShownInk(placed, c.storedWidth, c.storedHeight, c.orientation);
        // The height is a whole number of pixels: the width comes as near as
        // one pixel of height more or less allows.
        const int height = -cli::FontOn(settings, shownWidth, 1000).height;
        // A width scales with its height, so one pixel of height moves the width by about
        // target/height. For 600 at 40 pixels of height that is 15, so the tolerance is 16.
        EXPECT_NEAR(ink.width, target, 1 + target / height) << "at " << height << " pixels";
        // Gravity Center must put the middle of the ink within 2 pixels of the middle of the shown
        // width.
        EXPECT_NEAR(ink.left + ink.width / 2.0, shownWidth / 2.0, 2) << "and centred";
    }
}

// A grey bitmap, its stored left half `left` and its right half `right`.
picture::Bitmap Halves(int width, int height, uint8_t left, uint8_t right)
{
    // A 24-bit bitmap has 3 bytes per pixel, and every byte of a pixel gets the same value, so
    // each half is a plain grey.
    picture::Bitmap bitmap(width, height, 24);
    for (int y = 0; y < height; ++y) {
        // The left half gets width / 2 columns and the right half the rest, so an odd width gives
        // its extra column to the right. A width of 5 splits 2 and 3.
        std::memset(bitmap.mutableScanLine(y), left, size_t(width / 2) * 3);
        std::memset(bitmap.mutableScanLine(y) + size_t(width / 2) * 3, right, size_t(width - width / 2) * 3);
    }
    return bitmap;
}

// A flat JPEG of storedWidth x storedHeight shown after `orientation`,
// white unless told.
std::vector<uint8_t> FlatJpeg(int storedWidth, int storedHeight, uint8_t orientation, uint8_t left = 0xFF,
                              uint8_t right = 0xFF)
{
    const picture::Bitmap white = Halves(storedWidth, storedHeight, left, right);
    // 0xE1 is the APP1 marker, which carries EXIF in JPEG files. The only byte that varies is
    // `orientation`, so the same stored raster is shown turned or mirrored as asked.
    const picture::JpegSegment exif{
        0xE1, jpegtest::Bytes("Exif\0\0MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0"s + char(orientation) +
                              "\0\0\0\0\0\0"s)};
    // The EXIF segment is added to the freshly encoded JPEG, and the encoded pixels stay as they
    // were.
    return jpegtest::WithSegments(picture::EncodeJpeg(white), {exif});
}

// The stored rectangle of dark pixels, and whether any lies outside `allowed`.
PixelRect DarkPixels(const picture::Bitmap& bitmap, const PixelRect& allowed, bool& strayInk)
{
    // The extremes start past each other. If no dark pixel is found, right stays -1 and an empty
    // rectangle is returned.
    int left = bitmap.width(), top = bitmap.height(), right = -1, bottom = -1;
    strayInk = false;
    for (int y = 0; y < bitmap.height(); ++y) {
        const uint8_t* row = bitmap.scanLine(y);
        for (int x = 0; x < bitmap.width(); ++x) {
            // A pixel with every byte above 0xF0 counts as untouched white. Any other pixel
            // outside `allowed` counts as stray, including faint re-encoding ringing.
            if (row[3 * x] > 0xF0 && row[3 * x + 1] > 0xF0 && row[3 * x + 2] > 0xF0) continue;
            const bool inside = x >= allowed.left && x < allowed.left + allowed.width && y >= allowed.top &&
                                y < allowed.top + allowed.height;
            strayInk = strayInk || !inside;
            // Only a first byte below 128 counts as ink and grows the rectangle, so light edges
            // and ringing do not widen the dark bounds.
            if (row[3 * x] >= 128) continue;
            left = std::min(left, x), right = std::max(right, x);
            top = std::min(top, y), bottom = std::max(bottom, y);
        }
    }
    return right < 0 ? PixelRect{} : PixelRect{left, top, right - left + 1, bottom - top + 1};
}

TEST(MarkFileImage, OneCommandGivesTheSameProportionOnEveryPicture)
{
    // A camera's 24 MP photo, a phone's 12 MP photo stored on its side, and a web picture.
    struct Case {
        int storedWidth, storedHeight;
        uint8_t orientation;
    };
    // Orientation 6 swaps the axes, so the 4032x3024 picture is 3024 wide as shown. The shorter
    // edge is 4000, 3024 and 600 in turn.
    const Case cases[] = {{6000, 4000, 1}, {4032, 3024, 6}, {800, 600, 1}};
    const cli::MarkSettings settings = SettingsFor(
        {"--text", "© Hg", "--colour", "black", "--size", "4%", "--gravity", "SouthEast", "--margin", "2%"});
    // Zero means "not yet measured". The first picture sets the ink-to-shorter-edge share that the
    // others must match.
    double fraction = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.storedWidth) + "x" + std::to_string(c.storedHeight));
        const std::vector<uint8_t> source = FlatJpeg(c.storedWidth, c.storedHeight, c.orientation);
        std::vector<uint8_t> marked;
        // The writer callback may be called with several pieces. Each piece is appended in order
        // to rebuild the whole output file.
        cli::MarkFileImage(source, cli::PictureKind::Jpeg, settings, 1,
                           [&](std::span<const uint8_t> piece) { marked.insert(marked.end(), piece.begin(), piece.end()); });
        const Orientation orientation = Orientation(c.orientation);
        // PlaceOn is given stored sizes, and its bounds are compared with the decoded stored
        // raster, so they are in stored coordinates.
        const PixelRect bounds = cli::PlaceOn(c.storedWidth, c.storedHeight, orientation, settings).inkBounds();
        // Blocks beside the ink's are copied, so the picture changes nowhere
        // else (but for the ringing of the blocks coded again).
        const PixelRect blocks{bounds.left / 16 * 16 - 16, bounds.top / 16 * 16 - 16, bounds.width + 64,
                               bounds.height + 64};
        bool strayInk = false;
        const PixelRect dark = DarkPixels(picture::DecodeJpeg(marked), blocks, strayInk);
        EXPECT_FALSE(strayInk);
        ASSERT_FALSE(dark.empty());

        const bool swapped = picture::SwapsAxes(orientation);
        // A turn swaps the edges but keeps their lengths, so the stored shorter edge is also the
        // shown shorter edge.
        const int shorter = std::min(c.storedWidth, c.storedHeight);
        // When the axes swap, the shown height of the ink is its stored width.
        const int inkHeight = swapped ? dark.width : dark.height;
        if (fraction == 0) fraction = double(inkHeight) / shorter;
        // Every picture's ink height must be within a pixel of the first picture's share of its
        // shorter edge.
        EXPECT_NEAR(inkHeight, fraction * shorter, 1.0) << "ink " << inkHeight << " of " << shorter;
        // In the bottom-right corner as shown: the stored top-right when turned a quarter clockwise.
        const int fromRight = swapped ? dark.top : c.storedWidth - dark.left - dark.width;
        const int fromBottom = swapped ? c.storedWidth - dark.left - dark.width : c.storedHeight - dark.top - dark.height;
        // The right margin must be 2% of the shorter edge within 1%: on 4000 that is 80 ± 40
        // pixels.
        EXPECT_NEAR(fromRight, 0.02 * shorter, 0.01 * shorter);
        EXPECT_GE(fromBottom, 0.02 * shorter) << "the margin and the cell's descent below the ink";
        // Below the ink, the margin plus a descent of up to 35% of the 4% size is allowed: on 4000
        // that is at most 80 + 56 = 136 pixels.
        EXPECT_LE(fromBottom, 0.02 * shorter + 0.04 * shorter * 0.35);
    }
}

// One row per option that shapes or places the mark: on a camera's 24 MP
// photo, a phone's 12 MP photo stored on its side and a web picture, the
// ink is the same share of the shorter edge as shown and lies in the same
// place; the block path changes no pixel outside the blocks under the ink
// (a repeat takes the full re-encode and covers every quarter instead).
TEST(MarkFileImage, EveryOptionGivesTheSameProportionOnEveryPicture)
{
    struct Picture {
        int storedWidth, storedHeight;
        uint8_t orientation;
        std::vector<uint8_t> jpeg;
    };
    // The three pictures are encoded once and shared by every row, since encoding a 24 MP picture
    // is costly.
    std::vector<Picture> pictures{{6000, 4000, 1, {}}, {4032, 3024, 6, {}}, {800, 600, 1, {}}};
    for (Picture& picture : pictures) picture.jpeg = FlatJpeg(picture.storedWidth, picture.storedHeight, picture.orientation);
    struct Row {
        std::vector<std::string> arguments;
        int column = 0, line = 0;  // the gravity's: 0 left or top, 1 centre, 2 right or bottom
        bool tiled = false;
        bool logo = false;  // sized by the width as shown, not by the shorter edge
    };
    // Every text row shares this black 4% text, so rows differ only in their own options.
    const std::vector<std::string> text{"--text", "© Hg", "--colour", "black", "--size", "4%"};
    const std::string ring = RingLogo();
    const Row rows[] = {
        {{"--gravity", "SouthEast", "--margin", "2%"}, 2, 2},
        {{"--gravity", "NorthWest", "--margin", "3%,5%", "--outline", "10%", "--outline-colour", "#404040"}, 0, 0},
        {{"--gravity", "South", "--shadow", "5%,8%,6%"}, 1, 2},
        {{"--gravity", "West", "--angle", "90"}, 0, 1},
        {{"--gravity", "Center", "--angle", "-30", "--opacity", "80%"}, 1, 1},
        {{"--angle", "-30", "--tile", "--spacing", "5%"}, 1, 1, true},
        {{"--logo", ring, "--logo-width", "20%", "--gravity", "SouthEast"}, 2, 2, false, true},
        {{"--logo", ring, "--logo-width", "15%", "--gravity", "North", "--angle", "45", "--shadow", "2%,2%,1%"}, 1, 0,
         false, true},
    };
    for (const Row& row : rows) {
        // A logo row gets none of the text arguments, and SettingsFor then adds no default text
        // either, so only the ring is drawn.
        std::vector<std::string> arguments = row.logo ? std::vector<std::string>{} : text;
        arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
        const cli::MarkSettings settings = SettingsFor(arguments);
        std::string trace;
        for (const std::string& argument : row.arguments) trace += argument + " ";
        SCOPED_TRACE(trace);
        // These start at zero, meaning unset. The first picture of each row records the ink's size
        // and offset as shares of its scale for the others to match.
        double across = 0, down = 0, left = 0, top = 0;
        for (const Picture& picture : pictures) {
            SCOPED_TRACE(std::to_string(picture.storedWidth) + "x" + std::to_string(picture.storedHeight));
            std::vector<uint8_t> marked;
            cli::MarkFileImage(picture.jpeg, cli::PictureKind::Jpeg, settings, 1, [&](std::span<const uint8_t> piece) {
                marked.insert(marked.end(), piece.begin(), piece.end());
            });
            const Orientation orientation = Orientation(picture.orientation);
            const picture::Bitmap decoded = picture::DecodeJpeg(marked);
            const PixelRect bounds =
                cli::PlaceOn(picture.storedWidth, picture.storedHeight, orientation, settings).inkBounds();
            // A tiled row is allowed to change the whole picture. Every other row must stay within
            // the blocks around PlaceOn's bounds.
            const PixelRect blocks = row.tiled ? PixelRect{0, 0, picture.storedWidth, picture.storedHeight}
                                               : PixelRect{bounds.left / 16 * 16 - 16, bounds.top / 16 * 16 - 16,
                                                           bounds.width + 64, bounds.height + 64};
            bool strayInk = false;
            const PixelRect stored = DarkPixels(decoded, blocks, strayInk);
            EXPECT_FALSE(strayInk) << "a pixel changed outside the blocks under the ink";
            ASSERT_FALSE(stored.empty());
            // The dark rectangle in the picture as shown.
            const bool swapped = picture::SwapsAxes(orientation);
            const int shownWidth = swapped ? picture.storedHeight : picture.storedWidth;
            const int shownHeight = swapped ? picture.storedWidth : picture.storedHeight;
            // The dark area found in stored coordinates is brought into the picture as shown.
            const PixelRect shown = picture::StoredRectOf(Inverse(orientation), shownWidth, shownHeight, stored);
            // Text scales with the shorter shown edge. A logo sized by --logo-width scales with
            // the shown width.
            const double shorter = row.logo ? shownWidth : std::min(shownWidth, shownHeight);
            // A repeated mark has no single place to compare, so it only has to come within 5% of
            // the scale of all four edges.
            if (row.tiled) {
                // The repeat reaches every edge.
                EXPECT_LE(shown.left, 0.05 * shorter);
                EXPECT_LE(shown.top, 0.05 * shorter);
                EXPECT_GE(shown.left + shown.width, shownWidth - 0.05 * shorter);
                EXPECT_GE(shown.top + shown.height, shownHeight - 0.05 * shorter);
                continue;
            }
            // How far the ink lies from the gravity's edge, or from the centre.
            const auto from = [](int position, int start, int extent, int size) {
                return position == 0 ? start : position == 1 ? start + extent / 2.0 - size / 2.0 : size - start - extent;
            };
            const double x = from(row.column, shown.left, shown.width, shownWidth);
            const double y = from(row.line, shown.top, shown.height, shownHeight);
            // Only the first picture of the row sets the four shares. Every later picture is
            // checked against them.
            if (across == 0) across = shown.width / shorter, down = shown.height / shorter, left = x / shorter, top = y / shorter;
            // The height within a pixel, and half of one more for an outline's
            // whole pixels; the width as well as the advances, rounded to
            // whole pixels at each size, allow.
            EXPECT_NEAR(shown.height, down * shorter, 1.5);
            // Advances are rounded to whole pixels at each size, so the width may drift by 3% of
            // itself on top of 2 pixels.
            EXPECT_NEAR(shown.width, across * shorter, 2 + 0.03 * shown.width);
            EXPECT_NEAR(x, left * shorter, 2);
            EXPECT_NEAR(y, top * shorter, 2);
        }
    }
}

TEST(MarkFileImage, ALogoKeepsEveryBlockBesideItsInkEvenInsideItsBox)
{
    const std::vector<uint8_t> source = FlatJpeg(800, 600, 1);
    // At 30 degrees the turned ring's box holds more of its clear middle than at 0 degrees, and
    // each angle must keep those blocks.
    for (const char* angle : {"0", "30"}) {
        SCOPED_TRACE(angle);
        const cli::MarkSettings settings =
            SettingsFor({"--logo", RingLogo(), "--logo-width", "50%", "--gravity", "Center", "--angle", angle});
        std::vector<uint8_t> marked;
        cli::MarkFileImage(source, cli::PictureKind::Jpeg, settings, 1,
                           [&](std::span<const uint8_t> piece) { marked.insert(marked.end(), piece.begin(), piece.end()); });
        const PixelRect ink = cli::PlaceOn(800, 600, Orientation::Normal, settings).inkBounds();
        // Whole MCUs of 16 pixels around the ink.
        const jpegblocks::McuRect touched{ink.left / 16, ink.top / 16, (ink.left + ink.width + 15) / 16,
                                          (ink.top + ink.height + 15) / 16};
        // Compares the quantised coefficient blocks of the two files. Blocks that changed outside
        // the MCU rectangle around the ink are counted apart from those inside it.
        const jpegtest::BlockChanges changes =
            jpegtest::CountChanges(jpegtest::ReadCoefficients(source), jpegtest::ReadCoefficients(marked), touched);
        EXPECT_EQ(changes.outside, 0);
        EXPECT_GT(changes.inside, 0);
        // The ring's clear middle is most of its box: those blocks are kept too.
        const int boxBlocks = (touched.x1 - touched.x0) * (touched.y1 - touched.y0) * 4;
        // The ring's ink covers only part of its box. Fewer than 60% of the box's blocks may be
        // coded again; the rest, over the clear middle, must be kept as they were.
        EXPECT_LT(changes.inside, boxBlocks * 6 / 10) << "of " << boxBlocks << " luma blocks in the box";
    }
}

TEST(MarkFileImage, FieldsAreFilledFromEachPicture)
{
    // A phone photo on its side: {width} and {height} are as shown.
    const std::vector<uint8_t> exif = testing_support::ExifWriter(true)
                                          .shortValue(0x0112, 6, false)
                                          .text(0x013B, "Lin")
                                          .text(0x9003, "2023:07:04 18:05:09", true)
                                          .payload();
    // The 96x64 stored raster is 64x96 as shown after orientation 6, which is why the plain text
    // reads 64x96.
    const std::vector<uint8_t> jpeg =
        jpegtest::WithSegments(picture::EncodeJpeg(Halves(96, 64, 0xFF, 0xFF)), {{0xE1, exif}});
    // A BMP carries no orientation, so its size as shown is its stored 96x64.
    const std::vector<uint8_t> bmp = picture::WriteBmp(Halves(96, 64, 0xFF, 0xFF));
    const auto marked = [](std::span<const uint8_t> file, cli::PictureKind kind, const cli::MarkSettings& settings) {
        std::vector<uint8_t> bytes;
        cli::MarkFileImage(file, kind, settings, 1,
                           [&](std::span<const uint8_t> piece) { bytes.insert(bytes.end(), piece.begin(), piece.end()); });
        return bytes;
    };
    const std::vector<std::string> look{"--size", "10px", "--gravity", "SouthEast", "--colour", "black"};
    // The picture name is set after parsing because no option shown here supplies it. It fills the
    // {name} field.
    const auto with = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.end(), look.begin(), look.end());
        cli::MarkSettings settings = SettingsFor(arguments);
        settings.pictureName = "IMG_7";
        return settings;
    };
    // Both the block path and the --reencode path must expand the fields the same way.
    for (const bool reencode : {false, true}) {
        SCOPED_TRACE(reencode ? "encoded again" : "blocks kept");
        const std::vector<std::string> path = reencode ? std::vector<std::string>{"--reencode"} : std::vector<std::string>{};
        auto fields = path, plain = path;
        fields.insert(fields.end(), {"--text", "{Artist} {DateTimeOriginal:%Y} {width}x{height} {name}"});
        plain.insert(plain.end(), {"--text", "Lin 2023 64x96 IMG_7"});
        // Filled fields must give exactly the same file, byte for byte, as typing the values by
        // hand.
        EXPECT_EQ(marked(jpeg, cli::PictureKind::Jpeg, with(fields)), marked(jpeg, cli::PictureKind::Jpeg, with(plain)));
        fields.insert(fields.end(), {"--colour", "auto"});
        plain.insert(plain.end(), {"--colour", "auto"});
        EXPECT_EQ(marked(jpeg, cli::PictureKind::Jpeg, with(fields)), marked(jpeg, cli::PictureKind::Jpeg, with(plain)));
        try {
            marked(jpeg, cli::PictureKind::Jpeg, with({"--text", "© {Copyright}"}));
            ADD_FAILURE() << "marked without a copyright";
        } catch (const rtl::Exception& e) {
            EXPECT_EQ(e.message(), "no Copyright in its EXIF");
        }
    }
    // {Artist|Studio} falls back to the text after the bar when the tag is absent, as it always is
    // in a BMP.
    EXPECT_EQ(marked(bmp, cli::PictureKind::Bmp, with({"--text", "{Artist|Studio} {width}x{height}"})),
              marked(bmp, cli::PictureKind::Bmp, with({"--text", "Studio 96x64"})));
    EXPECT_THROW(marked(bmp, cli::PictureKind::Bmp, with({"--text", "{Make}"})), rtl::Exception) << "a BMP has no EXIF";
}

TEST(PlaceOn, AnOutlineWidensTheInkByItsWidthAndTheBlockPathKeepsItAll)
{
    struct Case {
        const char* outline;
        int pixels;
    };
    // A percentage outline is a share of the 40-pixel size: 10% gives 4 and 12.5% gives 5. A bare
    // "3" is 3 pixels, and "0" adds nothing.
    const Case cases[] = {{"3", 3}, {"10%", 4}, {"0", 0}, {"12.5%", 5}};
    const std::vector<uint8_t> source = FlatJpeg(400, 300, 6);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outline);
        const cli::MarkSettings plain = SettingsFor({"--text", "Wg 水", "--size", "40px", "--gravity", "Center"});
        const cli::MarkSettings settings = SettingsFor(
            {"--text", "Wg 水", "--size", "40px", "--gravity", "Center", "--outline", c.outline, "--outline-colour", "#000"});
        const PixelRect ink = cli::PlaceOn(400, 300, Orientation::Rotate90, plain).inkBounds();
        // The outline widens the ink bounds by its width on all four sides.
        EXPECT_EQ(cli::PlaceOn(400, 300, Orientation::Rotate90, settings).inkBounds(),
                  (PixelRect{ink.left - c.pixels, ink.top - c.pixels, ink.width + 2 * c.pixels, ink.height + 2 * c.pixels}));

        // White text in a black outline on white: the outline's dark pixels lie in the blocks coded again.
        const cli::MarkSettings white = SettingsFor({"--text", "Wg 水", "--size", "40px", "--gravity", "Center",
                                                     "--outline", c.outline, "--colour", "white"});
        std::vector<uint8_t> marked;
        cli::MarkFileImage(source, cli::PictureKind::Jpeg, white, 1,
                           [&](std::span<const uint8_t> piece) { marked.insert(marked.end(), piece.begin(), piece.end()); });
        const PixelRect bounds = cli::PlaceOn(400, 300, Orientation::Rotate90, white).inkBounds();
        const PixelRect blocks{bounds.left / 16 * 16 - 16, bounds.top / 16 * 16 - 16, bounds.width + 64,
                               bounds.height + 64};
        bool strayInk = false;
        const PixelRect dark = DarkPixels(picture::DecodeJpeg(marked), blocks, strayInk);
        EXPECT_FALSE(strayInk);
        // With no outline nothing dark may appear. With any outline, some dark pixels must appear.
        EXPECT_EQ(dark.empty(), c.pixels == 0) << "white on white shows only by its outline";
    }
}

TEST(MarkFileImage, AutomaticColourContrastsWithThePixelsUnderTheText)
{
    struct Case {
        const char* name;
        bool bmp;
        uint8_t orientation, left, right;  // the stored halves' grey
        std::vector<std::string> arguments;
        bool darkInk, lightInk;
    };
    // A 4-pixel margin from the west puts the text over the stored left half unless the picture is
    // turned.
    const std::vector<std::string> west = {"--gravity", "West", "--margin", "4"};
    // Orientation 3 turns the picture half round, so the stored right half (black) is shown on the
    // west. Grey 128 still takes black ink, while 112 takes white. An outline brings the other
    // colour as well.
    const Case cases[] = {
        {"white", false, 1, 0xFF, 0xFF, {}, true, false},
        {"black", false, 1, 0x00, 0x00, {}, false, true},
        {"white on the west, black on the east", false, 1, 0xFF, 0x00, west, true, false},
        {"the same turned half round: black on the west", false, 3, 0xFF, 0x00, west, false, true},
        {"the same re-encoded", false, 3, 0xFF, 0x00, {"--gravity", "West", "--reencode"}, false, true},
        {"mid grey, just light enough for black", true, 1, 128, 128, {}, true, false},
        {"a darker grey, for white", true, 1, 112, 112, {}, false, true},
        {"with an outline, of the other colour", true, 1, 128, 128, {"--outline", "3"}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments = {"--colour", "auto", "--size", "30px", "--text", "水印 Wg"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const cli::MarkSettings settings = SettingsFor(arguments);
        const std::vector<uint8_t> source = c.bmp ? picture::WriteBmp(Halves(240, 160, c.left, c.right))
                                                  : FlatJpeg(240, 160, c.orientation, c.left, c.right);
        std::vector<uint8_t> marked;
        cli::MarkFileImage(source, c.bmp ? cli::PictureKind::Bmp : cli::PictureKind::Jpeg, settings, 1,
                           [&](std::span<const uint8_t> piece) { marked.insert(marked.end(), piece.begin(), piece.end()); });
        // Both files are decoded the same way so that their pixels can be compared one for one.
        const picture::Bitmap before = c.bmp ? picture::ReadBmp(source) : picture::DecodeJpeg(source);
        const picture::Bitmap after = c.bmp ? picture::ReadBmp(marked) : picture::DecodeJpeg(marked);
        int darker = 0, lighter = 0;
        for (int y = 0; y < after.height(); ++y)
            for (int x = 0; x < after.width(); ++x) {
                // The middle byte of a 24-bit pixel is green whether the order is RGB or BGR. A
                // change of more than 60 in either direction counts.
                const int change = after.scanLine(y)[3 * x + 1] - before.scanLine(y)[3 * x + 1];
                darker += change < -60;
                lighter += change > 60;
            }
        // More than 20 changed pixels counts as ink of that kind. This keeps a few ringing pixels
        // from deciding the result.
        EXPECT_EQ(darker > 20, c.darkInk) << darker << " darker pixels";
        EXPECT_EQ(lighter > 20, c.lightInk) << lighter << " lighter pixels";
    }
}

}  // namespace
