#include "Orientation.h"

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
constexpr uint16_t kTypeShort = 3;

// Bounded reads in the byte order the TIFF header names; a read outside the
// payload gives nothing, so a damaged header never throws or reads beyond it.
class TiffReader {
public:
    TiffReader(std::span<const uint8_t> tiff, bool bigEndian) : tiff_(tiff), bigEndian_(bigEndian) {}

    bool u16(uint64_t offset, uint16_t& value) const
    {
        if (offset > tiff_.size() || tiff_.size() - offset < 2) return false;
        const uint8_t a = tiff_[offset], b = tiff_[offset + 1];
        value = bigEndian_ ? uint16_t(a << 8 | b) : uint16_t(b << 8 | a);
        return true;
    }

    bool u32(uint64_t offset, uint32_t& value) const
    {
        uint16_t first = 0, second = 0;
        if (!u16(offset, first) || !u16(offset + 2, second)) return false;
        value = bigEndian_ ? uint32_t(first) << 16 | second : uint32_t(second) << 16 | first;
        return true;
    }

private:
    std::span<const uint8_t> tiff_;
    bool bigEndian_;
};

}  // namespace

Orientation ExifOrientation(std::span<const uint8_t> payload)
{
    // The signature and the 8-byte TIFF header at least.
    if (!isExif(payload) || payload.size() < 6 + 8) return Orientation::Normal;
    const std::span<const uint8_t> tiff = payload.subspan(6);
    bool bigEndian = false;
    if (tiff[0] == 'M' && tiff[1] == 'M') {
        bigEndian = true;
    } else if (tiff[0] != 'I' || tiff[1] != 'I') {
        return Orientation::Normal;
    }
    const TiffReader reader(tiff, bigEndian);
    uint16_t magic = 0, count = 0;
    uint32_t ifd = 0;
    if (!reader.u16(2, magic) || magic != 42 || !reader.u32(4, ifd) || !reader.u16(ifd, count))
        return Orientation::Normal;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t entry = uint64_t(ifd) + 2 + uint64_t(i) * 12;
        uint16_t tag = 0, type = 0, value = 0;
        uint32_t values = 0;
        if (!reader.u16(entry, tag) || !reader.u16(entry + 2, type) || !reader.u32(entry + 4, values)) break;
        if (tag != kOrientationTag) continue;
        // One SHORT sits in the first two bytes of the value field.
        if (type != kTypeShort || values != 1 || !reader.u16(entry + 8, value)) break;
        if (value >= 1 && value <= 8) return static_cast<Orientation>(value);
        break;
    }
    return Orientation::Normal;
}

Orientation OrientationOf(const std::vector<JpegSegment>& segments)
{
    for (const JpegSegment& segment : segments) {
        if (segment.marker == kApp1 && isExif(segment.payload)) return ExifOrientation(segment.payload);
    }
    return Orientation::Normal;
}

bool SwapsAxes(Orientation orientation)
{
    return static_cast<int>(orientation) >= 5;
}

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
    if (shown.empty()) return {};
    const PixelPoint a = StoredPixelOf(orientation, w, h, PixelPoint{shown.left, shown.top});
    const PixelPoint b =
        StoredPixelOf(orientation, w, h, PixelPoint{shown.left + shown.width - 1, shown.top + shown.height - 1});
    const int left = std::min(a.x, b.x), top = std::min(a.y, b.y);
    return {left, top, std::max(a.x, b.x) - left + 1, std::max(a.y, b.y) - top + 1};
}

}  // namespace picture
