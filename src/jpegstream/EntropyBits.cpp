/*
 * Fills BitReader's left-aligned 64-bit buffer from the data and copies a run of bits at any
 * offset into a BitWriter's stuffed output.
 */
#include "EntropyBits.h"

#include <algorithm>
#include <cstring>

namespace jpegstream {

void BitReader::refill()
{
    // Eight whole bytes are left, so they are loaded at once. Only as many whole bytes are counted
    // as fit below the valid bits. With count_ 5, that is (63 - 5) >> 3 = 7 bytes, and 5 | 56 = 61
    // bits.
    if (next_ + 8 <= size_) {
        uint64_t word;
        std::memcpy(&word, data_ + next_, 8);
        word = __builtin_bswap64(word);
        buffer_ |= word >> count_;
        next_ += static_cast<size_t>((63 - count_) >> 3);
        count_ |= 56;
        return;
    }
    // Near the end, bytes come one at a time. Past size_ they are zeros, and next_ still advances
    // so that overrun() can tell.
    while (count_ <= 56) {
        const uint64_t byte = next_ < size_ ? data_[next_] : 0;
        ++next_;
        buffer_ |= byte << (56 - count_);
        count_ += 8;
    }
}

void BitWriter::copyBits(const uint8_t* data, uint64_t from, uint64_t to)
{
    // Up to the next whole source byte, then byte by byte.
    while (from < to && (from % 8 != 0)) {
        // The first chunk ends at the byte boundary or at `to`. With from 13 and to 40, take is 3:
        // bits 5 to 7 of byte 1.
        const int take = static_cast<int>(std::min<uint64_t>(8 - from % 8, to - from));
        const uint8_t byte = data[from / 8];
        put(static_cast<uint32_t>(byte >> (8 - from % 8 - take)), take);
        from += static_cast<uint64_t>(take);
    }
    while (to - from >= 8) {
        put(data[from / 8], 8);
        from += 8;
    }
    // The 1 to 7 tail bits are taken from the top of the last source byte.
    if (from < to) put(static_cast<uint32_t>(data[from / 8] >> (8 - (to - from))), static_cast<int>(to - from));
}

}  // namespace jpegstream
