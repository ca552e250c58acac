// The entropy-level patch, and the whole-scan recode that takes the files
// whose tables lack codes, against libjpeg's own reading of source and
// output: every block outside the touched MCUs keeps its coefficients, the
// touched ones hold what the redraw drew, and the output decodes without a
// warning. Across samplings, sizes with partial edge MCUs, restart intervals
// and places of the touched rectangle.
#include "JpegSegments.h"
#include "patch_support.h"
#include "redraw_support.h"

#include "jpegblocks/SequentialPatch.h"
#include "jpegblocks/SequentialHeaders.h"
#include "rtl/Exceptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace blockstest;
using jpegblocks::McuRect;

namespace {

// The nine places of the touched rectangle; kPlaces lists every one, so each test loop covers them
// all.
enum class Where { TopLeft, BottomRight, FullWidth, SingleMiddle, FirstMcu, LastMcu, Everything, WideBand, LeftEdge };

constexpr Where kPlaces[] = {Where::TopLeft,  Where::BottomRight, Where::FullWidth, Where::SingleMiddle, Where::FirstMcu,
                             Where::LastMcu,  Where::Everything,  Where::WideBand,  Where::LeftEdge};

const char* Name(Where w)
{
    switch (w) {
    case Where::TopLeft: return "top-left";
    case Where::BottomRight: return "bottom-right";
    case Where::FullWidth: return "full width";
    case Where::SingleMiddle: return "one MCU in the middle";
    case Where::FirstMcu: return "first MCU";
    case Where::LastMcu: return "last MCU";
    case Where::Everything: return "everything";
    case Where::WideBand: return "wide band";
    case Where::LeftEdge: return "left edge";
    }
    return "?";
}

// Maps a place onto a frame of across by down MCUs, with clamps that keep small frames inside.
// Example: a 2x3-MCU frame (23x41 at 2x2) gives BottomRight {0, 1, 2, 3} and WideBand {1, 1, 2,
// 3}; LeftEdge on 2 rows down gives {0, 1, 1, 2}.
McuRect Place(Where w, int across, int down)
{
    switch (w) {
    case Where::TopLeft: return {0, 0, std::min(across, 3), std::min(down, 2)};
    case Where::BottomRight: return {std::max(0, across - 4), std::max(0, down - 2), across, down};
    case Where::FullWidth: return {0, down / 2, across, std::min(down, down / 2 + 2)};
    case Where::SingleMiddle: return {across / 2, down / 2, across / 2 + 1, down / 2 + 1};
    case Where::FirstMcu: return {0, 0, 1, 1};
    case Where::LastMcu: return {across - 1, down - 1, across, down};
    case Where::Everything: return {0, 0, across, down};
    case Where::WideBand: return {1, down / 3, std::max(2, across - 1), std::min(down, down / 3 + 3)};
    case Where::LeftEdge: return {0, 1, 1, std::max(2, down - 1)};
    }
    // Reached only by a value outside the enumeration.
    return {};
}

struct Outcome {
    bool written = false;
    jpegblocks::PatchReport report;
};

// Patch uses PatchSequentialScanTo with a report; Recode uses RecodeSequentialScanTo, which writes
// the whole scan again.
enum class Writer { Patch, Recode };

// Patches `source` (or codes its scan again) and checks the output against libjpeg.
Outcome PatchAndCheck(const std::vector<uint8_t>& source, const McuRect& touched, Pattern pattern,
                      Writer writer = Writer::Patch)
{
    Outcome outcome;
    RedrawState state{touched, pattern};
    std::vector<uint8_t> output;
    const jpegblocks::ByteSink sink = [&](std::span<const uint8_t> piece) { output.insert(output.end(), piece.begin(), piece.end()); };
    outcome.written = writer == Writer::Patch
                          ? jpegblocks::PatchSequentialScanTo(source, touched, state.callback(), sink, &outcome.report)
                          : jpegblocks::RecodeSequentialScanTo(source, touched, state.callback(), sink);
    // A writer that gives up must not have sent anything to the sink.
    if (!outcome.written) {
        EXPECT_TRUE(output.empty()) << "nothing may be written when the patch gives up";
        return outcome;
    }
    // A written output must come from exactly one redraw call.
    EXPECT_EQ(state.calls, 1);
    const Coefficients in = ReadCoefficients(source);
    const Coefficients out = ReadCoefficients(output);
    EXPECT_EQ(out.warnings, 0) << out.firstWarning;
    // The band handed to the redraw must hold the source's coefficients before the redraw changes
    // them.
    EXPECT_EQ(CompareBand(in, state), "");
    EXPECT_EQ(CompareBlocks(in, out, state, touched), "");
    const int down = state.frame.mcusDown;
    // The band reaches one MCU row above and one below the touched rows, clipped to the frame.
    // Touched rows 2 to 3 (y0 2, y1 4) of 6 give firstMcuRow 1 and mcuRows 4; y0 0 gives
    // firstMcuRow 0.
    EXPECT_EQ(state.received.firstMcuRow, std::max(0, touched.y0 - 1));
    EXPECT_EQ(state.received.firstMcuRow + state.received.mcuRows, std::min(down, touched.y1 + 1));
    std::string warning;
    EXPECT_EQ(StrictDecodeWarnings(output, &warning), 0) << warning;
    if (writer == Writer::Patch) {
        // The patch must copy every byte before the scan data unchanged.
        const size_t headers = jpegblocks::ReadSequentialHeaders(source)->dataBegin;
        EXPECT_TRUE(std::equal(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(headers), output.begin()))
            << "the markers before the scan are copied as they are";
        return outcome;
    }
    // The same segments in the same places, restart markers included; only
    // the Huffman tables are new.
    const std::vector<jpegtest::Segment> before = jpegtest::Segments(source), after = jpegtest::Segments(output);
    EXPECT_EQ(after.size(), before.size());
    for (size_t i = 0; i < std::min(before.size(), after.size()); ++i) {
        EXPECT_EQ(after[i].marker, before[i].marker);
        if (before[i].marker != 0xC4) {
            EXPECT_EQ(after[i], before[i]);
        }
    }
    return outcome;
}

struct Layout {
    const char* name;
    int components, h, v;   // for grey, the lone component's own factors
};

class SamplingAndPlaces : public testing::TestWithParam<Layout> {};

TEST_P(SamplingAndPlaces, UntouchedBlocksKeepTheirCoefficients)
{
    const Layout layout = GetParam();
    struct Size {
        int width, height;
    };
    // Whole MCUs, partial edge MCUs both ways, a picture narrower than two MCUs.
    const Size sizes[] = {{96, 64}, {133, 75}, {23, 41}};
    // Restart intervals in MCUs: none, every MCU, intervals that do not divide a row.
    const int restarts[] = {0, 1, 3, 7};
    // Standard tables are patched; tables made for the picture (which have
    // no code to spare) take the recode, which must write whatever the
    // redraw draws.
    for (const Writer writer : {Writer::Patch, Writer::Recode})
    for (const Size size : sizes)
        for (const int restart : restarts)
            for (const Where where : kPlaces)
                for (const Pattern pattern : {Pattern::Sparse, Pattern::Dense, Pattern::Extreme}) {
                    // The extreme pattern runs only through the recode; the patch runs sparse and
                    // dense on standard tables.
                    if (writer == Writer::Patch && pattern == Pattern::Extreme) continue;
                    SourceOptions options;
                    // Only recoded sources use optimised tables, so each writer gets the tables
                    // its path serves.
                    options.optimize = writer == Writer::Recode;
                    options.width = size.width;
                    options.height = size.height;
                    options.components = layout.components;
                    options.h = options.greyH = layout.h;
                    options.v = options.greyV = layout.v;
                    options.restartMcus = restart;
                    const std::vector<uint8_t> source = Encode(options);
                    const auto scan = jpegblocks::ReadSequentialHeaders(source);
                    ASSERT_TRUE(scan);
                    const McuRect touched = Place(where, scan->frame.mcusAcross, scan->frame.mcusDown);
                    SCOPED_TRACE(std::string(layout.name) + " " + std::to_string(size.width) + "x" +
                                 std::to_string(size.height) + " restart " + std::to_string(restart) + ", " + Name(where) +
                                 (pattern == Pattern::Dense ? ", dense" : pattern == Pattern::Extreme ? ", extreme" : ", sparse") +
                                 (writer == Writer::Recode ? ", recoded" : ""));
                    const Outcome outcome = PatchAndCheck(source, touched, pattern, writer);
                    // Every combination must be written, so a decline here fails the test.
                    EXPECT_TRUE(outcome.written) << "these tables have every code these blocks need";
                }
}

INSTANTIATE_TEST_SUITE_P(Layouts, SamplingAndPlaces,
                         testing::Values(Layout{"4:4:4", 3, 1, 1}, Layout{"4:2:2", 3, 2, 1}, Layout{"4:2:0", 3, 2, 2},
                                         Layout{"4:4:0", 3, 1, 2}, Layout{"grey", 1, 1, 1}, Layout{"grey_2x2", 1, 2, 2},
                                         Layout{"CMYK", 4, 1, 1}),
                         [](const testing::TestParamInfo<Layout>& info) {
                             // gtest parameter names allow only letters, digits and underscores,
                             // so the ':' in the layout names becomes '_'.
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (c == ':') c = '_';
                             return name;
                         });

TEST(SequentialPatch, RestartIntervalsInRowsAndRunsAcrossIntervals)
{
    // An interval of two MCU rows; a run of touched MCUs that crosses
    // interval ends in the middle of a row; an interval longer than the scan.
    SourceOptions options;
    options.width = 200;
    options.height = 120;
    for (const int rows : {1, 2}) {
        // restartMcus is cleared so the interval is set in rows only.
        options.restartRows = rows;
        options.restartMcus = 0;
        const std::vector<uint8_t> source = Encode(options);
        SCOPED_TRACE("restart every " + std::to_string(rows) + " rows");
        EXPECT_TRUE(PatchAndCheck(source, {3, 2, 11, 6}, Pattern::Sparse).written);
        EXPECT_TRUE(PatchAndCheck(source, {0, 1, 13, 3}, Pattern::Dense).written);
    }
    // Rows are cleared so the loop below sets the interval in MCUs only.
    options.restartRows = 0;
    for (const int mcus : {5, 6, 11, 1000}) {
        options.restartMcus = mcus;
        const std::vector<uint8_t> source = Encode(options);
        SCOPED_TRACE("restart every " + std::to_string(mcus) + " MCUs");
        EXPECT_TRUE(PatchAndCheck(source, {4, 1, 10, 5}, Pattern::Sparse).written);
        EXPECT_TRUE(PatchAndCheck(source, {9, 3, 13, 8}, Pattern::Dense).written);
    }
}

// The data after the last rewritten MCU is either lined up with the source
// by padding codes and copied as bytes, or shifted; a shifted copy ends
// where the source's last byte says, or where a walk through it finds.
TEST(SequentialPatch, EveryWayOfWritingTheTailKeepsTheBlocks)
{
    // Counts runs that end their tail in each way; over 72 runs (2 noise x 2 quality x 9 columns x
    // 2 patterns), each way must occur at least once.
    int padded = 0, shiftedWithoutWalk = 0, walked = 0, alignedAlready = 0;
    for (const int noise : {4, 40})
        for (const int quality : {75, 100})
            for (int x = 0; x < 9; ++x) {
                SourceOptions options;
                options.width = 160;
                options.height = 96;
                options.noise = noise;
                options.quality = quality;
                const std::vector<uint8_t> source = Encode(options);
                for (const Pattern pattern : {Pattern::Sparse, Pattern::Dense}) {
                    SCOPED_TRACE("noise " + std::to_string(noise) + " quality " + std::to_string(quality) + " column " +
                                 std::to_string(x));
                    // One MCU at column x of row 2; moving x across the row varies where the
                    // rewritten bits end.
                    const Outcome o = PatchAndCheck(source, {x, 2, x + 1, 3}, pattern);
                    ASSERT_TRUE(o.written);
                    if (o.report.paddingCodes > 0) ++padded;
                    if (o.report.tailShift != 0 && !o.report.tailWalked) ++shiftedWithoutWalk;
                    if (o.report.tailWalked) ++walked;
                    if (o.report.tailShift == 0 && o.report.paddingCodes == 0) ++alignedAlready;
                    // The report must count two rewritten MCUs for this one-MCU rectangle in every
                    // run.
                    EXPECT_EQ(o.report.mcusRewritten, 2);
                }
            }
    EXPECT_GT(padded, 0);
    EXPECT_GT(shiftedWithoutWalk, 0);
    EXPECT_GT(walked, 0);
    EXPECT_GT(alignedAlready, 0);
}

TEST(SequentialPatch, ChangesTheRedrawMakesOutsideTheTouchedMcusAreNotWritten)
{
    SourceOptions options;
    options.width = 61;
    options.height = 45;
    for (const Writer writer : {Writer::Patch, Writer::Recode})
        for (const int components : {1, 3})
            for (const int restart : {0, 7}) {
                options.components = components;
                options.restartMcus = restart;
                options.optimize = writer == Writer::Recode;
                const std::vector<uint8_t> source = Encode(options);
                const McuRect touched{1, 2, 4, 3};
                RedrawState state{touched, writer == Writer::Recode ? Pattern::Extreme : Pattern::Sparse};
                // strays makes the redraw change blocks outside the touched MCUs; the check below
                // requires that none of those changes reach the output.
                state.strays = true;
                std::vector<uint8_t> output;
                const jpegblocks::ByteSink sink = [&](std::span<const uint8_t> piece) {
                    output.insert(output.end(), piece.begin(), piece.end());
                };
                const bool written = writer == Writer::Patch
                                         ? jpegblocks::PatchSequentialScanTo(source, touched, state.callback(), sink)
                                         : jpegblocks::RecodeSequentialScanTo(source, touched, state.callback(), sink);
                ASSERT_TRUE(written);
                EXPECT_EQ(CompareBlocks(ReadCoefficients(source), ReadCoefficients(output), state, touched), "");
            }
}

TEST(SequentialPatch, NothingTouchedGivesTheSourceBackWithoutARedraw)
{
    const std::vector<uint8_t> source = Encode({});
    // The rectangle is zero wide (x0 equals x1), so nothing is touched.
    RedrawState state{{5, 5, 5, 9}};
    const auto output = jpegblocks::PatchSequentialScan(source, {5, 5, 5, 9}, state.callback());
    ASSERT_TRUE(output);
    EXPECT_EQ(*output, source);
    EXPECT_EQ(state.calls, 0);
    // A rectangle wholly to the right of the frame also touches nothing and gives the source back.
    const auto outside = jpegblocks::PatchSequentialScan(source, {50, 0, 60, 2}, state.callback());
    ASSERT_TRUE(outside);
    EXPECT_EQ(*outside, source);
}

TEST(SequentialPatch, RectangleReachingPastTheFrameIsClipped)
{
    SourceOptions options;
    options.width = 70;
    options.height = 50;
    const std::vector<uint8_t> source = Encode(options);
    const McuRect clipped{3, 2, 5, 4};   // 70 x 50 at 2 x 2 sampling: 5 x 4 MCUs
    RedrawState state{clipped};
    // The rectangle asked for reaches far past the frame; the patch must clip it to {3, 2, 5, 4},
    // and blocks outside that clip must match the source.
    const auto output = jpegblocks::PatchSequentialScan(source, {3, 2, 40, 30}, state.callback());
    ASSERT_TRUE(output);
    EXPECT_EQ(CompareBlocks(ReadCoefficients(source), ReadCoefficients(*output), state, clipped), "");
    EXPECT_EQ(StrictDecodeWarnings(*output), 0);
}

TEST(SequentialPatch, BothEntryPointsWriteTheSameBytes)
{
    SourceOptions options;
    options.width = 300;
    options.height = 200;
    options.restartMcus = 4;
    const std::vector<uint8_t> source = Encode(options);
    const McuRect touched{2, 3, 9, 6};
    // Two RedrawStates, so each entry point gets a redraw that has not been called yet.
    RedrawState a{touched}, b{touched};
    const auto whole = jpegblocks::PatchSequentialScan(source, touched, a.callback());
    ASSERT_TRUE(whole);
    std::vector<uint8_t> pieces;
    int calls = 0;
    ASSERT_TRUE(jpegblocks::PatchSequentialScanTo(source, touched, b.callback(), [&](std::span<const uint8_t> piece) {
        pieces.insert(pieces.end(), piece.begin(), piece.end());
        ++calls;
    }));
    // The single buffer and the joined pieces must be byte for byte equal.
    EXPECT_EQ(pieces, *whole);
    EXPECT_GT(calls, 1) << "the output goes out in pieces";
}

}  // namespace
