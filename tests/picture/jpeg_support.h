// Pictures built in code and the pixel comparisons the JPEG tests share.
#pragma once

#include "picture/Bitmap.h"
#include "picture/JpegCodec.h"

#include "LibjpegEncode.h"

#include <QImage>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace jpegtest {

// A smooth colour picture: JPEG keeps it close, so round trips can be compared.
inline picture::Bitmap Gradient(int width, int height)
{
    picture::Bitmap bitmap(width, height, 24);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = bitmap.mutableScanLine(y);
        for (int x = 0; x < width; ++x) {
            row[3 * x] = static_cast<uint8_t>(255 * x / std::max(1, width - 1));
            row[3 * x + 1] = static_cast<uint8_t>(255 * y / std::max(1, height - 1));
            row[3 * x + 2] = static_cast<uint8_t>(128 + 100 * std::sin(x * 0.05 + y * 0.03));
        }
    }
    return bitmap;
}

// Blue, green, red of a pixel of a 24-bit or 8-bit palette bitmap.
inline std::array<int, 3> Bgr(const picture::Bitmap& bitmap, int x, int y)
{
    const uint8_t* row = bitmap.scanLine(y);
    if (bitmap.bitsPerPixel() == 8) {
        const picture::RgbQuad c = bitmap.palette().at(row[x]);
        return {c.blue, c.green, c.red};
    }
    return {row[3 * x], row[3 * x + 1], row[3 * x + 2]};
}

// Mean absolute difference per channel over the rows [0, rows).
inline double MeanDifference(const picture::Bitmap& a, const picture::Bitmap& b, int rows = -1)
{
    if (rows < 0) rows = a.height();
    double sum = 0;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < a.width(); ++x) {
            const auto p = Bgr(a, x, y), q = Bgr(b, x, y);
            for (int c = 0; c < 3; ++c) sum += std::abs(p[c] - q[c]);
        }
    return sum / (3.0 * a.width() * rows);
}

inline double MeanDifference(const picture::Bitmap& bitmap, const QImage& reference)
{
    const QImage rgb = reference.convertToFormat(QImage::Format_RGB888);
    double sum = 0;
    for (int y = 0; y < bitmap.height(); ++y) {
        const uchar* line = rgb.constScanLine(y);
        for (int x = 0; x < bitmap.width(); ++x) {
            const auto p = Bgr(bitmap, x, y);
            sum += std::abs(p[2] - line[3 * x]) + std::abs(p[1] - line[3 * x + 1]) + std::abs(p[0] - line[3 * x + 2]);
        }
    }
    return sum / (3.0 * bitmap.width() * bitmap.height());
}

// A greyscale JPEG, baseline or progressive: the program itself only
// writes baseline colour files.
inline std::vector<uint8_t> EncodeGrey(int width, int height, bool progressive)
{
    std::vector<uint8_t> samples(static_cast<size_t>(width));
    return LibjpegEncode(
        [&](j_compress_ptr cinfo) {
            cinfo->image_width = static_cast<JDIMENSION>(width);
            cinfo->image_height = static_cast<JDIMENSION>(height);
            cinfo->input_components = 1;
            cinfo->in_color_space = JCS_GRAYSCALE;
            jpeg_set_defaults(cinfo);
            if (progressive) jpeg_simple_progression(cinfo);
        },
        [&](int y) {
            for (int x = 0; x < width; ++x) samples[x] = static_cast<uint8_t>((x * 7 + y * 5) & 0xFF);
            return samples.data();
        });
}

// A CMYK JPEG of one colour, with or without Adobe's marker (whose writers
// store the ink inverted: 255 means none).
inline std::vector<uint8_t> EncodeCmyk(std::array<uint8_t, 4> stored, bool adobeMarker)
{
    std::vector<uint8_t> samples;
    for (int x = 0; x < 16; ++x) samples.insert(samples.end(), stored.begin(), stored.end());
    return LibjpegEncode(
        [&](j_compress_ptr cinfo) {
            cinfo->image_width = 16;
            cinfo->image_height = 16;
            cinfo->input_components = 4;
            cinfo->in_color_space = JCS_CMYK;
            jpeg_set_defaults(cinfo);
            cinfo->write_Adobe_marker = adobeMarker ? TRUE : FALSE;
        },
        [&](int) { return samples.data(); });
}

// The offset of the first marker FF <code>; the bytes' size when there is none.
inline size_t FindMarker(const std::vector<uint8_t>& bytes, uint8_t code, size_t from = 0)
{
    for (size_t i = from; i + 1 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == code) return i;
    return bytes.size();
}

// Rewrites the frame size in the SOF marker (baseline or progressive).
inline void SetFrameSize(std::vector<uint8_t>& bytes, int width, int height)
{
    size_t sof = FindMarker(bytes, 0xC0);
    if (sof == bytes.size()) sof = FindMarker(bytes, 0xC2);
    bytes.at(sof + 5) = static_cast<uint8_t>(height >> 8);
    bytes.at(sof + 6) = static_cast<uint8_t>(height);
    bytes.at(sof + 7) = static_cast<uint8_t>(width >> 8);
    bytes.at(sof + 8) = static_cast<uint8_t>(width);
}

// A byte source that hands out at most `piece` bytes a call, as a file read
// in pieces does. The bytes must outlive it.
inline picture::JpegByteSource PiecesOf(const std::vector<uint8_t>& bytes, size_t piece = 65536)
{
    return [&bytes, piece, at = size_t{0}](uint8_t* buffer, size_t size) mutable {
        const size_t count = std::min({piece, size, bytes.size() - at});
        std::memcpy(buffer, bytes.data() + at, count);
        at += count;
        return count;
    };
}

inline std::vector<uint8_t> Bytes(const std::string& text)
{
    return {text.begin(), text.end()};
}

// The APPn and COM segments between the start of image and the first other
// marker, read straight from the bytes.
inline std::vector<picture::JpegSegment> SegmentsIn(const std::vector<uint8_t>& file)
{
    std::vector<picture::JpegSegment> segments;
    size_t at = 2;
    while (at + 4 <= file.size() && file[at] == 0xFF) {
        const uint8_t marker = file[at + 1];
        if (!((marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE)) break;
        const size_t length = size_t(file[at + 2]) << 8 | file[at + 3];
        segments.push_back({marker, std::vector<uint8_t>(file.begin() + ptrdiff_t(at + 4),
                                                         file.begin() + ptrdiff_t(at + 2 + length))});
        at += 2 + length;
    }
    return segments;
}

// The JPEG with its own segments replaced by the given ones.
inline std::vector<uint8_t> WithSegments(const std::vector<uint8_t>& jpeg,
                                         const std::vector<picture::JpegSegment>& segments)
{
    size_t skip = 2;
    for (const picture::JpegSegment& s : SegmentsIn(jpeg)) skip += 4 + s.payload.size();
    std::vector<uint8_t> bytes{0xFF, 0xD8};
    for (const picture::JpegSegment& s : segments) {
        const size_t length = s.payload.size() + 2;
        bytes.insert(bytes.end(), {0xFF, s.marker, uint8_t(length >> 8), uint8_t(length)});
        bytes.insert(bytes.end(), s.payload.begin(), s.payload.end());
    }
    bytes.insert(bytes.end(), jpeg.begin() + ptrdiff_t(skip), jpeg.end());
    return bytes;
}

}  // namespace jpegtest
