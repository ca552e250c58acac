// The window's JPEG codec on libjpeg-turbo, through the sessions of
// JpegSession.h (errors become the program's exceptions).
#include "JpegImage.h"
#include "JpegSession.h"

#include "rtl/Exceptions.h"
#include "rtl/FileIO.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <string>

// after jpeglib.h, whose types it uses
#include <jerror.h>

namespace picture {

namespace {

using jpeg::Compressor;
using jpeg::Decompressor;
using jpeg::TranslateBadAlloc;

// Rows converted at a time when a bitmap is not stored as libjpeg wants it.
constexpr int kStripRows = 16;

struct Header {
    int width = 0;
    int height = 0;
    bool grayscale = false;
    bool progressive = false;
};

Header readHeader(std::span<const uint8_t> data)
{
    Decompressor session;
    j_decompress_ptr cinfo = session.cinfo();
    Header header;
    session.run([&] {
        jpeg_create_decompress(cinfo);
        jpeg_mem_src(cinfo, data.data(), data.size());
        jpeg_read_header(cinfo, TRUE);
        header.width = static_cast<int>(cinfo->image_width);
        header.height = static_cast<int>(cinfo->image_height);
        header.grayscale = cinfo->jpeg_color_space == JCS_GRAYSCALE;
        header.progressive = jpeg_has_multiple_scans(cinfo);
    });
    session.destroy();
    return header;
}

enum class Layout { Bgr, Grey, Cmyk };

// The coefficient buffer libjpeg keeps for a file whose image comes in several
// scans (progressive or non-interleaved); a single-scan file needs none.
uint64_t coefficientBytes(j_decompress_ptr cinfo)
{
    return jpeg_has_multiple_scans(cinfo) ? jpeg::CoefficientArrayBytes(cinfo) : 0;
}

Bitmap decode(std::span<const uint8_t> data)
{
    Decompressor session;
    j_decompress_ptr cinfo = session.cinfo();
    Layout layout = Layout::Bgr;
    uint64_t coefficients = 0;
    session.run([&] {
        jpeg_create_decompress(cinfo);
        cinfo->progress = session.progress();
        cinfo->mem->max_memory_to_use = jpeg::kMaxLibjpegMemory;
        jpeg_mem_src(cinfo, data.data(), data.size());
        jpeg_read_header(cinfo, TRUE);
        switch (cinfo->jpeg_color_space) {
        case JCS_GRAYSCALE:
            // Greyscale files keep to a palette of grey levels, as on a
            // palettised display; colour files are never quantised because
            // the display counts as 24-bit.
            layout = Layout::Grey;
            cinfo->out_color_space = JCS_GRAYSCALE;
            cinfo->quantize_colors = TRUE;
            cinfo->desired_number_of_colors = 236;
            cinfo->dither_mode = JDITHER_FS;
            cinfo->two_pass_quantize = FALSE;
            break;
        case JCS_CMYK:
        case JCS_YCCK:
            layout = Layout::Cmyk;
            cinfo->out_color_space = JCS_CMYK;
            break;
        default:
            // Blue, green, red is the bitmap's own byte order; the values are
            // those of RGB output.
            cinfo->out_color_space = JCS_EXT_BGR;
            break;
        }
        jpeg::UseViewerDecoding(cinfo);
        jpeg_calc_output_dimensions(cinfo);
        coefficients = coefficientBytes(cinfo);
    });

    // Refuse a frame too big for memory before libjpeg allocates for it.
    if (coefficients > kMaxBitmapBytes) throw rtl::EOutOfMemory(rtl::kOutOfMemory);
    const int width = static_cast<int>(cinfo->output_width);
    const int height = static_cast<int>(cinfo->output_height);
    Bitmap bitmap(width, height, layout == Layout::Grey ? 8 : 24);

    // libjpeg writes straight into the bitmap's rows, except CMYK, which
    // goes through a strip of four-byte pixels first.
    std::vector<JSAMPROW> rows(height);
    for (int y = 0; y < height; ++y) rows[y] = bitmap.mutableScanLine(y);
    std::vector<uint8_t> strip;
    std::vector<JSAMPROW> stripRows;
    if (layout == Layout::Cmyk) {
        strip.resize(size_t(width) * 4 * kStripRows);
        for (int i = 0; i < kStripRows; ++i) stripRows.push_back(strip.data() + size_t(width) * 4 * i);
    }

    session.run([&] {
        jpeg_start_decompress(cinfo);
        const bool inverted = cinfo->saw_Adobe_marker;
        while (cinfo->output_scanline < cinfo->output_height) {
            const JDIMENSION first = cinfo->output_scanline;
            if (layout != Layout::Cmyk) {
                if (jpeg_read_scanlines(cinfo, rows.data() + first, cinfo->output_height - first) == 0) break;
                continue;
            }
            const JDIMENSION count = jpeg_read_scanlines(cinfo, stripRows.data(), kStripRows);
            if (count == 0) break;
            for (JDIMENSION i = 0; i < count; ++i) jpeg::CmykRowToBgr(stripRows[i], rows[first + i], width, inverted);
        }
    });
    // The whole image has been read; what may follow it (stray bytes, a
    // missing EOI) does not change the picture, so jpeg_finish_decompress is
    // not called.

    if (layout == Layout::Grey) {
        std::vector<RgbQuad> palette(static_cast<size_t>(cinfo->actual_number_of_colors));
        for (size_t i = 0; i < palette.size(); ++i) {
            const uint8_t level = cinfo->colormap[0][i];
            palette[i] = RgbQuad{level, level, level, 0};
        }
        bitmap.setPalette(std::move(palette));
    }
    session.destroy();
    return bitmap;
}

std::vector<uint8_t> encode(const Bitmap& bitmap)
{
    // libjpeg's own verdict on a frame without pixels.
    if (bitmap.empty()) throw rtl::JpegError(JERR_EMPTY_IMAGE);
    const int width = bitmap.width();
    const int height = bitmap.height();

    // 24-bit rows already hold blue, green, red and go to libjpeg as they
    // are; any other format is converted a strip at a time.
    const bool direct = bitmap.bitsPerPixel() == 24;
    std::vector<JSAMPROW> rows(direct ? height : kStripRows);
    std::vector<uint8_t> strip;
    if (direct) {
        for (int y = 0; y < height; ++y) rows[y] = const_cast<uint8_t*>(bitmap.scanLine(y));
    } else {
        strip.resize(size_t(width) * 3 * kStripRows);
        for (int i = 0; i < kStripRows; ++i) rows[i] = strip.data() + size_t(width) * 3 * i;
    }

    std::vector<uint8_t> bytes;
    jpeg::VectorDestination destination{};

    Compressor session;
    j_compress_ptr cinfo = session.cinfo();
    session.run([&] {
        jpeg_create_compress(cinfo);
        jpeg::UseVectorDestination(cinfo, destination, bytes);
        cinfo->image_width = static_cast<JDIMENSION>(width);
        cinfo->image_height = static_cast<JDIMENSION>(height);
        cinfo->input_components = 3;
        cinfo->in_color_space = JCS_EXT_BGR;
        jpeg_set_defaults(cinfo);
        jpeg_set_quality(cinfo, 90, TRUE);
        assert(cinfo->jpeg_color_space == JCS_YCbCr && cinfo->num_components == 3);
        assert(cinfo->comp_info[0].h_samp_factor == 2 && cinfo->comp_info[0].v_samp_factor == 2);
        assert(cinfo->comp_info[1].h_samp_factor == 1 && cinfo->comp_info[1].v_samp_factor == 1);
        assert(cinfo->comp_info[2].h_samp_factor == 1 && cinfo->comp_info[2].v_samp_factor == 1);
        cinfo->dct_method = JDCT_FLOAT;
        cinfo->write_JFIF_header = TRUE;
        cinfo->JFIF_major_version = 1;
        cinfo->JFIF_minor_version = 1;
        cinfo->density_unit = 0;
        cinfo->X_density = 1;
        cinfo->Y_density = 1;
        cinfo->optimize_coding = FALSE;
        cinfo->restart_interval = 0;
        cinfo->restart_in_rows = 0;
        cinfo->smoothing_factor = 0;
        jpeg_start_compress(cinfo, TRUE);
        while (cinfo->next_scanline < cinfo->image_height) {
            const JDIMENSION first = cinfo->next_scanline;
            if (direct) {
                jpeg_write_scanlines(cinfo, rows.data() + first, cinfo->image_height - first);
                continue;
            }
            const int count = std::min<int>(kStripRows, height - static_cast<int>(first));
            for (int i = 0; i < count; ++i) RowToBgr24(bitmap, static_cast<int>(first) + i, rows[i]);
            jpeg_write_scanlines(cinfo, rows.data(), static_cast<JDIMENSION>(count));
        }
        jpeg_finish_compress(cinfo);
    });
    session.destroy();
    return bytes;
}

}  // namespace

void JpegImage::loadFromBytes(std::vector<uint8_t> bytes)
{
    auto data = TranslateBadAlloc([&] { return std::make_shared<const std::vector<uint8_t>>(std::move(bytes)); });
    // A file of no bytes is an image without a header; it fails only when decoded.
    const Header header = data->empty() ? Header{} : TranslateBadAlloc([&] { return readHeader(*data); });
    data_ = std::move(data);
    headerWidth_ = header.width;
    headerHeight_ = header.height;
    grayscale_ = header.grayscale;
    progressive_ = header.progressive;
    decoded_ = Bitmap();
    isDecoded_ = false;
}

void JpegImage::loadFromFile(const std::string& name)
{
    loadFromBytes(rtl::ReadFileBytes(name));
}

void JpegImage::assign(const Bitmap& bitmap)
{
    data_.reset();
    decoded_ = bitmap;
    isDecoded_ = true;
    headerWidth_ = bitmap.width();
    headerHeight_ = bitmap.height();
    grayscale_ = false;
    progressive_ = false;
}

int JpegImage::width() const
{
    return isDecoded_ ? decoded_.width() : headerWidth_;
}

int JpegImage::height() const
{
    return isDecoded_ ? decoded_.height() : headerHeight_;
}

std::span<const uint8_t> JpegImage::data() const
{
    if (!data_) return {};
    return *data_;
}

const Bitmap& JpegImage::bitmap() const
{
    if (!isDecoded_ && data_) {
        decoded_ = DecodeJpeg(*data_);
        isDecoded_ = true;
    }
    return decoded_;
}

std::span<const uint8_t> JpegImage::encodedData()
{
    if (!data_) {
        auto encoded = EncodeJpeg(decoded_);
        data_ = TranslateBadAlloc(
            [&] { return std::make_shared<const std::vector<uint8_t>>(std::move(encoded)); });
        // What the encoder writes: the bitmap's size, three colour components, one scan.
        headerWidth_ = decoded_.width();
        headerHeight_ = decoded_.height();
        grayscale_ = false;
        progressive_ = false;
    }
    return *data_;
}

std::vector<uint8_t> EncodeJpeg(const Bitmap& bitmap)
{
    return TranslateBadAlloc([&] { return encode(bitmap); });
}

Bitmap DecodeJpeg(std::span<const uint8_t> data)
{
    return TranslateBadAlloc([&] { return decode(data); });
}

}  // namespace picture
