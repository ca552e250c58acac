/*
 * Moves JPEG data between coefficient blocks and libjpeg, using the frame's sampling factors and
 * quantisation tables as given in FrameInfo. WriteRegion copies a rectangle of MCUs from a band
 * into virtual block arrays and writes them out as a standalone JPEG, with the frame's tables and,
 * when progressive, its scans. It never goes through samples. DecodeSamples decodes a JPEG into
 * 8-bit samples in the frame's sample space. EncodeSamples compresses a tile of samples under the
 * frame's tables and reads the result back as block arrays. All three share copyFrame and the
 * arrayAcross/arrayDown sizing, so their block layouts agree.
 */
#include "BandCodec.h"

#include "picture/JpegSession.h"

#include <algorithm>
#include <cstring>

namespace jpegblocks {

namespace {

using picture::jpeg::Decompressor;

// This is the colour space the written JPEG declares.
J_COLOR_SPACE fileSpace(ColourTransform transform)
{
    switch (transform) {
    case ColourTransform::Grey: return JCS_GRAYSCALE;
    case ColourTransform::YCbCr: return JCS_YCbCr;
    case ColourTransform::Rgb: return JCS_RGB;
    case ColourTransform::Cmyk: return JCS_CMYK;
    case ColourTransform::Ycck: return JCS_YCCK;
    }
    // This is reached only for a value outside the enumeration.
    return JCS_UNKNOWN;
}

// This is the layout of the samples handed across. Three channels use libjpeg-turbo's BGR order,
// and four use CMYK, which libjpeg converts to and from YCCK for that transform.
J_COLOR_SPACE sampleSpace(ColourTransform transform)
{
    switch (SampleChannels(transform)) {
    case 1: return JCS_GRAYSCALE;
    case 3: return JCS_EXT_BGR;
    default: return JCS_CMYK;
    }
}

int roundUp(int value, int step)
{
    // For example, roundUp(5, 2) = 6.
    return (value + step - 1) / step * step;
}

// Blocks libjpeg keeps per row and per column of a component for a picture
// of width x height pixels: the blocks that cover its samples, rounded up to
// whole MCUs of that component.
int arrayAcross(const FrameInfo& frame, const ComponentInfo& c, int width)
{
    // For example, width 17 with maxH 2 gives a component with h 1 9 samples and 2 blocks. A
    // component with h 2 has 17 samples, which make 3 blocks, rounded up to 4.
    const long samples = (static_cast<long>(width) * c.h + frame.maxH - 1) / frame.maxH;
    return roundUp(static_cast<int>((samples + 7) / 8), c.h);
}

int arrayDown(const FrameInfo& frame, const ComponentInfo& c, int height)
{
    const long samples = (static_cast<long>(height) * c.v + frame.maxV - 1) / frame.maxV;
    return roundUp(static_cast<int>((samples + 7) / 8), c.v);
}

// The frame's colour space, components and quantisation tables on a
// compressor for a picture of width x height pixels. A table entry of 0 (which
// the decoder multiplies by, so that coefficient carries nothing) becomes 1
// when `forDct`: the forward DCT divides by it.
void copyFrame(j_compress_ptr cinfo, const FrameInfo& frame, int width, int height, bool forDct)
{
    cinfo->image_width = static_cast<JDIMENSION>(width);
    cinfo->image_height = static_cast<JDIMENSION>(height);
    cinfo->input_components = SampleChannels(frame.transform);
    cinfo->in_color_space = sampleSpace(frame.transform);
    // jpeg_set_defaults reads in_color_space, so that must be set first. The component fields
    // written by set_colorspace are then overwritten with the frame's own.
    jpeg_set_defaults(cinfo);
    jpeg_set_colorspace(cinfo, fileSpace(frame.transform));
    for (size_t i = 0; i < frame.components.size(); ++i) {
        const ComponentInfo& source = frame.components[i];
        jpeg_component_info& target = cinfo->comp_info[i];
        target.component_id = source.id;
        target.h_samp_factor = source.h;
        target.v_samp_factor = source.v;
        target.quant_tbl_no = source.quantIndex;
        JQUANT_TBL*& table = cinfo->quant_tbl_ptrs[source.quantIndex];
        // The defaults fill only some table slots. A frame that uses another slot gets a newly
        // allocated table there.
        if (table == nullptr) table = jpeg_alloc_quant_table(reinterpret_cast<j_common_ptr>(cinfo));
        for (int k = 0; k < 64; ++k) {
            const uint16_t q = frame.quant[source.quantIndex][k];
            table->quantval[k] = forDct ? std::max<uint16_t>(q, 1) : q;
        }
        // This marks the table as not yet sent, so that it is written into the output.
        table->sent_table = FALSE;
    }
    cinfo->dct_method = JDCT_FLOAT;
}

}  // namespace

int SampleChannels(ColourTransform transform)
{
    switch (transform) {
    case ColourTransform::Grey: return 1;
    case ColourTransform::YCbCr:
    case ColourTransform::Rgb: return 3;
    case ColourTransform::Cmyk:
    case ColourTransform::Ycck: return 4;
    }
    // This is reached only for a value outside the enumeration.
    return 1;
}

std::vector<uint8_t> WriteRegion(const FrameInfo& frame, const CoefficientBand& band, McuRect region)
{
    const int mcuWidth = 8 * frame.maxH, mcuHeight = 8 * frame.maxV;
    // The last MCU column or row is clipped at the frame's edge. For example, a width of 100 with
    // maxH 2 gives 16-pixel MCUs, and the columns 5 to 7 give min(100, 112) - 80 = 20 pixels.
    const int width = std::min(frame.width, region.x1 * mcuWidth) - region.x0 * mcuWidth;
    const int height = std::min(frame.height, region.y1 * mcuHeight) - region.y0 * mcuHeight;
    const int components = static_cast<int>(frame.components.size());
    // Rows of each component the band holds, from the region's first row on.
    std::vector<int> rowsHeld(components);
    for (int c = 0; c < components; ++c) {
        const ComponentInfo& info = frame.components[c];
        // Block rows are counted from the region's first row. The count is capped by both the
        // component's height and the rows the band holds below region.y0.
        rowsHeld[c] = std::clamp(info.blocksDown - region.y0 * info.v, 0,
                                 (band.firstMcuRow + band.mcuRows - region.y0) * info.v);
    }

    return picture::jpeg::CompressToVector([&](j_compress_ptr cinfo) {
        copyFrame(cinfo, frame, width, height, false);
        // A scan script is used only when the frame recorded one. Otherwise libjpeg's defaults
        // apply.
        if (frame.progressive && !frame.scans.empty()) {
            cinfo->scan_info = frame.scans.data();
            cinfo->num_scans = static_cast<int>(frame.scans.size());
        }
        // The Huffman tables are built from these very coefficients.
        cinfo->optimize_coding = TRUE;
        jvirt_barray_ptr arrays[MAX_COMPONENTS] = {};
        const auto common = reinterpret_cast<j_common_ptr>(cinfo);
        for (int c = 0; c < components; ++c) {
            const ComponentInfo& info = frame.components[c];
            // Arrays are sized as libjpeg expects for the region's pixel size. Because pre_zero is
            // TRUE, blocks beyond those copied below stay zero.
            arrays[c] = cinfo->mem->request_virt_barray(
                common, JPOOL_IMAGE, TRUE, static_cast<JDIMENSION>(arrayAcross(frame, info, width)),
                static_cast<JDIMENSION>(arrayDown(frame, info, height)), static_cast<JDIMENSION>(info.v));
        }
        cinfo->mem->realize_virt_arrays(common);
        for (int c = 0; c < components; ++c) {
            const ComponentInfo& info = frame.components[c];
            // Columns are limited to the blocks the component still has to the right of the
            // region's start.
            const int across = std::min(arrayAcross(frame, info, width), info.blocksAcross - region.x0 * info.h);
            const int down = std::min(arrayDown(frame, info, height), rowsHeld[c]);
            for (int row = 0; row < down; ++row) {
                JBLOCKROW target = cinfo->mem->access_virt_barray(common, arrays[c], static_cast<JDIMENSION>(row), 1, TRUE)[0];
                // The row given here is the frame's block row, not the region's. Each row's blocks
                // are copied with one memcpy, starting at the region's first column.
                const Block* source = &band.at(frame, c, region.y0 * info.v + row, region.x0 * info.h);
                std::memcpy(target, source, sizeof(Block) * static_cast<size_t>(across));
            }
        }
        // Writing the blocks directly skips the DCT and quantisation, so the region keeps the
        // band's coefficients unchanged.
        jpeg_write_coefficients(cinfo, arrays);
        jpeg_finish_compress(cinfo);
    });
}

SampleTile DecodeSamples(std::span<const uint8_t> jpeg, ColourTransform transform)
{
    SampleTile tile;
    tile.channels = SampleChannels(transform);
    Decompressor session;
    picture::jpeg::ReadHeaderFromMemory(session, jpeg);
    j_decompress_ptr cinfo = session.cinfo();
    session.run([&] {
        // The output colour space must be set before jpeg_calc_output_dimensions, which sets
        // output_width and output_height from it.
        cinfo->out_color_space = sampleSpace(transform);
        picture::jpeg::UseViewerDecoding(cinfo);
        jpeg_calc_output_dimensions(cinfo);
    });
    tile.width = static_cast<int>(cinfo->output_width);
    tile.height = static_cast<int>(cinfo->output_height);
    // The buffer holds width times height times channels bytes, and each row pointer comes from
    // tile.row.
    tile.samples.resize(static_cast<size_t>(tile.width) * tile.height * tile.channels);
    std::vector<JSAMPROW> rows(tile.height);
    for (int y = 0; y < tile.height; ++y) rows[y] = tile.row(y);
    session.run([&] {
        jpeg_start_decompress(cinfo);
        while (cinfo->output_scanline < cinfo->output_height) {
            const JDIMENSION first = cinfo->output_scanline;
            // A read of zero lines ends the loop, so it cannot spin when libjpeg delivers nothing.
            if (jpeg_read_scanlines(cinfo, rows.data() + first, cinfo->output_height - first) == 0) break;
        }
    });
    session.destroy();
    return tile;
}

TileBlocks EncodeSamples(const FrameInfo& frame, const SampleTile& tile)
{
    std::vector<JSAMPROW> rows(tile.height);
    // The cast is needed because libjpeg's row type is non-const.
    for (int y = 0; y < tile.height; ++y) rows[y] = const_cast<uint8_t*>(tile.row(y));
    const std::vector<uint8_t> bytes = picture::jpeg::CompressToVector([&](j_compress_ptr cinfo) {
        // Zero entries become 1 here, because the forward DCT divides by the table.
        copyFrame(cinfo, frame, tile.width, tile.height, true);
        // The samples come back as coefficients: the entropy coding only
        // has to hold them, and the standard tables hold every value that
        // 8-bit samples can give.
        cinfo->optimize_coding = FALSE;
        jpeg_start_compress(cinfo, TRUE);
        jpeg_write_scanlines(cinfo, rows.data(), static_cast<JDIMENSION>(tile.height));
        jpeg_finish_compress(cinfo);
    });

    TileBlocks result;
    const int components = static_cast<int>(frame.components.size());
    result.blocks.resize(components);
    result.across.resize(components);
    result.down.resize(components);
    for (int c = 0; c < components; ++c) {
        // These are the same padded sizes that libjpeg gives its own arrays for the tile, so each
        // row copy below reads a whole array row.
        result.across[c] = arrayAcross(frame, frame.components[c], tile.width);
        result.down[c] = arrayDown(frame, frame.components[c], tile.height);
        result.blocks[c].resize(static_cast<size_t>(result.across[c]) * result.down[c]);
    }
    Decompressor session;
    picture::jpeg::ReadHeaderFromMemory(session, bytes);
    j_decompress_ptr cinfo = session.cinfo();
    session.run([&] {
        // The blocks read back are those just compressed, quantised by the frame's tables with
        // their zero entries raised to 1.
        jvirt_barray_ptr* arrays = jpeg_read_coefficients(cinfo);
        const auto common = reinterpret_cast<j_common_ptr>(cinfo);
        for (int c = 0; c < components; ++c) {
            for (int row = 0; row < result.down[c]; ++row) {
                JBLOCKROW source = cinfo->mem->access_virt_barray(common, arrays[c], static_cast<JDIMENSION>(row), 1, FALSE)[0];
                std::memcpy(&result.blocks[c][static_cast<size_t>(row) * result.across[c]], source,
                            sizeof(Block) * static_cast<size_t>(result.across[c]));
            }
        }
    });
    session.destroy();

    // A coefficient whose table entry is 0 decodes to nothing whatever it holds.
    for (int c = 0; c < components; ++c) {
        // Those entries were 1 during compression, so the blocks may hold values there that the
        // frame's real tables would discard.
        const auto& table = frame.quant[frame.components[c].quantIndex];
        for (Block& block : result.blocks[c])
            for (int k = 0; k < 64; ++k)
                if (table[k] == 0) block[k] = 0;
    }
    return result;
}

}  // namespace jpegblocks
