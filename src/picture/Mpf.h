// The Multi-Picture Format index: an APP2 payload "MPF\0" followed by
// TIFF-structured data whose first directory lists every image of the file
// (MPEntry, tag 0xB002: 16 bytes an image, attribute, size, offset and two
// dependent images). Offsets count from the TIFF header inside the APP2
// segment; the primary image's entry comes first, with offset 0.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace picture {

// The offset of the TIFF header from the start of an MPF payload.
constexpr uint64_t kMpfHeaderOffset = 4;

bool IsMpfPayload(std::span<const uint8_t> payload);

struct MpfImage {
    uint32_t size = 0;
    uint32_t offset = 0;  // from the TIFF header; 0 for the primary image
};
// The images the index lists, as far as it can be read.
std::vector<MpfImage> MpfImages(std::span<const uint8_t> payload);

// Where the primary image and its MPF header lie in a file, in bytes from
// the start of the file.
struct MpfPlace {
    uint64_t header = 0;      // the TIFF header inside the MPF segment
    uint64_t primaryEnd = 0;  // after the primary's end-of-image marker
};

// Rewrites the index of a file whose primary image was written again, the
// data after it kept byte for byte: the primary's size becomes the new one,
// and every image that lay after the old primary is moved to where the same
// bytes lie after the new one. Entries that point elsewhere are left as they
// are. Returns how many entries changed; never writes outside the payload.
int MoveMpfImages(std::span<uint8_t> payload, const MpfPlace& before, const MpfPlace& after);

}  // namespace picture
