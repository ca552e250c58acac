// libjpeg with the program's fixed settings, a band of rows at a time. The
// window decodes and encodes whole pictures through these classes, and the
// batch command streams large photos through them without ever holding the
// whole raster, so both give the same pixels and the same bytes.
#pragma once

#include "Bitmap.h"
#include "ByteSink.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace picture {

// An APPn or COM segment as it stands in a file: its marker code (0xE0 to
// 0xEF, or 0xFE) and its payload, without the two length bytes.
struct JpegSegment {
    uint8_t marker = 0;
    std::vector<uint8_t> payload;
    friend bool operator==(const JpegSegment&, const JpegSegment&) = default;
};

// Fills `buffer` with up to `size` further bytes of the compressed stream and
// returns how many; 0 at the end. May throw: the failure reaches the caller
// of the decoder unchanged.
using JpegByteSource = std::function<size_t(uint8_t* buffer, size_t size)>;

struct JpegHeader {
    int width = 0;
    int height = 0;
    int components = 0;
    bool grayscale = false;
    bool progressive = false;
};

// Decoding with floating-point IDCT, fancy upsampling and block smoothing:
// colour files give 24-bit rows (blue, green, red), greyscale files 8-bit
// rows quantised to at most 236 grey levels with Floyd-Steinberg dithering,
// CMYK and YCCK files 24-bit rows converted from the ink amounts. Every
// failure throws EJPEG in libjpeg's words (EOutOfMemory for a frame too big),
// after which the decoder is finished.
class JpegDecoder {
public:
    explicit JpegDecoder(std::span<const uint8_t> data);  // the bytes must outlive the decoder
    explicit JpegDecoder(std::vector<uint8_t>&&) = delete;  // a temporary would not
    explicit JpegDecoder(JpegByteSource source);
    ~JpegDecoder();
    JpegDecoder(const JpegDecoder&) = delete;
    JpegDecoder& operator=(const JpegDecoder&) = delete;

    // Before readHeader: damaged or incomplete data (a truncated file, a bad
    // Huffman code) fails with EJPEG and libjpeg's description instead of
    // being filled in, as a viewer would.
    void setStrict(bool strict);
    // Before readHeader: keep the APPn and COM segments that precede the frame.
    void keepSegments();

    const JpegHeader& readHeader();
    const std::vector<JpegSegment>& segments() const;

    // After readHeader: prepares the output; refuses a frame whose working
    // memory would exceed the bitmap limit.
    void start();
    int bitsPerPixel() const;                      // 24, or 8 for greyscale
    const std::vector<RgbQuad>& palette() const;  // the grey levels of 8-bit output
    int rowsPerBand() const;                       // output rows of one MCU row
    int nextRow() const;                           // rows decoded so far

    // Decodes the next `count` rows into rows [first, first + count) of
    // `band`, a bitmap of the output's pixel format at least as wide as the
    // picture. Returns the rows decoded, fewer only at the picture's end.
    int readRows(Bitmap& band, int first, int count);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Encoding with the program's fixed settings: baseline tables at the given
// quality (90 by default), floating-point DCT, YCbCr sampled 2 x 2, 1 x 1,
// 1 x 1, standard Huffman tables, no restart markers, no smoothing. The
// compressed stream is appended to `output`, or handed to `sink` in pieces as
// it is made. Without segments the file gets a JFIF 1.01 header with density
// unit 0 and density 1 x 1; given segments replace it and follow the start of
// image in their order. Throws EJPEG, and what the sink throws.
class JpegEncoder {
public:
    JpegEncoder(int width, int height, std::vector<uint8_t>& output, int quality = 90,
                std::span<const JpegSegment> segments = {});
    JpegEncoder(int width, int height, ByteSink sink, int quality = 90, std::span<const JpegSegment> segments = {});
    ~JpegEncoder();
    JpegEncoder(const JpegEncoder&) = delete;
    JpegEncoder& operator=(const JpegEncoder&) = delete;

    // Encodes rows [first, first + count) of `band`, a bitmap of any pixel
    // format at least as wide as the picture, as the next rows.
    void writeRows(const Bitmap& band, int first, int count);
    // After the last row: completes the stream.
    void finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace picture
