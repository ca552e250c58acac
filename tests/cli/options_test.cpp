// The arguments of `shuiyin mark`: the window's start settings as defaults,
// sizes rounded as the font dialog rounds them, and every mistake refused
// before a file is touched.
#include "cli/MarkArguments.h"
#include "cli/OptionValues.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using cli::Gravity;
using cli::MarkOptions;
using cli::ParseMarkArguments;
using cli::Placement;
using cli::UsageError;

// Every run names its text; the window's start text, given, is no default of its own.
const std::vector<std::string> kStartText{"--text", "水印测试"};

// Puts the start text first, so a case's own --text comes later and replaces it. The empty --text
// refusal in RefusesMistakes shows that later value is checked.
MarkOptions Parse(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), kStartText.begin(), kStartText.end());
    return ParseMarkArguments(arguments).options;
}

// Returns "(taken)" for accepted arguments. A find for any refusal text then fails, and a direct
// comparison with "(taken)" can assert acceptance.
std::string RefusalOf(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), kStartText.begin(), kStartText.end());
    try {
        ParseMarkArguments(arguments);
    } catch (const UsageError& e) {
        return e.message();
    }
    return "(taken)";
}

TEST(MarkOptions, ARunWithoutTextOrLogoIsRefusedWithARecipe)
{
    // These cases call ParseMarkArguments directly, so no start text is added. The second case
    // also shows --in-place standing in for -o.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"-o", "out", "a.jpg"}, {"--size", "3%", "--gravity", "SouthEast", "--in-place", "a"}}) {
        try {
            ParseMarkArguments(arguments);
            ADD_FAILURE() << "taken without --text";
        } catch (const UsageError& e) {
            EXPECT_NE(e.message().find("--text TEXT or --logo FILE"), std::string::npos) << e.message();
            EXPECT_NE(e.message().find("shuiyin mark --text '"), std::string::npos) << "a recipe to copy";
        }
    }
    // Help and the version need no text, and the other mistakes are named first.
    EXPECT_EQ(ParseMarkArguments({"--help"}).action, cli::ParsedCommand::Action::Help);
    EXPECT_THROW(ParseMarkArguments({"a.jpg"}), UsageError);
}

TEST(MarkOptions, DefaultsAreTheWindowsStartSettings)
{
    const MarkOptions options = Parse({"-o", "out", "a.jpg"});
    EXPECT_EQ(options.stamp.text, "水印测试");
    EXPECT_EQ(options.stamp.face, "Tahoma");
    EXPECT_EQ(options.stamp.sizePoints, 8);
    EXPECT_EQ(options.stamp.color, rtl::clRed);
    const watermark::TextFont font = options.font();
    // 8 points at 96 per inch is 8 * 96 / 72 = 10.67 pixels, rounded to 11 and stored negative.
    EXPECT_EQ(font.height, -11) << "8 points at 96 pixels per inch";
    EXPECT_FALSE(font.bold || font.italic || font.underline || font.strikeOut);
    EXPECT_EQ(options.placement.kind, Placement::Kind::PreviewAt);
    EXPECT_EQ(options.placement.x, 20);
    EXPECT_EQ(options.placement.y, 10);
    EXPECT_EQ(options.opacity, 100);
    EXPECT_EQ(options.quality, 90);
    EXPECT_EQ(options.jobs, 0) << "one per core";
    EXPECT_FALSE(options.ignoreOrientation || options.recursive || options.noClobber || options.quiet || options.force);
    EXPECT_EQ(options.outputFolder, "out");
    EXPECT_EQ(options.inputs, std::vector<std::string>{"a.jpg"});
}

// 7.4 points is 9.87 pixels, rounded to 10, which is back to 7.5 and rounds to 8. 10.5 gives 14
// pixels and 10.5 again, rounding up to 11. Commas count as decimal points, and surrounding spaces
// and a trailing point are allowed.
TEST(MarkOptions, SizesAreRoundedAsTheFontDialogRoundsThem)
{
    struct Case {
        const char* typed;
        int points;
    };
    // Through the dialog font's pixel height at 96 pixels per inch and back.
    const Case cases[] = {{"8", 8}, {"10.5", 11}, {"10,5", 11}, {"7.4", 8}, {" 12 ", 12}, {"9.", 9},
                          {"1", 1}, {"1638", 1638}, {"1.4", 2}};
    for (const Case& c : cases) EXPECT_EQ(cli::SizePointsFromText(c.typed), c.points) << c.typed;
    // 1638 is the largest accepted size, so 1639 and 12345 fail. Two decimals, exponents, signs,
    // letters and an empty text are all refused, as is anything below one point.
    for (const char* bad : {"0", "0.9", "1639", "10.25", "abc", "", "-8", "1e1", "12345"})
        EXPECT_THROW(cli::SizePointsFromText(bad), UsageError) << bad;
}

TEST(MarkOptions, ReadsEveryOption)
{
    // The -- ends the options, so "-odd.jpg" is an input and not -o with the value "dd.jpg".
    // Values may follow as the next argument or after an equals sign.
    const MarkOptions o =
        Parse({"--text=版权所有", "--font", "DejaVu Serif", "--size", "20", "--style", "bold,Italic,underline,strikeout",
               "--colour", "#123456", "--opacity", "40", "--at", "-5,$10", "--suffix", "_wm", "-o", "out", "-r",
               "--no-clobber", "--quality=75", "--ignore-orientation", "--jobs", "3", "--quiet", "--reencode", "--force", "--",
               "-odd.jpg", "b.bmp"});
    EXPECT_EQ(o.stamp.text, "版权所有");
    EXPECT_EQ(o.stamp.face, "DejaVu Serif");
    // 20 points is 26.67 pixels, stored as -27.
    EXPECT_EQ(o.font().height, -27);
    EXPECT_TRUE(o.bold && o.italic && o.underline && o.strikeOut);
    EXPECT_EQ(o.stamp.color, 0x563412u) << "#RRGGBB becomes 0x00BBGGRR";
    EXPECT_EQ(o.opacity, 40);
    EXPECT_EQ(o.placement.kind, Placement::Kind::At);
    EXPECT_EQ(o.placement.x, -5);
    // '$10' comes out as 16, so a leading $ reads the rest in base 16.
    EXPECT_EQ(o.placement.y, 16) << "converted as the position boxes are";
    EXPECT_EQ(o.suffix, "_wm");
    EXPECT_EQ(o.outputFolder, "out");
    EXPECT_TRUE(o.recursive && o.noClobber && o.ignoreOrientation && o.quiet && o.force);
    EXPECT_EQ(o.quality, 75);
    EXPECT_EQ(o.jobs, 3);
    EXPECT_EQ(o.inputs, (std::vector<std::string>{"-odd.jpg", "b.bmp"}));

    const MarkOptions phone = Parse({"--strip-gps", "-P", "-o", "o", "a.jpg"});
    EXPECT_TRUE(phone.stripGps && phone.preserveTime);
    EXPECT_TRUE(Parse({"--preserve-time", "-o", "o", "a.jpg"}).preserveTime);
    EXPECT_FALSE(o.stripGps || o.preserveTime);

    // Gravity names match in any letter case. One margin value sets both axes in pixels, and
    // --in-place replaces -o.
    const MarkOptions g = Parse({"--gravity", "southEast", "--margin", "12", "--colour", "navy", "--in-place", "a.jpg"});
    EXPECT_EQ(g.placement.kind, Placement::Kind::Gravity);
    EXPECT_EQ(g.placement.gravity, Gravity::SouthEast);
    EXPECT_EQ(g.placement.marginX.value, 12);
    EXPECT_EQ(g.placement.marginY.value, 12);
    EXPECT_FALSE(g.placement.marginX.percent || g.placement.marginY.percent);
    EXPECT_EQ(g.placement.x, 0) << "no offset from the corner";
    EXPECT_EQ(g.placement.y, 0);
    EXPECT_EQ(g.stamp.color, rtl::clNavy);
    EXPECT_TRUE(g.inPlace);

    // 309 is accepted here; PlaceText later clamps it to the picture's last column.
    EXPECT_EQ(Parse({"--preview-at", "309,277", "-o", "o", "a.jpg"}).placement.x, 309);
    EXPECT_EQ(ParseMarkArguments({"--help"}).action, cli::ParsedCommand::Action::Help);
    // --version wins even after an option that would otherwise need inputs.
    EXPECT_EQ(ParseMarkArguments({"-o", "x", "--version"}).action, cli::ParsedCommand::Action::Version);
}

TEST(MarkOptions, ShortOptionsCombineAsInGnuTools)
{
    struct Case {
        std::vector<std::string> arguments;
        bool recursive, quiet, verbose;
        int jobs;
        const char* output;
    };
    // A bundle sets flags letter by letter until an option that takes a value. That option takes
    // the rest of the bundle, or the next argument if nothing is left. So "-ro-j" sets -r and
    // gives -o the value "-j", and "-qj" takes "12".
    const Case cases[] = {
        {{"-rq", "-o", "out", "a.jpg"}, true, true, false, 0, "out"},
        {{"-j2", "-o", "out", "a.jpg"}, false, false, false, 2, "out"},
        {{"-j", "2", "-o", "out", "a.jpg"}, false, false, false, 2, "out"},
        {{"-vj2", "-oout", "a.jpg"}, false, false, true, 2, "out"},
        {{"-rvqo", "x", "a.jpg"}, true, true, true, 0, "x"},
        {{"-qj", "12", "-ro-j", "a.jpg"}, true, true, false, 12, "-j"},
    };
    for (const Case& c : cases) {
        const MarkOptions o = Parse(c.arguments);
        EXPECT_EQ(o.recursive, c.recursive) << c.arguments.front();
        EXPECT_EQ(o.quiet, c.quiet) << c.arguments.front();
        EXPECT_EQ(o.verbose, c.verbose) << c.arguments.front();
        EXPECT_EQ(o.jobs, c.jobs) << c.arguments.front();
        EXPECT_EQ(o.outputFolder, c.output) << c.arguments.front();
        EXPECT_EQ(o.inputs, std::vector<std::string>{"a.jpg"}) << c.arguments.front();
    }

    // -n0 bundles two flags. With --files-from no input names are needed, and --exclude collects
    // every pattern in order.
    const MarkOptions files = Parse({"-n0", "--files-from", "-", "--exclude", "*.raw", "--exclude=.git", "--hidden",
                                     "--suffix", "_wm"});
    EXPECT_TRUE(files.dryRun && files.nulSeparated && files.hidden);
    EXPECT_EQ(files.filesFrom, "-");
    EXPECT_EQ(files.excludes, (std::vector<std::string>{"*.raw", ".git"}));
    EXPECT_TRUE(files.inputs.empty());
    EXPECT_TRUE(Parse({"--text", "x", "-"}).standardStreams()) << "a lone - needs no output";
}

// The default is 250 million pixels. k, M and G, in either case, multiply by a thousand, a million
// and a billion.
TEST(MarkOptions, MaxPixelsCountsInThousandsMillionsAndBillions)
{
    EXPECT_EQ(Parse({"-o", "o", "a.jpg"}).maxPixels, 250'000'000u);
    const std::pair<const char*, uint64_t> cases[] = {
        {"7", 7}, {"24k", 24'000}, {"250M", 250'000'000}, {"1g", 1'000'000'000}, {"10G", 10'000'000'000},
    };
    for (const auto& [text, pixels] : cases) EXPECT_EQ(Parse({"--max-pixels", text, "-o", "o", "a.jpg"}).maxPixels, pixels);
    // 10G is the largest accepted value, so one more pixel and 11G fail. Fractions, a bare suffix,
    // byte units, signs and hex are refused, and so is 0.
    for (const char* text : {"0", "10000000001", "11G", "2.5M", "M", "5MB", "-1", "0x10"})
        EXPECT_NE(RefusalOf({"--max-pixels", text, "-o", "o", "a.jpg"}).find("--max-pixels wants a whole number of pixels"),
                  std::string::npos)
            << text;
}

TEST(MarkOptions, RefusesMistakes)
{
    struct Case {
        std::vector<std::string> arguments;
        const char* says;
    };
    // Conflicting options are refused whichever comes first. A bundled -j takes the next argument
    // even when it looks like an option, so "-qj -o" is refused for its value and not for missing
    // output. With neither results folder nor inputs, as in "-v", the missing folder is named.
    const Case cases[] = {
        {{"a.jpg"}, "say where the results go"},
        {{"-o", "out"}, "no pictures named"},
        {{"--in-place", "-o", "out", "a.jpg"}, "--in-place writes over the sources"},
        {{"--in-place", "--suffix", "_x", "a.jpg"}, "--in-place writes over the sources"},
        {{"--preview-at", "1,2", "--gravity", "North", "-o", "o", "a.jpg"}, "both place the text"},
        {{"--gravity", "North", "--preview-at", "1,2", "-o", "o", "a.jpg"}, "both place the text"},
        {{"--preview-at", "1,2", "--at", "3,4", "-o", "o", "a.jpg"}, "both place the text"},
        {{"--margin", "5", "-o", "o", "a.jpg"}, "--margin goes with --gravity"},
        {{"--at", "12", "-o", "o", "a.jpg"}, "--at wants X,Y"},
        {{"--at", "1,2 ", "-o", "o", "a.jpg"}, "'2 ' is not a valid integer value"},
        {{"--preview-at", "x,1", "-o", "o", "a.jpg"}, "'x' is not a valid integer value"},
        {{"--gravity", "Up", "-o", "o", "a.jpg"}, "--gravity wants"},
        {{"--colour", "#12345", "-o", "o", "a.jpg"}, "--colour wants a CSS colour name"},
        {{"--colour", "orang", "-o", "o", "a.jpg"}, "--colour wants a CSS colour name"},
        {{"--style", "bold,wide", "-o", "o", "a.jpg"}, "not 'wide'"},
        {{"--opacity", "101", "-o", "o", "a.jpg"}, "--opacity wants a whole number from 0 to 100"},
        {{"--size", "0%", "-o", "o", "a.jpg"}, "--size wants a percentage of the shorter edge above 0"},
        {{"--size", "101%", "-o", "o", "a.jpg"}, "--size wants a percentage"},
        {{"--size", "0px", "-o", "o", "a.jpg"}, "--size wants a whole number from 1 to 8192"},
        {{"--size", "2.5px", "-o", "o", "a.jpg"}, "--size wants a whole number from 1 to 8192"},
        {{"--fit-width", "0", "-o", "o", "a.jpg"}, "--fit-width wants a percentage of the width above 0"},
        {{"--fit-width", "50px", "-o", "o", "a.jpg"}, "--fit-width wants a percentage"},
        {{"--size", "3%", "--fit-width", "50%", "-o", "o", "a.jpg"}, "both size the text; give one"},
        {{"--gravity", "East", "--margin", "5,x", "-o", "o", "a.jpg"}, "--margin wants a whole number"},
        {{"--gravity", "East", "--margin", "200%", "-o", "o", "a.jpg"}, "--margin wants a percentage from 0 to 100"},
        {{"--align", "justify", "-o", "o", "a.jpg"}, "--align wants left, center or right"},
        {{"--outline", "201", "-o", "o", "a.jpg"}, "--outline wants a whole number from 0 to 200"},
        {{"--outline", "-1%", "-o", "o", "a.jpg"}, "--outline wants a percentage"},
        {{"--outline-colour", "ink", "-o", "o", "a.jpg"}, "--outline-colour wants a CSS colour name"},
        {{"--quality", "0", "-o", "o", "a.jpg"}, "--quality wants a whole number from 1 to 100"},
        {{"--jobs", "two", "-o", "o", "a.jpg"}, "--jobs wants a whole number"},
        {{"--size", "10.25", "-o", "o", "a.jpg"}, "--size wants points"},
        {{"--text", "", "-o", "o", "a.jpg"}, "--text needs a text"},
        {{"--text", " \t ", "-o", "o", "a.jpg"}, "--text needs a text"},
        {{"--suffix", "", "a.jpg"}, "--suffix needs a text"},
        {{"--suffix", "a/b", "a.jpg"}, "cannot hold '/'"},
        {{"-o"}, "-o needs a value"},
        {{"--in-place=yes", "a.jpg"}, "--in-place takes no value"},
        {{"--fast", "-o", "o", "a.jpg"}, "unknown option --fast"},
        {{"-rx", "-o", "o", "a.jpg"}, "unknown option -x"},
        {{"-qj", "-o", "o", "a.jpg"}, "-j wants a whole number"},
        {{"-rj"}, "-j needs a value"},
        {{"--in-place", "--no-clobber", "a.jpg"}, "--in-place and --no-clobber together mark nothing"},
        {{"-o", "o", "-0", "a.jpg"}, "-0 goes with --files-from"},
        {{"-o", "o", "--files-from", ""}, "--files-from needs a file"},
        {{"-o", "o", "--exclude", "", "a"}, "--exclude needs a pattern"},
        {{"-", "a.jpg"}, "- (standard input) is marked alone"},
        {{"--files-from", "list", "-"}, "- (standard input) is marked alone"},
        {{"-o", "o", "-"}, "- writes its result to standard output"},
        {{"--in-place", "-"}, "- writes its result to standard output"},
        {{"-v"}, "say where the results go"},
    };
    // Only a fragment is matched, so the messages may carry more text around it.
    for (const Case& c : cases) {
        const std::string message = RefusalOf(c.arguments);
        EXPECT_NE(message.find(c.says), std::string::npos) << c.arguments.front() << ": " << message;
    }
}

TEST(MarkOptions, SizesMarginsAndOffsetsTakeTheirUnits)
{
    using Unit = cli::TextSize::Unit;
    struct Case {
        std::vector<std::string> arguments;
        Unit unit;
        double size;
        int points;
    };
    // A % suffix means a share of the shorter edge, px means pixels and a bare number means
    // points. Only points change sizePoints; the others leave it at 8. The last --size given wins,
    // as the final case shows.
    const Case sizes[] = {
        {{"--size", "3%"}, Unit::ShorterEdge, 3, 8},
        {{"--size", "2.5%"}, Unit::ShorterEdge, 2.5, 8},
        {{"--size", "40px"}, Unit::Pixels, 40, 8},
        {{"--size", "12"}, Unit::Points, 0, 12},
        {{"--size", "10.5"}, Unit::Points, 0, 11},
        {{"--fit-width", "50%"}, Unit::FitWidth, 50, 8},
        {{"--fit-width=33.3"}, Unit::FitWidth, 33.3, 8},
        {{"--size", "3%", "--size", "14"}, Unit::Points, 0, 14},
    };
    for (const Case& c : sizes) {
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.end(), {"-o", "o", "a.jpg"});
        const MarkOptions o = Parse(arguments);
        EXPECT_EQ(o.size.unit, c.unit) << c.arguments[0] << " " << c.arguments.back();
        // In points the size lives in sizePoints, so value is not checked.
        if (c.unit != Unit::Points) {
            EXPECT_DOUBLE_EQ(o.size.value, c.size) << c.arguments.back();
        }
        EXPECT_EQ(o.stamp.sizePoints, c.points) << c.arguments.back();
    }

    struct Margin {
        const char* typed;
        cli::Length x, y;
    };
    // One value sets both margins. A pair sets x and y apart, each with its own unit.
    const Margin margins[] = {
        {"12", {12, false}, {12, false}},
        {"2%", {2, true}, {2, true}},
        {"1.5%,30", {1.5, true}, {30, false}},
        {"0,4%", {0, false}, {4, true}},
    };
    for (const Margin& m : margins) {
        const Placement p = Parse({"--gravity", "South", "--margin", m.typed, "-o", "o", "a.jpg"}).placement;
        EXPECT_EQ(p.marginX.value, m.x.value) << m.typed;
        EXPECT_EQ(p.marginX.percent, m.x.percent) << m.typed;
        EXPECT_EQ(p.marginY.value, m.y.value) << m.typed;
        EXPECT_EQ(p.marginY.percent, m.y.percent) << m.typed;
    }

    // --at with --gravity, in either order, is an offset from the gravity's corner.
    for (const auto& arguments : {std::vector<std::string>{"--gravity", "SouthEast", "--at", "20,-5"},
                                  std::vector<std::string>{"--at", "20,-5", "--gravity", "SouthEast"}}) {
        std::vector<std::string> all = arguments;
        all.insert(all.end(), {"-o", "o", "a.jpg"});
        const Placement p = Parse(all).placement;
        EXPECT_EQ(p.kind, Placement::Kind::Gravity);
        EXPECT_EQ(p.gravity, Gravity::SouthEast);
        EXPECT_EQ(p.x, 20);
        EXPECT_EQ(p.y, -5);
    }
    // --at without --gravity is an absolute position.
    EXPECT_EQ(Parse({"--at", "7,8", "-o", "o", "a.jpg"}).placement.kind, Placement::Kind::At) << "alone as before";

    // No alignment is chosen unless asked. Names match in any case, and the British spelling
    // centre is accepted.
    EXPECT_EQ(Parse({"-o", "o", "a.jpg"}).align, std::nullopt);
    EXPECT_EQ(Parse({"--align", "Right", "-o", "o", "a.jpg"}).align, watermark::Align::Right);
    EXPECT_EQ(Parse({"--align", "centre", "-o", "o", "a.jpg"}).align, watermark::Align::Center);
}

TEST(MarkOptions, OpacityIsAWholePercentAPercentageOrAFractionWithAPoint)
{
    struct Case {
        const char* typed;
        double percent;
    };
    // A whole number is a percent, a % suffix allows decimals, and a number with a point is a
    // fraction of 1. So "1" is 1 percent while "1.0" and "1." are 100.
    const Case cases[] = {{"0", 0},       {"1", 1},      {"50", 50},   {"100", 100}, {"50%", 50},
                          {"12.5%", 12.5}, {"0%", 0},    {"100%", 100}, {"0.5", 50},  {"0.25", 25},
                          {"1.0", 100},    {"0.0", 0},   {".5", 50},    {"1.", 100}};
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(Parse({"--opacity", c.typed, "-o", "o", "a.jpg"}).opacity, c.percent) << c.typed;
    // As fractions, 1.5 and 50.5 are above 1 and refused. Leading spaces, exponents, hex, nan and
    // inf are refused too.
    for (const char* bad : {"101", "1.5", "50.5", "-1", "-0.5", "101%", "%", "", "half", "1e-1", "0x10", " 5", "nan", "inf"})
        EXPECT_NE(RefusalOf({"--opacity", bad, "-o", "o", "a.jpg"}).find("--opacity wants"), std::string::npos) << bad;
}

TEST(MarkOptions, AColoursAlphaIsKeptApartFromTheOpacity)
{
    // An eight-digit hex colour splits into the colour and an alpha of 128/255, which is stored
    // apart from --opacity.
    const MarkOptions o = Parse({"--colour", "#ff000080", "--opacity", "50", "-o", "o", "a.jpg"});
    EXPECT_EQ(o.stamp.color, rtl::clRed);
    EXPECT_NEAR(o.colourAlpha, 128 / 255.0, 1e-9);
    EXPECT_EQ(o.opacity, 50);
    EXPECT_EQ(Parse({"--colour", "steelblue", "-o", "o", "a.jpg"}).colourAlpha, 1);

    // The American spelling --outline-color is accepted too. rgba gives blue with alpha 0.5.
    const MarkOptions outlined = Parse({"--outline", "8%", "--outline-color", "rgba(0,0,255,50%)", "-o", "o", "a.jpg"});
    EXPECT_TRUE(outlined.outline.percent);
    EXPECT_EQ(outlined.outline.value, 8);
    EXPECT_EQ(outlined.outlineColour, rtl::clBlue);
    EXPECT_EQ(outlined.outlineAlpha, 0.5);
    EXPECT_EQ(Parse({"-o", "o", "a.jpg"}).outlineColour, rtl::clBlack) << "black unless told";

    EXPECT_TRUE(Parse({"--colour", "Auto", "-o", "o", "a.jpg"}).autoColour);
    // auto is turned off again by a later plain colour.
    EXPECT_FALSE(Parse({"--colour", "auto", "--colour", "red", "-o", "o", "a.jpg"}).autoColour) << "the last one counts";
    // Only the text colour may be auto; the outline colour refuses it.
    EXPECT_NE(RefusalOf({"--outline-colour", "auto", "-o", "o", "a.jpg"}), "(taken)") << "the outline follows the ink";
}

TEST(MarkOptions, ShadowAngleAndRepeatTakeTheirUnits)
{
    const MarkOptions plain = Parse({"-o", "o", "a.jpg"});
    EXPECT_FALSE(plain.shadow || plain.tile);
    EXPECT_EQ(plain.angle, 0);
    EXPECT_TRUE(plain.spacing.percent && plain.spacing.value == 10) << "10% of the shorter edge unless told";

    // --shadow takes DX,DY and an optional blur, each in pixels or percent. The angle takes
    // decimals and a sign.
    const MarkOptions o = Parse({"--shadow", "3,-4%,6", "--angle=-30.5", "--tile", "--spacing", "40", "-o", "o", "a.jpg"});
    ASSERT_TRUE(o.shadow);
    EXPECT_TRUE(o.shadow->x.value == 3 && !o.shadow->x.percent);
    EXPECT_TRUE(o.shadow->y.value == -4 && o.shadow->y.percent);
    EXPECT_TRUE(o.shadow->blur.value == 6 && !o.shadow->blur.percent);
    EXPECT_EQ(o.angle, -30.5);
    EXPECT_TRUE(o.tile);
    EXPECT_TRUE(o.spacing.value == 40 && !o.spacing.percent);
    const MarkOptions two = Parse({"--shadow", "2%,2%", "-o", "o", "a.jpg"});
    EXPECT_EQ(two.shadow->blur.value, 0) << "sharp unless a blur is given";

    // Two or three parts only, whole numbers, a blur from 0 to 200, and no empty trailing part.
    for (const char* bad : {"3", "3,4,5,6", "a,b", "1.5,2", "3,4,-1", "3,4,201", "3,4,", "200%,1"})
        EXPECT_NE(RefusalOf({"--shadow", bad, "-o", "o", "a.jpg"}).find("--shadow wants DX,DY"), std::string::npos) << bad;
    // 361 and -400 fall outside the accepted degrees, and exponents are refused.
    for (const char* bad : {"361", "-400", "ten", "1e2", ""})
        EXPECT_NE(RefusalOf({"--angle", bad, "-o", "o", "a.jpg"}).find("--angle wants degrees"), std::string::npos) << bad;
    for (const char* bad : {"-1", "101%", "x"})
        EXPECT_NE(RefusalOf({"--spacing", bad, "-o", "o", "a.jpg"}).find("--spacing wants"), std::string::npos) << bad;
    EXPECT_NE(RefusalOf({"--tile=yes", "-o", "o", "a.jpg"}).find("takes no value"), std::string::npos);
}

TEST(MarkOptions, ALogoTakesThePlaceOfTheText)
{
    // Without the start text prepended, a logo alone is a complete run.
    const MarkOptions o = ParseMarkArguments({"--logo", "mark.svg", "--logo-width", "12.5%", "-o", "o", "a.jpg"}).options;
    EXPECT_EQ(o.logoFile, "mark.svg");
    EXPECT_TRUE(o.logoWidth.percent && o.logoWidth.value == 12.5);
    const MarkOptions pixels = ParseMarkArguments({"--logo", "m.png", "--logo-width", "300px", "-o", "o", "a"}).options;
    EXPECT_TRUE(!pixels.logoWidth.percent && pixels.logoWidth.value == 300);
    EXPECT_TRUE(Parse({"-o", "o", "a.jpg"}).logoWidth.percent) << "20% of the width unless told";

    // RefusalOf prepends --text, so this combines text and a logo, which must be refused.
    EXPECT_NE(RefusalOf({"--logo", "m.png", "-o", "o", "a.jpg"}).find("run twice"), std::string::npos)
        << "text and a logo in one run";
    // A bare number has no unit and is refused. Percent must be above 0 and not 120, and 16385px
    // is too wide.
    for (const char* bad : {"0%", "120%", "300", "0px", "px", "16385px"})
        EXPECT_NE(RefusalOf({"--logo-width", bad, "-o", "o", "a.jpg"}).find("--logo-width wants"), std::string::npos)
            << bad;
    // Parsing accepts a logo path without opening it; SettleLogo is where a missing file is
    // refused.
    MarkOptions missing = ParseMarkArguments({"--logo", "/nonexistent/logo.png", "-o", "o", "a.jpg"}).options;
    EXPECT_THROW(cli::SettleLogo(missing), UsageError);
}

}  // namespace
