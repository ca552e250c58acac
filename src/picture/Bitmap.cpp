/*
 * Allocates a bitmap's zero-filled pixel block and gives copy on write: the constructor checks
 * format and size before allocating, and mutableBits detaches shared pixels before any write.
 */
#include "Bitmap.h"

#include "rtl/Exceptions.h"
#include "rtl/LargeBuffer.h"

#include <cstdlib>
#include <cstring>

namespace picture {

Bitmap::Pixels::Pixels(size_t size_) : size(size_)
{
    // calloc hands large blocks out as fresh zero pages, so zeroing costs nothing up front.
    auto* block = static_cast<uint8_t*>(std::calloc(size == 0 ? 1 : size, 1));
    // A zero size asks calloc for one byte, so null here means the allocation failed.
    if (block == nullptr) throw rtl::EOutOfMemory(rtl::kOutOfMemory);
    rtl::AdviseHugePages(block, size);
    data.reset(block);
}

void Bitmap::Pixels::Free::operator()(uint8_t* p) const
{
    std::free(p);
}

Bitmap::Bitmap(int width, int height, int bitsPerPixel)
{
    switch (bitsPerPixel) {
    case 1: case 4: case 8: case 16: case 24: case 32: break;
    default: throw rtl::EInvalidGraphic(rtl::kBitmapInvalid);
    }
    if (width < 0 || height < 0) throw rtl::EInvalidGraphic(rtl::kBitmapInvalid);
    bitsPerPixel_ = bitsPerPixel;
    if (width == 0 || height == 0) return;

    const uint64_t rowBits = uint64_t(width) * uint64_t(bitsPerPixel);
    // Each row is rounded up to whole 4-byte words: width 3 at 24 bits is 72 bits, (72+31)/32 = 3
    // words, 12 bytes.
    const uint64_t stride = ((rowBits + 31) / 32) * 4;
    // Dividing the limit, rather than multiplying stride by height, keeps the check from
    // overflowing.
    if (stride > kMaxBitmapBytes / uint64_t(height)) throw rtl::EOutOfMemory(rtl::kOutOfMemory);
    pixels_ = std::make_shared<Pixels>(static_cast<size_t>(stride * uint64_t(height)));
    width_ = width;
    height_ = height;
    stride_ = static_cast<size_t>(stride);
}

uint8_t* Bitmap::mutableBits()
{
    rleFile_.reset();
    if (!pixels_) return nullptr;
    // Another Bitmap still holds this block, so this one takes a copy and leaves the other
    // unchanged.
    if (pixels_.use_count() > 1) {
        auto copy = std::make_shared<Pixels>(pixels_->size);
        std::memcpy(copy->data.get(), pixels_->data.get(), pixels_->size);
        pixels_ = std::move(copy);
    }
    return pixels_->data.get();
}

}  // namespace picture
