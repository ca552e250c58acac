// The redrawing core on its own: which MCUs ink touches, the tile the drawing
// gets (the window's pixels, exactly), and which blocks it may write.
#include "blocks_support.h"

#include "jpegblocks/FrameReader.h"
#include "jpegblocks/Transcoder.h"

namespace {

using blocktest::SourceKind;
using blocktest::Space;
using jpegblocks::CoefficientBand;
using jpegblocks::FrameInfo;
using jpegblocks::McuRect;
using jpegblocks::PixelBounds;

// Builds a frame with only its size, sampling maxima and MCU counts set; no component list is
// filled in.
FrameInfo Frame(int width, int height, int maxH, int maxV)
{
    FrameInfo frame;
    frame.width = width;
    frame.height = height;
    frame.maxH = maxH;
    frame.maxV = maxV;
    // MCU counts round up so a partial edge MCU still counts: width 100 with maxH 2 gives (100 +
    // 15) / 16 = 7 across, and height 50 with maxV 2 gives (50 + 15) / 16 = 4 down.
    frame.mcusAcross = (width + 8 * maxH - 1) / (8 * maxH);
    frame.mcusDown = (height + 8 * maxV - 1) / (8 * maxV);
    return frame;
}

// Ink bounds are {left, top, right, bottom} pixels and MCU rects are {x0, y0, x1, y1}, both with
// exclusive ends. So ink {15, 15, 17, 17} covers pixels 15 and 16, which fall in MCUs 0 and 1,
// giving x1 = y1 = 2; ink wholly outside the frame or of zero width yields the empty rect.
TEST(TouchedMcus, AreTheMcusHoldingAPixelOfTheInkClippedToTheFrame)
{
    struct Case {
        const char* what;
        FrameInfo frame;
        PixelBounds ink;
        McuRect expected;
    };
    const FrameInfo s420 = Frame(100, 50, 2, 2);  // 7 x 4 MCUs of 16 x 16
    // For the partial edge case, pixels 90..99 and 40..49 fall in MCU columns 5..6 and rows 2..3,
    // hence {5, 2, 7, 4}. At 4:4:0 the 8 x 16 MCUs put pixel (16, 8) in column 16 / 8 = 2 and row
    // 8 / 16 = 0, hence {2, 0, 3, 1}.
    const Case cases[] = {
        {"one pixel", s420, {0, 0, 1, 1}, {0, 0, 1, 1}},
        {"the last pixel of an MCU", s420, {15, 15, 16, 16}, {0, 0, 1, 1}},
        {"across an MCU corner", s420, {15, 15, 17, 17}, {0, 0, 2, 2}},
        {"up to the frame's partial edge MCUs", s420, {90, 40, 100, 50}, {5, 2, 7, 4}},
        {"beyond the frame", s420, {-20, -5, 500, 300}, {0, 0, 7, 4}},
        {"left of the frame", s420, {-30, 10, 0, 20}, {}},
        {"below the frame", s420, {10, 50, 20, 60}, {}},
        {"empty", s420, {30, 30, 30, 40}, {}},
        {"4:2:2 MCUs are 16 x 8", Frame(100, 50, 2, 1), {16, 8, 17, 9}, {1, 1, 2, 2}},
        {"4:4:0 MCUs are 8 x 16", Frame(100, 50, 1, 2), {16, 8, 17, 9}, {2, 0, 3, 1}},
        {"4:4:4 and grey MCUs are 8 x 8", Frame(100, 50, 1, 1), {7, 8, 9, 9}, {0, 1, 2, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(jpegblocks::TouchedMcus(c.frame, c.ink), c.expected);
    }
}

// Adds the progressive flag to the kind blocktest::Made builds.
SourceKind Kind(std::string name, int width, int height, Space space, int h, int v, bool progressive = false)
{
    SourceKind kind = blocktest::Made(std::move(name), width, height, space, h, v);
    kind.progressive = progressive;
    return kind;
}

// Runs `redraw` on the band the transcoder builds for `touched`.
template <class Redraw>
std::vector<uint8_t> WithBand(const std::vector<uint8_t>& source, McuRect touched, const Redraw& redraw)
{
    // The callback hands the transcoder 0 whatever the redraw did, and the transcoded file is what
    // comes back.
    return jpegblocks::TranscodeJpeg(source, touched, [&](const FrameInfo& frame, CoefficientBand& band) {
        redraw(frame, band);
        return 0;
    });
}

// Origins start at -1, which the expected origins never equal, so if the drawing is never called
// the origin checks fail rather than pass on defaults.
struct TileSeen {
    picture::Bitmap tile;
    int originX = -1, originY = -1;
};

// The tile the drawing gets holds the window's own pixels of the touched
// MCUs: exactly for colour, CMYK through the window's conversion included,
// and within the dithering's reach for grey, whose window pixels depend on
// the error diffused from everything above and to the left.
TEST(RedrawMcus, GivesTheDrawingTheWindowsPixelsOfTheTouchedMcus)
{
    // Widths of 133 and 61 are not multiples of any MCU width used here, so the last MCU column is
    // partial and the tile must be clipped to the picture.
    const SourceKind kinds[] = {
        Kind("4:2:0", 133, 70, Space::YCbCr, 2, 2),
        Kind("4:2:2", 133, 70, Space::YCbCr, 2, 1),
        Kind("4:4:0", 133, 70, Space::YCbCr, 1, 2),
        Kind("4:4:4 progressive", 133, 70, Space::YCbCr, 1, 1, true),
        Kind("4:2:0 progressive", 133, 70, Space::YCbCr, 2, 2, true),
        Kind("RGB", 61, 35, Space::Rgb, 1, 1),
        Kind("CMYK", 61, 35, Space::Cmyk, 2, 2),
        Kind("YCCK", 61, 35, Space::Ycck, 1, 1, true),
        Kind("grey", 61, 35, Space::Grey, 1, 1),
    };
    for (const SourceKind& kind : kinds) {
        const std::vector<uint8_t> source = blocktest::Encode(kind);
        const picture::Bitmap view = picture::DecodeJpeg(source);
        const FrameInfo header = jpegblocks::ReadFrameInfo(source);
        // The first MCU, an interior pair, the bottom-right pair that holds the partial edge MCUs,
        // and the whole frame.
        const McuRect places[] = {
            {0, 0, 1, 1},
            {1, 1, 3, 2},
            {header.mcusAcross - 2, header.mcusDown - 1, header.mcusAcross, header.mcusDown},
            {0, 0, header.mcusAcross, header.mcusDown},
        };
        for (const McuRect& touched : places) {
            SCOPED_TRACE(kind.name + " at MCU " + std::to_string(touched.x0) + "," + std::to_string(touched.y0));
            TileSeen seen;
            WithBand(source, touched, [&](const FrameInfo& frame, CoefficientBand& band) {
                jpegblocks::RedrawMcus(frame, band, touched, [&](picture::Bitmap& tile, int x, int y) {
                    // Keeps the last tile handed to the drawing, with its pixel origin.
                    seen = {tile, x, y};
                });
            });
            const int mcuWidth = 8 * header.maxH, mcuHeight = 8 * header.maxV;
            EXPECT_EQ(seen.originX, touched.x0 * mcuWidth);
            EXPECT_EQ(seen.originY, touched.y0 * mcuHeight);
            // The tile ends at the picture's edge, not the MCU's: for 4:2:0 at 133 wide, touching
            // up to MCU column 9 ends at min(133, 9 * 16 = 144) = 133.
            EXPECT_EQ(seen.tile.width(), std::min(view.width(), touched.x1 * mcuWidth) - seen.originX);
            EXPECT_EQ(seen.tile.height(), std::min(view.height(), touched.y1 * mcuHeight) - seen.originY);
            EXPECT_EQ(seen.tile.bitsPerPixel(), view.bitsPerPixel());
            EXPECT_EQ(seen.tile.palette(), view.palette());
            const PixelBounds area{seen.originX, seen.originY, seen.originX + seen.tile.width(),
                                 seen.originY + seen.tile.height()};
            int worst = 0;
            for (int y = area.top; y < area.bottom; ++y)
                for (int x = area.left; x < area.right; ++x)
                    for (int c = 0; c < 3; ++c) {
                        const auto level = [&](const picture::Bitmap& b, int bx, int by) {
                            const uint8_t* row = b.scanLine(by);
                            // Palette images compare the red of each index's palette entry, so the
                            // three passes over c repeat one grey level; other images compare the
                            // c-th byte of three-byte pixels.
                            return b.bitsPerPixel() == 8 ? int(b.palette().at(row[bx]).red) : int(row[3 * bx + c]);
                        };
                        worst = std::max(worst, std::abs(level(view, x, y) - level(seen.tile, x - area.left, y - area.top)));
                    }
            EXPECT_LE(worst, kind.space == Space::Grey ? 3 : 0);
        }
    }
}

// The band's blocks that differ, as (component, row, column).
std::vector<std::array<int, 3>> Differences(const FrameInfo& frame, const CoefficientBand& a, const CoefficientBand& b)
{
    // Band blocks are stored row by row per component, blocksAcross to a row, so index i sits at
    // band row i / across, which firstMcuRow * v shifts to a frame block row. Both bands must hold
    // the same rows.
    std::vector<std::array<int, 3>> found;
    for (size_t c = 0; c < frame.components.size(); ++c) {
        const int across = frame.components[c].blocksAcross;
        for (size_t i = 0; i < a.blocks[c].size(); ++i)
            if (a.blocks[c][i] != b.blocks[c][i])
                found.push_back({int(c), a.firstMcuRow * frame.components[c].v + int(i) / across, int(i) % across});
    }
    return found;
}

TEST(RedrawMcus, WritesOnlyBlocksUnderChangedPixels)
{
    // 120 x 80 at 4:2:0 gives 8 x 5 MCUs of 16 x 16, so luma block (r, c) lies under chroma block
    // (r / 2, c / 2).
    const std::vector<uint8_t> source = blocktest::Encode(Kind("4:2:0", 120, 80, Space::YCbCr, 2, 2));
    struct Case {
        const char* what;
        McuRect touched;
        PixelBounds painted;
        // Blocks that may change: (component, row, column) inclusive ranges.
        std::vector<std::array<int, 5>> allowed;
        int atLeast;
    };
    // Ranges are (component, first row, last row, first column, last column). Pixel (35, 21) lies
    // in luma row 21 / 8 = 2, column 35 / 8 = 4, and chroma row 1, column 2. MCU (2, 1) holds luma
    // rows 2..3 and columns 4..5, four blocks plus two chroma. Touched rows 4 to 8 run past the
    // frame's five MCU rows, so only MCU row 4 (luma rows 8..9) may change.
    const Case cases[] = {
        {"nothing painted", {1, 1, 3, 3}, {}, {}, 0},
        {"one pixel: its luma block and the chroma blocks over it", {1, 1, 3, 3}, {35, 21, 36, 22},
         {{0, 2, 2, 4, 4}, {1, 1, 1, 2, 2}, {2, 1, 1, 2, 2}}, 2},
        {"a box over every MCU, one MCU touched", {2, 1, 3, 2}, {0, 0, 120, 80},
         {{0, 2, 3, 4, 5}, {1, 1, 1, 2, 2}, {2, 1, 1, 2, 2}}, 6},
        {"touched rows past the band are left alone", {0, 4, 2, 9}, {0, 0, 120, 80},
         {{0, 8, 9, 0, 3}, {1, 4, 4, 0, 1}, {2, 4, 4, 0, 1}}, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WithBand(source, c.touched, [&](const FrameInfo& frame, CoefficientBand& band) {
            // A band of the touched rows' first MCU row and its neighbours only.
            CoefficientBand small;
            // The small band runs from one MCU row above touched.y0 to one below it, clipped to
            // the transcoder's band: with y0 = 1 and a band starting at row 0 of at least three
            // rows, it holds rows 0 to 2.
            small.firstMcuRow = std::max(band.firstMcuRow, c.touched.y0 - 1);
            small.mcuRows = std::min(band.firstMcuRow + band.mcuRows, c.touched.y0 + 2) - small.firstMcuRow;
            for (size_t k = 0; k < frame.components.size(); ++k) {
                const auto& info = frame.components[k];
                // Skips the MCU rows above the small band, each v block rows of blocksAcross
                // blocks.
                const auto first = band.blocks[k].begin() + (small.firstMcuRow - band.firstMcuRow) * info.v * info.blocksAcross;
                small.blocks.emplace_back(first, first + small.mcuRows * info.v * info.blocksAcross);
            }
            const CoefficientBand before = small;
            // The count RedrawMcus returns must equal the blocks that really differ, and each
            // difference must fall in an allowed range.
            const int changed = jpegblocks::RedrawMcus(frame, small, c.touched, blocktest::BoxAt(c.painted, rtl::clBlue));
            const auto differences = Differences(frame, before, small);
            EXPECT_EQ(changed, int(differences.size()));
            EXPECT_GE(changed, c.atLeast);
            for (const auto& [component, row, col] : differences) {
                bool inside = false;
                for (const auto& [k, row0, row1, col0, col1] : c.allowed)
                    inside = inside || (k == component && row >= row0 && row <= row1 && col >= col0 && col <= col1);
                EXPECT_TRUE(inside) << "component " << component << " row " << row << " column " << col;
            }
        });
    }
}

// Ink outside the touched MCUs never reaches the file: the tile ends there.
TEST(RedrawMcus, ClipsTheDrawingToTheTouchedMcus)
{
    // 64 x 64 at 4:4:4 gives 8 x 8 MCUs of one block per component. The white box covers the whole
    // frame, but only the 2 x 1 touched MCUs may change, so the expected 3 * 2 is three components
    // times two MCUs.
    const std::vector<uint8_t> source = blocktest::Encode(Kind("4:4:4", 64, 64, Space::YCbCr, 1, 1));
    const McuRect touched{2, 2, 4, 3};
    const std::vector<uint8_t> output = WithBand(source, touched, [&](const FrameInfo& frame, CoefficientBand& band) {
        jpegblocks::RedrawMcus(frame, band, touched, blocktest::BoxAt({0, 0, 64, 64}, rtl::clWhite));
    });
    EXPECT_EQ(blocktest::CompareBlocks(blocktest::ReadCoefficients(source), blocktest::ReadCoefficients(output), touched),
              3 * 2);
}

}  // namespace
