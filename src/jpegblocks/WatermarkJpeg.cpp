#include "WatermarkJpeg.h"

#include "FrameReader.h"
#include "SequentialPatch.h"
#include "ProgressivePatch.h"
#include "Transcoder.h"
#include "rtl/Exceptions.h"

#include <memory>
#include <optional>

namespace jpegblocks {

namespace {

using jpegstream::Codestream;

// Writes a sequential Huffman file to `sink` the fast way or, when its
// tables lack codes the redraw needs, coded again MCU by MCU, with the
// headers read once for both; false, the sink untouched, for any other file.
bool WriteSequential(std::span<const uint8_t> source, const std::shared_ptr<const Codestream>& stream,
                     const FrameInfo& frame, McuRect touched, const Redraw& redraw, const ByteSink& sink, BlockPath& path)
{
    // The entropy-level patch copies the data of untouched MCUs without
    // decoding it, so a scan cut short by an early end marker would pass
    // through unnoticed; such a file goes to the transcoder, which reads
    // every MCU and refuses it.
    if (frame.progressive || !stream->endsAtItsOnlyEndMarker) return false;
    const auto scan = ReadSequentialHeaders(stream, frame);
    if (!scan) return false;
    PatchReport patch;
    if (PatchSequentialScanTo(source, *scan, touched, redraw, sink, &patch)) {
        path = patch.blocksConstrained > 0 ? BlockPath::SequentialConstrained
               : patch.tablesExtended      ? BlockPath::SequentialExtended
                                           : BlockPath::SequentialPatch;
        return true;
    }
    path = BlockPath::SequentialRecode;
    return RecodeSequentialScanTo(source, *scan, touched, redraw, sink);
}

// Sends a sequential Huffman file to `sink` and returns nullopt; returns any
// other file whole, the sink untouched. The frame's coding picks the writer;
// a writer that declines the file partway hands it to the next.
std::optional<std::vector<uint8_t>> Watermark(std::span<const uint8_t> source, PixelRect ink, const DrawTile& draw,
                                              const ByteSink& sink, BlockReport* report)
{
    const FrameInfo frame = ReadFrameInfo(source);
    const auto stream = std::make_shared<const Codestream>(jpegstream::ReadCodestream(source));
    const McuRect touched = TouchedMcus(frame, ink);
    int changed = 0;
    const Redraw redraw = [&](const FrameInfo& frame, CoefficientBand& band) {
        changed = RedrawMcus(frame, band, touched, draw);
        return changed;
    };
    bool begun = false;
    const ByteSink watched = [&](std::span<const uint8_t> piece) {
        begun = true;
        sink(piece);
    };
    BlockPath path = BlockPath::SequentialPatch;
    bool streamed = false;
    try {
        streamed = WriteSequential(source, stream, frame, touched, redraw, watched, path);
    } catch (const rtl::EJPEG&) {
        // The entropy walk refuses damage that libjpeg only warns about (junk
        // between markers, a scan cut short); whether such a file is written
        // is the transcoder's call, which reads it as libjpeg does. Nothing
        // reaches the sink before the patch has passed every check, so a
        // failure after that is not the source's.
        if (begun) throw;
    }
    std::optional<std::vector<uint8_t>> whole;
    if (!streamed) {
        // A fast path may have redrawn before it found a code missing.
        changed = 0;
        if (frame.progressive) {
            path = BlockPath::ProgressivePatch;
            whole = PatchProgressiveScans(source, *stream, frame, touched, redraw);
        }
        if (!whole) {
            changed = 0;
            path = BlockPath::Transcode;
            whole = TranscodeJpeg(source, touched, redraw);
        }
    }
    if (report != nullptr) *report = {changed, path, touched};
    return whole;
}

}  // namespace

const char* BlockPathName(BlockPath path)
{
    switch (path) {
    case BlockPath::SequentialPatch:
        return "patch";
    case BlockPath::SequentialExtended:
        return "patch, tables extended";
    case BlockPath::SequentialConstrained:
        return "patch, constrained";
    case BlockPath::SequentialRecode:
        return "recode";
    case BlockPath::ProgressivePatch:
        return "progressive";
    case BlockPath::Transcode:
        break;
    }
    return "transcode";
}

void WatermarkJpeg(std::span<const uint8_t> source, PixelRect ink, const DrawTile& draw, const ByteSink& sink,
                   BlockReport* report)
{
    if (const auto whole = Watermark(source, ink, draw, sink, report)) sink(*whole);
}

std::vector<uint8_t> WatermarkJpeg(std::span<const uint8_t> source, PixelRect ink, const DrawTile& draw,
                                   BlockReport* report)
{
    std::vector<uint8_t> out;
    const ByteSink append = [&](std::span<const uint8_t> piece) {
        // The patched file is about the source's size.
        if (out.empty()) out.reserve(source.size() + source.size() / 64 + 4096);
        out.insert(out.end(), piece.begin(), piece.end());
    };
    if (auto whole = Watermark(source, ink, draw, append, report)) return std::move(*whole);
    return out;
}

}  // namespace jpegblocks
