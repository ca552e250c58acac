#include "Icon.h"

#include "ByteReader.h"
#include "rtl/Exceptions.h"

#include <QImage>

#include <climits>

namespace picture {

namespace {

// The icon directory: reserved word, resource type, entry count, then one
// 16-byte entry per image.
constexpr uint64_t kDirectorySize = 6;
constexpr uint64_t kEntrySize = 16;
constexpr uint16_t kTypeIcon = 1;

struct DirectoryEntry {
    int width;   // 0 in the file stands for 256
    int height;
    uint32_t bytesInRes;
    uint32_t imageOffset;
};

DirectoryEntry ReadEntry(const ByteReader& in, uint64_t index)
{
    const uint64_t at = kDirectorySize + index * kEntrySize;
    const uint8_t width = in.u8(at);
    const uint8_t height = in.u8(at + 1);
    return {width == 0 ? 256 : width, height == 0 ? 256 : height, in.u32(at + 8), in.u32(at + 12)};
}

}  // namespace

void Icon::loadFromBytes(std::vector<uint8_t> bytes)
{
    const ByteReader in(bytes, rtl::kIconInvalid);
    // Only type 1 is an icon. A cursor (type 2) shares the layout, but its
    // entries hold a hot spot where an icon's hold planes and depth, and the
    // kind registered for the extension is an icon.
    if (in.u16(0) != 0 || in.u16(2) != kTypeIcon) in.fail();
    const uint16_t count = in.u16(4);
    if (count == 0) in.fail();
    const uint64_t directoryEnd = kDirectorySize + uint64_t{count} * kEntrySize;
    if (!in.contains(0, directoryEnd)) in.fail();

    for (uint64_t i = 0; i < count; ++i) {
        const DirectoryEntry entry = ReadEntry(in, i);
        // Qt's reader seeks straight to these offsets, so every image must
        // lie after the directory and wholly inside the file.
        if (entry.bytesInRes == 0 || entry.imageOffset < directoryEnd ||
            !in.contains(entry.imageOffset, entry.bytesInRes))
            in.fail();
    }
    const DirectoryEntry first = ReadEntry(in, 0);

    data_ = HeldBytes(std::move(bytes));
    width_ = first.width;
    height_ = first.height;
}

Bitmap Icon::toBitmap() const
{
    const std::span<const uint8_t> bytes = data_.span();
    if (bytes.empty() || bytes.size() > static_cast<size_t>(INT_MAX)) return {};
    return rtl::TranslateOutOfMemory([&]() -> Bitmap {
        QImage image = QImage::fromData(bytes.data(), static_cast<int>(bytes.size()), "ICO");
        if (image.isNull()) return {};
        // Straight alpha, as a 32-bit bitmap holds it.
        image = image.convertToFormat(QImage::Format_ARGB32);
        if (image.isNull()) return {};

        Bitmap bitmap(image.width(), image.height(), 32);
        for (int y = 0; y < image.height(); ++y) {
            const auto* source = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            uint8_t* out = bitmap.mutableScanLine(y);
            for (int x = 0; x < image.width(); ++x, out += 4) {
                out[0] = static_cast<uint8_t>(qBlue(source[x]));
                out[1] = static_cast<uint8_t>(qGreen(source[x]));
                out[2] = static_cast<uint8_t>(qRed(source[x]));
                out[3] = static_cast<uint8_t>(qAlpha(source[x]));
            }
        }
        return bitmap;
    });
}

}  // namespace picture
