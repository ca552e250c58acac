// Editing the EXIF segment of a JPEG file (an APP1 payload that starts
// "Exif\0\0" and holds TIFF-structured data): its thumbnail and its GPS
// directory. Every function reads through bounded TIFF access, so a damaged
// or hostile segment is left alone or edited only inside its own bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace picture {

// The largest payload an APPn segment can hold: its length field counts
// itself and tops out at 65535.
constexpr size_t kMaxSegmentPayload = 65533;

bool IsExifPayload(std::span<const uint8_t> payload);

// Where the thumbnail of IFD1 (JPEGInterchangeFormat and its length) lies
// in the payload; nullopt when there is none, or it reaches outside.
struct ExifThumbnail {
    size_t offset = 0;  // from the start of the payload
    size_t size = 0;
};
std::optional<ExifThumbnail> FindExifThumbnail(std::span<const uint8_t> payload);

// Puts `jpeg` in the thumbnail's place: where the old one was when it fits
// there (the rest of the old bytes zeroed), else at the end of the payload
// (the old bytes zeroed), with IFD1's offset and length set to match. False,
// the payload unchanged, when there is no thumbnail or the payload would
// outgrow kMaxSegmentPayload.
bool ReplaceExifThumbnail(std::vector<uint8_t>& payload, std::span<const uint8_t> jpeg);

// Removes the thumbnail: its bytes zeroed and IFD1, which describes it,
// unlinked from IFD0. False when there is none.
bool DropExifThumbnail(std::vector<uint8_t>& payload);

// Removes the GPS directory: the GPSInfo entry taken out of IFD0 (and IFD1)
// and the directory's bytes, with the values it points at, zeroed. False
// when there is none.
bool StripExifGps(std::vector<uint8_t>& payload);

// The same for EXIF kept without JPEG's "Exif\0\0" (a PNG eXIf chunk, most
// WebP EXIF chunks), or with it.
bool StripBareExifGps(std::vector<uint8_t>& exif);

}  // namespace picture
