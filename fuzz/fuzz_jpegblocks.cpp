// The block-preserving JPEG writer from hostile bytes, with a box of ink
// wherever the input says: it either raises the program's own exception, or
// writes a file that reads without a warning, has the source's layout, and
// keeps every block outside the touched MCUs. The whole input is the JPEG
// file (libjpeg stops at its end marker); its last eight bytes place the box,
// pick its colour and, by the lowest bit of the first, send the file
// straight to the transcoder instead of the top-level entry (which takes the
// entropy-level paths where it can), so that bytes appended after the end
// marker move the ink without changing the picture.
#include "JpegCoefficients.h"

#include "jpegblocks/FrameReader.h"
#include "jpegblocks/Transcoder.h"
#include "jpegblocks/WatermarkJpeg.h"
#include "rtl/Exceptions.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// Pictures larger than this are refused or written by the same code as small
// ones; reading them whole twice over would only slow the search down.
constexpr uint64_t kPixelsUpTo = uint64_t{1} << 22;

struct Ink {
    jpegblocks::PixelBounds box;
    uint8_t red, green, blue;
    bool transcode;
};

// A box from -16 to 16 pixels beyond the frame on every side.
Ink InkFrom(const uint8_t* data, size_t size, int width, int height)
{
    uint8_t tail[8] = {};
    std::copy(data + size - std::min<size_t>(size, 8), data + size, tail);
    const auto along = [](uint8_t a, uint8_t b, int extent) { return int((a | b << 8) % unsigned(extent + 33)) - 16; };
    const int x0 = along(tail[0], tail[1], width), x1 = along(tail[2], tail[3], width);
    const int y0 = along(tail[4], tail[5], height), y1 = along(tail[6], tail[7], height);
    return {{std::min(x0, x1), std::min(y0, y1), std::max(x0, x1) + 1, std::max(y0, y1) + 1},
            tail[1], tail[3], uint8_t(tail[5] ^ tail[7]), (tail[0] & 1) != 0};
}

void Fill(picture::Bitmap& tile, int originX, int originY, const Ink& ink)
{
    const int index = picture::NearestPaletteIndex(tile.palette(), ink.red, ink.green, ink.blue);
    for (int y = std::max(ink.box.top - originY, 0); y < std::min(ink.box.bottom - originY, tile.height()); ++y) {
        uint8_t* row = tile.mutableScanLine(y);
        for (int x = std::max(ink.box.left - originX, 0); x < std::min(ink.box.right - originX, tile.width()); ++x) {
            if (tile.bitsPerPixel() == 8) {
                row[x] = uint8_t(index);
            } else {
                row[3 * x] = ink.blue;
                row[3 * x + 1] = ink.green;
                row[3 * x + 2] = ink.red;
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<uint8_t> source(data, data + size);
    std::vector<uint8_t> output;
    jpegblocks::BlockReport report;
    try {
        const jpegblocks::FrameInfo frame = jpegblocks::ReadFrameInfo(source);
        if (uint64_t(frame.width) * uint64_t(frame.height) > kPixelsUpTo) return 0;
        const Ink ink = InkFrom(data, size, frame.width, frame.height);
        const jpegblocks::DrawTile draw = [&](picture::Bitmap& tile, int x, int y) { Fill(tile, x, y, ink); };
        if (ink.transcode) {
            report.touched = jpegblocks::TouchedMcus(frame, ink.box);
            output = jpegblocks::TranscodeJpeg(source, report.touched,
                                               [&](const jpegblocks::FrameInfo& f, jpegblocks::CoefficientBand& band) {
                                                   return report.blocksChanged = jpegblocks::RedrawMcus(f, band, report.touched, draw);
                                               });
        } else {
            output = jpegblocks::WatermarkJpeg(source, ink.box, draw, &report);
            if (report.touched != jpegblocks::TouchedMcus(frame, ink.box)) __builtin_trap();
        }
    } catch (const rtl::Exception&) {
        return 0;
    }
    // A source that reads strictly gives an output that reads strictly. The
    // entropy-level patch copies the data of untouched MCUs without decoding
    // it, so damage there passes through as it was, no worse.
    jpegtest::Coefficients before;
    try {
        before = jpegtest::ReadCoefficients(source);
    } catch (const rtl::Exception&) {
        return 0;
    }
    try {
        const jpegtest::Coefficients after = jpegtest::ReadCoefficients(output);
        if (!jpegtest::SameLayout(before, after)) __builtin_trap();
        const jpegtest::BlockChanges changes = jpegtest::CountChanges(before, after, report.touched);
        if (changes.outside != 0) __builtin_trap();
        if (changes.inside > report.blocksChanged) __builtin_trap();
    } catch (const rtl::Exception&) {
        __builtin_trap();
    }
    return 0;
}
