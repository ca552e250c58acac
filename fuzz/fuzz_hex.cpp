// Hexadecimal text from hostile bytes: the restore either gives a JPEG image
// or raises the program's own exceptions, and the dump of any bytes reads
// back to the same bytes.
#include "text/HexCodec.h"
#include "picture/JpegImage.h"
#include "rtl/Exceptions.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// A few digits may claim a frame of a billion pixels; decoding it in full
// would only slow the search down.
constexpr uint64_t kDecodeUpTo = uint64_t{1} << 24;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string hexText(reinterpret_cast<const char*>(data), size);
    const auto bytes = text::HexToBinary(hexText);
    if (bytes.size() != size / 2 || text::HexToBinary(text::BytesToHex(bytes)) != bytes)
        __builtin_trap();
    try {
        picture::JpegImage image;
        // What the restore does with the hex box's text.
        image.loadFromBytes(bytes);
        const uint64_t pixels = uint64_t(image.width()) * uint64_t(image.height());
        if (pixels > 0 && pixels <= kDecodeUpTo)
            (void)image.bitmap();
    } catch (const rtl::Exception&) {
    }
    return 0;
}
