// Every quantised block of a JPEG file as libjpeg reads it, and which blocks
// two files disagree on, for the block writers' tests and fuzz target.
#pragma once

#include "jpegblocks/CoefficientBand.h"
#include "picture/JpegSession.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace jpegtest {

// Every block of every component (jpeg_read_coefficients), whole MCUs of
// padding included.
struct Coefficients {
    int maxH = 1, maxV = 1;
    struct Component {
        int h = 1, v = 1, across = 0, down = 0;
        int realAcross = 0, realDown = 0;  // the blocks that cover pixels
        std::vector<jpegblocks::Block> blocks;
        const jpegblocks::Block& at(int row, int col) const { return blocks[size_t(row) * across + col]; }
    };
    std::vector<Component> components;
    J_COLOR_SPACE space = JCS_UNKNOWN;
    bool progressive = false, arithmetic = false;
    unsigned restart = 0;
};

// Reads strictly: a warning about damaged data (as djpeg -strict treats it)
// throws EJPEG, as a failure does.
inline Coefficients ReadCoefficients(const std::vector<uint8_t>& bytes)
{
    Coefficients result;
    picture::jpeg::Decompressor session;
    session.errors().damage = picture::jpeg::Damage::Refused;
    j_decompress_ptr cinfo = session.cinfo();
    session.run([&] {
        jpeg_create_decompress(cinfo);
        jpeg_mem_src(cinfo, bytes.data(), bytes.size());
        jpeg_read_header(cinfo, TRUE);
    });
    result.maxH = cinfo->max_h_samp_factor;
    result.maxV = cinfo->max_v_samp_factor;
    result.space = cinfo->jpeg_color_space;
    result.progressive = cinfo->progressive_mode;
    result.arithmetic = cinfo->arith_code;
    result.restart = cinfo->restart_interval;
    for (int c = 0; c < cinfo->num_components; ++c) {
        const jpeg_component_info& info = cinfo->comp_info[c];
        Coefficients::Component component;
        component.h = info.h_samp_factor;
        component.v = info.v_samp_factor;
        component.across = int((info.width_in_blocks + component.h - 1) / component.h * component.h);
        component.down = int((info.height_in_blocks + component.v - 1) / component.v * component.v);
        component.realAcross = int(info.width_in_blocks);
        component.realDown = int(info.height_in_blocks);
        component.blocks.resize(size_t(component.across) * component.down);
        result.components.push_back(std::move(component));
    }
    session.run([&] {
        jvirt_barray_ptr* arrays = jpeg_read_coefficients(cinfo);
        for (size_t c = 0; c < result.components.size(); ++c) {
            Coefficients::Component& component = result.components[c];
            for (int row = 0; row < component.down; ++row) {
                JBLOCKROW blocks = cinfo->mem->access_virt_barray(reinterpret_cast<j_common_ptr>(cinfo), arrays[c],
                                                                 JDIMENSION(row), 1, FALSE)[0];
                std::memcpy(&component.blocks[size_t(row) * component.across], blocks,
                            sizeof(JBLOCK) * size_t(component.across));
            }
        }
        jpeg_finish_decompress(cinfo);
    });
    return result;
}

inline bool SameLayout(const Coefficients& a, const Coefficients& b)
{
    if (a.components.size() != b.components.size() || a.maxH != b.maxH || a.maxV != b.maxV) return false;
    for (size_t c = 0; c < a.components.size(); ++c) {
        const auto &x = a.components[c], &y = b.components[c];
        if (x.h != y.h || x.v != y.v || x.across != y.across || x.down != y.down) return false;
    }
    return true;
}

// Blocks that differ. A padding block (one of an edge MCU that covers no
// pixel) is counted apart: libjpeg's writer makes them anew from the block
// beside them (its DC, no AC), which other encoders need not have done, and
// no decoder shows them.
struct BlockChanges {
    int inside = 0;   // blocks that cover pixels, in the touched MCUs
    int outside = 0;  // blocks that cover pixels, outside them
    int padding = 0;  // padding blocks anywhere
    std::array<int, 3> firstOutside{-1, -1, -1};  // component, block row, column
};

// Counts the blocks that differ between two files of the same layout.
inline BlockChanges CountChanges(const Coefficients& before, const Coefficients& after, const jpegblocks::McuRect& touched)
{
    BlockChanges changes;
    if (!SameLayout(before, after)) return changes;
    for (size_t c = 0; c < before.components.size(); ++c) {
        const auto& a = before.components[c];
        const auto& b = after.components[c];
        for (int row = 0; row < a.down; ++row)
            for (int col = 0; col < a.across; ++col) {
                if (a.at(row, col) == b.at(row, col)) continue;
                const int x = col / a.h, y = row / a.v;
                if (row >= a.realDown || col >= a.realAcross) {
                    ++changes.padding;
                } else if (x >= touched.x0 && x < touched.x1 && y >= touched.y0 && y < touched.y1) {
                    ++changes.inside;
                } else if (changes.outside++ == 0) {
                    changes.firstOutside = {int(c), row, col};
                }
            }
    }
    return changes;
}

}  // namespace jpegtest
