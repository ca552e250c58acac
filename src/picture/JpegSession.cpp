#include "JpegSession.h"

#include "rtl/LargeBuffer.h"

#include <algorithm>
#include <string>
#include <utility>

// after jpeglib.h, whose types it uses
#include <jerror.h>

namespace picture::jpeg {

namespace {

ErrorState& errorsOf(j_common_ptr cinfo)
{
    return *reinterpret_cast<ErrorState*>(cinfo->err);
}

void onError(j_common_ptr cinfo)
{
    FailWith(cinfo, Failure::Library);
}

// Warnings about the markers around the image (an unknown JFIF revision or
// Adobe transform, a broken ICC chunk, stray bytes between segments) leave
// every coefficient as the file holds it.
bool leavesImageIntact(int code)
{
    return code == JWRN_ADOBE_XFORM || code == JWRN_JFIF_MAJOR || code == JWRN_BOGUS_ICC ||
           code == JWRN_EXTRANEOUS_DATA;
}

// The warnings that mean pixels are missing or made up. The end of the data
// alone is not one: a file that lacks only its end-of-image marker is whole,
// and one cut inside the image data makes the decoder hit the end while it
// still needs bits, which it reports as JWRN_HIT_MARKER.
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

// Level -1 is a warning, the others are trace messages.
void onMessage(j_common_ptr cinfo, int level)
{
    if (level >= 0) return;
    ErrorState& errors = errorsOf(cinfo);
    const int code = cinfo->err->msg_code;
    if (code == JWRN_JPEG_EOF) errors.endedEarly = true;
    switch (errors.damage) {
    case Damage::Filled:
        break;
    case Damage::Described:
        if (damagesPixels(code)) FailWith(cinfo, Failure::Damaged);
        break;
    case Damage::Refused:
        if (!leavesImageIntact(code)) FailWith(cinfo, Failure::Damaged);
        break;
    }
}

void onOutput(j_common_ptr) {}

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
    if (!grown) FailWith(reinterpret_cast<j_common_ptr>(cinfo), Failure::OutOfMemory);
    destination.manager.next_output_byte = destination.bytes->data() + used;
    destination.manager.free_in_buffer = size - used;
}

void startDestination(j_compress_ptr cinfo)
{
    // A photo at quality 90 takes about a third of a byte per pixel; a guess
    // on the high side saves regrowing (and copying) the whole output.
    const size_t hint = destinationOf(cinfo).sizeHint;
    const size_t guess = hint != 0 ? hint : size_t(cinfo->image_width) * cinfo->image_height * 3 / 8;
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

SinkDestination& sinkOf(j_compress_ptr cinfo)
{
    return *reinterpret_cast<SinkDestination*>(cinfo->dest);
}

// The buffer is the size of a few of the file system's blocks: large enough
// that the sink's calls cost nothing, small enough to stay in the cache.
constexpr size_t kSinkBuffer = 256 * 1024;

void startSink(j_compress_ptr cinfo)
{
    SinkDestination& destination = sinkOf(cinfo);
    bool made = true;
    try {
        destination.buffer.resize(kSinkBuffer);
    } catch (const std::bad_alloc&) {
        made = false;
    }
    if (!made) FailWith(reinterpret_cast<j_common_ptr>(cinfo), Failure::OutOfMemory);
    destination.manager.next_output_byte = destination.buffer.data();
    destination.manager.free_in_buffer = destination.buffer.size();
}

// libjpeg asks for room only when the whole buffer is full.
boolean emptySink(j_compress_ptr cinfo)
{
    SinkDestination& destination = sinkOf(cinfo);
    RunHook(reinterpret_cast<j_common_ptr>(cinfo), [&] { (*destination.sink)(destination.buffer); });
    destination.manager.next_output_byte = destination.buffer.data();
    destination.manager.free_in_buffer = destination.buffer.size();
    return TRUE;
}

void finishSink(j_compress_ptr cinfo)
{
    SinkDestination& destination = sinkOf(cinfo);
    const size_t used = destination.buffer.size() - destination.manager.free_in_buffer;
    if (used == 0) return;
    RunHook(reinterpret_cast<j_common_ptr>(cinfo),
            [&] { (*destination.sink)(std::span<const uint8_t>(destination.buffer.data(), used)); });
}

}  // namespace

void FailWith(j_common_ptr cinfo, Failure failure)
{
    ErrorState& errors = errorsOf(cinfo);
    errors.failure = failure;
    errors.code = cinfo->err->msg_code;
    if (failure == Failure::Damaged || failure == Failure::Library) cinfo->err->format_message(cinfo, errors.text);
    std::longjmp(errors.jump, 1);
}

void HoldException(j_common_ptr cinfo, std::exception_ptr thrown)
{
    errorsOf(cinfo).thrown = std::move(thrown);
}

void AttachHandlers(j_common_ptr cinfo, ErrorState& errors, jpeg_progress_mgr& progress)
{
    cinfo->err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = onError;
    errors.manager.emit_message = onMessage;
    errors.manager.output_message = onOutput;
    progress.progress_monitor = LimitScans;
}

void RaiseFailure(const ErrorState& errors)
{
    switch (errors.failure) {
    case Failure::TooManyScans:
        throw rtl::EJPEG("Progressive JPEG image has more than " + std::to_string(kMaxScans) + " scans");
    case Failure::OutOfMemory:
        throw rtl::EOutOfMemory(rtl::kOutOfMemory);
    case Failure::Library:
    case Failure::Damaged:
        throw rtl::EJPEG(errors.text);
    case Failure::Thrown:
        std::rethrow_exception(errors.thrown);
    case Failure::None:
        break;
    }
    throw rtl::JpegError(errors.code);
}

void LimitScans(j_common_ptr cinfo)
{
    if (cinfo->is_decompressor && reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans)
        FailWith(cinfo, Failure::TooManyScans);
}

uint64_t CoefficientArrayBytes(j_decompress_ptr cinfo)
{
    uint64_t blocks = 0;
    for (int i = 0; i < cinfo->num_components; ++i) {
        const jpeg_component_info& component = cinfo->comp_info[i];
        const uint64_t rows = (uint64_t(component.height_in_blocks) + component.v_samp_factor - 1) /
                              component.v_samp_factor * component.v_samp_factor;
        blocks += uint64_t(component.width_in_blocks) * rows;
    }
    return blocks * sizeof(JBLOCK);
}

void KeepSegments(j_decompress_ptr cinfo)
{
    jpeg_save_markers(cinfo, JPEG_COM, 0xFFFF);
    for (int n = 0; n < 16; ++n) jpeg_save_markers(cinfo, JPEG_APP0 + n, 0xFFFF);
}

void UseViewerDecoding(j_decompress_ptr cinfo)
{
    cinfo->dct_method = JDCT_FLOAT;
    cinfo->do_fancy_upsampling = TRUE;
    cinfo->do_block_smoothing = TRUE;
}

void CmykRowToBgr(const uint8_t* cmyk, uint8_t* bgr, int width, bool inverted)
{
    for (int x = 0; x < width; ++x, cmyk += 4, bgr += 3) {
        const unsigned flip = inverted ? 0 : 255;
        const unsigned c = cmyk[0] ^ flip, m = cmyk[1] ^ flip, y = cmyk[2] ^ flip, k = cmyk[3] ^ flip;
        bgr[0] = static_cast<uint8_t>((y * k + 127) / 255);
        bgr[1] = static_cast<uint8_t>((m * k + 127) / 255);
        bgr[2] = static_cast<uint8_t>((c * k + 127) / 255);
    }
}

void BgrToCmyk(const uint8_t* bgr, uint8_t* cmyk, bool inverted)
{
    // Stored as Adobe's writers do: 255 is no ink, and red = C * K / 255.
    const unsigned k = std::max({bgr[0], bgr[1], bgr[2]});
    const auto share = [k](unsigned light) { return k == 0 ? 255u : (light * 255 + k / 2) / k; };
    const uint8_t flip = inverted ? 0 : 255;
    cmyk[0] = static_cast<uint8_t>(share(bgr[2]) ^ flip);
    cmyk[1] = static_cast<uint8_t>(share(bgr[1]) ^ flip);
    cmyk[2] = static_cast<uint8_t>(share(bgr[0]) ^ flip);
    cmyk[3] = static_cast<uint8_t>(k ^ flip);
}

void UseVectorDestination(j_compress_ptr cinfo, VectorDestination& destination, std::vector<uint8_t>& bytes)
{
    destination.manager.init_destination = startDestination;
    destination.manager.empty_output_buffer = emptyDestination;
    destination.manager.term_destination = finishDestination;
    destination.bytes = &bytes;
    cinfo->dest = &destination.manager;
}

void UseSinkDestination(j_compress_ptr cinfo, SinkDestination& destination, const ByteSink& sink)
{
    destination.manager.init_destination = startSink;
    destination.manager.empty_output_buffer = emptySink;
    destination.manager.term_destination = finishSink;
    destination.sink = &sink;
    cinfo->dest = &destination.manager;
}

}  // namespace picture::jpeg
