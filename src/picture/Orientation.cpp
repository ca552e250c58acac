/*
 * Reads the EXIF orientation of an APP1 payload and maps the picture as shown back to the raster
 * as stored. ExifOrientation opens the TIFF data after the six-byte signature and looks up tag
 * 0x0112 in IFD0; OrientationOf takes it from the first EXIF segment. StoredRectOf maps two
 * opposite corners through StoredPixelOf and rebuilds the rectangle from them.
 */
#include "Orientation.h"

#include "Tiff.h"

#include <algorithm>
#include <cstring>

namespace picture {

namespace {

constexpr uint8_t kApp1 = 0xE1;
constexpr uint8_t kExifSignature[6] = {'E', 'x', 'i', 'f', 0, 0};

bool isExif(std::span<const uint8_t> payload)
{
    return payload.size() >= sizeof kExifSignature && std::memcmp(payload.data(), kExifSignature, 6) == 0;
}
constexpr uint16_t kOrientationTag = 0x0112;

}  // namespace

Orientation ExifOrientation(std::span<const uint8_t> payload)
{
    if (!isExif(payload)) return Orientation::Normal;
    uint32_t ifd0 = 0;
    const std::optional<TiffData> tiff = TiffData::Open(payload.subspan(6), ifd0);
    if (!tiff) return Orientation::Normal;
    const std::optional<TiffEntry> entry = tiff->find(ifd0, kOrientationTag);
    // Type 3 is TIFF's SHORT; a tag of any other type counts as absent.
    const std::optional<uint32_t> value = entry && entry->type == 3 ? tiff->number(*entry) : std::nullopt;
    // The values 1 to 8 are the enum's own numbers, so they convert directly.
    if (value && *value >= 1 && *value <= 8) return static_cast<Orientation>(*value);
    return Orientation::Normal;
}

Orientation OrientationOf(const std::vector<JpegSegment>& segments)
{
    for (const JpegSegment& segment : segments) {
        // The first APP1 segment with the EXIF signature decides, even when it has no tag; later
        // ones are not looked at.
        if (segment.marker == kApp1 && isExif(segment.payload)) return ExifOrientation(segment.payload);
    }
    return Orientation::Normal;
}

bool SwapsAxes(Orientation orientation)
{
    // Values 5 to 8 all turn the raster across a diagonal.
    return static_cast<int>(orientation) >= 5;
}

// With Rotate90 and a stored raster 4 wide and 3 high, the shown top-left (0, 0) is stored (0, 2),
// the stored bottom-left.
PixelPoint StoredPixelOf(Orientation orientation, int w, int h, PixelPoint p)
{
    switch (orientation) {
    case Orientation::Normal: return p;
    case Orientation::MirrorHorizontal: return {w - 1 - p.x, p.y};
    case Orientation::Rotate180: return {w - 1 - p.x, h - 1 - p.y};
    case Orientation::MirrorVertical: return {p.x, h - 1 - p.y};
    case Orientation::Transpose: return {p.y, p.x};
    case Orientation::Rotate90: return {p.y, h - 1 - p.x};
    case Orientation::Transverse: return {w - 1 - p.y, h - 1 - p.x};
    case Orientation::Rotate270: return {w - 1 - p.y, p.x};
    }
    return p;
}

PixelRect StoredRectOf(Orientation orientation, int w, int h, const PixelRect& shown)
{
    // Empty input gives an all-zero rectangle rather than mapping corners that do not exist.
    if (shown.empty()) return {};
    const PixelPoint a = StoredPixelOf(orientation, w, h, PixelPoint{shown.left, shown.top});
    const PixelPoint b =
        StoredPixelOf(orientation, w, h, PixelPoint{shown.left + shown.width - 1, shown.top + shown.height - 1});
    // Mirroring can swap the corners: MirrorHorizontal with w 10 maps x 2 to 4 onto 7 and 5, so
    // left is 5, width 3.
    const int left = std::min(a.x, b.x), top = std::min(a.y, b.y);
    return {left, top, std::max(a.x, b.x) - left + 1, std::max(a.y, b.y) - top + 1};
}

}  // namespace picture
