// HEIC files from hostile bytes. libheif parses and decodes; what is ours is
// what we read and write around it: the walk of the meta box for the
// primary item's rotation and mirroring properties, the EXIF item's
// orientation, the metadata items carried over, and the in-place tag found
// again in the meta box. A small picture that reads is marked and must read
// again at the same size and orientation, carrying its tag.
#include "picture/HeifFile.h"
#include "RasterFiles.h"
#include "rtl/Exceptions.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace {

constexpr uint64_t kMaxPixels = uint64_t{1} << 20;
// x265 takes tens of milliseconds even for a small picture: larger ones are
// only decoded.
constexpr int kEncodeUpTo = 128;
constexpr char kTag[] = "fuzz";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> input(data, size);
    (void)picture::kHeifFormat.isTagged(testing_support::MemoryReader(input), kTag);
    try {
        picture::HeifFile file(input, kMaxPixels);
        picture::Raster& raster = file.raster();
        if (raster.width() > kEncodeUpTo || raster.height() > kEncodeUpTo) return 0;
        const picture::PixelRect bar{0, raster.height() / 3, raster.width(), std::max(1, raster.height() / 4)};
        picture::Bitmap ink(bar.width, bar.height, 24);
        std::memset(ink.mutableBits(), 0x80, ink.imageSize());
        raster.blendInk(bar, ink, ink);
        picture::WriteChoices choices;
        choices.quality = 30;
        choices.tag = kTag;
        const std::vector<uint8_t> marked = testing_support::WrittenFile(file, choices);
        if (!picture::kHeifFormat.isTagged(testing_support::MemoryReader(marked), kTag)) __builtin_trap();
        picture::HeifFile again(marked, kMaxPixels);
        if (again.orientation() != file.orientation()) __builtin_trap();
        // libheif may pad odd sizes for 4:2:0, but shows the size it was given.
        if (again.raster().width() != file.raster().width() || again.raster().height() != file.raster().height())
            __builtin_trap();
    } catch (const rtl::Exception&) {
    }
    return 0;
}
