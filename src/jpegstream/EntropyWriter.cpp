/*
 * Writes JPEG entropy-coded output into a chunk buffer and hands full chunks to the sink. Bits
 * gather in `accumulator_` through the header's `putBits`, and each 32 of them go to `emit32`,
 * which adds a zero byte after every 0xFF byte. `copyBits` reads source data bit-exactly, skipping
 * the source's stuffed zeros so the writer can add them again. It moves eight or four bytes at a
 * time where no 0xFF occurs. `marker`, `bytes` and `finish` first drain whole bytes and need the
 * output on a byte boundary.
 */
#include "EntropyWriter.h"

#include <cassert>
#include <cstring>

namespace jpegstream {

namespace {

// Raw pieces shorter than this are copied into the chunk rather than handed
// on by themselves.
constexpr size_t kDirectBytes = 4096;

// Inverting turns each 0xFF byte into zero, and the zero-byte test flags it. For example,
// 0x12FF3400 inverts to 0xED00CBFF, and the 00 byte borrows into its top bit.
bool HasFFByte32(uint32_t word)
{
    const uint32_t inverted = ~word;
    return ((inverted - 0x01010101u) & ~inverted & 0x80808080u) != 0;
}

uint32_t LoadBigEndian32(const uint8_t* p)
{
    uint32_t word;
    std::memcpy(&word, p, 4);
    return __builtin_bswap32(word);
}

}  // namespace

EntropyWriter::EntropyWriter(const ByteSink& sink) : sink_(sink), buffer_(new uint8_t[kChunk]) {}

void EntropyWriter::emit32(uint32_t word)
{
    // Room for eight bytes, because each of the four bytes may gain a stuffed zero.
    reserve(8);
    if (!HasFFByte32(word)) {
        // On a little-endian host the swap stores the word's high byte first, which is the
        // stream's byte order.
        const uint32_t stored = __builtin_bswap32(word);
        std::memcpy(buffer_.get() + used_, &stored, 4);
        used_ += 4;
        return;
    }
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto byte = static_cast<uint8_t>(word >> shift);
        buffer_[used_++] = byte;
        if (byte == 0xFF) buffer_[used_++] = 0;
    }
}

void EntropyWriter::emit64(uint64_t word)
{
    reserve(16);
    if (!HasFFByte(word)) {
        const uint64_t stored = __builtin_bswap64(word);
        std::memcpy(buffer_.get() + used_, &stored, 8);
        used_ += 8;
        return;
    }
    // Any 0xFF byte sends both halves through `emit32`'s per-byte stuffing instead.
    emit32(static_cast<uint32_t>(word >> 32));
    emit32(static_cast<uint32_t>(word));
}

void EntropyWriter::emitByte(uint8_t byte)
{
    reserve(2);
    buffer_[used_++] = byte;
    if (byte == 0xFF) buffer_[used_++] = 0;
}

void EntropyWriter::emitWholeBytes()
{
    // This leaves fewer than 8 bits pending. For example, with 13 bits it emits bits 12..5 and
    // keeps 5.
    while (bits_ >= 8) {
        bits_ -= 8;
        emitByte(static_cast<uint8_t>(accumulator_ >> bits_));
    }
}

void EntropyWriter::putBuffer(const BitBuffer& buffer)
{
    const std::vector<uint8_t>& bytes = buffer.wholeBytes();
    size_t i = 0;
    // Four whole bytes go in as one 32-bit value, so `putBits` is called fewer times.
    for (; i + 4 <= bytes.size(); i += 4) putBits(LoadBigEndian32(bytes.data() + i), 32);
    for (; i < bytes.size(); ++i) putBits(bytes[i], 8);
    putBits(buffer.tail(), buffer.tailBits());
}

void EntropyWriter::copyBits(std::span<const uint8_t> file, SourcePos from, SourcePos to)
{
    const uint8_t* data = file.data();
    if (from.byte == to.byte) {
        const int count = to.bit - from.bit;
        // Bit positions count from the byte's top. For example, from.bit 2 and to.bit 5 give count
        // 3: the byte is shifted right 3 and masked with 7.
        if (count > 0) putBits((data[from.byte] >> (8 - to.bit)) & ((1u << count) - 1), count);
        return;
    }
    size_t at = from.byte;
    if (from.bit > 0) {
        const uint8_t byte = data[at];
        putBits(byte & ((1u << (8 - from.bit)) - 1), 8 - from.bit);
        // A 0xFF byte in the source is followed by a stuffed zero, which is skipped here.
        at += byte == 0xFF ? 2 : 1;
    }
    while (at < to.byte) {
        if (to.byte - at >= 8) {
            // Eight bytes at once: the bits still pending go out in front of
            // them, and as many of their last bits stay pending.
            const uint64_t word = LoadBigEndian64(data + at);
            if (!HasFFByte(word)) {
                // With 5 bits pending, the emitted word is those 5 bits then the word's top 59.
                // The word's low 5 bits stay pending, so `bits_` is unchanged.
                const uint64_t low = bits_ > 0 ? word & ((uint64_t{1} << bits_) - 1) : 0;
                emit64(bits_ > 0 ? (accumulator_ << (64 - bits_)) | (word >> bits_) : word);
                accumulator_ = low;
                at += 8;
                continue;
            }
        }
        if (to.byte - at >= 4) {
            const uint32_t word = LoadBigEndian32(data + at);
            if (!HasFFByte32(word)) {
                putBits(word, 32);
                at += 4;
                continue;
            }
        }
        const uint8_t byte = data[at];
        putBits(byte, 8);
        at += byte == 0xFF ? 2 : 1;  // the stuffed zero is the writer's to add again
    }
    if (to.bit > 0) putBits(data[to.byte] >> (8 - to.bit), to.bit);
}

void EntropyWriter::padToByte()
{
    // With 13 bits pending, 13 & 7 is 5, so 3 one-bits complete the byte.
    const int fill = (8 - (bits_ & 7)) & 7;
    putBits((1u << fill) - 1, fill);
    emitWholeBytes();
}

void EntropyWriter::marker(uint8_t code)
{
    emitWholeBytes();
    assert(bits_ == 0);
    reserve(2);
    buffer_[used_++] = 0xFF;
    buffer_[used_++] = code;
}

void EntropyWriter::bytes(std::span<const uint8_t> raw)
{
    emitWholeBytes();
    assert(bits_ == 0);
    if (raw.size() < kDirectBytes) {
        reserve(raw.size());
        if (!raw.empty()) std::memcpy(buffer_.get() + used_, raw.data(), raw.size());
        used_ += raw.size();
        return;
    }
    // Flushing first keeps the buffered bytes ahead of the raw piece in the sink's order.
    flush();
    sink_(raw);
}

void EntropyWriter::finish()
{
    emitWholeBytes();
    assert(bits_ == 0);
    flush();
}

void EntropyWriter::flush()
{
    // No empty piece is handed to the sink.
    if (used_ == 0) return;
    sink_(std::span<const uint8_t>(buffer_.get(), used_));
    used_ = 0;
}

}  // namespace jpegstream
