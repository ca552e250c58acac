#include "Metafile.h"

#include "ByteReader.h"
#include "rtl/Exceptions.h"

namespace picture {

namespace {

constexpr int64_t kPixelsPerInch = 96;

// Enhanced metafile: the first record is the header record.
constexpr uint32_t kEmrHeader = 1;
constexpr uint32_t kEmfSignature = 0x464D4520;  // " EMF"
constexpr uint64_t kEmfHeaderSize = 88;          // the original header, without extensions
constexpr int64_t kHundredthsOfMmPerInch = 2540;

// Placeable Windows metafile: a 22-byte header before a plain one.
constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr uint64_t kPlaceableHeaderSize = 22;
constexpr uint64_t kWmfHeaderSize = 18;
constexpr uint16_t kWmfHeaderWords = 9;

struct Extent {
    int width;
    int height;
};

// Rounds to the nearest pixel; `length` and `unitsPerInch` are positive or 0.
int ToPixels(int64_t length, int64_t unitsPerInch)
{
    return static_cast<int>((length * kPixelsPerInch + unitsPerInch / 2) / unitsPerInch);
}

bool IsEnhanced(const ByteReader& in)
{
    return in.size() >= 4 && in.u32(0) == kEmrHeader;
}

// The extent comes from the frame, not from the bounds: the frame is the
// picture's size as its author set it, margins included, while the bounds
// only enclose what was drawn, in pixels of whatever device recorded it.
Extent ReadEnhanced(const ByteReader& in)
{
    if (in.u32(40) != kEmfSignature) in.fail();
    const uint32_t headerSize = in.u32(4);
    const uint32_t fileSize = in.u32(48);
    if (headerSize < kEmfHeaderSize || headerSize > fileSize || fileSize > in.size()) in.fail();

    const int64_t left = in.i32(24), top = in.i32(28), right = in.i32(32), bottom = in.i32(36);
    if (right < left || bottom < top) in.fail();
    return {ToPixels(right - left, kHundredthsOfMmPerInch), ToPixels(bottom - top, kHundredthsOfMmPerInch)};
}

Extent ReadPlaceable(const ByteReader& in)
{
    if (in.u32(0) != kPlaceableKey) in.fail();
    // The checksum guards the header that gives the extent; a header that
    // fails it cannot be trusted for the size either.
    uint16_t checksum = 0;
    for (uint64_t at = 0; at < kPlaceableHeaderSize - 2; at += 2) checksum ^= in.u16(at);
    if (checksum != in.u16(20)) in.fail();

    const int64_t left = in.i16(6), top = in.i16(8), right = in.i16(10), bottom = in.i16(12);
    const int64_t unitsPerInch = in.u16(14);
    if (unitsPerInch == 0 || right < left || bottom < top) in.fail();

    const uint64_t wmf = kPlaceableHeaderSize;
    const uint16_t type = in.u16(wmf);
    if ((type != 1 && type != 2) || in.u16(wmf + 2) != kWmfHeaderWords) in.fail();
    const uint64_t wmfBytes = uint64_t{in.u32(wmf + 6)} * 2;
    if (wmfBytes < kWmfHeaderSize || !in.contains(wmf, wmfBytes)) in.fail();

    return {ToPixels(right - left, unitsPerInch), ToPixels(bottom - top, unitsPerInch)};
}

}  // namespace

void Metafile::loadFromBytes(std::vector<uint8_t> bytes)
{
    const ByteReader in(bytes, rtl::kMetafileInvalid);
    const bool enhanced = IsEnhanced(in);
    const Extent extent = enhanced ? ReadEnhanced(in) : ReadPlaceable(in);

    data_ = HeldBytes(std::move(bytes));
    width_ = extent.width;
    height_ = extent.height;
    enhanced_ = enhanced;
}

}  // namespace picture
