/*
 * Reads a JPEG header through libjpeg into a FrameInfo and derives the block geometry the band
 * code relies on. ReadFrameInfo runs a decompression session over an in-memory file and passes its
 * header state to FrameFromHeader. The remaining functions work from a FrameInfo alone: they count
 * coded blocks, count the block rows a band holds, and size the band that covers some MCUs plus
 * context.
 */
#include "FrameReader.h"

#include "rtl/Exceptions.h"

#include <algorithm>
#include <cstring>

// after jpeglib.h, whose types it uses
#include <jerror.h>

namespace jpegblocks {

namespace {

// Rounds up for positive arguments, and the result is narrowed to int.
int ceilDiv(long long a, long long b)
{
    return static_cast<int>((a + b - 1) / b);
}

}  // namespace

FrameInfo FrameFromHeader(j_decompress_ptr cinfo)
{
    FrameInfo frame;
    switch (cinfo->jpeg_color_space) {
    case JCS_GRAYSCALE: frame.transform = ColourTransform::Grey; break;
    case JCS_YCbCr: frame.transform = ColourTransform::YCbCr; break;
    case JCS_RGB: frame.transform = ColourTransform::Rgb; break;
    case JCS_CMYK: frame.transform = ColourTransform::Cmyk; break;
    case JCS_YCCK: frame.transform = ColourTransform::Ycck; break;
    default:
        // Two components, or an unknown transform: the window's decoder
        // stops here with libjpeg's own message.
        throw rtl::JpegError(JERR_CONVERSION_NOTIMPL);
    }
    frame.width = static_cast<int>(cinfo->image_width);
    frame.height = static_cast<int>(cinfo->image_height);
    frame.maxH = cinfo->max_h_samp_factor;
    frame.maxV = cinfo->max_v_samp_factor;
    // An MCU is 8 * maxH by 8 * maxV pixels, so a frame 100 pixels wide with maxH 2 has 7 MCU
    // columns.
    frame.mcusAcross = ceilDiv(frame.width, 8LL * frame.maxH);
    frame.mcusDown = ceilDiv(frame.height, 8LL * frame.maxV);
    frame.progressive = cinfo->progressive_mode;
    frame.restartInterval = static_cast<int>(cinfo->restart_interval);
    frame.adobeInverted = cinfo->saw_Adobe_marker;
    const bool alone = cinfo->num_components == 1;
    for (int i = 0; i < cinfo->num_components; ++i) {
        const jpeg_component_info& source = cinfo->comp_info[i];
        ComponentInfo component;
        component.id = source.component_id;
        component.h = source.h_samp_factor;
        component.v = source.v_samp_factor;
        component.quantIndex = source.quant_tbl_no;
        // A lone component is coded block by block, without padding to whole
        // MCUs; interleaved components fill every MCU.
        component.blocksAcross = alone ? static_cast<int>(source.width_in_blocks) : frame.mcusAcross * component.h;
        component.blocksDown = alone ? static_cast<int>(source.height_in_blocks) : frame.mcusDown * component.v;
        frame.components.push_back(component);
    }
    for (int t = 0; t < 4; ++t) {
        // Tables no component uses may be missing; libjpeg has checked the
        // ones in use when it read the first scan's header.
        if (const JQUANT_TBL* table = cinfo->quant_tbl_ptrs[t])
            std::copy(std::begin(table->quantval), std::end(table->quantval), frame.quant[t].begin());
    }
    return frame;
}

FrameInfo ReadFrameInfo(std::span<const uint8_t> source)
{
    using picture::jpeg::Decompressor;
    return rtl::TranslateOutOfMemory([&] {
        Decompressor session;
        picture::jpeg::ReadHeaderFromMemory(session, source);
        FrameInfo frame = FrameFromHeader(session.cinfo());
        // The session is released once the header values are copied out, since the FrameInfo keeps
        // no pointer into it.
        session.destroy();
        return frame;
    });
}

int CodedBlocksAcross(const FrameInfo& frame, int component)
{
    // Counts the blocks the scan codes, before MCU padding: the component has ceil(width * h /
    // maxH) samples, and the blocks are ceil of that over 8. A 100-pixel 4:2:0 frame gives 13 luma
    // and 7 chroma blocks, while blocksAcross stores 14 and 7.
    const long long samples = ceilDiv(static_cast<long long>(frame.width) * frame.components[component].h, frame.maxH);
    return ceilDiv(samples, 8);
}

int CodedBlocksDown(const FrameInfo& frame, int component)
{
    const long long samples = ceilDiv(static_cast<long long>(frame.height) * frame.components[component].v, frame.maxV);
    return ceilDiv(samples, 8);
}

int BandBlockRows(const FrameInfo& frame, int component, int firstMcuRow, int mcuRows)
{
    const ComponentInfo& c = frame.components[component];
    // Gives mcuRows * v rows, cut short where the component's blocksDown ends, and 0 when the band
    // starts below its last row.
    return std::clamp(c.blocksDown - firstMcuRow * c.v, 0, mcuRows * c.v);
}

CoefficientBand BandAround(const FrameInfo& frame, McuRect touched, int contextRows)
{
    CoefficientBand band;
    // The band spans contextRows MCU rows above and below the touched ones, clipped to the frame;
    // its blocks are sized here but not filled.
    band.firstMcuRow = std::max(0, touched.y0 - contextRows);
    band.mcuRows = std::min(frame.mcusDown, touched.y1 + contextRows) - band.firstMcuRow;
    band.blocks.resize(frame.components.size());
    for (size_t c = 0; c < frame.components.size(); ++c)
        band.blocks[c].resize(static_cast<size_t>(frame.components[c].blocksAcross) *
                              BandBlockRows(frame, static_cast<int>(c), band.firstMcuRow, band.mcuRows));
    return band;
}

McuRect Clip(McuRect r, const FrameInfo& frame)
{
    // Each edge is clamped separately, so a rect outside the frame comes back with x0 >= x1 or y0
    // >= y1, which empty() reports.
    r.x0 = std::max(r.x0, 0);
    r.y0 = std::max(r.y0, 0);
    r.x1 = std::min(r.x1, frame.mcusAcross);
    r.y1 = std::min(r.y1, frame.mcusDown);
    return r;
}

}  // namespace jpegblocks
