// JPEG data from hostile bytes: reading the header and decoding either work
// or raise the program's own exceptions; a picture that decodes must encode
// and decode again at the same size.
#include "picture/JpegImage.h"
#include "rtl/Exceptions.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// A few bytes may claim a frame of a billion pixels, which is legal and
// refused or decoded by the same code as a small one; decoding it in full
// would only slow the search down.
constexpr uint64_t kDecodeUpTo = uint64_t{1} << 24;
constexpr uint64_t kReencodeUpTo = uint64_t{1} << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        picture::JpegImage image;
        image.loadFromBytes(std::vector<uint8_t>(data, data + size));
        const int width = image.width(), height = image.height();
        const uint64_t pixels = uint64_t(width) * uint64_t(height);
        if (pixels > kDecodeUpTo) return 0;
        const picture::Bitmap& bitmap = image.bitmap();
        if (bitmap.width() != width || bitmap.height() != height) __builtin_trap();
        if (bitmap.empty() || pixels > kReencodeUpTo) return 0;
        const picture::Bitmap again = picture::DecodeJpeg(picture::EncodeJpeg(bitmap));
        if (again.width() != bitmap.width() || again.height() != bitmap.height()) __builtin_trap();
    } catch (const rtl::Exception&) {
    }
    return 0;
}
