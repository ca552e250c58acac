#include "WatermarkJpeg.h"

#include "FrameReader.h"
#include "HuffmanPatch.h"
#include "ProgressivePatch.h"
#include "Transcoder.h"
#include "rtl/Exceptions.h"

namespace jpegblocks {

std::vector<uint8_t> WatermarkJpeg(std::span<const uint8_t> source, PixelRect ink, const DrawTile& draw,
                                   BlockReport* report)
{
    const FrameInfo frame = ReadFrameInfo(source);
    const McuRect touched = TouchedMcus(frame, ink);
    int changed = 0;
    const BandRedraw redraw = [&](const FrameInfo& frame, CoefficientBand& band) {
        changed = RedrawMcus(frame, band, touched, draw);
        return changed;
    };
    BlockPath path = BlockPath::HuffmanPatch;
    std::optional<std::vector<uint8_t>> patched;
    // The entropy-level patch describes greyscale and CMYK frames its own
    // way (sampling, colour transform), which the redraw does not share yet;
    // those go the other ways.
    const bool colourPhoto = frame.transform == ColourTransform::YCbCr && frame.components.size() == 3;
    try {
        if (colourPhoto) patched = PatchHuffmanScan(source, touched, redraw);
    } catch (const rtl::EJPEG&) {
        // The entropy walk refuses damage that libjpeg only warns about (junk
        // between markers, a scan cut short); whether such a file is written
        // is the transcoder's call, which reads it as libjpeg does.
    }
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
