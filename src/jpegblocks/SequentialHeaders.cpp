// The sequential Huffman writers' reading of a codestream: its first scan,
// with the checks libjpeg makes before it decodes one, in libjpeg's order.
// Where the file is sound but needs more than these writers do, nullopt.
#include "SequentialHeaders.h"

#include "FrameReader.h"
#include "rtl/Exceptions.h"

#include <algorithm>
#include <cstdio>  // jpeglib.h uses FILE without declaring it

#include <jpeglib.h>
// after jpeglib.h, whose types it uses
#include <jerror.h>

namespace jpegblocks {

namespace {

using jpegstream::Codestream;
using jpegstream::FrameHeader;
using jpegstream::ScanHeader;

[[noreturn]] void damaged(int code, std::initializer_list<int> parameters = {})
{
    throw rtl::JpegError(code, parameters);
}

// Whether the codestream is one of a single sequential Huffman scan that
// holds every component, as far as its headers tell before the scan's
// data; throws the faults met before that.
bool HoldsOneSequentialScan(const Codestream& stream)
{
    // Progressive, lossless or arithmetic: the coefficient path takes them,
    // whatever comes after the frame marker.
    for (const uint8_t marker : stream.frameMarkers)
        if (marker == jpegstream::SOF2 || marker == jpegstream::SOF3 || (marker >= jpegstream::SOF9 && marker <= jpegstream::SOF11))
            return false;
    if (const jpegstream::CodestreamFault* fault = stream.faultBefore(0)) fault->raise();
    // A first scan without every component is one of several: the
    // coefficient path rewrites those.
    return stream.scans.front().selectors.size() == stream.frame->components.size();
}

// Every component's quantisation table and every table the scan codes
// with must be defined. False for Huffman tables left to the decoder's
// defaults.
bool HasItsTables(const FrameHeader& frame, const ScanHeader& scan)
{
    for (const jpegstream::FrameComponent& c : frame.components)
        if (c.quantSlot >= 4 || !scan.quantDefined[size_t(c.quantSlot)]) damaged(JERR_NO_QUANT_TABLE, {c.quantSlot});
    for (const jpegstream::ScanSelector& c : scan.selectors) {
        // Tables 0 and 1 left out of the file take libjpeg's defaults
        // (motion-JPEG frames do that); the coefficient path handles them.
        if (c.dcSlot >= 4 || c.acSlot >= 4) damaged(JERR_NO_HUFF_TABLE, {std::max(c.dcSlot, c.acSlot)});
        if (scan.tables[0][size_t(c.dcSlot)] < 0 || scan.tables[1][size_t(c.acSlot)] < 0) {
            if (c.dcSlot >= 2 || c.acSlot >= 2) damaged(JERR_NO_HUFF_TABLE, {std::max(c.dcSlot, c.acSlot)});
            return false;
        }
    }
    return true;
}

// The scan's grid of MCUs; false for a frame the picture layer cannot redraw.
bool LayOut(SequentialScan& result)
{
    const FrameInfo& f = result.frame;
    if (f.components.size() == 1) {
        result.mcusAcross = f.components[0].blocksAcross;
        result.mcusDown = f.components[0].blocksDown;
        return true;
    }
    int blocksInMcu = 0;
    for (const ComponentInfo& c : f.components) blocksInMcu += c.h * c.v;
    if (blocksInMcu > kMaxBlocksInMcu) damaged(JERR_BAD_MCU_SIZE);
    // libjpeg cannot upsample by a fraction, so such a picture can be
    // neither decoded nor redrawn.
    for (const ComponentInfo& c : f.components)
        if (f.maxH % c.h != 0 || f.maxV % c.v != 0) return false;
    result.mcusAcross = f.mcusAcross;
    result.mcusDown = f.mcusDown;
    return true;
}

std::optional<SequentialScan> FirstScan(std::shared_ptr<const Codestream> stream, std::span<const uint8_t> file,
                                        const FrameInfo* frame)
{
    if (!HoldsOneSequentialScan(*stream)) return std::nullopt;
    const ScanHeader& scan = stream->scans.front();
    if (!HasItsTables(*stream->frame, scan)) return std::nullopt;
    // Two components, or five and more: no picture to draw on.
    const size_t count = stream->frame->components.size();
    if (count != 1 && count != 3 && count != 4) return std::nullopt;

    SequentialScan result;
    result.frame = frame != nullptr ? *frame : ReadFrameInfo(file);
    if (!LayOut(result)) return std::nullopt;
    for (size_t slot = 0; slot < 4; ++slot) {
        if (const int t = scan.tables[0][slot]; t >= 0) result.tables.dc[slot] = stream->tables[size_t(t)].codes;
        if (const int t = scan.tables[1][slot]; t >= 0) result.tables.ac[slot] = stream->tables[size_t(t)].codes;
    }
    for (const jpegstream::ScanSelector& c : scan.selectors) {
        result.components.push_back({c.component, c.dcSlot, c.acSlot});
        // A scan of one component codes one block per MCU, whatever its sampling.
        const ComponentInfo& info = result.frame.components[size_t(c.component)];
        const int across = count == 1 ? 1 : info.h, down = count == 1 ? 1 : info.v;
        for (int dy = 0; dy < down; ++dy)
            for (int dx = 0; dx < across; ++dx) result.mcuBlocks.push_back({c.component, dx, dy, c.dcSlot, c.acSlot});
    }
    result.dataBegin = scan.dataBegin;
    result.stream = std::move(stream);
    return result;
}

}  // namespace

std::optional<SequentialScan> ReadSequentialHeaders(std::span<const uint8_t> file)
{
    return FirstScan(std::make_shared<const Codestream>(jpegstream::ReadCodestream(file)), file, nullptr);
}

std::optional<SequentialScan> ReadSequentialHeaders(std::shared_ptr<const Codestream> stream, const FrameInfo& frame)
{
    return FirstScan(std::move(stream), {}, &frame);
}

}  // namespace jpegblocks
