#include "WatermarkJpeg.h"

#include "FrameReader.h"
#include "HuffmanPatch.h"
#include "ProgressivePatch.h"
#include "Transcoder.h"
#include "rtl/Exceptions.h"

namespace jpegblocks {

namespace {

// Whether the first end-of-image marker after the first scan's header is the
// file's last two bytes. The entropy-level patch copies the data of
// untouched MCUs without decoding it, so a scan cut short by an early end
// marker would pass through unnoticed; such a file goes to the transcoder,
// which reads every MCU and refuses it. Segments are skipped by their
// lengths, since an EXIF thumbnail holds end markers of its own.
bool EndsAtItsOnlyEndMarker(std::span<const uint8_t> data)
{
    size_t at = 2;  // after SOI
    while (at + 4 <= data.size()) {
        if (data[at] != 0xFF) return false;
        const uint8_t marker = data[at + 1];
        if (marker == 0xFF) {  // fill byte before a marker
            ++at;
            continue;
        }
        const size_t length = size_t(data[at + 2]) << 8 | data[at + 3];
        at += 2 + length;
        if (marker == 0xDA) break;
    }
    for (; at + 1 < data.size(); ++at)
        if (data[at] == 0xFF && data[at + 1] == 0xD9) return at + 2 == data.size();
    return false;
}

}  // namespace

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
    try {
        if (EndsAtItsOnlyEndMarker(source)) patched = PatchHuffmanScan(source, touched, redraw);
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
