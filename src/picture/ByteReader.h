// Bounded little-endian reads of a file image, at fixed offsets or in order
// from a cursor. Any read that would leave the buffer throws EInvalidGraphic
// with the kind's own message, so a short file is refused like any other
// malformed one.
#pragma once

#include "rtl/Exceptions.h"

#include <cstdint>
#include <span>

namespace picture {

class ByteReader {
public:
    ByteReader(std::span<const uint8_t> bytes, const char* invalidMessage)
        : bytes_(bytes), invalidMessage_(invalidMessage)
    {
    }

    uint64_t size() const { return bytes_.size(); }

    // True when [offset, offset + length) lies inside the buffer; the sum is
    // taken in 64 bits so that two 32-bit fields cannot wrap around.
    bool contains(uint64_t offset, uint64_t length) const
    {
        return offset <= bytes_.size() && length <= bytes_.size() - offset;
    }

    uint8_t u8(uint64_t offset) const { return static_cast<uint8_t>(read(offset, 1)); }
    uint16_t u16(uint64_t offset) const { return static_cast<uint16_t>(read(offset, 2)); }
    uint32_t u32(uint64_t offset) const { return static_cast<uint32_t>(read(offset, 4)); }
    int16_t i16(uint64_t offset) const { return static_cast<int16_t>(u16(offset)); }
    int32_t i32(uint64_t offset) const { return static_cast<int32_t>(u32(offset)); }

    // Reads in order from the cursor.
    uint64_t position() const { return position_; }
    uint64_t remaining() const { return bytes_.size() - position_; }
    bool has(uint64_t count) const { return count <= remaining(); }
    uint8_t u8() { return static_cast<uint8_t>(next(1)); }
    uint16_t u16() { return static_cast<uint16_t>(next(2)); }
    uint32_t u32() { return static_cast<uint32_t>(next(4)); }
    int32_t i32() { return static_cast<int32_t>(u32()); }
    std::span<const uint8_t> take(uint64_t count)
    {
        if (!has(count)) fail();
        const auto part = bytes_.subspan(static_cast<size_t>(position_), static_cast<size_t>(count));
        position_ += count;
        return part;
    }
    void skip(uint64_t count) { take(count); }

    [[noreturn]] void fail() const { throw rtl::EInvalidGraphic(invalidMessage_); }

private:
    uint64_t read(uint64_t offset, unsigned length) const
    {
        if (!contains(offset, length)) fail();
        uint64_t value = 0;
        for (unsigned i = 0; i < length; ++i)
            value |= uint64_t{bytes_[offset + i]} << (8 * i);
        return value;
    }

    uint64_t next(unsigned length)
    {
        const uint64_t value = read(position_, length);
        position_ += length;
        return value;
    }

    std::span<const uint8_t> bytes_;
    const char* invalidMessage_;
    uint64_t position_ = 0;
};

}  // namespace picture
