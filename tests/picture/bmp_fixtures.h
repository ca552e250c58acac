// Small BMP file images built in code, and the helpers the BMP tests share.
#pragma once

#include "picture/Bitmap.h"
#include "picture/BmpCodec.h"
#include "rtl/Exceptions.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace bmptest {

// Little-endian bytes appended field by field.
class Bytes {
public:
    Bytes& u8(uint32_t v)
    {
        bytes_.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    Bytes& u16(uint32_t v) { return u8(v).u8(v >> 8); }
    Bytes& u32(uint32_t v) { return u16(v).u16(v >> 16); }
    Bytes& i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
    Bytes& raw(const std::vector<uint8_t>& v)
    {
        bytes_.insert(bytes_.end(), v.begin(), v.end());
        return *this;
    }
    Bytes& zeros(size_t n)
    {
        bytes_.insert(bytes_.end(), n, 0);
        return *this;
    }
    size_t size() const { return bytes_.size(); }
    const std::vector<uint8_t>& vec() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// The fields of a BMP file with a 40-byte (or core) header; offsets and the
// file size are filled in unless given.
struct BmpLayout {
    int32_t width = 2;
    int32_t height = 2;
    uint16_t planes = 1;
    uint16_t bitCount = 24;
    uint32_t compression = 0;
    uint32_t headerSize = 40;  // 12 writes the core header
    uint32_t colorsUsed = 0;
    std::vector<picture::RgbQuad> palette;
    std::optional<std::array<uint32_t, 3>> masks;  // written after a 40-byte header
    std::vector<uint8_t> pixels;                    // rows, or the run-length data
    std::optional<uint32_t> pixelOffset;
};

inline std::vector<uint8_t> BuildBmp(const BmpLayout& s)
{
    const bool core = s.headerSize == 12;
    const uint32_t table = uint32_t(s.palette.size()) * (core ? 3 : 4);
    const uint32_t offset =
        s.pixelOffset.value_or(14 + s.headerSize + (s.masks ? 12 : 0) + table);
    Bytes b;
    b.u8('B').u8('M').u32(offset + uint32_t(s.pixels.size())).u16(0).u16(0).u32(offset);
    b.u32(s.headerSize);
    if (core) {
        b.u16(uint32_t(s.width)).u16(uint32_t(s.height)).u16(s.planes).u16(s.bitCount);
    } else {
        b.i32(s.width).i32(s.height).u16(s.planes).u16(s.bitCount).u32(s.compression);
        b.u32(uint32_t(s.pixels.size())).i32(2835).i32(2835).u32(s.colorsUsed).u32(0);
        if (s.headerSize > 40) b.zeros(s.headerSize - 40);
    }
    if (s.masks) {
        for (const uint32_t m : *s.masks) b.u32(m);
    }
    for (const auto& c : s.palette) {
        b.u8(c.blue).u8(c.green).u8(c.red);
        if (!core) b.u8(0);
    }
    while (b.size() < offset) b.u8(0);
    return b.raw(s.pixels).vec();
}

enum class Outcome { Reads, Invalid, OutOfMemory };

inline const char* ToString(Outcome o)
{
    switch (o) {
    case Outcome::Reads: return "reads";
    case Outcome::Invalid: return "invalid";
    case Outcome::OutOfMemory: return "out of memory";
    }
    return "?";
}

inline void PrintTo(Outcome o, std::ostream* os)
{
    *os << ToString(o);
}

// Reads with `read` and reports how it went; the messages must be the ones
// the user is meant to see.
template <class Read>
Outcome TryReading(Read read, picture::Bitmap* result)
{
    try {
        picture::Bitmap bitmap = read();
        if (result) *result = bitmap;
        return Outcome::Reads;
    } catch (const rtl::EInvalidGraphic& e) {
        EXPECT_STREQ(e.what(), "Bitmap image is not valid");
        return Outcome::Invalid;
    } catch (const rtl::EOutOfMemory& e) {
        EXPECT_STREQ(e.what(), "Out of memory");
        return Outcome::OutOfMemory;
    }
}

// A file image in memory.
inline Outcome TryRead(const std::vector<uint8_t>& file, picture::Bitmap* result = nullptr)
{
    return TryReading([&] { return picture::ReadBmp(file); }, result);
}

// A file on disk, read as the picture reads it.
inline Outcome TryReadFile(const std::filesystem::path& path, picture::Bitmap* result = nullptr)
{
    return TryReading([&] { return picture::ReadBmpFile(path.string()); }, result);
}

inline std::vector<uint8_t> ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every row of the bitmap through the display conversion, top row first.
inline std::vector<uint8_t> Bgr24(const picture::Bitmap& bitmap)
{
    const size_t rowBytes = size_t(bitmap.width()) * 3;
    std::vector<uint8_t> out(rowBytes * size_t(bitmap.height()));
    for (int y = 0; y < bitmap.height(); ++y) picture::RowToBgr24(bitmap, y, out.data() + rowBytes * size_t(y));
    return out;
}

inline uint32_t Le32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8 | uint32_t(b.at(at + 2)) << 16 |
           uint32_t(b.at(at + 3)) << 24;
}

inline uint16_t Le16(const std::vector<uint8_t>& b, size_t at)
{
    return uint16_t(b.at(at) | b.at(at + 1) << 8);
}

}  // namespace bmptest
