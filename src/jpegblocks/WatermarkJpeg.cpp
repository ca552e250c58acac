#include "WatermarkJpeg.h"

#include "FrameReader.h"
#include "HuffmanPatch.h"
#include "ProgressivePatch.h"
#include "Transcoder.h"

namespace jpegblocks {

std::vector<uint8_t> WatermarkJpeg(std::span<const uint8_t> source, PixelRect ink, const DrawTile& draw,
                                   BlockReport* report)
{
    const McuRect touched = TouchedMcus(ReadFrameInfo(source), ink);
    int changed = 0;
    const BandRedraw redraw = [&](const FrameInfo& frame, CoefficientBand& band) {
        changed = RedrawMcus(frame, band, touched, draw);
        return changed;
    };
    BlockPath path = BlockPath::HuffmanPatch;
    std::optional<std::vector<uint8_t>> patched = PatchHuffmanScan(source, touched, redraw);
    // A fast path may have redrawn before it found a code missing.
    if (!patched) {
        changed = 0;
        path = BlockPath::ProgressivePatch;
        patched = PatchProgressiveScans(source, touched, redraw);
    }
    if (!patched) {
        changed = 0;
        path = BlockPath::Transcode;
        patched = TranscodeJpeg(source, touched, redraw);
    }
    if (report != nullptr) *report = {changed, path, touched};
    return std::move(*patched);
}

}  // namespace jpegblocks
