// The window's codec on the program's libjpeg sessions (JpegSession.h): the
// settings, the byte source, the conversion of bands to and from libjpeg's
// rows.
#include "JpegCodec.h"

#include "JpegSession.h"
#include "rtl/Exceptions.h"

#include <algorithm>
#include <cassert>
#include <utility>

// after jpeglib.h, whose types it uses
#include <jerror.h>

namespace picture {

namespace {

using jpeg::Damage;
using jpeg::Failure;

// Rows converted at a time when a bitmap is not stored as libjpeg wants it.
constexpr int kStripRows = 16;

// Compressed bytes asked of a byte source at a time.
constexpr size_t kSourceChunk = 64 * 1024;

j_common_ptr common(j_decompress_ptr cinfo)
{
    return reinterpret_cast<j_common_ptr>(cinfo);
}

// A progressive file cut between two scans decodes without a complaint, at a
// lower quality; a complete one refines every coefficient to its last bit.
bool missingScans(j_decompress_ptr cinfo)
{
    if (!cinfo->progressive_mode || cinfo->coef_bits == nullptr) return false;
    for (int c = 0; c < cinfo->num_components; ++c)
        for (int k = 0; k < DCTSIZE2; ++k)
            if (cinfo->coef_bits[c][k] != 0) return true;
    return false;
}

// --- byte source --------------------------------------------------------------

// Pulls compressed bytes from a JpegByteSource, as libjpeg's stdio source
// pulls them from a file: nothing at all is an empty input, an early end is
// a warning after which an end-of-image marker stands in for what is missing.
struct PullSource {
    jpeg_source_mgr manager;  // first member: libjpeg's pointer to it leads back here
    JpegByteSource* read = nullptr;
    std::vector<uint8_t>* buffer = nullptr;
    bool started = false;
};

PullSource& sourceOf(j_decompress_ptr cinfo)
{
    return *reinterpret_cast<PullSource*>(cinfo->src);
}

void startSource(j_decompress_ptr cinfo)
{
    sourceOf(cinfo).started = false;
}

boolean fillSource(j_decompress_ptr cinfo)
{
    PullSource& source = sourceOf(cinfo);
    size_t got = 0;
    jpeg::RunHook(common(cinfo), [&] { got = (*source.read)(source.buffer->data(), source.buffer->size()); });
    if (got == 0) {
        if (!source.started) ERREXIT(cinfo, JERR_INPUT_EMPTY);
        WARNMS(cinfo, JWRN_JPEG_EOF);
        static const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};
        source.manager.next_input_byte = kEndOfImage;
        source.manager.bytes_in_buffer = 2;
        return TRUE;
    }
    source.started = true;
    source.manager.next_input_byte = source.buffer->data();
    source.manager.bytes_in_buffer = got;
    return TRUE;
}

void skipSource(j_decompress_ptr cinfo, long count)
{
    jpeg_source_mgr& manager = sourceOf(cinfo).manager;
    while (count > static_cast<long>(manager.bytes_in_buffer)) {
        count -= static_cast<long>(manager.bytes_in_buffer);
        fillSource(cinfo);
    }
    if (count > 0) {
        manager.next_input_byte += count;
        manager.bytes_in_buffer -= static_cast<size_t>(count);
    }
}

void endSource(j_decompress_ptr) {}

enum class Layout { Bgr, Grey, Cmyk };

}  // namespace

// --- decoder --------------------------------------------------------------------

struct JpegDecoder::State {
    jpeg::Decompressor session;
    std::span<const uint8_t> data;
    JpegByteSource read;
    std::vector<uint8_t> buffer;
    PullSource source{};
    bool keepSegments = false;
    JpegHeader header;
    std::vector<JpegSegment> segments;
    Layout layout = Layout::Bgr;
    std::vector<RgbQuad> palette;
    bool inverted = false;
    std::vector<uint8_t> strip;
    std::vector<JSAMPROW> rows;
};

JpegDecoder::JpegDecoder(std::span<const uint8_t> data)
    : state_(rtl::TranslateOutOfMemory([] { return std::make_unique<State>(); }))
{
    state_->data = data;
}

JpegDecoder::JpegDecoder(JpegByteSource source)
    : state_(rtl::TranslateOutOfMemory([] { return std::make_unique<State>(); }))
{
    state_->read = std::move(source);
    state_->buffer.resize(kSourceChunk);
}

JpegDecoder::~JpegDecoder() = default;

void JpegDecoder::setStrict(bool strict)
{
    state_->session.errors().damage = strict ? Damage::Described : Damage::Filled;
}

void JpegDecoder::keepSegments()
{
    state_->keepSegments = true;
}

const JpegHeader& JpegDecoder::readHeader()
{
    State& s = *state_;
    j_decompress_ptr cinfo = s.session.cinfo();
    s.session.run([&] {
        jpeg_create_decompress(cinfo);
        s.session.limitInput();
        if (s.read) {
            s.source.manager.init_source = startSource;
            s.source.manager.fill_input_buffer = fillSource;
            s.source.manager.skip_input_data = skipSource;
            s.source.manager.resync_to_restart = jpeg_resync_to_restart;
            s.source.manager.term_source = endSource;
            s.source.read = &s.read;
            s.source.buffer = &s.buffer;
            cinfo->src = &s.source.manager;
        } else {
            jpeg_mem_src(cinfo, s.data.data(), s.data.size());
        }
        if (s.keepSegments) jpeg::KeepSegments(cinfo);
        jpeg_read_header(cinfo, TRUE);
        s.header.width = static_cast<int>(cinfo->image_width);
        s.header.height = static_cast<int>(cinfo->image_height);
        s.header.components = cinfo->num_components;
        s.header.grayscale = cinfo->jpeg_color_space == JCS_GRAYSCALE;
        s.header.progressive = jpeg_has_multiple_scans(cinfo);
    });
    rtl::TranslateOutOfMemory([&] {
        for (jpeg_saved_marker_ptr m = cinfo->marker_list; m != nullptr; m = m->next)
            s.segments.push_back(JpegSegment{static_cast<uint8_t>(m->marker),
                                             std::vector<uint8_t>(m->data, m->data + m->data_length)});
    });
    return s.header;
}

const std::vector<JpegSegment>& JpegDecoder::segments() const
{
    return state_->segments;
}

void JpegDecoder::start()
{
    State& s = *state_;
    j_decompress_ptr cinfo = s.session.cinfo();
    uint64_t coefficients = 0;
    s.session.run([&] {
        switch (cinfo->jpeg_color_space) {
        case JCS_GRAYSCALE:
            // Greyscale files keep to a palette of grey levels, as on a
            // palettised display; colour files are never quantised because
            // the display counts as 24-bit.
            s.layout = Layout::Grey;
            cinfo->out_color_space = JCS_GRAYSCALE;
            cinfo->quantize_colors = TRUE;
            cinfo->desired_number_of_colors = 236;
            cinfo->dither_mode = JDITHER_FS;
            cinfo->two_pass_quantize = FALSE;
            break;
        case JCS_CMYK:
        case JCS_YCCK:
            s.layout = Layout::Cmyk;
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
        // Only a file whose image comes in several scans (progressive or
        // non-interleaved) keeps its coefficients whole.
        if (jpeg_has_multiple_scans(cinfo)) coefficients = jpeg::CoefficientArrayBytes(cinfo);
    });
    s.session.refuseOversizedCoefficients(coefficients);
    s.session.run([&] {
        jpeg_start_decompress(cinfo);
        s.inverted = cinfo->saw_Adobe_marker;
        // A multi-scan file has been read whole by now.
        const jpeg::ErrorState& errors = s.session.errors();
        if (errors.damage == Damage::Described && errors.endedEarly && missingScans(cinfo)) {
            cinfo->err->msg_code = JWRN_JPEG_EOF;
            jpeg::FailWith(common(cinfo), Failure::Damaged);
        }
    });
    rtl::TranslateOutOfMemory([&] {
        if (s.layout == Layout::Grey) {
            s.palette.resize(static_cast<size_t>(cinfo->actual_number_of_colors));
            for (size_t i = 0; i < s.palette.size(); ++i) {
                const uint8_t level = cinfo->colormap[0][i];
                s.palette[i] = RgbQuad{level, level, level, 0};
            }
        }
        if (s.layout == Layout::Cmyk) {
            const size_t rowBytes = size_t(cinfo->output_width) * 4;
            s.strip.resize(rowBytes * kStripRows);
            for (int i = 0; i < kStripRows; ++i) s.rows.push_back(s.strip.data() + rowBytes * i);
        }
    });
}

int JpegDecoder::bitsPerPixel() const
{
    return state_->header.grayscale ? 8 : 24;
}

const std::vector<RgbQuad>& JpegDecoder::palette() const
{
    return state_->palette;
}

int JpegDecoder::rowsPerBand() const
{
    return state_->session.cinfo()->max_v_samp_factor * DCTSIZE;
}

int JpegDecoder::nextRow() const
{
    return static_cast<int>(state_->session.cinfo()->output_scanline);
}

int JpegDecoder::readRows(Bitmap& band, int first, int count)
{
    State& s = *state_;
    j_decompress_ptr cinfo = s.session.cinfo();
    assert(band.width() >= static_cast<int>(cinfo->output_width) && first >= 0 && first + count <= band.height());
    int done = 0;
    if (s.layout != Layout::Cmyk) {
        rtl::TranslateOutOfMemory([&] {
            s.rows.resize(static_cast<size_t>(count));
            for (int i = 0; i < count; ++i) s.rows[size_t(i)] = band.mutableScanLine(first + i);
        });
    }
    s.session.run([&] {
        while (done < count && cinfo->output_scanline < cinfo->output_height) {
            if (s.layout != Layout::Cmyk) {
                const JDIMENSION got =
                    jpeg_read_scanlines(cinfo, s.rows.data() + done, static_cast<JDIMENSION>(count - done));
                if (got == 0) break;
                done += static_cast<int>(got);
                continue;
            }
            const JDIMENSION got =
                jpeg_read_scanlines(cinfo, s.rows.data(), static_cast<JDIMENSION>(std::min(kStripRows, count - done)));
            if (got == 0) break;
            for (JDIMENSION i = 0; i < got; ++i)
                jpeg::CmykRowToBgr(s.rows[i], band.mutableScanLine(first + done + int(i)), int(cinfo->output_width),
                             s.inverted);
            done += static_cast<int>(got);
        }
    });
    // Once the whole image has been read, what may follow it (stray bytes, a
    // missing end marker) does not change the picture, so
    // jpeg_finish_decompress is never called.
    return done;
}

// --- encoder --------------------------------------------------------------------

struct JpegEncoder::State {
    jpeg::Compressor session;
    jpeg::VectorDestination vectorDestination{};
    jpeg::SinkDestination sinkDestination{};
    ByteSink sink;
    int width = 0;
    std::vector<JSAMPROW> rows;       // rows handed over as they are
    std::vector<uint8_t> strip;       // rows converted to 24 bits
    std::vector<JSAMPROW> stripRows;

    // Sets libjpeg up with the program's settings, `destination(cinfo)`
    // pointing it at the output, and writes the file's header.
    template <class Destination>
    void start(int width, int height, int quality, std::span<const JpegSegment> segments,
               const Destination& destination);
};

template <class Destination>
void JpegEncoder::State::start(int imageWidth, int imageHeight, int quality, std::span<const JpegSegment> segments,
                               const Destination& destination)
{
    // libjpeg's own verdict on a frame without pixels.
    if (imageWidth <= 0 || imageHeight <= 0) throw rtl::JpegError(JERR_EMPTY_IMAGE);
    width = imageWidth;

    j_compress_ptr cinfo = session.cinfo();
    session.run([&] {
        jpeg_create_compress(cinfo);
        destination(cinfo);
        cinfo->image_width = static_cast<JDIMENSION>(imageWidth);
        cinfo->image_height = static_cast<JDIMENSION>(imageHeight);
        cinfo->input_components = 3;
        cinfo->in_color_space = JCS_EXT_BGR;
        jpeg_set_defaults(cinfo);
        jpeg_set_quality(cinfo, quality, TRUE);
        assert(cinfo->jpeg_color_space == JCS_YCbCr && cinfo->num_components == 3);
        assert(cinfo->comp_info[0].h_samp_factor == 2 && cinfo->comp_info[0].v_samp_factor == 2);
        assert(cinfo->comp_info[1].h_samp_factor == 1 && cinfo->comp_info[1].v_samp_factor == 1);
        assert(cinfo->comp_info[2].h_samp_factor == 1 && cinfo->comp_info[2].v_samp_factor == 1);
        cinfo->dct_method = JDCT_FLOAT;
        cinfo->write_JFIF_header = segments.empty() ? TRUE : FALSE;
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
        for (const JpegSegment& segment : segments)
            jpeg_write_marker(cinfo, segment.marker, segment.payload.data(),
                              static_cast<unsigned>(segment.payload.size()));
    });
}

JpegEncoder::JpegEncoder(int width, int height, std::vector<uint8_t>& output, int quality,
                         std::span<const JpegSegment> segments)
    : state_(rtl::TranslateOutOfMemory([] { return std::make_unique<State>(); }))
{
    State& s = *state_;
    s.start(width, height, quality, segments,
            [&](j_compress_ptr cinfo) { jpeg::UseVectorDestination(cinfo, s.vectorDestination, output); });
}

JpegEncoder::JpegEncoder(int width, int height, ByteSink sink, int quality, std::span<const JpegSegment> segments)
    : state_(rtl::TranslateOutOfMemory([] { return std::make_unique<State>(); }))
{
    State& s = *state_;
    s.sink = std::move(sink);
    s.start(width, height, quality, segments,
            [&](j_compress_ptr cinfo) { jpeg::UseSinkDestination(cinfo, s.sinkDestination, s.sink); });
}

JpegEncoder::~JpegEncoder() = default;

void JpegEncoder::writeRows(const Bitmap& band, int first, int count)
{
    State& s = *state_;
    assert(band.width() >= s.width && first >= 0 && first + count <= band.height());
    // 24-bit rows already hold blue, green, red and go to libjpeg as they
    // are; any other format is converted a strip at a time.
    const bool direct = band.bitsPerPixel() == 24;
    rtl::TranslateOutOfMemory([&] {
        if (direct) {
            s.rows.resize(static_cast<size_t>(count));
            for (int i = 0; i < count; ++i) s.rows[size_t(i)] = const_cast<uint8_t*>(band.scanLine(first + i));
        } else if (const size_t rowBytes = size_t(band.width()) * 3; s.strip.size() < rowBytes * kStripRows) {
            s.strip.resize(rowBytes * kStripRows);
            s.stripRows.clear();
            for (int i = 0; i < kStripRows; ++i) s.stripRows.push_back(s.strip.data() + rowBytes * i);
        }
    });
    j_compress_ptr cinfo = s.session.cinfo();
    s.session.run([&] {
        if (direct) {
            jpeg_write_scanlines(cinfo, s.rows.data(), static_cast<JDIMENSION>(count));
            return;
        }
        for (int done = 0; done < count;) {
            const int strip = std::min(kStripRows, count - done);
            for (int i = 0; i < strip; ++i) RowToBgr24(band, first + done + i, s.stripRows[size_t(i)]);
            jpeg_write_scanlines(cinfo, s.stripRows.data(), static_cast<JDIMENSION>(strip));
            done += strip;
        }
    });
}

void JpegEncoder::finish()
{
    State& s = *state_;
    s.session.run([&] { jpeg_finish_compress(s.session.cinfo()); });
    s.session.destroy();
}

}  // namespace picture
