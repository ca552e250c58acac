// The hex box's layout on its own, with widths that are easy to count: every
// digit and most ASCII one unit (64), "W" and characters outside ASCII two,
// a stray byte one and a half. The width is ten units.
#include "widgets/WrapIndex.h"

#include "text/Scan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using widgets::WrapIndex;

// Widths in units of 64 so that each case below can be counted by hand: a digit or plain ASCII
// character is 64, "W" or any code of 0x80 and above is 128, and an invalid byte is 96.
class CountedWidths : public widgets::CharWidths {
public:
    int cell() const override { return 64; }
    int advance(const text::Utf8Char& c) const override
    {
        if (!c.valid) return 96;
        return c.code == 'W' || c.code >= 0x80 ? 128 : 64;
    }
};

constexpr int kWidth = 10 * 64;

struct Layout {
    // The index is built over references to the text and widths members; they are declared before
    // it, so they exist before it is built.
    explicit Layout(std::string initial) : text(std::move(initial)), index(text, widths)
    {
        index.setWidth(kWidth);
        index.rebuild();
    }

    std::vector<size_t> starts() const
    {
        std::vector<size_t> result;
        // Collects each line's start offset, so a whole layout can be compared in one check.
        for (size_t i = 0; i < index.lineCount(); ++i) result.push_back(index.line(i).start);
        return result;
    }

    std::string text;
    CountedWidths widths;
    WrapIndex index;
};

std::string Repeat(const std::string& piece, int times)
{
    std::string result;
    for (int i = 0; i < times; ++i) result += piece;
    return result;
}

// With a ten-unit width, "W" six times makes twelve units, so line two starts at 5. "WW" takes
// four units, so six digits fill the rest and the cut is at byte 8. Each three-byte character
// takes two units, so five fit and the cut is at byte 15. A trailing break leaves an empty line at
// 4.
TEST(WrapIndex, CutsDigitsByArithmeticAndOtherCharactersByWidth)
{
    const struct {
        const char* name;
        std::string text;
        std::vector<size_t> starts;
    } cases[] = {
        {"empty", "", {0}},
        {"digits", std::string(25, '7'), {0, 10, 20}},
        {"exactly one line", std::string(10, 'a'), {0}},
        {"wide letters", std::string(6, 'W'), {0, 5}},
        {"a letter among digits", "G" + std::string(19, '0'), {0, 10}},
        {"wide letter then digits", "WW" + std::string(10, '0'), {0, 8}},
        {"characters outside ASCII", Repeat("\xE6\xB0\xB4", 6), {0, 15}},
        {"paragraphs", "0A\r\n1B\n2C\r3D", {0, 4, 7, 10}},
        {"a break at the end", "0A\r\n", {0, 4}},
    };
    for (const auto& c : cases) EXPECT_EQ(Layout(c.text).starts(), c.starts) << c.name;
}

TEST(WrapIndex, LinesKnowTheirParagraph)
{
    // Twelve digits wrap at 10. The CR LF ends the second line at 12, and "2" starts the third
    // line at 14.
    const Layout layout(std::string(12, '1') + "\r\n2");
    ASSERT_EQ(layout.index.lineCount(), 3u);
    const WrapIndex::Line wrapped = layout.index.line(0);
    EXPECT_EQ(wrapped.end, 10u);
    EXPECT_FALSE(wrapped.lastInPara);
    const WrapIndex::Line beforeBreak = layout.index.line(1);
    EXPECT_EQ(beforeBreak.end, 12u) << "the break is not part of the line";
    EXPECT_TRUE(beforeBreak.lastInPara);
    EXPECT_TRUE(beforeBreak.hasBreak);
    EXPECT_FALSE(layout.index.line(2).hasBreak);
    // An index past the last line gives the last line.
    EXPECT_EQ(layout.index.line(99).start, 14u) << "past the end: the last line";

    // A caret on the wrap point shows at the end of the upper line when asked.
    EXPECT_EQ(layout.index.lineOf(10, false), 1u);
    EXPECT_EQ(layout.index.lineOf(10, true), 0u);
}

TEST(WrapIndex, ANewWidthLaysEverythingOutAgain)
{
    // Twenty-five digits at a width of five units give five lines of five.
    Layout layout(std::string(25, '7'));
    layout.index.setWidth(5 * 64);
    EXPECT_EQ(layout.starts(), (std::vector<size_t>{0, 5, 10, 15, 20}));
}

// The offsets where an edit may start or end: character boundaries, never inside a CR LF.
std::vector<size_t> Boundaries(const std::string& text)
{
    std::vector<size_t> result{0};
    // A CR LF is stepped over as one unit, and any other character by the length NextChar gives.
    // For example, "a\r\nb" gives {0, 1, 3, 4}.
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    for (size_t i = 0; i < text.size();) {
        if (p[i] == '\r' && i + 1 < text.size() && p[i + 1] == '\n')
            i += 2;
        else
            i += text::NextChar(p + i, text.size() - i).length;
        result.push_back(i);
    }
    return result;
}

TEST(WrapIndex, EditsLeaveTheSameLinesAsAFreshLayout)
{
    const std::vector<std::string> pieces = {"0", "7", "A", "f", std::string(23, 'D'), "G", " ", "W",
                                             "\xE6\xB0\xB4", "\xB0", "\r\n", "\r", "\n", ""};
    // A fixed seed makes a failing step reproduce.
    std::mt19937 random(20240601);
    const auto piece = [&] { return pieces[random() % pieces.size()]; };

    std::string start(300, '9');
    for (int i = 0; i < 60; ++i) start.insert(random() % start.size(), random() % 2 ? "G" : "\r\n");
    Layout edited(start);
    for (int step = 0; step < 500; ++step) {
        const std::vector<size_t> boundaries = Boundaries(edited.text);
        const size_t a = random() % boundaries.size();
        // The end boundary is zero to three boundaries after the start, clamped to the last one.
        // An empty piece makes the replacement a pure deletion.
        const size_t b = std::min(boundaries.size() - 1, a + random() % 4);
        edited.index.replace(boundaries[a], boundaries[b], piece());
        // After each replacement, the incremental lines must match a layout built fresh from the
        // same resulting text.
        ASSERT_EQ(edited.starts(), Layout(edited.text).starts()) << "step " << step;
    }
}

}  // namespace
