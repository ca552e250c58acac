// libjpeg objects with the program's error handling, shared by the window's
// codec and the block-preserving writers.
//
// libjpeg reports a failure by calling error_exit, which must not return. Ours
// longjmps back to the small guarded function below; everything between that
// function and libjpeg holds only plain data, so the jump skips no destructor.
// The C++ side then destroys the libjpeg object and only after that throws.
#pragma once

#include "Bitmap.h"
#include "ByteSink.h"
#include "rtl/Exceptions.h"

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>  // jpeglib.h uses FILE without declaring it
#include <exception>
#include <new>
#include <span>
#include <type_traits>
#include <vector>

#include <jpeglib.h>

namespace picture::jpeg {

// libjpeg-turbo's own TurboJPEG stops at 500 scans; a real encoder writes at
// most a few dozen. A hostile file with thousands of tiny scans would make
// libjpeg walk the whole coefficient buffer once per scan.
inline constexpr int kMaxScans = 1000;

// libjpeg's working memory beyond the output rows: the coefficient buffer of
// a multi-scan file (checked against kMaxBitmapBytes before it is allocated)
// plus a generous margin for the per-row buffers.
inline constexpr long kMaxLibjpegMemory = static_cast<long>(kMaxBitmapBytes + (uint64_t{256} << 20));

// How a guarded call ended early: Library is libjpeg's own failure (its
// message code kept), Damaged a warning the session's Damage refuses with
// libjpeg's text, Thrown an exception a hook of ours caught.
enum class Failure { None, Library, TooManyScans, OutOfMemory, Damaged, Thrown };

// What libjpeg's warnings about missing or corrupt image data do.
enum class Damage {
    // Nothing: libjpeg goes on and fills what is missing, as a viewer wants.
    Filled,
    // The warnings that mean pixels are missing or made up fail with
    // libjpeg's description of them (Failure::Damaged).
    Described,
    // Every warning but those about the markers around the image fails,
    // with libjpeg's description: a writer must not carry damage into its
    // output.
    Refused,
};

struct ErrorState {
    jpeg_error_mgr manager;  // first member: libjpeg's pointer to it leads back here
    std::jmp_buf jump;
    Failure failure = Failure::None;
    int code = 0;
    Damage damage = Damage::Filled;
    bool endedEarly = false;          // the data ran out before the end-of-image marker
    char text[JMSG_LENGTH_MAX] = {};  // libjpeg's description of a Library or Damaged failure
    std::exception_ptr thrown;        // what a Thrown failure caught
};

// Records the failure and jumps back to the guarded call; never returns. A
// Library or Damaged failure keeps libjpeg's text for the message it holds,
// numbers filled in.
[[noreturn]] void FailWith(j_common_ptr cinfo, Failure failure);
// Keeps what a hook caught, for RaiseFailure to rethrow.
void HoldException(j_common_ptr cinfo, std::exception_ptr thrown);

// Runs the C++ work of a hook that libjpeg calls (a byte source, say). What it
// throws must not cross libjpeg's C frames: it is held, and once the catch
// block is left (a jump out of one would skip its clean-up) the call fails
// as Thrown.
template <class Work>
void RunHook(j_common_ptr cinfo, const Work& work)
{
    bool failed = false;
    try {
        work();
    } catch (...) {
        HoldException(cinfo, std::current_exception());
        failed = true;
    }
    if (failed) FailWith(cinfo, Failure::Thrown);
}

// Runs libjpeg calls and reports whether they finished; when libjpeg fails,
// error_exit jumps back here. This frame and the step hold no object with a
// destructor (the step only captures references).
template <class Step>
[[gnu::noinline]] bool Guarded(ErrorState& errors, const Step& step)
{
    if (setjmp(errors.jump) != 0) return false;
    step();
    return true;
}

// Points the object at the error manager and readies the progress hook
// (LimitScans; cinfo->progress stays unset until Session::limitInput).
void AttachHandlers(j_common_ptr cinfo, ErrorState& errors, jpeg_progress_mgr& progress);
// Throws the program's exception for a recorded failure: EJPEG with
// libjpeg's text for its own failures and for damage, EOutOfMemory, the
// scan limit's EJPEG, or what a hook caught.
[[noreturn]] void RaiseFailure(const ErrorState& errors);

// Owns one libjpeg object of either direction, destroys it exactly once, and
// turns a recorded failure into the program's exception. A decompressor of
// outside input is limited (limitInput) in its scans and its memory.
template <class Struct>
class Session {
public:
    Session() { AttachHandlers(reinterpret_cast<j_common_ptr>(&cinfo_), errors_, progress_); }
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
        if (!Guarded(errors_, step)) raise();
    }

    // Safe on a never-created object and when called twice: libjpeg clears
    // the memory manager pointer it checks.
    void destroy() { jpeg_destroy(reinterpret_cast<j_common_ptr>(&cinfo_)); }

    // For a decompressor of outside input, after jpeg_create_decompress:
    // turns on the progress hook (LimitScans unless replaced) and caps
    // libjpeg's working memory at kMaxLibjpegMemory.
    void limitInput()
        requires std::is_same_v<Struct, jpeg_decompress_struct>
    {
        cinfo_.progress = &progress_;
        cinfo_.mem->max_memory_to_use = kMaxLibjpegMemory;
    }

    // Refuses coefficient arrays of `bytes` (CoefficientArrayBytes) bigger
    // than a bitmap may be, before libjpeg allocates them: the object is
    // destroyed and EOutOfMemory thrown.
    void refuseOversizedCoefficients(uint64_t bytes)
    {
        if (bytes <= kMaxBitmapBytes) return;
        destroy();
        throw rtl::EOutOfMemory(rtl::kOutOfMemory);
    }

private:
    [[noreturn]] void raise()
    {
        destroy();
        RaiseFailure(errors_);
    }

    Struct cinfo_{};
    ErrorState errors_{};
    jpeg_progress_mgr progress_{};
};

using Decompressor = Session<jpeg_decompress_struct>;
using Compressor = Session<jpeg_compress_struct>;

// The progress hook a decompressor starts with: it stops a file of more than
// kMaxScans scans. A hook of one's own calls it as well.
void LimitScans(j_common_ptr cinfo);

// The coefficient arrays of every component, as libjpeg allocates them for a
// file read whole into memory: one 128-byte block per 8 x 8 samples.
uint64_t CoefficientArrayBytes(j_decompress_ptr cinfo);

// Before jpeg_read_header: keeps every APPn and COM segment, whole (the
// length kept is the largest a segment can have).
void KeepSegments(j_decompress_ptr cinfo);

// The window's decoding settings: floating-point IDCT, fancy upsampling,
// block smoothing.
void UseViewerDecoding(j_decompress_ptr cinfo);

// Adobe's writers store CMYK inverted (255 = no ink), which is what YCCK
// turns into as well; other writers store the amount of ink.
void CmykRowToBgr(const uint8_t* cmyk, uint8_t* bgr, int width, bool inverted);
// One pixel back: all the black the colour allows in K, the rest in C, M
// and Y, so that CmykRowToBgr gives the colour again.
void BgrToCmyk(const uint8_t* bgr, uint8_t* cmyk, bool inverted);

// Compressed bytes go straight into a growing vector, which becomes the
// caller's data without another copy. The vector's first guess at its size
// is sizeHint bytes (0: a third of a byte per pixel).
struct VectorDestination {
    jpeg_destination_mgr manager;  // first member: libjpeg's pointer to it leads back here
    std::vector<uint8_t>* bytes = nullptr;
    size_t sizeHint = 0;
};
void UseVectorDestination(j_compress_ptr cinfo, VectorDestination& destination, std::vector<uint8_t>& bytes);

// Compressed bytes handed to a sink a buffer at a time as they are made, so
// the whole file is never held. What the sink throws fails the compression
// and reaches the caller.
struct SinkDestination {
    jpeg_destination_mgr manager;  // first member: libjpeg's pointer to it leads back here
    const ByteSink* sink = nullptr;
    std::vector<uint8_t> buffer;
};
void UseSinkDestination(j_compress_ptr cinfo, SinkDestination& destination, const ByteSink& sink);

// Runs a compressor into a new vector: `write(cinfo)`, a guarded step, sets
// it up (after jpeg_create_compress and the destination) and writes.
template <class Write>
std::vector<uint8_t> CompressToVector(const Write& write, size_t sizeHint = 0)
{
    std::vector<uint8_t> bytes;
    VectorDestination destination{};
    destination.sizeHint = sizeHint;
    Compressor session;
    j_compress_ptr cinfo = session.cinfo();
    session.run([&] {
        jpeg_create_compress(cinfo);
        UseVectorDestination(cinfo, destination, bytes);
        write(cinfo);
    });
    session.destroy();
    return bytes;
}

// Creates the session's decompressor on `data`, which must outlive it, and
// reads the header, in one guarded step. `prepare(cinfo)` runs after
// jpeg_create_decompress, before the source is set and the header read: the
// place for limitInput, KeepSegments or a progress hook.
template <class Prepare>
void ReadHeaderFromMemory(Decompressor& session, std::span<const uint8_t> data, const Prepare& prepare)
{
    j_decompress_ptr cinfo = session.cinfo();
    session.run([&] {
        jpeg_create_decompress(cinfo);
        prepare(cinfo);
        jpeg_mem_src(cinfo, data.data(), data.size());
        jpeg_read_header(cinfo, TRUE);
    });
}

// The same for our own bytes, which need no limits.
inline void ReadHeaderFromMemory(Decompressor& session, std::span<const uint8_t> data)
{
    ReadHeaderFromMemory(session, data, [](j_decompress_ptr) {});
}

}  // namespace picture::jpeg
