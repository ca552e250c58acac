/*
 * Converts one scanline of a Bitmap, whatever its stored pixel layout, into 24-bit blue, green,
 * red bytes, and finds the palette entry nearest a colour. RowToBgr24 picks a converter by bits
 * per pixel and, for 16 and 32 bits, by whether the file gives bit-field masks. Palette rows go
 * through a copy of the colour table, bit-field rows through one Channel per mask, and every
 * converter writes three bytes per pixel of the bitmap's width.
 */
#include "Bitmap.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace picture {
namespace {

// One colour channel of a bit-field pixel, scaled from its own width to
// 8 bits with rounding so that the channel's maximum becomes 255.
class Channel {
public:
    // The shift is the mask's lowest set bit and max_ the mask shifted down, so mask 0x7C00 gives
    // shift 10 and max 31; a zero mask gives a channel that always reads 0.
    explicit Channel(uint32_t mask)
        : mask_(mask), shift_(mask == 0 ? 0 : std::countr_zero(mask)),
          max_(mask == 0 ? 0 : uint64_t(mask) >> shift_)
    {
        if (max_ <= 0xFF) {
            // Channels up to 8 bits wide are precomputed; a masked value never exceeds max_, so
            // every index stays within the 256 entries.
            for (uint64_t v = 0; v <= max_; ++v) table_[v] = Scale(v);
        }
    }

    uint8_t operator()(uint32_t pixel) const
    {
        const uint64_t v = (pixel & mask_) >> shift_;
        return max_ <= 0xFF ? table_[v] : Scale(v);
    }

private:
    // Rounds to nearest: with max 31, v = 16 gives (4080 + 15) / 31 = 132 and v = 31 gives 255.
    uint8_t Scale(uint64_t v) const { return max_ == 0 ? 0 : uint8_t((v * 255 + max_ / 2) / max_); }

    uint32_t mask_;
    int shift_;
    uint64_t max_;  // the channel's largest value (a mask with gaps still stays below it)
    std::array<uint8_t, 256> table_{};
};

void PaletteRow(const Bitmap& bitmap, const uint8_t* row, uint8_t* out)
{
    // Indices past the colour table show black rather than reading beyond it.
    std::array<RgbQuad, 256> colours{};
    const auto& palette = bitmap.palette();
    std::memcpy(colours.data(), palette.data(), std::min(palette.size(), colours.size()) * sizeof(RgbQuad));
    const int width = bitmap.width();
    const auto put = [&](int x, unsigned index) {
        const RgbQuad& c = colours[index];
        out[3 * x] = c.blue;
        out[3 * x + 1] = c.green;
        out[3 * x + 2] = c.red;
    };
    switch (bitmap.bitsPerPixel()) {
    case 8:
        for (int x = 0; x < width; ++x) put(x, row[x]);
        break;
    case 4:
        // Two pixels per byte, the even one in the high nibble: x = 0 reads row[0] >> 4, x = 1
        // reads row[0] & 0x0F.
        for (int x = 0; x < width; ++x) put(x, (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F);
        break;
    case 1:
        for (int x = 0; x < width; ++x) put(x, (row[x >> 3] >> (7 - (x & 7))) & 1);
        break;
    }
}

template <int Bytes>
void BitFieldRow(const Bitmap& bitmap, uint32_t redMask, uint32_t greenMask, uint32_t blueMask,
                 const uint8_t* row, uint8_t* out)
{
    const Channel red(redMask), green(greenMask), blue(blueMask);
    const int width = bitmap.width();
    for (int x = 0; x < width; ++x, row += Bytes, out += 3) {
        // Pixels are little-endian; a 2-byte pixel fills only the low 16 bits, so mask bits above
        // them read 0.
        uint32_t pixel = uint32_t(row[0]) | uint32_t(row[1]) << 8;
        if constexpr (Bytes == 4) pixel |= uint32_t(row[2]) << 16 | uint32_t(row[3]) << 24;
        out[0] = blue(pixel);
        out[1] = green(pixel);
        out[2] = red(pixel);
    }
}

constexpr std::array<uint8_t, 32> kFiveBits = [] {
    std::array<uint8_t, 32> table{};
    // The same rounding as Channel for a 5-bit value: 1 becomes 8, 31 becomes 255.
    for (unsigned v = 0; v < 32; ++v) table[v] = uint8_t((v * 255 + 15) / 31);
    return table;
}();

void Rgb555Row(int width, const uint8_t* row, uint8_t* out)
{
    for (int x = 0; x < width; ++x, row += 2, out += 3) {
        const unsigned pixel = row[0] | row[1] << 8;
        out[0] = kFiveBits[pixel & 0x1F];
        out[1] = kFiveBits[(pixel >> 5) & 0x1F];
        out[2] = kFiveBits[(pixel >> 10) & 0x1F];
    }
}

void Bgrx32Row(int width, const uint8_t* row, uint8_t* out)
{
    for (int x = 0; x < width; ++x, row += 4, out += 3) {
        out[0] = row[0];
        out[1] = row[1];
        out[2] = row[2];
    }
}

}  // namespace

void RowToBgr24(const Bitmap& bitmap, int y, uint8_t* out)
{
    // An empty bitmap leaves out untouched; otherwise out must hold width * 3 bytes.
    if (bitmap.empty()) return;
    const uint8_t* row = bitmap.scanLine(y);
    const BmpFileInfo& info = bitmap.fileInfo();
    const int width = bitmap.width();
    switch (bitmap.bitsPerPixel()) {
    case 24:
        std::memcpy(out, row, size_t(width) * 3);
        break;
    case 32:
        if (info.bitFields) BitFieldRow<4>(bitmap, info.redMask, info.greenMask, info.blueMask, row, out);
        else Bgrx32Row(width, row, out);
        break;
    case 16:
        if (info.bitFields) BitFieldRow<2>(bitmap, info.redMask, info.greenMask, info.blueMask, row, out);
        else Rgb555Row(width, row, out);
        break;
    default:
        PaletteRow(bitmap, row, out);
        break;
    }
}

// Squared distance, at most 3 * 255 * 255, fits an int; ties keep the lower index, an exact match
// stops the search, and an empty palette gives 0.
int NearestPaletteIndex(const std::vector<RgbQuad>& palette, uint8_t red, uint8_t green, uint8_t blue)
{
    int best = 0;
    int bestDistance = 0;
    for (size_t i = 0; i < palette.size(); ++i) {
        const int dr = int(palette[i].red) - red;
        const int dg = int(palette[i].green) - green;
        const int db = int(palette[i].blue) - blue;
        const int distance = dr * dr + dg * dg + db * db;
        if (i == 0 || distance < bestDistance) {
            best = int(i);
            bestDistance = distance;
            if (distance == 0) break;
        }
    }
    return best;
}

}  // namespace picture
