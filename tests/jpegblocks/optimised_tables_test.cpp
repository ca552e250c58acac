// Sequential files whose Huffman tables the encoder made to measure, as
// photo tools write them: the redrawn blocks need codes the tables lack, and
// the block writer still copies every other MCU's data. It gives the tables
// the codes where they have room, or makes room by moving their longest
// codes. Text from 8 to 200 pixels high on 4:2:0, 4:4:4 and grey files:
// the blocks outside the touched MCUs keep their coefficients, the output
// reads without a warning, and the drawing is about as close to a full
// re-encode as on a file with the standard tables.
#include "blocks_support.h"

#include "jpegblocks/FrameReader.h"
#include "jpegblocks/WatermarkJpeg.h"

#include <cmath>

namespace {

using blocktest::SourceKind;
using jpegblocks::BlockPath;

struct OptimisedCase {
    std::string name;
    SourceKind kind;   // with the standard tables; the case encodes it optimised too
    int textHeight;
    BlockPath path;    // the path the optimised file takes
};

void PrintTo(const OptimisedCase& c, std::ostream* out)
{
    *out << c.name;
}

std::vector<OptimisedCase> Cases()
{
    using blocktest::Made;
    using blocktest::Space;
    const SourceKind s420 = Made("ycc420", 640, 360, Space::YCbCr, 2, 2);
    const SourceKind s444 = Made("ycc444", 480, 320, Space::YCbCr, 1, 1);
    const SourceKind grey = Made("grey", 520, 300, Space::Grey, 1, 1);
    // Small text needs a few codes, which the tables have room for; larger
    // text needs more than the luminance tables' one or three free codes,
    // and moving their longest codes makes the room.
    constexpr BlockPath kExtended = BlockPath::SequentialExtended;
    constexpr BlockPath kMoved = BlockPath::SequentialMoved;
    return {
        {"ycc420_8px", s420, 8, kExtended},       {"ycc420_24px", s420, 24, kMoved},
        {"ycc420_64px", s420, 64, kMoved},        {"ycc420_200px", s420, 200, kMoved},
        {"ycc444_8px", s444, 8, kExtended},       {"ycc444_24px", s444, 24, kMoved},
        {"ycc444_64px", s444, 64, kMoved},        {"ycc444_200px", s444, 200, kMoved},
        {"grey_8px", grey, 8, kExtended},         {"grey_24px", grey, 24, kMoved},
        {"grey_64px", grey, 64, kMoved},          {"grey_200px", grey, 200, kMoved},
    };
}

// The drawn area's peak signal-to-noise ratio against the full re-encode's
// drawing, over every channel.
double Psnr(const picture::Bitmap& a, const picture::Bitmap& b, jpegblocks::PixelBounds area)
{
    const blocktest::PixelDifference d = blocktest::Difference(a, b, area);
    const double mse = d.squared;
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

struct Marked {
    BlockPath path;
    double psnr;
};

Marked MarkAndCheck(const std::vector<uint8_t>& source, int textHeight)
{
    const jpegblocks::DrawTile draw = blocktest::TextAt(12, 10, "水印 Tag", textHeight, rtl::clWhite);
    const picture::Bitmap view = picture::DecodeJpeg(source);
    picture::Bitmap drawn = view;
    draw(drawn, 0, 0);
    const jpegblocks::PixelBounds ink = blocktest::ChangedPixels(view, drawn);
    jpegblocks::BlockReport report;
    const std::vector<uint8_t> output = jpegblocks::WatermarkJpeg(source, ink, draw, &report);

    // Strict reads: a warning fails the test.
    const blocktest::Coefficients before = blocktest::ReadCoefficients(source);
    const blocktest::Coefficients after = blocktest::ReadCoefficients(output);
    EXPECT_EQ(blocktest::CompareBlocks(before, after, report.touched), report.blocksChanged);
    EXPECT_GT(report.blocksChanged, 0);

    const int w = 8 * before.maxH, h = 8 * before.maxV;
    const jpegblocks::PixelBounds area{report.touched.x0 * w, report.touched.y0 * h,
                                     std::min(report.touched.x1 * w, view.width()),
                                     std::min(report.touched.y1 * h, view.height())};
    const picture::Bitmap full = picture::DecodeJpeg(blocktest::FullReencode(source, draw));
    return {report.path, Psnr(picture::DecodeJpeg(output), full, area)};
}

class OptimisedTables : public ::testing::TestWithParam<OptimisedCase> {};

TEST_P(OptimisedTables, CopyTheUntouchedDataAndDrawAsWellAsStandardTables)
{
    SourceKind optimised = GetParam().kind;
    optimised.optimize = true;
    const Marked mine = MarkAndCheck(blocktest::Encode(optimised), GetParam().textHeight);
    EXPECT_EQ(mine.path, GetParam().path);
    const Marked standard = MarkAndCheck(blocktest::Encode(GetParam().kind), GetParam().textHeight);
    EXPECT_EQ(standard.path, BlockPath::SequentialPatch);
    // With codes for all it needs the drawing is what the standard tables give.
    EXPECT_GE(mine.psnr, standard.psnr - 1.0) << "standard tables: " << standard.psnr << " dB";
}

INSTANTIATE_TEST_SUITE_P(Kinds, OptimisedTables, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
