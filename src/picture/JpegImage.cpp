// libjpeg reports a failure by calling error_exit, which must not return. Ours
// longjmps back to the small guarded function below; everything between that
// function and libjpeg holds only plain data, so the jump skips no destructor.
// The C++ side then destroys the libjpeg object and only after that throws.
#include "JpegImage.h"

#include "rtl/Exceptions.h"
#include "rtl/FileIO.h"
#include "rtl/LargeBuffer.h"

#include <algorithm>
#include <cassert>
#include <csetjmp>
#include <cstddef>
#include <cstdio>  // jpeglib.h uses FILE without declaring it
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

enum class Failure { None, Library, TooManyScans, OutOfMemory };

struct ErrorState {
    jpeg_error_mgr manager;  // first member: libjpeg's pointer to it leads back here
    std::jmp_buf jump;
    Failure failure = Failure::None;
    int code = 0;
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

// Warnings (corrupt data, a truncated file) are not failures: libjpeg goes on
// and fills what is missing, which is what a viewer wants.
void onMessage(j_common_ptr, int) {}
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

private:
    [[noreturn]] void raise()
    {
        destroy();
        switch (errors_.failure) {
        case Failure::TooManyScans:
            throw rtl::EJPEG("Progressive JPEG image has more than " + std::to_string(kMaxScans) + " scans");
        case Failure::OutOfMemory:
            throw rtl::EOutOfMemory(rtl::kOutOfMemory);
        case Failure::None:
        case Failure::Library:
            break;
        }
        throw rtl::JpegError(errors_.code);
    }

    Struct cinfo_{};
    ErrorState errors_{};
    jpeg_progress_mgr progress_{};
};

using Decompressor = Session<jpeg_decompress_struct>;
using Compressor = Session<jpeg_compress_struct>;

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

Bitmap decode(std::span<const uint8_t> data)
{
    Decompressor session;
    j_decompress_ptr cinfo = session.cinfo();
    Layout layout = Layout::Bgr;
    uint64_t coefficients = 0;
    session.run([&] {
        jpeg_create_decompress(cinfo);
        cinfo->progress = session.progress();
        cinfo->mem->max_memory_to_use = kMaxLibjpegMemory;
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
        cinfo->dct_method = JDCT_FLOAT;
        cinfo->do_fancy_upsampling = TRUE;
        cinfo->do_block_smoothing = TRUE;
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
            for (JDIMENSION i = 0; i < count; ++i) cmykRowToBgr(stripRows[i], rows[first + i], width, inverted);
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
    VectorDestination destination{};
    destination.manager.init_destination = startDestination;
    destination.manager.empty_output_buffer = emptyDestination;
    destination.manager.term_destination = finishDestination;
    destination.bytes = &bytes;

    Compressor session;
    j_compress_ptr cinfo = session.cinfo();
    session.run([&] {
        jpeg_create_compress(cinfo);
        cinfo->dest = &destination.manager;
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
    HeldBytes data(std::move(bytes));
    // A file of no bytes is an image without a header; it fails only when decoded.
    const Header header =
        data.span().empty() ? Header{} : rtl::TranslateOutOfMemory([&] { return readHeader(data.span()); });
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
    data_ = HeldBytes();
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

const Bitmap& JpegImage::bitmap() const
{
    if (!isDecoded_ && data_) {
        decoded_ = DecodeJpeg(data_.span());
        isDecoded_ = true;
    }
    return decoded_;
}

std::span<const uint8_t> JpegImage::encodedData()
{
    if (!data_) {
        data_ = HeldBytes(EncodeJpeg(decoded_));
        // What the encoder writes: the bitmap's size, three colour components, one scan.
        headerWidth_ = decoded_.width();
        headerHeight_ = decoded_.height();
        grayscale_ = false;
        progressive_ = false;
    }
    return data_.span();
}

std::vector<uint8_t> EncodeJpeg(const Bitmap& bitmap)
{
    return rtl::TranslateOutOfMemory([&] { return encode(bitmap); });
}

Bitmap DecodeJpeg(std::span<const uint8_t> data)
{
    return rtl::TranslateOutOfMemory([&] { return decode(data); });
}

}  // namespace picture
