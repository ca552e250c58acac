// How a camera says its picture is to be shown: the EXIF orientation, and
// the mapping between the picture as shown and the raster as stored.
#pragma once

#include "JpegCodec.h"

#include <cstdint>
#include <span>
#include <vector>

namespace picture {

// The EXIF values, named by what a viewer does to the stored raster to show it.
enum class Orientation : uint8_t {
    Normal = 1,
    MirrorHorizontal = 2,
    Rotate180 = 3,
    MirrorVertical = 4,
    Transpose = 5,   // mirrored across the top-left to bottom-right diagonal
    Rotate90 = 6,    // turned a quarter clockwise
    Transverse = 7,  // mirrored across the other diagonal
    Rotate270 = 8,   // turned a quarter anticlockwise
};

// The orientation tag of IFD0 in an APP1 payload that starts "Exif\0\0";
// Normal when the payload is not EXIF, has no tag, or holds a value other
// than 1 to 8. Never reads outside the payload.
Orientation ExifOrientation(std::span<const uint8_t> app1Payload);

// The orientation of the first EXIF segment among a file's segments.
Orientation OrientationOf(const std::vector<JpegSegment>& segments);

// True when the picture is shown with its width and height exchanged.
bool SwapsAxes(Orientation orientation);

struct PixelRect {
    int left = 0, top = 0, width = 0, height = 0;
    bool empty() const { return width <= 0 || height <= 0; }
    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// The stored pixel shown at (x, y): (x, y) lies in the picture as shown, of
// a raster stored as storedWidth x storedHeight.
struct PixelPoint {
    int x = 0, y = 0;
    friend bool operator==(const PixelPoint&, const PixelPoint&) = default;
};
PixelPoint StoredPixelOf(Orientation orientation, int storedWidth, int storedHeight, PixelPoint shown);

// The stored pixels of a rectangle of the picture as shown.
PixelRect StoredRectOf(Orientation orientation, int storedWidth, int storedHeight, const PixelRect& shown);

}  // namespace picture
