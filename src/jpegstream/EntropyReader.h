// Reads the bits of one stretch of entropy-coded data (a restart interval,
// or the whole scan without restarts): stuffed zeros are dropped, eight
// bytes are taken at once where none of them is FF. Past the stretch's end
// it feeds zeros and counts them, so a decoder that runs over the end is
// caught after its MCU instead of reading beyond the file.
#pragma once

#include "HuffmanTables.h"

#include "rtl/Exceptions.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include <cstdio>  // jpeglib.h uses FILE without declaring it
#include <jpeglib.h>
// after jpeglib.h, whose types it uses
#include <jerror.h>

namespace jpegstream {

// A bit in entropy-coded data: the byte that holds it (a data byte, never
// the zero stuffed after an FF) and how many of that byte's bits come before it.
struct SourcePos {
    size_t byte = 0;
    int bit = 0;
    friend bool operator==(const SourcePos&, const SourcePos&) = default;
};

// The value of a magnitude category's bits (JPEG's EXTEND); size is 1 to 16.
constexpr int Extend(uint32_t bits, int size)
{
    const int value = static_cast<int>(bits);
    return value < (1 << (size - 1)) ? value - (1 << size) + 1 : value;
}

inline bool HasFFByte(uint64_t word)
{
    const uint64_t inverted = ~word;
    return ((inverted - 0x0101010101010101ULL) & ~inverted & 0x8080808080808080ULL) != 0;
}

inline uint64_t LoadBigEndian64(const uint8_t* p)
{
    uint64_t word;
    std::memcpy(&word, p, 8);
    return __builtin_bswap64(word);
}

// Hot loops work on a local copy of the reader (see SequentialCoder), so that its
// state stays in registers; the methods they call are inlined for that.
class EntropyReader {
public:
    explicit EntropyReader(std::span<const uint8_t> file) : file_(file.data()) {}

    // Reads from pos on; the stretch is [begin, end), end being the first FF
    // of the marker that closes it.
    void seek(SourcePos pos, size_t begin, size_t end)
    {
        begin_ = begin;
        end_ = end;
        next_ = pos.byte;
        buffer_ = 0;
        bits_ = 0;
        phantom_ = 0;
        refill();
        consume(pos.bit);
    }

    // At least 32 bits are buffered afterwards: a code and its magnitude bits.
    [[gnu::always_inline]] void ensure()
    {
        if (bits_ < 32) refill();
    }
    [[gnu::always_inline]] uint32_t peek(int count) const { return static_cast<uint32_t>(buffer_ >> (64 - count)); }
    [[gnu::always_inline]] void consume(int count)
    {
        buffer_ <<= count;
        bits_ -= count;
    }
    // count is 1 to 16.
    [[gnu::always_inline]] uint32_t take(int count)
    {
        const uint32_t value = peek(count);
        consume(count);
        return value;
    }

    // Passes over `count` bits, any number of them.
    [[gnu::always_inline]] void skip(int count)
    {
        for (; count > 32; count -= 32) {
            ensure();
            consume(32);
        }
        ensure();
        consume(count);
    }

    [[gnu::always_inline]] int decode(const HuffmanDecoder& table)
    {
        const uint16_t entry = table.fast[peek(HuffmanDecoder::kLookBits)];
        if (entry != 0) {
            consume(entry >> 8);
            return entry & 0xFF;
        }
        return decodeLong(table);
    }

    // The same, setting `longCode` for a code longer than the lookup: the
    // rare slow path says so at no cost to the fast one.
    [[gnu::always_inline]] int decode(const HuffmanDecoder& table, bool& longCode)
    {
        const uint16_t entry = table.fast[peek(HuffmanDecoder::kLookBits)];
        if (entry != 0) {
            consume(entry >> 8);
            return entry & 0xFF;
        }
        longCode = true;
        return decodeLong(table);
    }

    // True once the decoder has used bits from beyond the stretch's end.
    [[gnu::always_inline]] bool overrun() const { return bits_ < phantom_; }

    // Where the reader stands, in two registers, for a position worked out
    // later only if it is wanted.
    struct Mark {
        size_t next;
        int unread;
    };
    [[gnu::always_inline]] Mark mark() const { return {next_, bits_ - phantom_}; }

    // The next unread bit; only meaningful while !overrun().
    SourcePos position() const { return position(mark()); }
    // The next unread bit of a reader in this one's stretch that stood at `m`.
    SourcePos position(Mark m) const { return Position(file_, begin_, m); }
    // The next unread bit of a reader of `file` that stood at `m` in the
    // stretch from `begin`.
    static SourcePos Position(const uint8_t* file, size_t begin, Mark m)
    {
        size_t at = m.next;
        for (int bytes = (m.unread + 7) / 8; bytes > 0; --bytes)
            at -= (at - begin >= 2 && file[at - 1] == 0 && file[at - 2] == 0xFF) ? 2 : 1;
        return {at, (8 - m.unread % 8) % 8};
    }

    // Whether everything up to the stretch's end has been read, but for at
    // most seven padding bits in its last byte. libjpeg warns of extraneous
    // data when whole bytes are left over.
    bool atEnd() const
    {
        if (overrun()) return false;
        const SourcePos pos = position();
        if (pos.byte == end_) return pos.bit == 0;
        return pos.bit > 0 && pos.byte == LastDataByte(file_, begin_, end_);
    }

    static size_t LastDataByte(const uint8_t* file, size_t begin, size_t end)
    {
        return (end - begin >= 2 && file[end - 1] == 0 && file[end - 2] == 0xFF) ? end - 2 : end - 1;
    }

private:
    [[gnu::always_inline]] void refill()
    {
        if (next_ <= end_ && end_ - next_ >= 8) {
            const uint64_t word = LoadBigEndian64(file_ + next_);
            if (!HasFFByte(word)) {
                // The bits of a ninth, partly taken byte stay below the
                // count; the next refill puts the same byte in the same place.
                buffer_ |= word >> bits_;
                const int bytes = (64 - bits_) >> 3;
                next_ += static_cast<size_t>(bytes);
                bits_ += bytes * 8;
                return;
            }
        }
        while (bits_ <= 56) {
            if (next_ >= end_) {
                phantom_ += 8;
                bits_ += 8;
                continue;
            }
            const uint8_t byte = file_[next_];
            // Inside a stretch every FF is followed by its stuffed zero.
            next_ += byte == 0xFF ? 2 : 1;
            buffer_ |= uint64_t{byte} << (56 - bits_);
            bits_ += 8;
        }
    }

    [[gnu::always_inline]] int decodeLong(const HuffmanDecoder& table)
    {
        const uint32_t look = peek(16);
        for (int length = HuffmanDecoder::kLookBits + 1; length <= 16; ++length) {
            const auto code = static_cast<int32_t>(look >> (16 - length));
            if (code <= table.maxCode[length]) {
                consume(length);
                return table.symbols[static_cast<size_t>(table.valueOffset[length] + code)];
            }
        }
        throw rtl::JpegError(JWRN_HUFF_BAD_CODE);
    }

    const uint8_t* file_;
    size_t begin_ = 0;
    size_t end_ = 0;
    size_t next_ = 0;        // the next byte to buffer
    uint64_t buffer_ = 0;    // unread bits at the top
    int bits_ = 0;           // how many bits of buffer_ are unread
    int phantom_ = 0;        // how many of those are zeros fed past the end
};

}  // namespace jpegstream
