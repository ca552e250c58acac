// Every kind of source the block writers take, through both the top-level
// entry and the coefficient-level transcoder: the entry takes the fastest
// writer the file allows, blocks outside the touched MCUs keep their
// coefficients, the drawn MCUs look like a full re-encode at the source's own
// quality, and the output reads without a warning.
#include "blocks_support.h"

#include "jpegblocks/FrameReader.h"
#include "jpegblocks/Transcoder.h"
#include "jpegblocks/WatermarkJpeg.h"


namespace {

using blocktest::Made;
using blocktest::Space;
using blocktest::SourceKind;
using jpegblocks::BlockPath;
using jpegblocks::McuRect;

// A source and the writer the top-level entry must choose for it.
struct Case {
    SourceKind kind;
    BlockPath path;
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.kind.name;
}

SourceKind Corpus(std::string name, std::string path)
{
    SourceKind kind;
    kind.name = std::move(name);
    kind.corpus = std::move(path);
    return kind;
}

// The kind with one option more, named after it.
template <class Change>
SourceKind With(SourceKind kind, const std::string& suffix, const Change& change)
{
    kind.name += "_" + suffix;
    change(kind);
    return kind;
}

SourceKind Progressive(const SourceKind& kind)
{
    return With(kind, "progressive", [](SourceKind& k) { k.progressive = true; });
}
SourceKind Arithmetic(const SourceKind& kind)
{
    return With(kind, "arithmetic", [](SourceKind& k) { k.arithmetic = true; });
}
SourceKind NonInterleaved(const SourceKind& kind)
{
    return With(kind, "noninterleaved", [](SourceKind& k) { k.nonInterleaved = true; });
}
SourceKind Restarts(const SourceKind& kind, int interval)
{
    return With(kind, "restart" + std::to_string(interval), [=](SourceKind& k) { k.restart = interval; });
}
SourceKind Optimised(const SourceKind& kind)
{
    return With(kind, "optimised", [](SourceKind& k) { k.optimize = true; });
}
SourceKind Quality(const SourceKind& kind, int quality)
{
    return With(kind, "q" + std::to_string(quality), [=](SourceKind& k) { k.quality = quality; });
}

const std::string kJd = "jpeg/valid/jpeg-decoder/";
const std::string kIjg = "jpeg/valid/libjpeg-turbo/";

std::vector<Case> Cases()
{
    const SourceKind s420 = Made("ycc420", 227, 149, Space::YCbCr, 2, 2);
    const SourceKind s444 = Made("ycc444", 160, 96, Space::YCbCr, 1, 1);
    const SourceKind s422 = Made("ycc422", 203, 77, Space::YCbCr, 2, 1);
    const SourceKind s440 = Made("ycc440", 131, 90, Space::YCbCr, 1, 2);
    const SourceKind grey = Made("grey", 150, 101, Space::Grey, 1, 1);
    // Sequential Huffman: the entropy-level patch, or, where optimised
    // tables lack a code the redrawn blocks need (as most of the small
    // public files' do), every MCU coded again with tables of its own;
    // progressive Huffman: the scans' patch; arithmetic coding and several
    // sequential scans: the transcoder.
    constexpr BlockPath kBits = BlockPath::HuffmanPatch;
    constexpr BlockPath kRecode = BlockPath::HuffmanRecode;
    constexpr BlockPath kScans = BlockPath::ProgressivePatch;
    constexpr BlockPath kTranscode = BlockPath::Transcode;
    return {
        {s420, kBits}, {Quality(s444, 95), kBits}, {s422, kBits}, {s440, kBits}, {Quality(s420, 30), kBits},
        {Progressive(s420), kScans}, {Progressive(s444), kScans}, {Progressive(s422), kScans},
        {Progressive(s440), kScans},
        {Arithmetic(s420), kTranscode}, {Arithmetic(Progressive(s422)), kTranscode},
        {Arithmetic(Restarts(s440, 2)), kTranscode},
        {Restarts(s420, 3), kBits}, {Restarts(s444, 1), kBits}, {Restarts(Progressive(s420), 4), kScans},
        {NonInterleaved(s420), kTranscode}, {NonInterleaved(grey), kBits},  // one component: one scan all the same
        {grey, kBits}, {Progressive(grey), kScans}, {Made("grey_sampled2x2", 53, 37, Space::Grey, 2, 2), kBits},
        {Made("rgb", 99, 64, Space::Rgb, 1, 1), kBits}, {Progressive(Made("rgb", 70, 41, Space::Rgb, 1, 1)), kScans},
        {Made("cmyk", 97, 65, Space::Cmyk, 1, 1), kBits}, {Made("cmyk420", 97, 65, Space::Cmyk, 2, 2), kBits},
        {Made("ycck", 97, 65, Space::Ycck, 2, 2), kBits},
        {Progressive(Made("ycck", 80, 40, Space::Ycck, 1, 1)), kScans},
        {Optimised(s420), kRecode}, {Optimised(grey), kRecode}, {Optimised(Restarts(s420, 3)), kRecode},
        {Optimised(Restarts(grey, 7)), kRecode}, {Optimised(Made("odd", 37, 23, Space::YCbCr, 2, 1)), kRecode},
        {Optimised(NonInterleaved(grey)), kRecode}, {Optimised(Made("cmyk", 97, 65, Space::Cmyk, 1, 1)), kRecode},
        {Made("tiny", 5, 3, Space::YCbCr, 2, 2), kBits}, {Made("one_pixel", 1, 1, Space::YCbCr, 2, 2), kBits},
        {Made("narrow", 9, 200, Space::YCbCr, 2, 1), kBits}, {Made("flat", 300, 7, Space::YCbCr, 1, 2), kBits},
        {Corpus("testorig", kIjg + "testorig.jpg"), kBits},
        {Corpus("testimgari", kIjg + "testimgari.jpg"), kTranscode},
        {Corpus("testimgint", kIjg + "testimgint.jpg"), kBits},
        {Corpus("restarts", kJd + "restarts.jpg"), kRecode},
        {Corpus("corpus_ycck", kJd + "ycck.jpg"), kBits},
        {Corpus("corpus_cmyk1", kJd + "mozilla/jpg-cmyk-1.jpg"), kRecode},
        {Corpus("corpus_cmyk2", kJd + "mozilla/jpg-cmyk-2.jpg"), kRecode},
        {Corpus("progressive3", kJd + "progressive3.jpg"), kScans},
        {Corpus("corpus_progressive", kJd + "mozilla/jpg-progressive.jpg"), kScans},
        {Corpus("non_interleaved_mcu", kJd + "non-interleaved-mcu.jpg"), kScans},
        {Corpus("grey_16x24_sampled2x2", kJd + "grayscale_16x24_sampling2x2.jpg"), kRecode},
        {Corpus("grey_24x16_sampled2x2", kJd + "grayscale_24x16_sampling2x2.jpg"), kRecode},
        {Corpus("grey_long", kJd + "grayscale_long.jpg"), kBits},
        {Corpus("grey_large", kJd + "grayscale_large.jpg"), kBits},
        {Corpus("size33", kJd + "mozilla/jpg-size-33x33.jpg"), kRecode},
        {Corpus("size17", kJd + "mozilla/jpg-size-17x17.jpg"), kRecode},
        {Corpus("qtables16bit", kJd + "16bit-qtables.jpg"), kBits},
        // Stray bytes between segments, and tables left to the decoder's
        // defaults: libjpeg reads both, the entropy-level patch neither.
        {Corpus("extraneous_data", kJd + "extraneous-data.jpg"), kTranscode},
        {Corpus("mjpeg_without_tables", kJd + "mjpeg.jpg"), kTranscode},
        {Corpus("rgb_corpus", kJd + "rgb.jpg"), kBits},
        {Corpus("blank_grey", kJd + "blank_800x280.jpg"), kRecode},
    };
}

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
    jpegblocks::PixelRect ink;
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

jpegblocks::PixelRect PixelsOf(const McuRect& mcus, const blocktest::Coefficients& frame, const picture::Bitmap& view)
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
    if (report.path != BlockPath::HuffmanPatch && report.path != BlockPath::HuffmanRecode) {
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
