// Colours as the command line takes them: every SVG colour name with CSS's
// values, the hexadecimal forms and the rgb() functions, and nothing else.
#include "cli/Colours.h"

#include <QColor>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using cli::Colour;
using cli::ParseColour;

// Qt's colour list, minus "transparent", is walked name by name; each must parse, with alpha 1 and
// the same red, green and blue as Qt's. Counting the names that parse and comparing with
// ColourNameCount (147) shows that Qt lists as many of them as the table holds.
TEST(ParseColour, KnowsEverySvgNameWithItsValue)
{
    // Qt knows the same list; its values are checked against ours, name by name.
    ASSERT_EQ(cli::ColourNameCount(), 147u);
    size_t known = 0;
    for (const QString& name : QColor::colorNames()) {
        if (name == "transparent") continue;
        const QColor qt = QColor::fromString(name);
        const std::optional<Colour> ours = ParseColour(name.toStdString());
        ASSERT_TRUE(ours) << name.toStdString();
        // TColor holds red in its low byte, then green, then blue (0x00BBGGRR), so Qt's (255, 128,
        // 0) is packed as 0x0080FF here.
        EXPECT_EQ(ours->color, rtl::TColor(qt.red() | qt.green() << 8 | qt.blue() << 16)) << name.toStdString();
        EXPECT_EQ(ours->alpha, 1);
        ++known;
    }
    EXPECT_EQ(known, cli::ColourNameCount()) << "a name Qt does not know";
    // Each neighbour pair must rise strictly. This keeps the order that a lookup by halves depends
    // on, and it also rules out a name entered twice.
    for (size_t i = 1; i < cli::ColourNameCount(); ++i)
        EXPECT_LT(cli::ColourName(i - 1), cli::ColourName(i)) << "the table is looked up by halves";
}

TEST(ParseColour, TheWindowsStandardNamesKeepTheirValues)
{
    // Each standard name must parse to exactly the colour that rtl gives it. A name missing from
    // the table fails the assertion and stops the loop.
    for (const rtl::NamedColor& named : rtl::kStandardColors) {
        const std::optional<Colour> colour = ParseColour(named.name);
        ASSERT_TRUE(colour) << named.name;
        EXPECT_EQ(colour->color, named.color) << named.name;
    }
    // 0x008000 has only the middle byte set, so green is 128; lime would be 0x00FF00. "GRAY"
    // against "grey" checks that case is ignored and both spellings are taken.
    EXPECT_EQ(ParseColour("Green")->color, 0x008000u) << "CSS green, not lime";
    EXPECT_EQ(ParseColour("GRAY")->color, ParseColour("grey")->color);
}

TEST(ParseColour, ReadsTheHexadecimalAndFunctionForms)
{
    struct Case {
        const char* typed;
        rtl::TColor color;  // 0x00BBGGRR
        double alpha;
    };
    // As worked examples: "#123456" gives red 0x12, green 0x34 and blue 0x56, which pack as
    // 0x563412. "#F80" doubles each digit to FF, 88 and 00. The fourth byte of "#ff000080" is an
    // alpha of 128/255. "rgb(10.4, 10.6, 0)" rounds to 10 and 11, which pack as 0x000B0A.
    const Case cases[] = {
        {"#123456", 0x563412, 1},
        {"#F80", 0x0088FF, 1},
        {"#ff000080", 0x0000FF, 128 / 255.0},
        {"#00FF0000", 0x00FF00, 0},
        {" SteelBlue ", 0xB48246, 1},
        {"rgb(255, 128, 0)", 0x0080FF, 1},
        {"RGB(255,128,0)", 0x0080FF, 1},
        {"rgb(100%, 50%, 0%)", 0x0080FF, 1},
        {"rgb(10.4, 10.6, 0)", 0x000B0A, 1},
        {"rgba(0, 0, 255, 0.25)", 0xFF0000, 0.25},
        {"rgba(0, 0, 255, 40%)", 0xFF0000, 0.4},
        {"rgb(0 0 255 / 0.5)", 0xFF0000, 0.5},
        {"rgb(1 2 3)", 0x030201, 1},
        {"rgba(1, 2, 3)", 0x030201, 1},
    };
    for (const Case& c : cases) {
        const std::optional<Colour> colour = ParseColour(c.typed);
        ASSERT_TRUE(colour) << c.typed;
        EXPECT_EQ(colour->color, c.color) << c.typed;
        EXPECT_DOUBLE_EQ(colour->alpha, c.alpha) << c.typed;
    }
    // Rejected inputs: a hexadecimal form of any length other than 3, 6 or 8 digits (a 4-digit one
    // included), a bad digit or a sign, a channel above 255 or 100%, an alpha above 1, too few or
    // too many arguments, a missing parenthesis, exponent notation, an empty argument, a near-miss
    // name, "transparent" and a 0x prefix.
    for (const char* bad : {"", "#", "#12", "#1234", "#12345", "#1234567", "#123456789", "#12345g", "#-12345",
                            "rgb(256, 0, 0)", "rgb(-1, 0, 0)", "rgb(0, 0)", "rgb(0, 0, 0, 0, 0)", "rgba(0, 0, 0, 2)",
                            "rgb(0, 0, 101%)", "rgb(0,0,0", "rgb(a, b, c)", "rgb(0 0 0 / 1 / 1)", "rgb(1e2, 0, 0)",
                            "rgb(0, , 0)", "rebecca", "red!", "transparent", "0x00FF00"})
        EXPECT_FALSE(ParseColour(bad)) << bad;
}

}  // namespace
