// A JPEG picture: the file's bytes held unchanged, the header read at load,
// and the pixels decoded on first need and kept. An image can also hold a
// bitmap without JPEG data (a bitmap given to it); it is encoded when saved.
#pragma once

#include "Bitmap.h"
#include "HeldBytes.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace picture {

class JpegImage {
public:
    JpegImage() = default;

    // Takes the bytes as the image's data and reads the header when there is
    // at least one byte; zero bytes give a 0 x 0 image that still holds data.
    // Drops any decoded bitmap. Throws EJPEG in libjpeg's words.
    void loadFromBytes(std::vector<uint8_t> bytes);
    // Reads the whole file (EFOpenError) and loads it as above.
    void loadFromFile(const std::string& name);

    // Holds a copy of the bitmap (sharing its pixels) and no JPEG data.
    void assign(const Bitmap& bitmap);

    bool hasData() const { return static_cast<bool>(data_); }
    bool empty() const { return !data_ && decoded_.empty(); }
    // The decoded bitmap's size once decoded, else the header's frame size.
    int width() const;
    int height() const;
    bool grayscale() const { return grayscale_; }
    bool progressive() const { return progressive_; }

    // The held JPEG bytes (empty when there are none).
    std::span<const uint8_t> data() const { return data_.span(); }

    // The decoded pixels, decoding the data on first need: 24 bits per pixel
    // for colour files, 8 bits with a grey palette for greyscale files.
    // Throws EJPEG or EOutOfMemory.
    const Bitmap& bitmap() const;

    // The bytes a save writes: the held data, or the held bitmap encoded
    // (the result is kept as the image's data).
    std::span<const uint8_t> encodedData();

private:
    HeldBytes data_;
    int headerWidth_ = 0;
    int headerHeight_ = 0;
    bool grayscale_ = false;
    bool progressive_ = false;
    mutable Bitmap decoded_;
    mutable bool isDecoded_ = false;
};

// Encodes a bitmap of any pixel format with the program's fixed settings:
// quality 90 with baseline tables, floating-point DCT, YCbCr sampled 2 x 2,
// 1 x 1, 1 x 1, JFIF 1.01 with density unit 0 and density 1 x 1, standard
// Huffman tables, no restart markers, no smoothing. Throws EJPEG.
std::vector<uint8_t> EncodeJpeg(const Bitmap& bitmap);

// Decodes JPEG data with the program's fixed settings (floating-point IDCT,
// fancy upsampling, block smoothing). Throws EJPEG or EOutOfMemory.
Bitmap DecodeJpeg(std::span<const uint8_t> data);

}  // namespace picture
