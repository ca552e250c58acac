// TIFF files marked in place from hostile bytes. libtiff decodes; what is
// ours is what we write around it: the strip table read with bounded
// access, strips put back in or after their old place, the table widened,
// the first directory copied with the in-place tag. A file that reads must
// come back byte for byte when nothing is drawn, and otherwise read again at
// the same size, carrying its tag.
#include "picture/TiffFile.h"
#include "RasterFiles.h"
#include "rtl/Exceptions.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace {

// Larger pictures only slow the search down.
constexpr uint64_t kMaxPixels = uint64_t{1} << 20;
constexpr char kTag[] = "fuzz";

std::vector<uint8_t> Write(const picture::TiffFile& file, std::string_view tag)
{
    picture::WriteChoices choices;
    choices.tag = tag;
    return testing_support::WrittenFile(file, choices);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> input(data, size);
    try {
        picture::TiffFile file(input, kMaxPixels);
        if (Write(file, {}) != std::vector<uint8_t>(input.begin(), input.end())) __builtin_trap();
        picture::Raster& raster = file.raster();
        const int width = raster.width(), height = raster.height();
        // A grey bar across the middle rows, its shade from the first byte.
        const picture::PixelRect bar{0, height / 3, width, std::max(1, height / 4)};
        picture::Bitmap ink(bar.width, bar.height, 24);
        std::memset(ink.mutableBits(), size > 0 ? data[0] : 0, ink.imageSize());
        raster.blendInk(bar, ink, ink);
        const std::vector<uint8_t> marked = Write(file, kTag);
        if (!picture::kTiffFormat.isTagged(testing_support::MemoryReader(marked), kTag)) __builtin_trap();
        picture::TiffFile again(marked, kMaxPixels);
        if (again.raster().width() != width || again.raster().height() != height) __builtin_trap();
    } catch (const rtl::Exception&) {
    }
    return 0;
}
