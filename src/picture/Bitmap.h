// A device-independent bitmap: 1, 4, 8, 16, 24 or 32 bits per pixel, rows
// stored bottom row first and padded to 4 bytes exactly as a BMP file holds
// them, with its colour table. Copies share the pixels; the first write
// through a copy detaches it (copy on write), so handing a 72 MB picture
// around never copies it needlessly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace picture {

struct RgbQuad {
    uint8_t blue = 0, green = 0, red = 0, reserved = 0;
    friend bool operator==(const RgbQuad&, const RgbQuad&) = default;
};

// How the bitmap was stored in the file it was read from; the BMP writer
// uses it to write the bitmap back in the same form.
struct BmpFileInfo {
    bool coreHeader = false;     // read with the 12-byte header: written back with it
    bool bitFields = false;      // 16 or 32 bits per pixel with explicit colour masks
    uint32_t redMask = 0, greenMask = 0, blueMask = 0;
    int32_t xPelsPerMeter = 0, yPelsPerMeter = 0;
    uint32_t colorsUsed = 0;      // as the file's header gave it (0: the full table)
    uint32_t colorsImportant = 0;
};

// Largest pixel block the program allocates for one bitmap. Anything bigger
// is refused as "Out of memory" before any memory is touched.
inline constexpr uint64_t kMaxBitmapBytes = uint64_t{2} << 30;

class Bitmap {
public:
    Bitmap() = default;  // empty: 0 x 0

    // A zero-filled bitmap. Throws EOutOfMemory when the size cannot be
    // represented or allocated (or exceeds kMaxBitmapBytes), EInvalidGraphic
    // for a pixel format other than 1, 4, 8, 16, 24 and 32 bits.
    Bitmap(int width, int height, int bitsPerPixel);

    bool empty() const { return width_ == 0 || height_ == 0; }
    int width() const { return width_; }
    int height() const { return height_; }
    int bitsPerPixel() const { return bitsPerPixel_; }
    size_t stride() const { return stride_; }          // bytes per row, a multiple of 4
    size_t imageSize() const { return stride_ * static_cast<size_t>(height_); }

    // Row y, counted from the top row (0) down.
    const uint8_t* scanLine(int y) const { return bits() + rowOffset(y); }
    uint8_t* mutableScanLine(int y) { return mutableBits() + rowOffset(y); }

    // The whole pixel block, bottom row first.
    const uint8_t* bits() const { return pixels_ ? pixels_->data.get() : nullptr; }
    // Detaches shared pixels and forgets the run-length bytes the bitmap was read from.
    uint8_t* mutableBits();

    const std::vector<RgbQuad>& palette() const { return palette_; }
    // A new palette changes the picture, so the run-length bytes no longer describe it.
    void setPalette(std::vector<RgbQuad> palette)
    {
        palette_ = std::move(palette);
        rleFile_.reset();
    }

    const BmpFileInfo& fileInfo() const { return fileInfo_; }
    BmpFileInfo& fileInfo() { return fileInfo_; }

    // The run-length-compressed file this bitmap was expanded from, while unchanged.
    const std::shared_ptr<const std::vector<uint8_t>>& rleFile() const { return rleFile_; }
    void setRleFile(std::shared_ptr<const std::vector<uint8_t>> bytes) { rleFile_ = std::move(bytes); }

    bool sharesPixelsWith(const Bitmap& other) const { return pixels_ && pixels_ == other.pixels_; }

private:
    struct Pixels {
        explicit Pixels(size_t size);
        Pixels(const Pixels&) = delete;
        Pixels& operator=(const Pixels&) = delete;
        struct Free {
            void operator()(uint8_t* p) const;
        };
        std::unique_ptr<uint8_t[], Free> data;
        size_t size;
    };

    size_t rowOffset(int y) const { return stride_ * static_cast<size_t>(height_ - 1 - y); }

    int width_ = 0;
    int height_ = 0;
    int bitsPerPixel_ = 24;
    size_t stride_ = 0;
    std::shared_ptr<Pixels> pixels_;
    std::vector<RgbQuad> palette_;
    BmpFileInfo fileInfo_;
    std::shared_ptr<const std::vector<uint8_t>> rleFile_;
};

// Converts row y (from the top) of any pixel format to 24-bit blue, green,
// red triples; `out` holds width * 3 bytes.
void RowToBgr24(const Bitmap& bitmap, int y, uint8_t* out);

// The palette entry nearest to a colour (squared distance), for drawing on
// 1, 4 and 8-bit bitmaps; 0 for an empty palette.
int NearestPaletteIndex(const std::vector<RgbQuad>& palette, uint8_t red, uint8_t green, uint8_t blue);

}  // namespace picture
