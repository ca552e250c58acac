// libjpeg reports a failure by calling error_exit, which must not return. Ours
// longjmps back to the small guarded function below; everything between that
// function and libjpeg holds only plain data, so the jump skips no destructor.
// The C++ side then destroys the libjpeg object and only after that throws.
#include "JpegCodec.h"

#include "rtl/Exceptions.h"
#include "rtl/LargeBuffer.h"

#include <algorithm>
#include <cassert>
#include <csetjmp>
#include <cstdio>  // jpeglib.h uses FILE without declaring it
#include <exception>
#include <new>
#include <string>

#include <jpeglib.h>
// after jpeglib.h, whose types it uses
#include <jerror.h>

namespace picture {

namespace {

// libjpeg-turbo's own TurboJPEG stops at 500 scans; a real encoder writes at
// most a few dozen. A hostile file with thousands of tiny scans would make
// libjpeg walk the whole coefficient buffer once per scan.
constexpr int kMaxScans = 1000;

// libjpeg's working memory beyond the output rows: the coefficient buffer of
// a multi-scan file (checked against kMaxBitmapBytes before it is allocated)
// plus a generous margin for the per-row buffers.
constexpr long kMaxLibjpegMemory = static_cast<long>(kMaxBitmapBytes + (uint64_t{256} << 20));

// Rows converted at a time when a bitmap is not stored as libjpeg wants it.
constexpr int kStripRows = 16;

// Compressed bytes asked of a byte source at a time.
constexpr size_t kSourceChunk = 64 * 1024;

enum class Failure { None, Library, TooManyScans, OutOfMemory, Damaged, Source };

struct ErrorState {
    jpeg_error_mgr manager;  // first member: libjpeg's pointer to it leads back here
    std::jmp_buf jump;
    Failure failure = Failure::None;
    int code = 0;
    bool strict = false;
    bool endedEarly = false;  // the data ran out before the end-of-image marker
    char text[JMSG_LENGTH_MAX] = {};
    std::exception_ptr sourceFailure;
};

ErrorState& errorsOf(j_common_ptr cinfo)
{
    return *reinterpret_cast<ErrorState*>(cinfo->err);
}

[[noreturn]] void failWith(j_common_ptr cinfo, Failure failure)
{
    ErrorState& errors = errorsOf(cinfo);
    errors.failure = failure;
    errors.code = cinfo->err->msg_code;
    std::longjmp(errors.jump, 1);
}

void onError(j_common_ptr cinfo)
{
    failWith(cinfo, Failure::Library);
}

// Fails with libjpeg's text for the message it holds.
[[noreturn]] void failDamaged(j_common_ptr cinfo)
{
    cinfo->err->format_message(cinfo, errorsOf(cinfo).text);
    failWith(cinfo, Failure::Damaged);
}

// The warnings that mean pixels are missing or made up. Others (stray bytes
// before a marker, an unknown JFIF version) leave the picture whole. The end
// of the data alone is not one: a file that lacks only its end-of-image
// marker is whole, and one cut inside the image data makes the decoder hit
// the end while it still needs bits, which it reports as JWRN_HIT_MARKER.
bool damagesPixels(int code)
{
    switch (code) {
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_BOGUS_PROGRESSION:
        return true;
    default:
        return false;
    }
}

// Warnings (corrupt data, a truncated file) are not failures unless the
// decoder is strict: libjpeg goes on and fills what is missing, which is
// what a viewer wants.
void onMessage(j_common_ptr cinfo, int level)
{
    ErrorState& errors = errorsOf(cinfo);
    if (level != -1) return;
    if (cinfo->err->msg_code == JWRN_JPEG_EOF) errors.endedEarly = true;
    if (errors.strict && damagesPixels(cinfo->err->msg_code)) failDamaged(cinfo);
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

void onOutput(j_common_ptr) {}

void onProgress(j_common_ptr cinfo)
{
    if (cinfo->is_decompressor && reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans)
        failWith(cinfo, Failure::TooManyScans);
}

// Runs libjpeg calls and reports whether they finished; when libjpeg fails,
// error_exit jumps back here. This frame and the step hold no object with a
// destructor (the step only captures references).
template <class Step>
[[gnu::noinline]] bool guarded(ErrorState& errors, const Step& step)
{
    if (setjmp(errors.jump) != 0) return false;
    step();
    return true;
}

// Owns one libjpeg object of either direction, destroys it exactly once, and
// turns a recorded failure into the program's exception.
template <class Struct>
class Session {
public:
    Session()
    {
        cinfo_.err = jpeg_std_error(&errors_.manager);
        errors_.manager.error_exit = onError;
        errors_.manager.emit_message = onMessage;
        errors_.manager.output_message = onOutput;
        progress_.progress_monitor = onProgress;
    }
    ~Session() { destroy(); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    Struct* cinfo() { return &cinfo_; }
    const Struct* cinfo() const { return &cinfo_; }
    jpeg_progress_mgr* progress() { return &progress_; }
    ErrorState& errors() { return errors_; }

    template <class Step>
    void run(const Step& step)
    {
        if (!guarded(errors_, step)) raise();
    }

    // Safe on a never-created object and when called twice: libjpeg clears
    // the memory manager pointer it checks.
    void destroy() { jpeg_destroy(reinterpret_cast<j_common_ptr>(&cinfo_)); }

    [[noreturn]] void raise()
    {
        destroy();
        switch (errors_.failure) {
        case Failure::TooManyScans:
            throw rtl::EJPEG("Progressive JPEG image has more than " + std::to_string(kMaxScans) + " scans");
        case Failure::OutOfMemory:
            throw rtl::EOutOfMemory(rtl::kOutOfMemory);
        case Failure::Damaged:
            throw rtl::EJPEG(errors_.text);
        case Failure::Source:
            std::rethrow_exception(errors_.sourceFailure);
        case Failure::None:
        case Failure::Library:
            break;
        }
        throw rtl::JpegError(errors_.code);
    }

private:
    Struct cinfo_{};
    ErrorState errors_{};
    jpeg_progress_mgr progress_{};
};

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
    bool failed = false;
    try {
        got = (*source.read)(source.buffer->data(), source.buffer->size());
    } catch (...) {
        errorsOf(reinterpret_cast<j_common_ptr>(cinfo)).sourceFailure = std::current_exception();
        failed = true;
    }
    if (failed) failWith(reinterpret_cast<j_common_ptr>(cinfo), Failure::Source);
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

// The coefficient buffer libjpeg keeps for a file whose image comes in several
// scans (progressive or non-interleaved): one 128-byte block per 8 x 8 samples
// of each component.
uint64_t coefficientBytes(j_decompress_ptr cinfo)
{
    if (!jpeg_has_multiple_scans(cinfo)) return 0;
    uint64_t blocks = 0;
    for (int i = 0; i < cinfo->num_components; ++i) {
        const jpeg_component_info& component = cinfo->comp_info[i];
        const uint64_t rows = (uint64_t(component.height_in_blocks) + component.v_samp_factor - 1) /
                              component.v_samp_factor * component.v_samp_factor;
        blocks += uint64_t(component.width_in_blocks) * rows;
    }
    return blocks * sizeof(JBLOCK);
}

// Adobe's writers store CMYK inverted (255 = no ink), which is what YCCK
// turns into as well; other writers store the amount of ink.
void cmykRowToBgr(const uint8_t* cmyk, uint8_t* bgr, int width, bool inverted)
{
    for (int x = 0; x < width; ++x, cmyk += 4, bgr += 3) {
        const unsigned flip = inverted ? 0 : 255;
        const unsigned c = cmyk[0] ^ flip, m = cmyk[1] ^ flip, y = cmyk[2] ^ flip, k = cmyk[3] ^ flip;
        bgr[0] = static_cast<uint8_t>((y * k + 127) / 255);
        bgr[1] = static_cast<uint8_t>((m * k + 127) / 255);
        bgr[2] = static_cast<uint8_t>((c * k + 127) / 255);
    }
}

enum class Layout { Bgr, Grey, Cmyk };

// --- destination --------------------------------------------------------------

// Compressed bytes go straight into a growing vector, which becomes the
// image's data without another copy.
struct VectorDestination {
    jpeg_destination_mgr manager;  // first member: libjpeg's pointer to it leads back here
    std::vector<uint8_t>* bytes;
};

VectorDestination& destinationOf(j_compress_ptr cinfo)
{
    return *reinterpret_cast<VectorDestination*>(cinfo->dest);
}

// Grows the vector to `size` and points libjpeg at the part from `used` on.
// bad_alloc must not cross libjpeg's C frames, so it becomes a libjpeg failure.
void growDestination(j_compress_ptr cinfo, size_t used, size_t size)
{
    VectorDestination& destination = destinationOf(cinfo);
    bool grown = true;
    try {
        rtl::ReserveLarge(*destination.bytes, size);
        destination.bytes->resize(size);
    } catch (const std::bad_alloc&) {
        grown = false;
    }
    if (!grown) failWith(reinterpret_cast<j_common_ptr>(cinfo), Failure::OutOfMemory);
    destination.manager.next_output_byte = destination.bytes->data() + used;
    destination.manager.free_in_buffer = size - used;
}

void startDestination(j_compress_ptr cinfo)
{
    // A photo at quality 90 takes about a third of a byte per pixel; a guess
    // on the high side saves regrowing (and copying) the whole output.
    const size_t guess = size_t(cinfo->image_width) * cinfo->image_height * 3 / 8;
    growDestination(cinfo, 0, std::max<size_t>(guess, 64 * 1024));
}

boolean emptyDestination(j_compress_ptr cinfo)
{
    const size_t used = destinationOf(cinfo).bytes->size();
    growDestination(cinfo, used, used * 2);
    return TRUE;
}

void finishDestination(j_compress_ptr cinfo)
{
    VectorDestination& destination = destinationOf(cinfo);
    destination.bytes->resize(destination.bytes->size() - destination.manager.free_in_buffer);
}

}  // namespace

// --- decoder --------------------------------------------------------------------

struct JpegDecoder::State {
    Session<jpeg_decompress_struct> session;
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
    state_->session.errors().strict = strict;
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
        cinfo->progress = s.session.progress();
        cinfo->mem->max_memory_to_use = kMaxLibjpegMemory;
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
        if (s.keepSegments) {
            jpeg_save_markers(cinfo, JPEG_COM, 0xFFFF);
            for (int n = 0; n < 16; ++n) jpeg_save_markers(cinfo, JPEG_APP0 + n, 0xFFFF);
        }
        jpeg_read_header(cinfo, TRUE);
        s.header.width = static_cast<int>(cinfo->image_width);
        s.header.height = static_cast<int>(cinfo->image_height);
        s.header.components = cinfo->num_components;
        s.header.grayscale = cinfo->jpeg_color_space == JCS_GRAYSCALE;
        s.header.progressive = jpeg_has_multiple_scans(cinfo);
    });
    rtl::TranslateOutOfMemory([&] {
        for (jpeg_saved_marker_ptr m = cinfo->marker_list; m != nullptr; m = m->next) {
            // A segment longer than the length kept is cut; none is, since
            // the whole 16-bit length is kept.
            s.segments.push_back(JpegSegment{static_cast<uint8_t>(m->marker),
                                             std::vector<uint8_t>(m->data, m->data + m->data_length)});
        }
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
        cinfo->dct_method = JDCT_FLOAT;
        cinfo->do_fancy_upsampling = TRUE;
        cinfo->do_block_smoothing = TRUE;
        jpeg_calc_output_dimensions(cinfo);
        coefficients = coefficientBytes(cinfo);
    });
    // Refuse a frame too big for memory before libjpeg allocates for it.
    if (coefficients > kMaxBitmapBytes) {
        s.session.destroy();
        throw rtl::EOutOfMemory(rtl::kOutOfMemory);
    }
    s.session.run([&] {
        jpeg_start_decompress(cinfo);
        s.inverted = cinfo->saw_Adobe_marker;
        // A multi-scan file has been read whole by now.
        const ErrorState& errors = s.session.errors();
        if (errors.strict && errors.endedEarly && missingScans(cinfo)) {
            cinfo->err->msg_code = JWRN_JPEG_EOF;
            failDamaged(reinterpret_cast<j_common_ptr>(cinfo));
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
                cmykRowToBgr(s.rows[i], band.mutableScanLine(first + done + int(i)), int(cinfo->output_width),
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
    Session<jpeg_compress_struct> session;
    VectorDestination destination{};
    int width = 0;
    std::vector<JSAMPROW> rows;       // rows handed over as they are
    std::vector<uint8_t> strip;       // rows converted to 24 bits
    std::vector<JSAMPROW> stripRows;
};

JpegEncoder::JpegEncoder(int width, int height, std::vector<uint8_t>& output, int quality,
                         std::span<const JpegSegment> segments)
    : state_(rtl::TranslateOutOfMemory([] { return std::make_unique<State>(); }))
{
    // libjpeg's own verdict on a frame without pixels.
    if (width <= 0 || height <= 0) throw rtl::JpegError(JERR_EMPTY_IMAGE);
    State& s = *state_;
    s.width = width;
    s.destination.manager.init_destination = startDestination;
    s.destination.manager.empty_output_buffer = emptyDestination;
    s.destination.manager.term_destination = finishDestination;
    s.destination.bytes = &output;

    j_compress_ptr cinfo = s.session.cinfo();
    s.session.run([&] {
        jpeg_create_compress(cinfo);
        cinfo->dest = &s.destination.manager;
        cinfo->image_width = static_cast<JDIMENSION>(width);
        cinfo->image_height = static_cast<JDIMENSION>(height);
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
