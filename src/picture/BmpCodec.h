// Reading and writing BMP files.
#pragma once

#include "Bitmap.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace picture {

// Reads a BMP file image: 1, 4, 8, 16, 24 bits per pixel and 16 or 32 with
// bit fields; the 12-byte core header and the 40-byte and longer headers;
// RLE4 and RLE8 (expanded to 24 bits per pixel, the file's bytes kept);
// top-down rows; short colour tables. No bytes give an empty bitmap.
// Throws EInvalidGraphic "Bitmap image is not valid" or EOutOfMemory.
Bitmap ReadBmp(std::span<const uint8_t> file);

// The size a BMP file image's headers give, every field checked as ReadBmp
// checks it, without reading or making room for a pixel. Throws
// EInvalidGraphic "Bitmap image is not valid" (for no bytes too).
struct BmpSize {
    int width = 0, height = 0;
};
BmpSize ReadBmpSize(std::span<const uint8_t> file);

// Reads a BMP file as ReadBmp reads its bytes, the rows straight into the
// bitmap. Throws as ReadBmp does, EFOpenError when the file cannot be opened,
// and EReadError when reading fails or another program shortens the file
// while it is read.
Bitmap ReadBmpFile(const std::string& name);

// The BMP file image of a bitmap; the bytes read for an unchanged RLE bitmap;
// nothing for an empty bitmap.
std::vector<uint8_t> WriteBmp(const Bitmap& bitmap);

}  // namespace picture
