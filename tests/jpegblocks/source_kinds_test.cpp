// Every kind of source the block writers take, through both the top-level
// entry and the coefficient-level transcoder: the entry takes the fastest
// writer the file allows, blocks outside the touched MCUs keep their
// coefficients, the drawn MCUs look like a full re-encode at the source's own
// quality, and the output reads without a warning.
#include "blocks_support.h"
#include "source_kinds.h"

#include "jpegblocks/FrameReader.h"
#include "jpegblocks/Transcoder.h"
#include "jpegblocks/WatermarkJpeg.h"

namespace {

using blocktest::Case;
using blocktest::Cases;
using jpegblocks::BlockPath;
using jpegblocks::McuRect;

class SourceKinds : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        if (!GetParam().kind.corpus.empty()) SKIP_WITHOUT_CORPUS(GetParam().kind.corpus);
    }
};
// Text across the picture's upper left part, and the MCUs it touches.
struct Drawing {
    jpegblocks::DrawTile draw;
    jpegblocks::PixelBounds ink;
};

Drawing TextOn(const picture::Bitmap& view)
{
    const int height = std::clamp(view.height() / 4, 12, 40);
    Drawing drawing;
    drawing.draw = blocktest::TextAt(view.width() / 7 - 2, view.height() / 5 - 3, "水印 Tag", height, rtl::clRed);
    picture::Bitmap drawn = view;
    drawing.draw(drawn, 0, 0);
    drawing.ink = blocktest::ChangedPixels(view, drawn);
    if (drawing.ink.left < drawing.ink.right) return drawing;
    // A picture too small for a glyph gets a dot in the middle.
    drawing.draw = blocktest::BoxAt({view.width() / 2, view.height() / 2, view.width() / 2 + 1, view.height() / 2 + 1},
                                    rtl::clRed);
    drawing.ink = {view.width() / 2, view.height() / 2, view.width() / 2 + 1, view.height() / 2 + 1};
    return drawing;
}

jpegblocks::PixelBounds PixelsOf(const McuRect& mcus, const blocktest::Coefficients& frame, const picture::Bitmap& view)
{
    const int w = 8 * frame.maxH, h = 8 * frame.maxV;
    return {mcus.x0 * w, mcus.y0 * h, std::min(mcus.x1 * w, view.width()), std::min(mcus.y1 * h, view.height())};
}

// How far the redrawn MCUs may be from the full re-encode's, per channel.
// A redrawn block is coded from the same pixels the full re-encode codes, so
// its coefficients are the same; what differs is around it: the blocks of
// the touched MCUs that the ink missed keep their source coefficients while
// the full re-encode codes them once more (a generation of loss, mostly
// nothing when the tables are the same), and the decoder's upsampling
// blends those neighbours into the redrawn pixels. Grey is looser: the
// window shows grey dithered to 236 levels with error diffusion across the
// whole picture, so the full re-encode codes samples up to a level off
// where the redraw codes the decoder's own, and a coefficient near a
// rounding edge of a coarse quantisation step may round the other way.
struct Tolerance {
    double mean;
    int max;
};
constexpr Tolerance kColourTolerance{0.25, 12};
constexpr Tolerance kGreyTolerance{1.5, 32};

void CheckOutput(const std::vector<uint8_t>& source, const std::vector<uint8_t>& output, const Drawing& drawing,
                 const McuRect& touched, int reportedChanges)
{
    const blocktest::Coefficients before = blocktest::ReadCoefficients(source);
    const blocktest::Coefficients after = blocktest::ReadCoefficients(output);
    const int changed = blocktest::CompareBlocks(before, after, touched);
    EXPECT_GT(changed, 0);
    EXPECT_EQ(changed, reportedChanges);
    EXPECT_EQ(after.space, before.space);
    EXPECT_EQ(after.progressive, before.progressive);
    EXPECT_EQ(after.arithmetic, before.arithmetic);
    EXPECT_EQ(after.restart, before.restart);

    const picture::Bitmap view = picture::DecodeJpeg(source);
    const picture::Bitmap mine = picture::DecodeJpeg(output);
    const picture::Bitmap full = picture::DecodeJpeg(blocktest::FullReencode(source, drawing.draw));
    const blocktest::PixelDifference d = blocktest::Difference(mine, full, PixelsOf(touched, before, view));
    const Tolerance tolerance = before.space == JCS_GRAYSCALE ? kGreyTolerance : kColourTolerance;
    EXPECT_LE(d.mean, tolerance.mean);
    EXPECT_LE(d.max, tolerance.max);
}

TEST_P(SourceKinds, WatermarkJpegChangesOnlyTheInkedMcus)
{
    const std::vector<uint8_t> source = blocktest::SourceOf(GetParam().kind);
    const Drawing drawing = TextOn(picture::DecodeJpeg(source));
    jpegblocks::BlockReport report;
    const std::vector<uint8_t> output = jpegblocks::WatermarkJpeg(source, drawing.ink, drawing.draw, &report);
    EXPECT_EQ(report.path, GetParam().path);
    EXPECT_EQ(report.touched, jpegblocks::TouchedMcus(jpegblocks::ReadFrameInfo(source), drawing.ink));
    CheckOutput(source, output, drawing, report.touched, report.blocksChanged);

    // The streaming entry writes the same file, in pieces on the fast path.
    std::vector<uint8_t> streamed;
    int pieces = 0;
    jpegblocks::WatermarkJpeg(source, drawing.ink, drawing.draw, [&](std::span<const uint8_t> piece) {
        streamed.insert(streamed.end(), piece.begin(), piece.end());
        ++pieces;
    });
    EXPECT_EQ(streamed, output);
    const bool progressive = report.path == BlockPath::ProgressivePatch || report.path == BlockPath::ProgressiveExtended ||
                             report.path == BlockPath::ProgressiveMoved || report.path == BlockPath::ProgressiveOwnTables;
    if (progressive || report.path == BlockPath::Transcode) {
        EXPECT_EQ(pieces, 1);
    }
}

// The general path for every kind, sequential Huffman files included, which
// the top-level entry sends the fast way.
TEST_P(SourceKinds, TranscoderChangesOnlyTheInkedMcus)
{
    const std::vector<uint8_t> source = blocktest::SourceOf(GetParam().kind);
    const Drawing drawing = TextOn(picture::DecodeJpeg(source));
    const McuRect touched = jpegblocks::TouchedMcus(jpegblocks::ReadFrameInfo(source), drawing.ink);
    int changed = 0;
    const std::vector<uint8_t> output =
        jpegblocks::TranscodeJpeg(source, touched, [&](const jpegblocks::FrameInfo& frame, jpegblocks::CoefficientBand& band) {
            changed = jpegblocks::RedrawMcus(frame, band, touched, drawing.draw);
            return changed;
        });
    CheckOutput(source, output, drawing, touched, changed);
}

INSTANTIATE_TEST_SUITE_P(All, SourceKinds, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.kind.name; });

}  // namespace
