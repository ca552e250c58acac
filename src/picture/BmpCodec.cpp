#include "BmpCodec.h"

#include "ByteReader.h"
#include "rtl/Exceptions.h"
#include "rtl/FileIO.h"
#include "rtl/LargeBuffer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <new>

namespace picture {
namespace {

constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kCoreHeaderSize = 12;
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kMasksSize = 12;

constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiRle8 = 1;
constexpr uint32_t kBiRle4 = 2;
constexpr uint32_t kBiBitFields = 3;

// A file image of more than 4 GB cannot state its own size in the header.
constexpr uint64_t kMaxFileBytes = std::numeric_limits<uint32_t>::max();

[[noreturn]] void Invalid()
{
    throw rtl::EInvalidGraphic(rtl::kBitmapInvalid);
}

struct DibHeader {
    uint32_t size = 0;
    int64_t width = 0;
    int64_t height = 0;  // negative: rows stored top row first
    uint16_t planes = 0;
    uint16_t bitCount = 0;
    uint32_t compression = kBiRgb;
    int32_t xPelsPerMeter = 0, yPelsPerMeter = 0;
    uint32_t colorsUsed = 0, colorsImportant = 0;
    std::array<uint32_t, 3> masks{};  // red, green, blue

    bool core() const { return size == kCoreHeaderSize; }
    bool rle() const { return compression == kBiRle8 || compression == kBiRle4; }
};

// Every header from 40 bytes on starts with the 40-byte form's fields; the
// longer ones of Windows (V2 52, V3 56, V4 108, V5 124) go on with the three
// channel masks, which a header of 40 to 51 bytes has no room for.
constexpr uint32_t kMasksInHeaderSize = 52;
// A channel mask must be one run of bits inside the pixel, and the three runs
// must not overlap. A zero mask is allowed and gives a channel of zero.
bool ValidMasks(const std::array<uint32_t, 3>& masks, int bitCount)
{
    const uint64_t pixelBits = bitCount == 32 ? 0xFFFFFFFFull : (uint64_t{1} << bitCount) - 1;
    uint32_t seen = 0;
    for (const uint32_t mask : masks) {
        if (mask & ~pixelBits) return false;
        if (mask != 0) {
            const uint32_t run = mask >> std::countr_zero(mask);
            if ((run & (run + 1)) != 0) return false;
        }
        if (seen & mask) return false;
        seen |= mask;
    }
    return true;
}

DibHeader ReadDibHeader(ByteReader& in)
{
    DibHeader h;
    h.size = in.u32();
    if (h.core()) {
        h.width = in.u16();
        h.height = in.u16();
        h.planes = in.u16();
        h.bitCount = in.u16();
        return h;
    }
    // Below 40 bytes only the 12-byte core form has a known layout.
    if (h.size < kInfoHeaderSize) Invalid();
    const uint64_t end = in.position() - 4 + h.size;
    h.width = in.i32();
    h.height = in.i32();
    h.planes = in.u16();
    h.bitCount = in.u16();
    h.compression = in.u32();
    in.u32();  // image size: recomputed from the dimensions, since writers often leave it 0 or wrong
    h.xPelsPerMeter = in.i32();
    h.yPelsPerMeter = in.i32();
    h.colorsUsed = in.u32();
    h.colorsImportant = in.u32();
    if (h.size >= kMasksInHeaderSize) {
        for (auto& mask : h.masks) mask = in.u32();
    }
    // What lies beyond is not needed (alpha mask, colour space, rendering
    // intent) or not known: a size no writer documents is skipped all the same.
    in.skip(end - in.position());
    return h;
}

void CheckHeader(const DibHeader& h)
{
    if (h.planes != 1) Invalid();
    if (h.width <= 0 || h.height == 0) Invalid();
    // INT32_MIN has no positive counterpart as a row count.
    if (h.height == std::numeric_limits<int32_t>::min()) Invalid();
    if (h.core()) {
        switch (h.bitCount) {
        case 1: case 4: case 8: case 24: return;
        default: Invalid();
        }
    }
    switch (h.compression) {
    case kBiRgb:
        switch (h.bitCount) {
        case 1: case 4: case 8: case 16: case 24: case 32: return;
        default: Invalid();
        }
    case kBiRle8:
    case kBiRle4:
        if (h.bitCount != (h.compression == kBiRle8 ? 8 : 4)) Invalid();
        if (h.height < 0) Invalid();  // run-length data is defined bottom-up only
        return;
    case kBiBitFields:
        // The OS/2 2.x header uses this value for Huffman-coded 1-bit data.
        if (h.size == 64) Invalid();
        if (h.bitCount != 16 && h.bitCount != 32) Invalid();
        if (!ValidMasks(h.masks, h.bitCount)) Invalid();
        return;
    default:
        Invalid();
    }
}

// The colour table has the entries the header states (all 2^bpp when it
// states none); the core header has no count, so its table ends where the
// pixels begin, at most 2^bpp entries.
uint64_t ColourTableEntries(const DibHeader& h, uint64_t tableStart, uint64_t pixelOffset)
{
    if (h.core()) {
        if (h.bitCount > 8) return 0;
        return std::min<uint64_t>(uint64_t{1} << h.bitCount, (pixelOffset - tableStart) / 3);
    }
    if (h.bitCount <= 8) {
        const uint64_t full = uint64_t{1} << h.bitCount;
        if (h.colorsUsed > full) Invalid();
        return h.colorsUsed != 0 ? h.colorsUsed : full;
    }
    return h.colorsUsed;
}

uint64_t Stride(uint64_t width, int bitCount)
{
    return (width * uint64_t(bitCount) + 31) / 32 * 4;
}

// Palette images must only use entries the table has; the padding bits at
// the end of each row are not pixels and are left alone.
void CheckPaletteIndices(const Bitmap& bitmap)
{
    const int bpp = bitmap.bitsPerPixel();
    const size_t entries = bitmap.palette().size();
    if (bpp > 8 || entries >= (size_t{1} << bpp)) return;
    const int width = bitmap.width();
    for (int y = 0; y < bitmap.height(); ++y) {
        const uint8_t* row = bitmap.scanLine(y);
        for (int x = 0; x < width; ++x) {
            unsigned index;
            if (bpp == 8) index = row[x];
            else if (bpp == 4) index = (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F;
            else index = (row[x >> 3] >> (7 - (x & 7))) & 1;
            if (index >= entries) Invalid();
        }
    }
}

// The one place run-length decoding writes pixels: every position and colour
// index is checked here, whatever the decoder before it believed.
class RleCanvas {
public:
    explicit RleCanvas(Bitmap& bitmap)
        : bits_(bitmap.mutableBits()), stride_(bitmap.stride()), width_(bitmap.width()),
          height_(bitmap.height()), palette_(bitmap.palette())
    {
    }

    // Row y is counted from the bottom, as the data stores it.
    void put(int64_t x, int64_t y, unsigned index)
    {
        if (x < 0 || x >= width_ || y < 0 || y >= height_) Invalid();
        if (index >= palette_.size()) Invalid();
        const RgbQuad& colour = palette_[index];
        uint8_t* p = bits_ + static_cast<size_t>(y) * stride_ + static_cast<size_t>(x) * 3;
        p[0] = colour.blue;
        p[1] = colour.green;
        p[2] = colour.red;
    }

private:
    uint8_t* bits_;
    size_t stride_;
    int64_t width_, height_;
    const std::vector<RgbQuad>& palette_;
};

// Expands RLE8 or RLE4 data into the 24-bit bitmap. Pixels the data skips
// (deltas, early line or bitmap ends) stay black, as in a freshly made
// display bitmap. A run or delta that would leave its row is refused, except
// that an RLE8 run may go on into the row's padding, up to the next multiple
// of 4 pixels: ImageMagick and GraphicsMagick code whole padded rows that
// way, and the pixels past the row's end are dropped. A delta or line end
// past the top row ends the picture, as nothing more can be drawn; data that
// stops between codes without an end-of-bitmap keeps what was drawn, but
// data that stops inside a code is refused.
void DecodeRle(std::span<const uint8_t> data, bool rle4, Bitmap& bitmap)
{
    RleCanvas canvas(bitmap);
    const int64_t width = bitmap.width();
    const int64_t height = bitmap.height();
    const int64_t runLimit = rle4 ? width : (width + 3) / 4 * 4;
    ByteReader in(data, rtl::kBitmapInvalid);
    int64_t x = 0;
    int64_t y = 0;
    while (y < height && in.has(2)) {
        const unsigned count = in.u8();
        const unsigned value = in.u8();
        if (count > 0) {
            if (x + count > runLimit) Invalid();
            const int64_t shown = std::clamp<int64_t>(width - x, 0, count);
            for (unsigned i = 0; i < shown; ++i) {
                const unsigned index = rle4 ? ((i & 1) ? value & 0x0F : value >> 4) : value;
                canvas.put(x + i, y, index);
            }
            x += count;
            continue;
        }
        switch (value) {
        case 0:  // end of line
            x = 0;
            ++y;
            break;
        case 1:  // end of bitmap
            return;
        case 2: {  // delta
            const unsigned dx = in.u8();
            const unsigned dy = in.u8();
            if (x + dx > width) Invalid();
            x += dx;
            y += dy;
            break;
        }
        default: {  // absolute run of `value` pixels, padded to a 16-bit boundary
            const uint64_t bytes = rle4 ? (value + 1) / 2 : value;
            const auto run = in.take(bytes);
            if (bytes & 1) in.skip(1);
            if (x + value > width) Invalid();
            for (unsigned i = 0; i < value; ++i) {
                const unsigned index = rle4 ? ((i & 1) ? run[i / 2] & 0x0F : run[i / 2] >> 4) : run[i];
                canvas.put(x + i, y, index);
            }
            x += value;
            break;
        }
        }
    }
}

// What the headers and the colour table say, every field checked against
// the size of the whole file.
struct Layout {
    DibHeader h;
    std::array<uint32_t, 3> masks{};
    std::vector<RgbQuad> palette;
    uint64_t pixelOffset = 0;
    int width = 0;
    int height = 0;
    bool topDown = false;

    BmpFileInfo fileInfo() const
    {
        BmpFileInfo info;
        info.coreHeader = h.core();
        info.xPelsPerMeter = h.xPelsPerMeter;
        info.yPelsPerMeter = h.yPelsPerMeter;
        info.colorsUsed = h.colorsUsed;
        info.colorsImportant = h.colorsImportant;
        if (h.compression == kBiBitFields) {
            info.bitFields = true;
            info.redMask = masks[0];
            info.greenMask = masks[1];
            info.blueMask = masks[2];
        }
        return info;
    }
};

// `head` holds the file from its start at least up to the pixel offset.
Layout ReadLayout(std::span<const uint8_t> head, uint64_t fileSize)
{
    ByteReader in(head, rtl::kBitmapInvalid);
    if (in.u8() != 'B' || in.u8() != 'M') Invalid();
    in.u32();  // file size: often wrong in files that open everywhere; the real size is what counts
    in.u16();  // reserved
    in.u16();
    Layout layout;
    layout.pixelOffset = in.u32();
    const DibHeader& h = layout.h = ReadDibHeader(in);
    CheckHeader(h);

    layout.masks = h.masks;
    if (h.compression == kBiBitFields && !h.core() && h.size < kMasksInHeaderSize) {
        for (auto& mask : layout.masks) mask = in.u32();
        if (!ValidMasks(layout.masks, h.bitCount)) Invalid();
    }

    const uint64_t tableStart = in.position();
    const uint64_t pixelOffset = layout.pixelOffset;
    if (pixelOffset < tableStart || pixelOffset > fileSize) Invalid();
    const uint64_t entries = ColourTableEntries(h, tableStart, pixelOffset);
    const uint64_t entrySize = h.core() ? 3 : 4;
    if (entries > (pixelOffset - tableStart) / entrySize) Invalid();
    // Past 256 a colour table only hints at colours worth keeping on a
    // palette display; the first 256 are as good a hint as any.
    layout.palette.resize(static_cast<size_t>(std::min<uint64_t>(entries, 256)));
    for (auto& colour : layout.palette) {
        colour.blue = in.u8();
        colour.green = in.u8();
        colour.red = in.u8();
        if (!h.core()) in.u8();
    }

    layout.width = static_cast<int>(h.width);
    layout.topDown = h.height < 0;
    layout.height = static_cast<int>(layout.topDown ? -h.height : h.height);
    return layout;
}

// Run-length data is expanded from the whole file, which the bitmap keeps.
Bitmap ExpandRle(Layout layout, std::shared_ptr<const std::vector<uint8_t>> file)
{
    // The expanded size cannot be checked against the file; the bitmap
    // itself refuses a size beyond what the program allocates.
    Bitmap bitmap(layout.width, layout.height, 24);
    bitmap.setPalette(std::move(layout.palette));
    bitmap.fileInfo() = layout.fileInfo();
    DecodeRle(std::span(*file).subspan(static_cast<size_t>(layout.pixelOffset)), layout.h.compression == kBiRle4,
              bitmap);
    bitmap.setRleFile(std::move(file));
    return bitmap;
}

// Stored rows are the bitmap's own layout: `next(into, count)` copies the
// next `count` bytes of the pixel data, in the file's order, into it.
template <class Next>
Bitmap ReadRows(Layout layout, uint64_t fileSize, Next&& next)
{
    const int height = layout.height;
    const uint64_t stride = Stride(uint64_t(layout.width), layout.h.bitCount);
    if (stride > (fileSize - layout.pixelOffset) / uint64_t(height)) Invalid();
    Bitmap bitmap(layout.width, height, layout.h.bitCount);
    bitmap.setPalette(std::move(layout.palette));
    bitmap.fileInfo() = layout.fileInfo();

    uint8_t* bits = bitmap.mutableBits();
    if (layout.topDown) {
        for (int y = 0; y < height; ++y) next(bits + size_t(height - 1 - y) * stride, size_t(stride));
    } else {
        next(bits, bitmap.imageSize());
    }
    CheckPaletteIndices(bitmap);
    return bitmap;
}

Bitmap Read(std::span<const uint8_t> file)
{
    Layout layout = ReadLayout(file, file.size());
    if (layout.h.rle())
        return ExpandRle(std::move(layout), std::make_shared<const std::vector<uint8_t>>(file.begin(), file.end()));
    const uint8_t* rows = file.data() + layout.pixelOffset;
    return ReadRows(std::move(layout), file.size(), [&](uint8_t* into, size_t count) {
        std::memcpy(into, rows, count);
        rows += count;
    });
}

// The headers and colour table are read first, then the rows straight into
// the bitmap: a picture of 72 MB passes through memory once, not first
// through a buffer of its own.
Bitmap Read(rtl::FileReader& file, uint64_t size)
{
    // The pixel offset says how far the headers and colour table go.
    std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(size, kFileHeaderSize)));
    file.read(head.data(), head.size());
    if (head.size() == kFileHeaderSize) {
        const uint64_t pixelOffset = ByteReader(head, rtl::kBitmapInvalid).u32(10);
        head.resize(static_cast<size_t>(std::clamp<uint64_t>(pixelOffset, kFileHeaderSize, size)));
        file.read(head.data() + kFileHeaderSize, head.size() - kFileHeaderSize);
    }
    Layout layout = ReadLayout(head, size);
    if (layout.h.rle()) {
        file.readRest(head);
        return ExpandRle(std::move(layout), std::make_shared<const std::vector<uint8_t>>(std::move(head)));
    }
    return ReadRows(std::move(layout), size, [&](uint8_t* into, size_t count) { file.read(into, count); });
}

// Appends little-endian fields to a buffer reserved once for the whole file.
class Writer {
public:
    explicit Writer(std::vector<uint8_t>& out) : out_(out) {}
    void u8(uint8_t v) { out_.push_back(v); }
    void u16(uint16_t v)
    {
        u8(uint8_t(v));
        u8(uint8_t(v >> 8));
    }
    void u32(uint32_t v)
    {
        u16(uint16_t(v));
        u16(uint16_t(v >> 16));
    }
    void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }

private:
    std::vector<uint8_t>& out_;
};

std::vector<uint8_t> Write(const Bitmap& bitmap)
{
    const BmpFileInfo& info = bitmap.fileInfo();
    const int bpp = bitmap.bitsPerPixel();
    // The core header holds 16-bit sizes and only the classic depths; a bitmap
    // it cannot describe is written with the 40-byte header instead.
    const bool core = info.coreHeader && (bpp == 1 || bpp == 4 || bpp == 8 || bpp == 24) &&
                      bitmap.width() <= 0xFFFF && bitmap.height() <= 0xFFFF;
    const bool masks = !core && info.bitFields && (bpp == 16 || bpp == 32);

    uint64_t entries = bitmap.palette().size();
    if (bpp <= 8) {
        entries = std::min<uint64_t>(entries, uint64_t{1} << bpp);
    } else {
        // A core header has no count, so a table there would be taken for pixels.
        entries = core ? 0 : std::min<uint64_t>(entries, 255);
    }
    if (info.colorsUsed != 0) entries = std::min<uint64_t>(entries, info.colorsUsed);

    const uint32_t headerSize = core ? kCoreHeaderSize : kInfoHeaderSize;
    const uint64_t pixelOffset =
        kFileHeaderSize + headerSize + (masks ? kMasksSize : 0) + entries * (core ? 3 : 4);
    const uint64_t imageSize = bitmap.imageSize();
    const uint64_t fileSize = pixelOffset + imageSize;
    if (fileSize > kMaxFileBytes) throw rtl::EOutOfMemory(rtl::kOutOfMemory);

    std::vector<uint8_t> out;
    rtl::ReserveLarge(out, static_cast<size_t>(fileSize));
    Writer w(out);
    w.u8('B');
    w.u8('M');
    w.u32(uint32_t(fileSize));
    w.u16(0);
    w.u16(0);
    w.u32(uint32_t(pixelOffset));
    w.u32(headerSize);
    if (core) {
        w.u16(uint16_t(bitmap.width()));
        w.u16(uint16_t(bitmap.height()));
        w.u16(1);
        w.u16(uint16_t(bpp));
    } else {
        w.i32(bitmap.width());
        w.i32(bitmap.height());
        w.u16(1);
        w.u16(uint16_t(bpp));
        w.u32(masks ? kBiBitFields : kBiRgb);
        w.u32(uint32_t(imageSize));
        w.i32(info.xPelsPerMeter);
        w.i32(info.yPelsPerMeter);
        w.u32(uint32_t(entries));
        w.u32(info.colorsImportant);
    }
    if (masks) {
        w.u32(info.redMask);
        w.u32(info.greenMask);
        w.u32(info.blueMask);
    }
    for (size_t i = 0; i < entries; ++i) {
        const RgbQuad& colour = bitmap.palette()[i];
        w.u8(colour.blue);
        w.u8(colour.green);
        w.u8(colour.red);
        if (!core) w.u8(0);
    }
    out.insert(out.end(), bitmap.bits(), bitmap.bits() + imageSize);
    return out;
}

}  // namespace

Bitmap ReadBmp(std::span<const uint8_t> file)
{
    if (file.empty()) return Bitmap();
    return rtl::TranslateOutOfMemory([&] { return Read(file); });
}

BmpSize ReadBmpSize(std::span<const uint8_t> file)
{
    const Layout layout = rtl::TranslateOutOfMemory([&] { return ReadLayout(file, file.size()); });
    return {layout.width, layout.height};
}

Bitmap ReadBmpFile(const std::string& name)
{
    rtl::FileReader file(name);
    try {
        if (const auto size = file.size(); size && *size > 0) return Read(file, *size);
        // A pipe, or a file that was empty when opened: its end is known only once reached.
        std::vector<uint8_t> bytes;
        file.readRest(bytes);
        return ReadBmp(bytes);
    } catch (const std::bad_alloc&) {
        throw rtl::EOutOfMemory(rtl::kOutOfMemory);
    }
}

std::vector<uint8_t> WriteBmp(const Bitmap& bitmap)
{
    return rtl::TranslateOutOfMemory([&]() -> std::vector<uint8_t> {
        if (bitmap.rleFile()) return *bitmap.rleFile();
        if (bitmap.empty()) return {};
        return Write(bitmap);
    });
}

}  // namespace picture
