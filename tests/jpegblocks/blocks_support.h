// Sources of every kind the block writers take, the coefficients of a file,
// and the full re-encode the redrawn blocks are held against.
#pragma once

#include "JpegCoefficients.h"
#include "LibjpegEncode.h"
#include "TestSupport.h"
#include "jpegblocks/BlockRedraw.h"
#include "jpegblocks/CoefficientBand.h"
#include "jpegblocks/WatermarkJpeg.h"
#include "picture/Bitmap.h"
#include "picture/JpegImage.h"
#include "picture/JpegSession.h"
#include "watermark/TextDraw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace blocktest {

using jpegtest::BlockChanges;
using jpegtest::Coefficients;
using jpegtest::CountChanges;
using jpegtest::ReadCoefficients;
using jpegtest::SameLayout;
using picture::Bitmap;

enum class Space { YCbCr, Rgb, Grey, Cmyk, Ycck };

// A source made with libjpeg the way cjpeg's options make it (-sample,
// -progressive, -arithmetic, -restart, -grayscale; CMYK with Adobe's marker
// as ImageMagick writes it), or a file of the shared corpus.
struct SourceKind {
    std::string name;
    int width = 227, height = 149;
    Space space = Space::YCbCr;
    int h = 2, v = 2;  // the first component's sampling; the others are 1 x 1
    bool progressive = false;
    bool arithmetic = false;
    bool nonInterleaved = false;  // one sequential scan per component
    int restart = 0;              // MCUs between restart markers
    bool optimize = false;        // Huffman tables made for the picture, as most photo tools write them
    int quality = 75;
    int noise = 8;                // the photo's noise: +-noise per channel
    std::string corpus;           // relative to the corpus folder
};

// Smooth colour with fine detail and noise, as a photo has: every block holds
// low and high frequencies.
inline Bitmap PhotoLike(int width, int height, int amplitude = 8)
{
    Bitmap bitmap(width, height, 24);
    uint32_t noise = 12345;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = bitmap.mutableScanLine(y);
        for (int x = 0; x < width; ++x) {
            noise = noise * 1103515245 + 12345;
            const int n = static_cast<int>((noise >> 16) % unsigned(2 * amplitude + 1)) - amplitude;
            const double wave = 60 * std::sin(x * 0.07) * std::cos(y * 0.05);
            row[3 * x] = static_cast<uint8_t>(std::clamp(int(40 + 150.0 * x / std::max(1, width - 1) + n), 0, 255));
            row[3 * x + 1] = static_cast<uint8_t>(std::clamp(int(128 + wave + n), 0, 255));
            row[3 * x + 2] = static_cast<uint8_t>(std::clamp(int(220 - 160.0 * y / std::max(1, height - 1) + n), 0, 255));
        }
    }
    return bitmap;
}

inline SourceKind Made(std::string name, int width, int height, Space space, int h, int v)
{
    SourceKind kind;
    kind.name = std::move(name);
    kind.width = width;
    kind.height = height;
    kind.space = space;
    kind.h = h;
    kind.v = v;
    return kind;
}

inline void PrintTo(const SourceKind& kind, std::ostream* out)
{
    *out << kind.name;
}

}  // namespace blocktest

namespace jpegblocks {

inline void PrintTo(const McuRect& rect, std::ostream* out)
{
    *out << "MCUs [" << rect.x0 << ", " << rect.x1 << ") x [" << rect.y0 << ", " << rect.y1 << ")";
}

inline void PrintTo(BlockPath path, std::ostream* out)
{
    *out << BlockPathName(path);
}

}  // namespace jpegblocks

namespace blocktest {

inline std::vector<uint8_t> Encode(const SourceKind& kind)
{
    const Bitmap photo = PhotoLike(kind.width, kind.height, kind.noise);
    const bool grey = kind.space == Space::Grey;
    const bool fourInks = kind.space == Space::Cmyk || kind.space == Space::Ycck;
    const int channels = grey ? 1 : fourInks ? 4 : 3;
    std::vector<uint8_t> samples(size_t(kind.width) * kind.height * channels);
    for (int y = 0; y < kind.height; ++y) {
        const uint8_t* bgr = photo.scanLine(y);
        uint8_t* out = samples.data() + size_t(y) * kind.width * channels;
        for (int x = 0; x < kind.width; ++x, bgr += 3, out += channels) {
            if (grey) {
                out[0] = static_cast<uint8_t>((bgr[0] + 2 * bgr[1] + bgr[2]) / 4);
            } else if (fourInks) {
                picture::jpeg::BgrToCmyk(bgr, out, true);
            } else {
                std::memcpy(out, bgr, 3);
            }
        }
    }
    std::vector<JSAMPROW> rows(kind.height);
    for (int y = 0; y < kind.height; ++y) rows[y] = samples.data() + size_t(y) * kind.width * channels;

    std::vector<jpeg_scan_info> script(4);
    return jpegtest::LibjpegEncode([&](j_compress_ptr cinfo) {
        cinfo->image_width = kind.width;
        cinfo->image_height = kind.height;
        cinfo->input_components = channels;
        cinfo->in_color_space = grey ? JCS_GRAYSCALE : fourInks ? JCS_CMYK : JCS_EXT_BGR;
        jpeg_set_defaults(cinfo);
        switch (kind.space) {
        case Space::Rgb: jpeg_set_colorspace(cinfo, JCS_RGB); break;
        case Space::Cmyk: jpeg_set_colorspace(cinfo, JCS_CMYK); break;
        case Space::Ycck: jpeg_set_colorspace(cinfo, JCS_YCCK); break;
        default: break;
        }
        jpeg_set_quality(cinfo, kind.quality, TRUE);
        cinfo->comp_info[0].h_samp_factor = kind.h;
        cinfo->comp_info[0].v_samp_factor = kind.v;
        for (int c = 1; c < cinfo->num_components; ++c) {
            cinfo->comp_info[c].h_samp_factor = 1;
            cinfo->comp_info[c].v_samp_factor = 1;
        }
        cinfo->arith_code = kind.arithmetic;
        cinfo->restart_interval = kind.restart;
        cinfo->optimize_coding = kind.optimize;
        if (kind.progressive) jpeg_simple_progression(cinfo);
        if (kind.nonInterleaved) {
            for (int c = 0; c < cinfo->num_components; ++c) {
                script[c].comps_in_scan = 1;
                script[c].component_index[0] = c;
                script[c].Se = 63;
            }
            cinfo->scan_info = script.data();
            cinfo->num_scans = cinfo->num_components;
        }
    }, [&](int y) { return rows[y]; });
}

// A progressive script of cjpeg's own kind, but not libjpeg's default: DC
// without interleaving, spectral bands split unevenly, and successive
// approximation refined twice.
inline std::vector<uint8_t> CustomScript(bool arithmetic, int restart)
{
    std::vector<jpeg_scan_info> script;
    const auto add = [&](std::vector<int> components, int ss, int se, int ah, int al) {
        jpeg_scan_info scan{};
        scan.comps_in_scan = int(components.size());
        for (size_t i = 0; i < components.size(); ++i) scan.component_index[i] = components[i];
        scan.Ss = ss;
        scan.Se = se;
        scan.Ah = ah;
        scan.Al = al;
        script.push_back(scan);
    };
    add({0}, 0, 0, 0, 2);
    add({1, 2}, 0, 0, 0, 0);
    add({0}, 1, 3, 0, 1);
    add({0}, 4, 63, 0, 2);
    add({2}, 1, 63, 0, 0);
    add({0}, 0, 0, 2, 1);
    add({0}, 0, 0, 1, 0);
    add({1}, 1, 63, 0, 0);
    add({0}, 4, 63, 2, 1);
    add({0}, 1, 3, 1, 0);
    add({0}, 4, 63, 1, 0);
    const Bitmap photo = PhotoLike(120, 72);
    std::vector<JSAMPROW> rows;
    for (int y = 0; y < photo.height(); ++y) rows.push_back(const_cast<uint8_t*>(photo.scanLine(y)));
    return jpegtest::LibjpegEncode([&](j_compress_ptr cinfo) {
        cinfo->image_width = JDIMENSION(photo.width());
        cinfo->image_height = JDIMENSION(photo.height());
        cinfo->input_components = 3;
        cinfo->in_color_space = JCS_EXT_BGR;
        jpeg_set_defaults(cinfo);
        cinfo->scan_info = script.data();
        cinfo->num_scans = int(script.size());
        cinfo->arith_code = arithmetic;
        cinfo->restart_interval = JDIMENSION(restart);
    }, [&](int y) { return rows[y]; });
}

inline std::vector<uint8_t> SourceOf(const SourceKind& kind)
{
    if (!kind.corpus.empty()) return testing_support::ReadAll(testing_support::CorpusDir() / kind.corpus);
    return Encode(kind);
}

// The blocks of `after` that cover pixels and differ from `before`; one that
// differs outside the touched MCUs is reported as a failure. Padding blocks
// (see BlockChanges) are left out.
inline int CompareBlocks(const Coefficients& before, const Coefficients& after, const jpegblocks::McuRect& touched)
{
    EXPECT_TRUE(SameLayout(before, after));
    const BlockChanges changes = CountChanges(before, after, touched);
    EXPECT_EQ(changes.outside, 0) << "first at component " << changes.firstOutside[0] << ", block row "
                                  << changes.firstOutside[1] << ", column " << changes.firstOutside[2];
    return changes.inside;
}

// The bounding box of the pixels that differ between two bitmaps of one size.
inline jpegblocks::PixelBounds ChangedPixels(const Bitmap& before, const Bitmap& after)
{
    jpegblocks::PixelBounds box{before.width(), before.height(), 0, 0};
    const int bytes = before.bitsPerPixel() / 8;
    for (int y = 0; y < before.height(); ++y)
        for (int x = 0; x < before.width(); ++x)
            if (std::memcmp(before.scanLine(y) + x * bytes, after.scanLine(y) + x * bytes, bytes) != 0) {
                box.left = std::min(box.left, x);
                box.top = std::min(box.top, y);
                box.right = std::max(box.right, x + 1);
                box.bottom = std::max(box.bottom, y + 1);
            }
    return box;
}

// The window's CMYK samples of a file, as stored, decoded with its settings.
inline std::vector<uint8_t> DecodeCmyk(const std::vector<uint8_t>& bytes)
{
    std::vector<uint8_t> samples;
    picture::jpeg::Decompressor session;
    j_decompress_ptr cinfo = session.cinfo();
    session.run([&] {
        jpeg_create_decompress(cinfo);
        jpeg_mem_src(cinfo, bytes.data(), bytes.size());
        jpeg_read_header(cinfo, TRUE);
        cinfo->out_color_space = JCS_CMYK;
        picture::jpeg::UseViewerDecoding(cinfo);
        jpeg_start_decompress(cinfo);
    });
    samples.resize(size_t(cinfo->output_width) * cinfo->output_height * 4);
    session.run([&] {
        while (cinfo->output_scanline < cinfo->output_height) {
            JSAMPROW row = samples.data() + size_t(cinfo->output_scanline) * cinfo->output_width * 4;
            jpeg_read_scanlines(cinfo, &row, 1);
        }
    });
    return samples;
}

// The full re-encode at the source's quality: the whole picture decoded as
// the window shows it, drawn on, and encoded with the source's colour space,
// sampling and quantisation tables (floating-point DCT).
inline std::vector<uint8_t> FullReencode(const std::vector<uint8_t>& source, const jpegblocks::DrawTile& draw)
{
    const Bitmap view = picture::DecodeJpeg(source);
    Bitmap drawn = view;
    draw(drawn, 0, 0);
    const int width = view.width(), height = view.height();

    picture::jpeg::Decompressor header;
    j_decompress_ptr in = header.cinfo();
    header.run([&] {
        jpeg_create_decompress(in);
        jpeg_mem_src(in, source.data(), source.size());
        jpeg_read_header(in, TRUE);
    });
    const J_COLOR_SPACE space = in->jpeg_color_space;
    const bool fourInks = space == JCS_CMYK || space == JCS_YCCK;
    const int channels = space == JCS_GRAYSCALE ? 1 : fourInks ? 4 : 3;
    std::vector<uint8_t> samples(size_t(width) * height * channels);
    if (fourInks) samples = DecodeCmyk(source);
    for (int y = 0; y < height; ++y) {
        const uint8_t* before = view.scanLine(y);
        const uint8_t* after = drawn.scanLine(y);
        uint8_t* out = samples.data() + size_t(y) * width * channels;
        for (int x = 0; x < width; ++x, out += channels) {
            if (channels == 1) {
                out[0] = drawn.palette().at(after[x]).red;
            } else if (channels == 3) {
                std::memcpy(out, after + 3 * x, 3);
            } else if (std::memcmp(before + 3 * x, after + 3 * x, 3) != 0) {
                picture::jpeg::BgrToCmyk(after + 3 * x, out, in->saw_Adobe_marker);
            }
        }
    }
    std::vector<JSAMPROW> rows(height);
    for (int y = 0; y < height; ++y) rows[y] = samples.data() + size_t(y) * width * channels;

    return jpegtest::LibjpegEncode([&](j_compress_ptr out) {
        out->in_color_space = in->jpeg_color_space;
        jpeg_copy_critical_parameters(in, out);
        // The copy takes the source's colour space for the input as well.
        out->input_components = channels;
        out->in_color_space = channels == 1 ? JCS_GRAYSCALE : fourInks ? JCS_CMYK : JCS_EXT_BGR;
        out->dct_method = JDCT_FLOAT;
        out->optimize_coding = TRUE;
        // Plain CMYK is told from Adobe's inverted CMYK by the marker alone.
        out->write_Adobe_marker = in->saw_Adobe_marker;
    }, [&](int y) { return rows[y]; });
}

// Per-channel differences of two window decodes over a rectangle.
struct PixelDifference {
    double mean = 0;
    int max = 0;
    double squared = 0;   // the mean of the squares
};

inline PixelDifference Difference(const Bitmap& a, const Bitmap& b, jpegblocks::PixelBounds area)
{
    PixelDifference result;
    double sum = 0, squares = 0;
    long count = 0;
    for (int y = area.top; y < area.bottom; ++y)
        for (int x = area.left; x < area.right; ++x) {
            for (int c = 0; c < 3; ++c) {
                const auto value = [&](const Bitmap& bitmap) {
                    const uint8_t* row = bitmap.scanLine(y);
                    if (bitmap.bitsPerPixel() == 8) return int(bitmap.palette().at(row[x]).red);
                    return int(row[3 * x + c]);
                };
                const int d = std::abs(value(a) - value(b));
                sum += d;
                squares += double(d) * d;
                result.max = std::max(result.max, d);
                ++count;
            }
        }
    result.mean = count ? sum / count : 0;
    result.squared = count ? squares / count : 0;
    return result;
}

// Text as the program draws it, in a face every machine here has.
inline jpegblocks::DrawTile TextAt(int x, int y, std::string text, int pixelHeight, rtl::TColor color)
{
    return [=](Bitmap& tile, int originX, int originY) {
        watermark::DrawText(tile, x - originX, y - originY, text, watermark::TextFont{"DejaVu Sans", -pixelHeight, color});
    };
}

// A filled rectangle of one colour (the palette's nearest on 8-bit tiles).
inline jpegblocks::DrawTile BoxAt(jpegblocks::PixelBounds box, rtl::TColor color)
{
    return [=](Bitmap& tile, int originX, int originY) {
        const rtl::Rgb rgb = rtl::ResolveColor(color);
        const int index = picture::NearestPaletteIndex(tile.palette(), rgb.r, rgb.g, rgb.b);
        for (int y = std::max(box.top - originY, 0); y < std::min(box.bottom - originY, tile.height()); ++y) {
            uint8_t* row = tile.mutableScanLine(y);
            for (int x = std::max(box.left - originX, 0); x < std::min(box.right - originX, tile.width()); ++x) {
                if (tile.bitsPerPixel() == 8) {
                    row[x] = static_cast<uint8_t>(index);
                } else {
                    row[3 * x] = rgb.b;
                    row[3 * x + 1] = rgb.g;
                    row[3 * x + 2] = rgb.r;
                }
            }
        }
    };
}

}  // namespace blocktest
