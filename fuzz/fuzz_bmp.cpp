// BMP files from hostile bytes: a file that is read must display, write, and
// read back as the same picture.
#include "picture/BmpCodec.h"
#include "rtl/Exceptions.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace {

// Huge run-length pictures are legal (a few bytes can describe them), but
// converting hundreds of millions of pixels would only slow the search down.
constexpr uint64_t kConvertEveryRowUpTo = uint64_t{1} << 24;

void Display(const picture::Bitmap& bitmap)
{
    std::vector<uint8_t> row(size_t(bitmap.width()) * 3);
    const int height = bitmap.height();
    const bool everyRow = uint64_t(bitmap.width()) * uint64_t(height) <= kConvertEveryRowUpTo;
    for (int y = 0; y < height; ++y) {
        if (everyRow || y == 0 || y == height - 1) picture::RowToBgr24(bitmap, y, row.data());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> input(data, size);
    try {
        const picture::Bitmap bitmap = picture::ReadBmp(input);
        Display(bitmap);
        const std::vector<uint8_t> written = picture::WriteBmp(bitmap);
        if (bitmap.rleFile()) {
            // An unchanged run-length picture is written back as it was read.
            if (written.size() != size || std::memcmp(written.data(), data, size) != 0) __builtin_trap();
            return 0;
        }
        const picture::Bitmap again = picture::ReadBmp(written);
        if (again.width() != bitmap.width() || again.height() != bitmap.height() ||
            again.bitsPerPixel() != bitmap.bitsPerPixel() || again.imageSize() != bitmap.imageSize() ||
            (bitmap.imageSize() != 0 && std::memcmp(again.bits(), bitmap.bits(), bitmap.imageSize()) != 0) ||
            picture::WriteBmp(again) != written)
            __builtin_trap();
    } catch (const rtl::Exception&) {
    }
    return 0;
}
