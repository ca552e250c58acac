#include "WatermarkJpeg.h"

#include "FrameReader.h"
#include "ScanSurvey.h"
#include "SequentialPatch.h"
#include "ProgressivePatch.h"
#include "Transcoder.h"
#include "rtl/Exceptions.h"

#include <memory>
#include <optional>

namespace jpegblocks {

namespace {

using jpegstream::Codestream;

// The writers, from the fastest: each takes what the one before it
// declines.
enum class Writer { Sequential, Progressive, Transcoder };

// The writer the codestream's facts call for.
Writer ChooseWriter(const Codestream& stream, const FrameInfo& frame)
{
    // Damage, even what libjpeg only warns about (junk between markers, a
    // scan cut short), is the transcoder's to judge: it reads the file as
    // libjpeg does.
    if (stream.fault) return Writer::Transcoder;
    if (frame.progressive) return stream.frame->marker == jpegstream::SOF2 ? Writer::Progressive : Writer::Transcoder;
    // The entropy-level patch copies the data of untouched MCUs without
    // decoding it, so a scan cut short by an early end marker would pass
    // through unnoticed; such a file goes to the transcoder, which reads
    // every MCU and refuses it. So do arithmetic and lossless coding,
    // several scans, and Huffman tables left to the decoder's defaults.
    if (!stream.frame->sequentialHuffman() || !stream.endsAtItsOnlyEndMarker || stream.scans.size() != 1)
        return Writer::Transcoder;
    const jpegstream::ScanHeader& scan = stream.scans.front();
    for (const jpegstream::ScanSelector& c : scan.selectors)
        if (c.dcSlot >= 4 || c.acSlot >= 4 || scan.tables[0][size_t(c.dcSlot)] < 0 || scan.tables[1][size_t(c.acSlot)] < 0)
            return Writer::Transcoder;
    return Writer::Sequential;
}

BlockPath ProgressivePath(ProgressiveCoding coding)
{
    switch (coding) {
    case ProgressiveCoding::TablesAsTheyWere: break;
    case ProgressiveCoding::TablesExtended: return BlockPath::ProgressiveExtended;
    case ProgressiveCoding::CodesMoved: return BlockPath::ProgressiveMoved;
    case ProgressiveCoding::OwnTables: return BlockPath::ProgressiveOwnTables;
    }
    return BlockPath::ProgressivePatch;
}

// Writes a sequential Huffman file to `sink` the fast way or, when its
// tables lack codes the redraw needs, coded again MCU by MCU, with the
// headers read once for both; false, the sink untouched, when neither
// takes it.
bool WriteSequential(std::span<const uint8_t> source, const std::shared_ptr<const Codestream>& stream,
                     const FrameInfo& frame, McuRect touched, const Redraw& redraw, const ByteSink& sink, BlockPath& path,
                     ScanSurvey* survey)
{
    bool begun = false;
    const ByteSink watched = [&](std::span<const uint8_t> piece) {
        begun = true;
        sink(piece);
    };
    try {
        const auto scan = ReadSequentialHeaders(stream, frame);
        if (!scan) return false;
        PatchReport patch;
        if (PatchSequentialScanTo(source, *scan, touched, redraw, watched, &patch, survey)) {
            path = patch.codesMoved       ? BlockPath::SequentialMoved
                   : patch.tablesExtended ? BlockPath::SequentialExtended
                                          : BlockPath::SequentialPatch;
            return true;
        }
        path = BlockPath::SequentialRecode;
        return RecodeSequentialScanTo(source, *scan, touched, redraw, watched);
    } catch (const rtl::EJPEG&) {
        // The entropy walk refuses damage in the data that libjpeg only
        // warns about; whether such a file is written is the transcoder's
        // call. Nothing reaches the sink before the patch has passed every
        // check, so a failure after that is not the source's.
        if (begun) throw;
        return false;
    }
}

// Sends a Huffman file the sequential or progressive writers take to `sink`
// and returns nullopt; returns any other file whole, the sink untouched.
// The codestream's facts pick the writer; a writer that declines the file
// partway hands it to the next, which reads nothing again that the
// codestream and the frame hold.
std::optional<std::vector<uint8_t>> Watermark(std::span<const uint8_t> source, PixelBounds ink, const DrawTile& draw,
                                              const ByteSink& sink, BlockReport* report, ScanSurvey* survey)
{
    const FrameInfo frame = ReadFrameInfo(source);
    const auto stream = std::make_shared<const Codestream>(jpegstream::ReadCodestream(source));
    const McuRect touched = TouchedMcus(frame, ink);
    int changed = 0;
    const Redraw redraw = [&](const FrameInfo& frame, CoefficientBand& band) {
        changed = RedrawMcus(frame, band, touched, draw);
        return changed;
    };
    const Writer writer = ChooseWriter(*stream, frame);
    BlockPath path = BlockPath::Transcode;
    std::optional<std::vector<uint8_t>> whole;
    bool streamed = writer == Writer::Sequential && WriteSequential(source, stream, frame, touched, redraw, sink, path, survey);
    if (!streamed && writer == Writer::Progressive) {
        // A fast path may have redrawn before it found a code missing.
        changed = 0;
        ProgressiveCoding coding = ProgressiveCoding::TablesAsTheyWere;
        streamed = PatchProgressiveScansTo(source, *stream, frame, touched, redraw, sink, &coding);
        path = ProgressivePath(coding);
    }
    if (!streamed) {
        changed = 0;
        path = BlockPath::Transcode;
        whole = TranscodeJpeg(source, touched, redraw);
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
    case BlockPath::SequentialMoved:
        return "patch, codes moved";
    case BlockPath::SequentialRecode:
        return "recode";
    case BlockPath::ProgressivePatch:
        return "progressive";
    case BlockPath::ProgressiveExtended:
        return "progressive, tables extended";
    case BlockPath::ProgressiveMoved:
        return "progressive, codes moved";
    case BlockPath::ProgressiveOwnTables:
        return "progressive, scan recoded";
    case BlockPath::Transcode:
        break;
    }
    return "transcode";
}

void WatermarkJpeg(std::span<const uint8_t> source, PixelBounds ink, const DrawTile& draw, const ByteSink& sink,
                   BlockReport* report, ScanSurvey* survey)
{
    if (const auto whole = Watermark(source, ink, draw, sink, report, survey)) sink(*whole);
}

std::vector<uint8_t> WatermarkJpeg(std::span<const uint8_t> source, PixelBounds ink, const DrawTile& draw,
                                   BlockReport* report)
{
    std::vector<uint8_t> out;
    const ByteSink append = [&](std::span<const uint8_t> piece) {
        // The patched file is about the source's size.
        if (out.empty()) out.reserve(source.size() + source.size() / 64 + 4096);
        out.insert(out.end(), piece.begin(), piece.end());
    };
    if (auto whole = Watermark(source, ink, draw, append, report, nullptr)) return std::move(*whole);
    return out;
}

}  // namespace jpegblocks
