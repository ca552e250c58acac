#include "HuffmanTables.h"

#include "rtl/Exceptions.h"

#include <utility>

#include <cstdio>  // jpeglib.h uses FILE without declaring it

#include <jpeglib.h>
// after jpeglib.h, whose types it uses
#include <jerror.h>

namespace jpegblocks {

namespace {

// The canonical codes of Annex C, in the table's symbol order. libjpeg
// refuses a table whose codes overflow their length, and with it one that
// would use a code of all ones (which JPEG reserves).
template <class Visit>
void ForEachCode(const HuffmanCodeTable& codes, const Visit& visit)
{
    int code = 0;
    int index = 0;
    for (int length = 1; length <= 16; ++length) {
        for (int i = 0; i < codes.counts[length]; ++i, ++index, ++code) {
            // Checked before the code is used, not only once its length is done.
            if (code >= (1 << length)) throw rtl::JpegError(JERR_BAD_HUFF_TABLE);
            visit(length, code, index, codes.symbols[index]);
        }
        if (code >= (1 << length)) throw rtl::JpegError(JERR_BAD_HUFF_TABLE);
        code <<= 1;
    }
}

// The code at the top of `bits` (`count` bits long): its symbol and length,
// or a length of 0 when no whole code is there.
std::pair<int, int> CodeAt(const HuffmanDecoder& d, uint32_t bits, int count)
{
    for (int length = 1; length <= count; ++length) {
        const auto code = static_cast<int32_t>(bits >> (count - length));
        if (code <= d.maxCode[length]) return {d.symbols[static_cast<size_t>(d.valueOffset[length] + code)], length};
    }
    return {0, 0};
}

void BuildSkipTable(HuffmanDecoder& d)
{
    constexpr int kBits = HuffmanDecoder::kRunBits;
    for (uint32_t index = 0; index < (1u << kBits); ++index) {
        int used = 0, advance = 0;
        bool end = false;
        while (used < kBits) {
            const int left = kBits - used;
            const auto [symbol, length] = CodeAt(d, index & ((1u << left) - 1), left);
            if (length == 0) break;
            const int run = symbol >> 4, size = symbol & 15;
            used += length + size;
            if (size != 0) {
                advance += run + 1;
            } else if (run == 15) {
                advance += 16;
            } else {
                end = true;  // libjpeg ends the block at any code of size 0 but ZRL
                break;
            }
        }
        if (used > 0) d.skip[index] = static_cast<uint16_t>(used | (advance << 5) | (end ? HuffmanDecoder::kSkipEnd : 0));
    }
}

}  // namespace

HuffmanDecoder BuildDecoder(const HuffmanCodeTable& codes, bool dc)
{
    constexpr int kLook = HuffmanDecoder::kLookBits;
    HuffmanDecoder d;
    d.symbols = codes.symbols;
    d.maxCode.fill(-1);
    d.maxCode[17] = 0x7FFFFFFF;
    std::array<bool, 17> seen{};
    ForEachCode(codes, [&](int length, int code, int index, uint8_t symbol) {
        // A DC symbol is the size of a difference; libjpeg allows 15 bits at most.
        if (dc && symbol > 15) throw rtl::JpegError(JERR_BAD_HUFF_TABLE);
        if (!seen[length]) {
            d.valueOffset[length] = index - code;
            seen[length] = true;
        }
        d.maxCode[length] = code;
        if (length > kLook) return;
        const int first = code << (kLook - length);
        const int last = (code + 1) << (kLook - length);
        for (int i = first; i < last; ++i) d.fast[i] = static_cast<uint16_t>((length << 8) | symbol);
    });
    if (!dc) BuildSkipTable(d);
    return d;
}

HuffmanEncoder BuildEncoder(const HuffmanCodeTable& codes)
{
    HuffmanEncoder e;
    ForEachCode(codes, [&](int length, int code, int, uint8_t symbol) {
        if (e.length[symbol] != 0) return;  // a symbol listed twice: its first code serves
        e.code[symbol] = static_cast<uint16_t>(code);
        e.length[symbol] = static_cast<uint8_t>(length);
    });
    return e;
}

}  // namespace jpegblocks
