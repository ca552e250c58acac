/*
 * Provides the Huffman and bit-level tools the block-preserving writers use: the zigzag order,
 * checks and extensions of code tables, code lengths built from symbol counts, canonical decode
 * and encode tables, and big-endian bit reading and copying. Tables use the JPEG layout, with
 * counts of codes per length 1 to 16 and the symbols in code order. HuffmanDecoder and
 * HuffmanEncoder assign canonical codes from that same layout, so a table built or extended here
 * is read and written with the same codes.
 */
#include "EntropyBits.h"

#include <algorithm>
#include <cstring>

namespace jpegblocks {

// order[k] is the natural row-major index of the k-th coefficient in zigzag order. Diagonal d
// holds the cells where row plus column equals d; even diagonals are walked upward and odd ones
// downward, which gives 0, 1, 8, 16, 9, 2 at the start.
const std::array<int, 64> kZigzag = [] {
    std::array<int, 64> order{};
    int k = 0;
    for (int diagonal = 0; diagonal < 15; ++diagonal) {
        const int low = std::max(0, diagonal - 7), high = std::min(diagonal, 7);
        for (int i = low; i <= high; ++i) {
            const int row = diagonal % 2 == 0 ? diagonal - i : i;
            order[k++] = row * 8 + (diagonal - row);
        }
    }
    return order;
}();

namespace {

// Code space the table uses, in units of one 16-bit code.
uint32_t usedSpace(const HuffmanCodeTable& codes)
{
    uint32_t used = 0;
    // A code of length L takes 2^(16 - L) of the 65536 16-bit codes, so the lengths form a prefix
    // code only when the sum stays within 65536.
    for (int length = 1; length <= 16; ++length) used += uint32_t(codes.counts[length]) << (16 - length);
    return used;
}

}  // namespace

bool IsValidCodeTable(const HuffmanCodeTable& codes)
{
    size_t total = 0;
    for (int length = 1; length <= 16; ++length) total += codes.counts[length];
    return total == codes.symbols.size() && total <= 256 && usedSpace(codes) <= (uint32_t{1} << 16);
}

bool ExtendCodeTable(HuffmanCodeTable& codes, const std::vector<uint8_t>& missing)
{
    if (missing.empty()) return true;
    const uint32_t free = (uint32_t{1} << 16) - usedSpace(codes);
    // Each new symbol takes one 16-bit code, and one more free code is required than is added, so
    // the all-ones 16-bit code stays unused. A table using 65534 units has 2 free and can take one
    // new symbol.
    if (free < missing.size() + 1 || codes.symbols.size() + missing.size() > 256) return false;
    codes.counts[16] = static_cast<uint8_t>(codes.counts[16] + missing.size());
    // Appending keeps the symbols in code order, since 16-bit codes are assigned last.
    codes.symbols.insert(codes.symbols.end(), missing.begin(), missing.end());
    return true;
}

// Code lengths come from repeatedly merging the two least frequent trees, as in the JPEG
// standard's Annex K procedure. Symbols with a zero count get no code, and the rest are listed by
// code length, then by symbol value.
HuffmanCodeTable OptimalCodeTable(const std::array<uint32_t, 256>& counts)
{
    // Symbol 256 is a stand-in of count 1 whose code, the all-ones one, is dropped at the end.
    std::array<uint64_t, 257> frequency{};
    std::copy(counts.begin(), counts.end(), frequency.begin());
    // A count of 1 for symbol 256 reserves one leaf. Taking its code away from the longest length
    // afterwards leaves the all-ones code unassigned, as JPEG requires.
    frequency[256] = 1;
    std::array<int, 257> codeSize{}, next{};
    next.fill(-1);
    // The least frequent symbol, the later one on a tie.
    const auto least = [&](int except) {
        int found = -1;
        uint64_t best = ~uint64_t{0};
        for (int i = 0; i <= 256; ++i)
            if (frequency[i] != 0 && frequency[i] <= best && i != except) {
                best = frequency[i];
                found = i;
            }
        return found;
    };
    for (;;) {
        int first = least(-1);
        int second = least(first);
        // Merging stops once a single tree remains. With only symbol 5 at count 3, symbols 256 and
        // 5 merge once and both get length 1; the reserved code is dropped, and symbol 5 gets a
        // 1-bit code. With every count zero the table comes out empty.
        if (second < 0) break;
        frequency[first] += frequency[second];
        frequency[second] = 0;
        // Every symbol in both trees moves one level down.
        for (++codeSize[first]; next[first] >= 0; ++codeSize[first]) first = next[first];
        // next chains each tree's symbols. The first tree's tail is linked to the second tree's
        // head, so the merged tree is one chain, while its combined frequency stays on the first
        // tree's head.
        next[first] = second;
        for (++codeSize[second]; next[second] >= 0; ++codeSize[second]) second = next[second];
    }
    std::array<int, 33> lengths{};
    for (int i = 0; i <= 256; ++i)
        if (codeSize[i] != 0) ++lengths[size_t(std::min(codeSize[i], 32))];
    // Codes longer than 16 bits: two of them give way to one a bit shorter
    // and a code one bit longer than some shorter one.
    for (int i = 32; i > 16; --i) {
        while (lengths[size_t(i)] > 0) {
            // j is the longest length below i - 1 still in use. Removing two codes of length i,
            // adding one of length i - 1, adding two of length j + 1 and removing one of length j
            // leaves the code-space sum unchanged.
            int j = i - 2;
            while (lengths[size_t(j)] == 0) --j;
            lengths[size_t(i)] -= 2;
            ++lengths[size_t(i - 1)];
            lengths[size_t(j + 1)] += 2;
            --lengths[size_t(j)];
        }
    }
    int longest = 16;
    while (longest > 0 && lengths[size_t(longest)] == 0) --longest;
    if (longest > 0) --lengths[size_t(longest)];  // the stand-in's code
    HuffmanCodeTable codes;
    for (int length = 1; length <= 16; ++length) codes.counts[size_t(length)] = uint8_t(lengths[size_t(length)]);
    for (int size = 1; size <= 32; ++size)
        for (int symbol = 0; symbol < 256; ++symbol)
            if (codeSize[size_t(symbol)] == size) codes.symbols.push_back(uint8_t(symbol));
    return codes;
}

// Builds canonical codes: within a length, codes count up by one, and moving to the next length
// doubles the code. offset_ turns a code of a given length into its index in symbols_, and
// maxCode_ holds the largest code of each length, or -1 where there is none.
HuffmanDecoder::HuffmanDecoder(const HuffmanCodeTable& codes) : symbols_(codes.symbols)
{
    maxCode_.fill(-1);
    int32_t code = 0;
    size_t index = 0;
    for (int length = 1; length <= 16; ++length) {
        offset_[length] = static_cast<int32_t>(index) - code;
        for (int i = 0; i < codes.counts[length]; ++i, ++index, ++code) {
            // A code up to kFastBits long fills every fast_ entry that begins with it, each
            // holding length << 8 | symbol, so a single lookup of the next kFastBits bits decodes
            // it.
            if (length <= kFastBits) {
                const int shift = kFastBits - length;
                for (int fill = 0; fill < (1 << shift); ++fill)
                    fast_[(code << shift) | fill] = static_cast<uint16_t>(length << 8 | codes.symbols[index]);
            }
        }
        if (codes.counts[length] != 0) maxCode_[length] = code - 1;
        code <<= 1;
    }
}

// `bits` is left-aligned. Longer codes are tried one length at a time against maxCode_; when
// nothing matches, the result is length 0 and symbol 0.
int HuffmanDecoder::decodeSlow(uint64_t bits, int& length) const
{
    for (int l = kFastBits + 1; l <= 16; ++l) {
        const int32_t code = static_cast<int32_t>(bits >> (64 - l));
        if (code <= maxCode_[l]) {
            length = l;
            return symbols_[static_cast<size_t>(offset_[l] + code)];
        }
    }
    length = 0;
    return 0;
}

// Assigns the same canonical codes as the decoder, indexed by symbol; symbols the table does not
// list are not set here.
HuffmanEncoder::HuffmanEncoder(const HuffmanCodeTable& codes)
{
    uint32_t code = 0;
    size_t index = 0;
    for (int length = 1; length <= 16; ++length) {
        for (int i = 0; i < codes.counts[length]; ++i, ++index, ++code) {
            code_[codes.symbols[index]] = static_cast<uint16_t>(code);
            length_[codes.symbols[index]] = static_cast<uint8_t>(length);
        }
        code <<= 1;
    }
}

void BitReader::refill()
{
    // The fast path reads eight bytes big-endian, and the byte swap puts the first byte on top on
    // a little-endian host. This fills the buffer to 56 to 63 bits, and only whole bytes taken
    // advance next_. With count_ 10, 6 bytes are taken and count_ becomes 58; the extra bits ORed
    // in belong to the next byte and are loaded again identically.
    if (next_ + 8 <= size_) {
        uint64_t word;
        std::memcpy(&word, data_ + next_, 8);
        word = __builtin_bswap64(word);
        buffer_ |= word >> count_;
        next_ += static_cast<size_t>((63 - count_) >> 3);
        count_ |= 56;
        return;
    }
    // Near the end of the data, bytes come one at a time; past the end, zero bytes are supplied
    // while next_ keeps advancing.
    while (count_ <= 56) {
        const uint64_t byte = next_ < size_ ? data_[next_] : 0;
        ++next_;
        buffer_ |= byte << (56 - count_);
        count_ += 8;
    }
}

// Appends bits [from, to) of data, counted from the top bit of the first byte. For from 5 and to
// 20, it takes bits 5 to 7 of byte 0, then byte 1 whole, then the top 4 bits of byte 2.
void BitWriter::copyBits(const uint8_t* data, uint64_t from, uint64_t to)
{
    // Up to the next whole source byte, then byte by byte.
    while (from < to && (from % 8 != 0)) {
        const int take = static_cast<int>(std::min<uint64_t>(8 - from % 8, to - from));
        const uint8_t byte = data[from / 8];
        put(static_cast<uint32_t>(byte >> (8 - from % 8 - take)), take);
        from += static_cast<uint64_t>(take);
    }
    while (to - from >= 8) {
        put(data[from / 8], 8);
        from += 8;
    }
    if (from < to) put(static_cast<uint32_t>(data[from / 8] >> (8 - (to - from))), static_cast<int>(to - from));
}

}  // namespace jpegblocks
