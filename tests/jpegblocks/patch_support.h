// Test sources written with libjpeg (the encoder cjpeg drives), libjpeg's
// own reading of a file's coefficients, and a strict decode that counts
// every warning as djpeg -strict does.
#pragma once

#include "jpegblocks/CoefficientBand.h"

#include "LibjpegEncode.h"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace blockstest {

struct SourceOptions {
    int width = 96;
    int height = 64;
    int components = 3;       // 1 grey, 3 YCbCr, 4 CMYK
    int h = 2, v = 2;         // sampling of the first component; the others 1 x 1
    int greyH = 1, greyV = 1; // a lone grey component's sampling, which its scan ignores
    int restartMcus = 0;
    int restartRows = 0;
    bool optimize = false;
    bool progressive = false;
    bool arithmetic = false;
    bool oneScanPerComponent = false;
    int quality = 90;
    int noise = 12;           // grain amplitude: more grain, more coefficients per block
    J_COLOR_SPACE stored = JCS_UNKNOWN;   // the file's colour space when not libjpeg's default
};

// A photo-like picture: smooth gradients, grain and a few hard edges.
inline std::vector<uint8_t> Pixels(const SourceOptions& o)
{
    std::vector<uint8_t> pixels(static_cast<size_t>(o.width) * o.height * o.components);
    uint32_t seed = 12345;
    size_t i = 0;
    for (int y = 0; y < o.height; ++y)
        for (int x = 0; x < o.width; ++x)
            for (int c = 0; c < o.components; ++c) {
                seed = seed * 1664525u + 1013904223u;
                const int grain = static_cast<int>(seed >> 24) % (2 * o.noise + 1) - o.noise;
                const int edge = ((x / 13 + y / 11) % 5 == 0) ? 60 : 0;
                const int base = (x * (90 + 40 * c)) / std::max(1, o.width) + (y * (150 - 30 * c)) / std::max(1, o.height);
                pixels[i++] = static_cast<uint8_t>(std::clamp(40 + base + edge + grain, 0, 255));
            }
    return pixels;
}

struct ErrorTrap {
    jpeg_error_mgr manager;   // first: libjpeg's pointer to it leads back here
    std::jmp_buf jump;
    int warnings = 0;
    char message[JMSG_LENGTH_MAX] = {};
};

inline void TrapError(j_common_ptr cinfo)
{
    auto* trap = reinterpret_cast<ErrorTrap*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, trap->message);
    std::longjmp(trap->jump, 1);
}

inline void CountWarning(j_common_ptr cinfo, int level)
{
    auto* trap = reinterpret_cast<ErrorTrap*>(cinfo->err);
    if (level < 0 && trap->warnings++ == 0) (*cinfo->err->format_message)(cinfo, trap->message);
}

// Failures jump back to the caller's setjmp; warnings are counted.
template <class Info>
void Arm(Info& cinfo, ErrorTrap& trap)
{
    cinfo.err = jpeg_std_error(&trap.manager);
    trap.manager.error_exit = TrapError;
    trap.manager.emit_message = CountWarning;
}

// Starts reading a file in memory, up to the end of its header.
inline void Open(jpeg_decompress_struct& cinfo, const std::vector<uint8_t>& bytes)
{
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
}

inline std::vector<uint8_t> Encode(const SourceOptions& o)
{
    const std::vector<uint8_t> pixels = Pixels(o);
    const size_t stride = static_cast<size_t>(o.width) * o.components;
    std::array<jpeg_scan_info, 4> scans{};
    return jpegtest::LibjpegEncode(
        [&](j_compress_ptr cinfo) {
            cinfo->image_width = static_cast<JDIMENSION>(o.width);
            cinfo->image_height = static_cast<JDIMENSION>(o.height);
            cinfo->input_components = o.components;
            cinfo->in_color_space = o.components == 1 ? JCS_GRAYSCALE : o.components == 4 ? JCS_CMYK : JCS_RGB;
            jpeg_set_defaults(cinfo);
            if (o.stored != JCS_UNKNOWN) jpeg_set_colorspace(cinfo, o.stored);
            jpeg_set_quality(cinfo, o.quality, TRUE);
            if (o.components > 1) {
                cinfo->comp_info[0].h_samp_factor = o.h;
                cinfo->comp_info[0].v_samp_factor = o.v;
                for (int c = 1; c < o.components; ++c)
                    cinfo->comp_info[c].h_samp_factor = cinfo->comp_info[c].v_samp_factor = 1;
            } else {
                cinfo->comp_info[0].h_samp_factor = o.greyH;
                cinfo->comp_info[0].v_samp_factor = o.greyV;
            }
            cinfo->restart_interval = static_cast<unsigned>(o.restartMcus);
            cinfo->restart_in_rows = o.restartRows;
            cinfo->optimize_coding = o.optimize ? TRUE : FALSE;
            cinfo->arith_code = o.arithmetic ? TRUE : FALSE;
            if (o.progressive) jpeg_simple_progression(cinfo);
            if (o.oneScanPerComponent) {
                for (int c = 0; c < o.components; ++c) {
                    scans[c].comps_in_scan = 1;
                    scans[c].component_index[0] = c;
                    scans[c].Ss = 0;
                    scans[c].Se = 63;
                }
                cinfo->scan_info = scans.data();
                cinfo->num_scans = o.components;
            }
        },
        [&](int y) { return pixels.data() + stride * static_cast<size_t>(y); });
}

// Every component's blocks as jpeg_read_coefficients gives them, the
// padding blocks of partial edge MCUs included.
struct Coefficients {
    struct Component {
        // Sampling factors, a lone component's own included: FrameInfo
        // counts MCUs of maxH x maxV blocks for it as well.
        int h = 1, v = 1;
        int blocksAcross = 0, blocksDown = 0;   // rounded up to whole MCUs, as libjpeg stores them
        std::vector<jpegblocks::Block> blocks;
        const jpegblocks::Block& at(int row, int column) const
        {
            return blocks[static_cast<size_t>(row) * blocksAcross + column];
        }
    };
    std::vector<Component> components;
    int warnings = 0;
    std::string firstWarning;
};

inline Coefficients ReadCoefficients(const std::vector<uint8_t>& bytes)
{
    Coefficients result;
    jpeg_decompress_struct cinfo{};
    ErrorTrap trap;
    Arm(cinfo, trap);
    if (setjmp(trap.jump) != 0) {
        jpeg_destroy_decompress(&cinfo);
        throw std::runtime_error(trap.message);
    }
    Open(cinfo, bytes);
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&cinfo);
    result.components.resize(static_cast<size_t>(cinfo.num_components));
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info& info = cinfo.comp_info[c];
        Coefficients::Component& out = result.components[static_cast<size_t>(c)];
        out.h = info.h_samp_factor;
        out.v = info.v_samp_factor;
        out.blocksAcross = static_cast<int>((info.width_in_blocks + out.h - 1) / out.h * out.h);
        out.blocksDown = static_cast<int>((info.height_in_blocks + out.v - 1) / out.v * out.v);
        out.blocks.resize(static_cast<size_t>(out.blocksAcross) * out.blocksDown);
        for (int row = 0; row < out.blocksDown; ++row) {
            JBLOCKARRAY rows = (*cinfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&cinfo), arrays[c],
                                                                 static_cast<JDIMENSION>(row), 1, FALSE);
            for (int column = 0; column < out.blocksAcross; ++column)
                for (int k = 0; k < 64; ++k)
                    out.blocks[static_cast<size_t>(row) * out.blocksAcross + column][k] = rows[0][column][k];
        }
    }
    jpeg_finish_decompress(&cinfo);
    result.warnings = trap.warnings;
    if (trap.warnings > 0) result.firstWarning = trap.message;
    jpeg_destroy_decompress(&cinfo);
    return result;
}

// Decodes to pixels; the number of warnings, the first one's text in *first.
inline int StrictDecodeWarnings(const std::vector<uint8_t>& bytes, std::string* first = nullptr)
{
    jpeg_decompress_struct cinfo{};
    ErrorTrap trap;
    Arm(cinfo, trap);
    std::vector<JSAMPLE> row;
    if (setjmp(trap.jump) != 0) {
        jpeg_destroy_decompress(&cinfo);
        throw std::runtime_error(trap.message);
    }
    Open(cinfo, bytes);
    jpeg_start_decompress(&cinfo);
    row.resize(static_cast<size_t>(cinfo.output_width) * cinfo.output_components);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[] = {row.data()};
        jpeg_read_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    if (first != nullptr) *first = trap.warnings > 0 ? trap.message : "";
    return trap.warnings;
}

}  // namespace blockstest
