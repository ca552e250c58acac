// Bits of Huffman-coded JPEG data: reading them (from data whose stuffed
// zero bytes are already taken out), writing them (stuffing as it goes),
// copying a run of them at any bit offset, and the code tables both ways.
#pragma once

#include "HuffmanTables.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace jpegstream {

// Reads bits from entropy-coded data with stuffing already taken out.
// Reading past the end gives zero bits and marks the reader overrun.
class BitReader {
public:
    BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    uint64_t position() const { return next_ * 8 - static_cast<uint64_t>(count_); }
    bool overrun() const { return position() > size_ * 8; }

    // The next 64 bits, left-aligned (at least 57 of them real or past-the-end zeros).
    uint64_t peek()
    {
        if (count_ < 32) refill();
        return buffer_;
    }
    void skip(int bits)
    {
        buffer_ <<= bits;
        count_ -= bits;
    }
    uint32_t get(int bits)  // 0 <= bits <= 16
    {
        if (bits == 0) return 0;
        if (count_ < bits) refill();
        const uint32_t value = static_cast<uint32_t>(buffer_ >> (64 - bits));
        skip(bits);
        return value;
    }
    // A coefficient's extra bits after a symbol of size `size`, as a signed value.
    int receiveExtend(int size)
    {
        if (size == 0) return 0;
        const int value = static_cast<int>(get(size));
        return value < (1 << (size - 1)) ? value - (1 << size) + 1 : value;
    }
    int decode(const HuffmanDecoder& table)
    {
        int length = 0;
        const int symbol = table.decode(peek(), length);
        if (length == 0) {
            bad_ = true;
            return 0;
        }
        skip(length);
        return symbol;
    }
    // A code no table has was met.
    bool bad() const { return bad_; }

private:
    void refill();

    const uint8_t* data_;
    size_t size_;
    size_t next_ = 0;      // next byte to load (may pass size_: zeros)
    uint64_t buffer_ = 0;  // left-aligned
    int count_ = 0;        // valid bits in buffer_
    bool bad_ = false;
};

// Writes entropy-coded data, stuffing a zero byte after every 0xFF.
class BitWriter {
public:
    explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}

    void put(uint32_t bits, int count)  // 0 <= count <= 24
    {
        accumulator_ = (accumulator_ << count) | (bits & ((uint64_t{1} << count) - 1));
        pending_ += count;
        while (pending_ >= 8) {
            pending_ -= 8;
            byte(static_cast<uint8_t>(accumulator_ >> pending_));
        }
    }
    // Fills the last byte with one bits, as JPEG's padding is.
    void padToByte()
    {
        if (pending_ > 0) put(0x7F, 8 - pending_);
    }
    // Bits [from, to) of data with stuffing already taken out.
    void copyBits(const uint8_t* data, uint64_t from, uint64_t to);
    // A marker (or other bytes) after padding; not stuffed.
    void raw(const uint8_t* bytes, size_t size) { out_.insert(out_.end(), bytes, bytes + size); }

private:
    void byte(uint8_t value)
    {
        out_.push_back(value);
        if (value == 0xFF) out_.push_back(0);
    }

    std::vector<uint8_t>& out_;
    uint64_t accumulator_ = 0;
    int pending_ = 0;
};

}  // namespace jpegstream
