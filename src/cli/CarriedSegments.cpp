/*
 * Filters a JPEG's segment list for a result that is re-encoded, keeping the others in their
 * order. It drops Adobe APP14 segments whose transform is missing or is not YCbCr. It also drops
 * ICC profile APP2 segments when the source has other than three components. A small prefix test
 * checks each payload's signature before any of its bytes are read.
 */
#include "CarriedSegments.h"

#include <cstdint>
#include <cstring>

namespace cli {

namespace {

// Marker code of APP2, the segment type whose ICC_PROFILE payloads are dropped for sources that
// are not three-component.
constexpr uint8_t kApp2 = 0xE2;
// Marker code of APP14, where the Adobe segment with its colour transform byte lives.
constexpr uint8_t kApp14 = 0xEE;

// True only when the payload holds at least `length` bytes and they equal `signature`; the size
// test comes first, so memcmp never reads past a short payload and a short payload never matches.
bool StartsWith(const std::vector<uint8_t>& payload, const char* signature, size_t length)
{
    return payload.size() >= length && std::memcmp(payload.data(), signature, length) == 0;
}

}  // namespace

std::vector<picture::JpegSegment> CarriedSegments(const std::vector<picture::JpegSegment>& segments, int components)
{
    std::vector<picture::JpegSegment> carried;
    // The transform byte sits at index 11 (5 bytes of "Adobe", 2 of version, 2 and 2 of flags), so
    // an Adobe payload of fewer than 12 bytes has none and is dropped as well.
    for (const picture::JpegSegment& segment : segments) {
        // "Adobe", version, two flag words, then the transform: 1 is YCbCr.
        if (segment.marker == kApp14 && StartsWith(segment.payload, "Adobe", 5) &&
            (segment.payload.size() < 12 || segment.payload[11] != 1))
            continue;
        // The length 12 counts the NUL after the 11 letters of "ICC_PROFILE", so a longer name
        // that merely starts with those letters does not match.
        if (segment.marker == kApp2 && components != 3 && StartsWith(segment.payload, "ICC_PROFILE", 12)) continue;
        carried.push_back(segment);
    }
    return carried;
}

}  // namespace cli
