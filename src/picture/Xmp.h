// Editing the XMP packet of a JPEG file: an APP1 payload that starts with
// the XMP namespace and a zero byte, then the packet's XML.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace picture {

bool IsXmpPayload(std::span<const uint8_t> payload);

// Removes every GPS property of the EXIF schema (GPSLatitude, GPSAltitude,
// GPSTimeStamp, ...), written as attributes or as elements, under whatever
// prefix the packet binds to the EXIF namespace ("exif" when it binds none).
// Only the packet's text is searched, and each removal shortens it, so any
// input ends. False when there was none.
bool StripXmpGps(std::vector<uint8_t>& payload);

// The same for a packet kept without JPEG's namespace line (a PNG iTXt
// chunk's text, a WebP XMP chunk).
bool StripBareXmpGps(std::vector<uint8_t>& packet);

}  // namespace picture
