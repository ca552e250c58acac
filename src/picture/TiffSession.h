// libtiff over memory: a file read from a byte span (mapped, never copied)
// or written into a growing vector, with its messages caught rather than
// printed. Every session allocates at most kMaxBitmapBytes in one block, so
// a directory that claims a huge array is refused, not obeyed.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <tiffio.h>
#include <vector>

namespace picture {

class TiffSession {
public:
    // Opens `file` for reading; its first directory is read. Throws
    // EInvalidGraphic with libtiff's words when it cannot.
    explicit TiffSession(std::span<const uint8_t> file);
    // Opens an empty file for writing in the byte order given.
    TiffSession(std::vector<uint8_t>& output, bool bigEndian);
    ~TiffSession();
    TiffSession(const TiffSession&) = delete;
    TiffSession& operator=(const TiffSession&) = delete;

    TIFF* tiff() const { return tiff_; }
    // Throws EInvalidGraphic "TIFF image is not valid: " with libtiff's first
    // error since the session opened, or `fallback` when it gave none.
    [[noreturn]] void fail(const char* fallback) const;

    // The stream libtiff reads and writes through; public for its callbacks.
    struct Stream {
        std::span<const uint8_t> input;
        std::vector<uint8_t>* output = nullptr;
        uint64_t position = 0;
        std::string error;  // the first error libtiff reported
    };

private:
    void open(const char* mode);
    std::unique_ptr<Stream> stream_;
    TIFF* tiff_ = nullptr;
};

}  // namespace picture
