/*
 * Adapts libtiff's client I/O to memory: each callback receives the session's Stream as its
 * handle, reading from the output vector when one is set and from the input span otherwise, and
 * writing only into that vector, which grows as needed. The open options cap any single allocation
 * at kMaxBitmapBytes and route errors to the Stream, which keeps only the first, so fail() can
 * report libtiff's own words. A read session maps the span directly; a write session refuses
 * mapping.
 */
#include "TiffSession.h"

#include "Bitmap.h"
#include "rtl/Exceptions.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace picture {

namespace {

using Stream = TiffSession::Stream;

Stream& StreamOf(thandle_t handle)
{
    return *static_cast<Stream*>(handle);
}

uint64_t StreamSize(const Stream& stream)
{
    // A set output pointer marks a write session, so its size is the vector's current length,
    // which grows with every write past the end.
    return stream.output ? stream.output->size() : stream.input.size();
}

tmsize_t Read(thandle_t handle, void* buffer, tmsize_t size)
{
    Stream& stream = StreamOf(handle);
    const uint8_t* data = stream.output ? stream.output->data() : stream.input.data();
    const uint64_t total = StreamSize(stream);
    // Reading at or past the end yields 0 bytes. Otherwise the count is clipped to what remains:
    // with total 100, position 90 and size 20, only 10 bytes are copied.
    if (size < 0 || stream.position >= total) return 0;
    const uint64_t count = std::min<uint64_t>(uint64_t(size), total - stream.position);
    std::memcpy(buffer, data + stream.position, count);
    stream.position += count;
    return tmsize_t(count);
}

tmsize_t Write(thandle_t handle, void* buffer, tmsize_t size)
{
    Stream& stream = StreamOf(handle);
    if (stream.output == nullptr || size < 0) return -1;
    const uint64_t end = stream.position + uint64_t(size);
    try {
        // A write starting past the end, after a seek beyond it, leaves the gap zero-filled by
        // resize.
        if (end > stream.output->size()) stream.output->resize(end);
    } catch (const std::bad_alloc&) {
        return -1;  // libtiff reports the short write
    }
    std::memcpy(stream.output->data() + stream.position, buffer, size_t(size));
    stream.position = end;
    return size;
}

toff_t Seek(thandle_t handle, toff_t offset, int whence)
{
    Stream& stream = StreamOf(handle);
    // libtiff seeks with unsigned offsets; SEEK_CUR and SEEK_END move back by wrapping.
    uint64_t base = 0;
    if (whence == SEEK_CUR) base = stream.position;
    if (whence == SEEK_END) base = StreamSize(stream);
    // For example, SEEK_END with offset 2^64−8 on a 100-byte stream wraps to position 92. A
    // position beyond the size is kept; Read then returns 0.
    stream.position = base + offset;
    return stream.position;
}

int Close(thandle_t)
{
    return 0;
}

toff_t Size(thandle_t handle)
{
    return StreamSize(StreamOf(handle));
}

int Map(thandle_t handle, void** base, toff_t* size)
{
    Stream& stream = StreamOf(handle);
    // Returning 0 tells libtiff no mapping exists, so a write session reads through Read instead.
    if (stream.output != nullptr) return 0;
    // Opened read-only: libtiff never writes through the mapping.
    *base = const_cast<uint8_t*>(stream.input.data());
    *size = stream.input.size();
    return 1;
}

void Unmap(thandle_t, void*, toff_t) {}

int KeepFirstError(TIFF*, void* user, const char* module, const char* format, va_list arguments)
{
    Stream& stream = *static_cast<Stream*>(user);
    if (stream.error.empty()) {
        char text[512];
        // Messages longer than 511 characters are cut short by vsnprintf.
        std::vsnprintf(text, sizeof text, format, arguments);
        stream.error = module && *module ? std::string(module) + ": " + text : text;
    }
    return 1;  // handled: libtiff does not pass it on to its global handler
}

int IgnoreWarning(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

}  // namespace

TiffSession::TiffSession(std::span<const uint8_t> file) : stream_(std::make_unique<Stream>())
{
    stream_->input = file;
    open("rc");  // c: no chopping, so libtiff's strips are the file's
}

TiffSession::TiffSession(std::vector<uint8_t>& output, bool bigEndian) : stream_(std::make_unique<Stream>())
{
    stream_->output = &output;
    open(bigEndian ? "wb" : "wl");
}

TiffSession::~TiffSession()
{
    // stream_ is still alive here, because members are destroyed after this body, so TIFFClose can
    // still use the callbacks' handle.
    if (tiff_ != nullptr) TIFFClose(tiff_);
}

void TiffSession::open(const char* mode)
{
    // Messages before a file is open go to the global handlers; nothing of
    // libtiff's may reach the terminal.
    static std::once_flag silenced;
    std::call_once(silenced, [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
    });
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) throw rtl::EOutOfMemory(rtl::kOutOfMemory);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(kMaxBitmapBytes));
    TIFFOpenOptionsSetErrorHandlerExtR(options, KeepFirstError, stream_.get());
    TIFFOpenOptionsSetWarningHandlerExtR(options, IgnoreWarning, stream_.get());
    tiff_ = TIFFClientOpenExt("TIFF", mode, stream_.get(), Read, Write, Seek, Close, Size, Map, Unmap, options);
    TIFFOpenOptionsFree(options);
    if (tiff_ == nullptr) fail("not a TIFF file");
}

void TiffSession::fail(const char* fallback) const
{
    throw rtl::EInvalidGraphic(std::string("TIFF image is not valid: ") +
                               (stream_->error.empty() ? fallback : stream_->error));
}

}  // namespace picture
