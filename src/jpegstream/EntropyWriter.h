// Writes entropy-coded data: bits from re-encoded blocks, bits copied from
// the source at any bit offset, and source bytes passed through untouched.
// Output leaves in chunks through a sink, so a whole second copy of a large
// file is never held unless the caller wants one.
#pragma once

#include "EntropyReader.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace jpegstream {

// Takes the output piece by piece, in order (the same type as picture's sink).
using ByteSink = std::function<void(std::span<const uint8_t>)>;

// A value's magnitude category: how many bits its magnitude takes.
constexpr int BitLength(unsigned value)
{
    return std::bit_width(value);
}

// Unstuffed bits gathered before they are written: the code of one MCU.
class BitBuffer {
public:
    // count is 0 to 32; value has no bits above count. The name is the
    // writer's, so that an encoder writes to either.
    void putBits(uint32_t value, int count)
    {
        accumulator_ = (accumulator_ << count) | value;
        pending_ += count;
        bitCount_ += static_cast<size_t>(count);
        while (pending_ >= 8) {
            pending_ -= 8;
            bytes_.push_back(static_cast<uint8_t>(accumulator_ >> pending_));
        }
    }
    size_t bitCount() const { return bitCount_; }
    const std::vector<uint8_t>& wholeBytes() const { return bytes_; }
    // The bits after the whole bytes, right aligned, and how many.
    uint32_t tail() const { return static_cast<uint32_t>(accumulator_ & ((1u << pending_) - 1)); }
    int tailBits() const { return pending_; }

private:
    std::vector<uint8_t> bytes_;
    uint64_t accumulator_ = 0;
    int pending_ = 0;
    size_t bitCount_ = 0;
};

class EntropyWriter {
public:
    explicit EntropyWriter(const ByteSink& sink);

    // count is 0 to 32; value has no bits above count.
    void putBits(uint32_t value, int count)
    {
        accumulator_ = (accumulator_ << count) | value;
        bits_ += count;
        if (bits_ >= 32) {
            bits_ -= 32;
            emit32(static_cast<uint32_t>(accumulator_ >> bits_));
        }
    }
    void putBuffer(const BitBuffer& buffer);
    // The source's bits [from, to) of one stretch of entropy-coded data.
    void copyBits(std::span<const uint8_t> file, SourcePos from, SourcePos to);
    // Ends the current byte with 1-bits, as JPEG pads before a marker.
    void padToByte();
    // Both need the output on a byte boundary.
    void marker(uint8_t code);
    void bytes(std::span<const uint8_t> raw);
    // Hands everything written so far to the sink; on a byte boundary.
    void finish();

    // Bits written into the byte not yet complete.
    int partialBits() const { return bits_ & 7; }

private:
    void emit32(uint32_t word);
    void emit64(uint64_t word);
    void emitByte(uint8_t byte);
    void emitWholeBytes();
    void reserve(size_t count)
    {
        if (used_ + count > kChunk) flush();
    }
    void flush();

    // Output is handed on in pieces of this size; the buffer is left
    // uninitialised, so its pages are only touched as far as it fills.
    static constexpr size_t kChunk = 256 * 1024;

    const ByteSink& sink_;
    std::unique_ptr<uint8_t[]> buffer_;
    size_t used_ = 0;
    uint64_t accumulator_ = 0;
    int bits_ = 0;   // bits in the accumulator not yet emitted, fewer than 32
};

}  // namespace jpegstream
