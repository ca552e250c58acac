#include "Exif.h"

#include "Tiff.h"

#include <algorithm>
#include <cstring>

namespace picture {

namespace {

constexpr size_t kTiffStart = 6;  // after "Exif\0\0"
constexpr uint16_t kThumbnailOffset = 0x0201, kThumbnailLength = 0x0202, kGpsInfo = 0x8825;

struct ExifTiff {
    TiffData tiff;
    uint32_t ifd0 = 0;
};

// Read-only over const bytes, writable over others.
template <typename Byte>
std::optional<ExifTiff> OpenExif(std::span<Byte> payload)
{
    if (!IsExifPayload(payload)) return std::nullopt;
    uint32_t ifd0 = 0;
    const auto tiff = TiffData::Open(payload.subspan(kTiffStart), ifd0);
    if (!tiff) return std::nullopt;
    return ExifTiff{*tiff, ifd0};
}

// IFD1, whose offset is IFD0's link; nullopt when IFD0 links to nothing.
std::optional<uint32_t> Ifd1Of(const ExifTiff& exif)
{
    uint64_t link = 0;
    uint32_t ifd1 = 0;
    if (!exif.tiff.nextLink(exif.ifd0, link) || !exif.tiff.u32(link, ifd1) || ifd1 == 0) return std::nullopt;
    return ifd1;
}

// The thumbnail's entries in IFD1 and the bytes they name, in TIFF offsets.
struct ThumbnailEntries {
    TiffEntry offset, length;
    uint32_t at = 0, size = 0;
};

std::optional<ThumbnailEntries> ThumbnailOf(const ExifTiff& exif)
{
    const std::optional<uint32_t> ifd1 = Ifd1Of(exif);
    if (!ifd1) return std::nullopt;
    const std::optional<TiffEntry> offset = exif.tiff.find(*ifd1, kThumbnailOffset);
    const std::optional<TiffEntry> length = exif.tiff.find(*ifd1, kThumbnailLength);
    if (!offset || !length) return std::nullopt;
    const std::optional<uint32_t> at = exif.tiff.number(*offset), size = exif.tiff.number(*length);
    // A thumbnail that starts inside the TIFF header would overlap it.
    if (!at || !size || *size == 0 || *at < 8 || !exif.tiff.contains(*at, *size)) return std::nullopt;
    return ThumbnailEntries{*offset, *length, *at, *size};
}

// Zeroes a directory and the values it points at.
void ClearDirectory(TiffData& tiff, uint32_t ifd)
{
    uint16_t count = 0;
    if (!tiff.entryCount(ifd, count)) return;
    TiffEntry entry;
    for (uint32_t i = 0; i < count && tiff.entry(ifd, i, entry); ++i) {
        const std::optional<uint64_t> size = TiffData::valueSize(entry);
        if (size && *size > 4) tiff.clear(entry.valueOrOffset, *size);
    }
    tiff.clear(ifd, 2 + uint64_t(count) * 12 + 4);
}

}  // namespace

bool IsExifPayload(std::span<const uint8_t> payload)
{
    return payload.size() >= kTiffStart && std::memcmp(payload.data(), "Exif\0\0", kTiffStart) == 0;
}

std::optional<ExifThumbnail> FindExifThumbnail(std::span<const uint8_t> payload)
{
    const std::optional<ExifTiff> exif = OpenExif(payload);
    const std::optional<ThumbnailEntries> thumbnail = exif ? ThumbnailOf(*exif) : std::nullopt;
    if (!thumbnail) return std::nullopt;
    return ExifThumbnail{kTiffStart + thumbnail->at, thumbnail->size};
}

bool ReplaceExifThumbnail(std::vector<uint8_t>& payload, std::span<const uint8_t> jpeg)
{
    const std::optional<ExifTiff> exif = OpenExif(std::span<uint8_t>(payload));
    const std::optional<ThumbnailEntries> old = exif ? ThumbnailOf(*exif) : std::nullopt;
    if (!old || jpeg.empty()) return false;
    const size_t oldStart = kTiffStart + old->at, oldEnd = oldStart + old->size;
    // A thumbnail at the end of the segment grows or shrinks where it is;
    // one that outgrows its place elsewhere moves to the end, on an even
    // offset as TIFF wants its values.
    size_t start = oldStart;
    size_t newSize = std::max(payload.size(), oldStart + jpeg.size());
    if (oldEnd == payload.size()) {
        newSize = oldStart + jpeg.size();
    } else if (jpeg.size() > old->size) {
        start = payload.size() + (payload.size() - kTiffStart) % 2;
        newSize = start + jpeg.size();
    }
    if (newSize > kMaxSegmentPayload || start - kTiffStart > UINT32_MAX) return false;
    std::vector<uint8_t> before = payload;
    std::fill(payload.begin() + ptrdiff_t(oldStart), payload.begin() + ptrdiff_t(std::min(oldEnd, newSize)), 0);
    payload.resize(newSize);
    std::copy(jpeg.begin(), jpeg.end(), payload.begin() + ptrdiff_t(start));
    // The vector may have moved: the entries are written through a new view.
    std::optional<ExifTiff> edited = OpenExif(std::span<uint8_t>(payload));
    const bool set = edited && edited->tiff.setNumber(old->offset, uint32_t(start - kTiffStart)) &&
                     edited->tiff.setNumber(old->length, uint32_t(jpeg.size()));
    // A damaged segment whose directories lie inside the thumbnail would now
    // point at other bytes: it is left as it was.
    const std::optional<ExifThumbnail> now = set ? FindExifThumbnail(payload) : std::nullopt;
    if (now && now->offset == start && now->size == jpeg.size() &&
        std::equal(jpeg.begin(), jpeg.end(), payload.begin() + ptrdiff_t(start)))
        return true;
    payload = std::move(before);
    return false;
}

bool DropExifThumbnail(std::vector<uint8_t>& payload)
{
    std::optional<ExifTiff> exif = OpenExif(std::span<uint8_t>(payload));
    const std::optional<ThumbnailEntries> old = exif ? ThumbnailOf(*exif) : std::nullopt;
    uint64_t link = 0;
    if (!old || !exif->tiff.nextLink(exif->ifd0, link)) return false;
    exif->tiff.clear(old->at, old->size);
    exif->tiff.put32(link, 0);
    if (kTiffStart + old->at + old->size == payload.size()) payload.resize(kTiffStart + old->at);
    return true;
}

bool StripExifGps(std::vector<uint8_t>& payload)
{
    std::optional<ExifTiff> exif = OpenExif(std::span<uint8_t>(payload));
    if (!exif) return false;
    bool stripped = false;
    const std::optional<uint32_t> ifd1 = Ifd1Of(*exif);
    for (const std::optional<uint32_t> ifd : {std::optional<uint32_t>(exif->ifd0), ifd1}) {
        if (!ifd) continue;
        const std::optional<TiffEntry> gps = exif->tiff.find(*ifd, kGpsInfo);
        if (!gps) continue;
        const std::optional<uint32_t> gpsIfd = exif->tiff.number(*gps);
        // The entry goes first: a hostile directory may overlap the one that points at it.
        exif->tiff.removeEntry(*ifd, *gps);
        if (gpsIfd) ClearDirectory(exif->tiff, *gpsIfd);
        stripped = true;
    }
    return stripped;
}

bool StripBareExifGps(std::vector<uint8_t>& exif)
{
    if (IsExifPayload(exif)) return StripExifGps(exif);
    std::vector<uint8_t> payload = {'E', 'x', 'i', 'f', 0, 0};
    payload.insert(payload.end(), exif.begin(), exif.end());
    if (!StripExifGps(payload)) return false;
    exif.assign(payload.begin() + 6, payload.end());
    return true;
}

}  // namespace picture
