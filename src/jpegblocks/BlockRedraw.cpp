/*
 * Finds the MCUs under a drawing and rewrites only the blocks the drawing changed. RedrawMcus
 * clips the touched MCUs to the band, writes them with neighbouring MCUs as a small JPEG, and
 * decodes it. It crops the touched pixels from the result and builds the window's view of them.
 * The caller's draw paints on a copy of that view, and takeChanges merges the pixels that differ
 * back into the decoder samples, marking their 8 by 8 cells. EncodeSamples recodes the tile, and a
 * block is written into the band only where it overlaps a marked cell and differs from the stored
 * one.
 */
#include "BlockRedraw.h"

#include "BandCodec.h"
#include "picture/JpegImage.h"
#include "picture/JpegSession.h"
#include "rtl/Exceptions.h"

#include <algorithm>
#include <cstring>

namespace jpegblocks {

namespace {

// MCU columns of context beside the touched ones: as many as rows, for the
// same reasons.
constexpr int kContextColumns = kSmoothingContextRows;

// Copies the width by height window whose top-left is (x, y) of `from`, row by row; the caller
// keeps that window inside `from`.
SampleTile crop(const SampleTile& from, int x, int y, int width, int height)
{
    SampleTile tile;
    tile.width = width;
    tile.height = height;
    tile.channels = from.channels;
    tile.samples.resize(static_cast<size_t>(width) * height * tile.channels);
    for (int row = 0; row < height; ++row)
        std::memcpy(tile.row(row), from.row(y + row) + static_cast<size_t>(x) * from.channels,
                    static_cast<size_t>(width) * tile.channels);
    return tile;
}

// The tile as the window shows it: 24-bit colour, CMYK through the window's
// conversion, grey as the window's decoder gives it (8 bits with its palette
// of grey levels, dithered), which only the decoder itself can say.
picture::Bitmap windowView(const FrameInfo& frame, const SampleTile& samples,
                           const std::vector<uint8_t>& region, int x, int y)
{
    // The view uses 8 bits for grey, matching the palette format the window's decoder gives grey,
    // and 24-bit blue-green-red for colour.
    picture::Bitmap view(samples.width, samples.height, samples.channels == 1 ? 8 : 24);
    if (samples.channels == 1) {
        // Grey is decoded a second time through the window's own decoder, since its dithered
        // levels and palette cannot be worked out from the samples; the tile is cut from it at the
        // same offset as the samples.
        const picture::Bitmap decoded = picture::DecodeJpeg(region);
        for (int row = 0; row < samples.height; ++row)
            std::memcpy(view.mutableScanLine(row), decoded.scanLine(y + row) + x, static_cast<size_t>(samples.width));
        view.setPalette(decoded.palette());
        return view;
    }
    for (int row = 0; row < samples.height; ++row) {
        // CMYK goes through the window's conversion with the Adobe inversion flag; three-channel
        // samples are already blue, green, red and are copied unchanged.
        if (samples.channels == 4)
            picture::jpeg::CmykRowToBgr(samples.row(row), view.mutableScanLine(row), samples.width, frame.adobeInverted);
        else
            std::memcpy(view.mutableScanLine(row), samples.row(row), static_cast<size_t>(samples.width) * 3);
    }
    return view;
}

// Takes the drawing's changes into the samples that will be coded, and marks
// the 8 x 8 pixel cells they fall in. Pixels the drawing left alone keep the
// decoder's samples: grey without dithering, CMYK as stored.
std::vector<bool> takeChanges(const FrameInfo& frame, const picture::Bitmap& view, const picture::Bitmap& drawn,
                              SampleTile& samples, int cellsAcross)
{
    // Cells are 8 by 8 pixels of the tile, rounded up, so a partial row still gets cells: a tile
    // 20 pixels high has 3 rows of cells.
    const int cellsDown = (samples.height + 7) / 8;
    std::vector<bool> dirty(static_cast<size_t>(cellsAcross) * cellsDown, false);
    const int bytes = view.bitsPerPixel() / 8;
    const std::vector<picture::RgbQuad>& palette = drawn.palette();
    for (int y = 0; y < samples.height; ++y) {
        const uint8_t* before = view.scanLine(y);
        const uint8_t* after = drawn.scanLine(y);
        uint8_t* sample = samples.row(y);
        for (int x = 0; x < samples.width; ++x) {
            const uint8_t* now = after + static_cast<size_t>(x) * bytes;
            // Pixels are compared byte for byte in the view's format, 1 byte for grey and 3 for
            // colour; an unchanged pixel keeps the decoder's sample, so undithered grey and stored
            // CMYK survive wherever nothing was painted.
            if (std::memcmp(before + static_cast<size_t>(x) * bytes, now, bytes) == 0) continue;
            dirty[static_cast<size_t>(y / 8) * cellsAcross + x / 8] = true;
            uint8_t* out = sample + static_cast<size_t>(x) * samples.channels;
            // A grey pixel is a palette index, and its level is taken from the red entry of the
            // drawn bitmap's palette; an index past the palette's end gives 0.
            if (samples.channels == 1)
                out[0] = now[0] < palette.size() ? palette[now[0]].red : 0;
            else if (samples.channels == 4)
                picture::jpeg::BgrToCmyk(now, out, frame.adobeInverted);
            else
                std::memcpy(out, now, 3);
        }
    }
    return dirty;
}

}  // namespace

// Clipped ink rounds outward to MCU edges. With 2 by 2 sampling an MCU is 16 pixels wide, so ink
// from x 20 to 40 gives columns [1, 3), which are pixels 16 to 47. Ink wholly outside the frame
// gives an empty rect.
McuRect TouchedMcus(const FrameInfo& frame, PixelBounds ink)
{
    const int left = std::max(ink.left, 0), top = std::max(ink.top, 0);
    const int right = std::min(ink.right, frame.width), bottom = std::min(ink.bottom, frame.height);
    if (left >= right || top >= bottom) return {};
    const int mcuWidth = 8 * frame.maxH, mcuHeight = 8 * frame.maxV;
    return {left / mcuWidth, top / mcuHeight, (right + mcuWidth - 1) / mcuWidth, (bottom + mcuHeight - 1) / mcuHeight};
}

int RedrawMcus(const FrameInfo& frame, CoefficientBand& band, McuRect touched, const DrawTile& draw)
{
    // Touched rows are clipped to the band as well as the frame, so every band.at below addresses
    // a block the band holds.
    const int bandEnd = band.firstMcuRow + band.mcuRows;
    touched.x0 = std::max(touched.x0, 0);
    touched.x1 = std::min(touched.x1, frame.mcusAcross);
    touched.y0 = std::max({touched.y0, band.firstMcuRow, 0});
    touched.y1 = std::min({touched.y1, bandEnd, frame.mcusDown});
    if (touched.empty()) return 0;

    const int mcuWidth = 8 * frame.maxH, mcuHeight = 8 * frame.maxV;
    // Context reaches kContextColumns MCUs sideways and kSmoothingContextRows rows up and down,
    // but never past the band or the frame.
    const McuRect context{std::max(0, touched.x0 - kContextColumns),
                          std::max(band.firstMcuRow, touched.y0 - kSmoothingContextRows),
                          std::min(frame.mcusAcross, touched.x1 + kContextColumns),
                          std::min({bandEnd, frame.mcusDown, touched.y1 + kSmoothingContextRows})};
    const std::vector<uint8_t> region = WriteRegion(frame, band, context);
    const int originX = touched.x0 * mcuWidth, originY = touched.y0 * mcuHeight;
    // The tile stops at the frame's right and bottom edges, so padding pixels are never drawn on.
    // A frame 100 wide with 16-pixel MCUs and touched columns [5, 7) gives a tile starting at x 80
    // that is 20 pixels wide.
    const int width = std::min(frame.width, touched.x1 * mcuWidth) - originX;
    const int height = std::min(frame.height, touched.y1 * mcuHeight) - originY;
    // These offsets place the touched pixels inside the decoded region, which begins at the
    // context rect's top-left MCU.
    const int offsetX = originX - context.x0 * mcuWidth, offsetY = originY - context.y0 * mcuHeight;
    SampleTile samples = crop(DecodeSamples(region, frame.transform), offsetX, offsetY, width, height);

    const picture::Bitmap view = windowView(frame, samples, region, offsetX, offsetY);
    picture::Bitmap drawn = view;
    draw(drawn, originX, originY);
    // If the drawn copy still shares its pixels with the view, draw is taken to have painted
    // nothing, and no block is recoded.
    if (drawn.sharesPixelsWith(view)) return 0;  // nothing was painted
    // takeChanges compares the two bitmaps byte for byte with the view's layout, so a draw that
    // changed the size or pixel format is rejected.
    if (drawn.width() != view.width() || drawn.height() != view.height() ||
        drawn.bitsPerPixel() != view.bitsPerPixel())
        throw rtl::EInvalidGraphic(rtl::kBitmapInvalid);
    const int cellsAcross = (width + 7) / 8;
    const std::vector<bool> dirty = takeChanges(frame, view, drawn, samples, cellsAcross);
    // The whole tile is coded; the loop below chooses which of its blocks to keep.
    const TileBlocks coded = EncodeSamples(frame, samples);

    // A block of a component sampled h of maxH covers maxH / h cells a row.
    const int cellsDown = (height + 7) / 8;
    int changed = 0;
    for (int c = 0; c < static_cast<int>(frame.components.size()); ++c) {
        const ComponentInfo& info = frame.components[c];
        // With 4:2:0 sampling (maxH = maxV = 2), a luma block covers one cell and a chroma block
        // covers 2 by 2 cells, so chroma block row 1, column 0 of the tile checks cell rows 2 and
        // 3, columns 0 and 1.
        const int cellsPerBlockX = frame.maxH / info.h, cellsPerBlockY = frame.maxV / info.v;
        const int rowEnd = std::min(touched.y1 * info.v, info.blocksDown);
        const int colEnd = std::min(touched.x1 * info.h, info.blocksAcross);
        for (int row = touched.y0 * info.v; row < rowEnd; ++row) {
            const int tileRow = row - touched.y0 * info.v;
            // Cell ranges stop at the tile's last cell. A padding block past the frame's edge
            // therefore gets an empty range and is never rewritten.
            const int cellY0 = tileRow * cellsPerBlockY, cellY1 = std::min(cellY0 + cellsPerBlockY, cellsDown);
            for (int col = touched.x0 * info.h; col < colEnd; ++col) {
                const int tileCol = col - touched.x0 * info.h;
                const int cellX0 = tileCol * cellsPerBlockX, cellX1 = std::min(cellX0 + cellsPerBlockX, cellsAcross);
                bool covered = false;
                for (int cy = cellY0; cy < cellY1 && !covered; ++cy)
                    for (int cx = cellX0; cx < cellX1 && !covered; ++cx)
                        covered = dirty[static_cast<size_t>(cy) * cellsAcross + cx];
                if (!covered) continue;
                // Tile blocks count from the touched MCUs' first block, while band blocks count
                // from the top of the frame; hence tileRow here and row there.
                const Block& fresh = coded.at(c, tileRow, tileCol);
                Block& stored = band.at(frame, c, row, col);
                // A block the encoder reproduces exactly is neither written nor counted, so the
                // result counts only blocks whose coefficients really changed.
                if (fresh == stored) continue;
                stored = fresh;
                ++changed;
            }
        }
    }
    return changed;
}

}  // namespace jpegblocks
