// Bounded little-endian reads at fixed offsets of a file image. Any read that
// would leave the buffer throws EInvalidGraphic with the kind's own message,
// so a short file is refused like any other malformed one.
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

    std::span<const uint8_t> bytes_;
    const char* invalidMessage_;
};

}  // namespace picture
