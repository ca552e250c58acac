#include "HuffmanTables.h"

#include "rtl/Exceptions.h"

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
void ForEachCode(const HuffmanSpec& spec, const Visit& visit)
{
    int code = 0;
    int index = 0;
    for (int length = 1; length <= 16; ++length) {
        for (int i = 0; i < spec.counts[length]; ++i, ++index, ++code)
            visit(length, code, index, spec.symbols[index]);
        if (code >= (1 << length)) throw rtl::JpegError(JERR_BAD_HUFF_TABLE);
        code <<= 1;
    }
}

}  // namespace

HuffmanDecoder BuildDecoder(const HuffmanSpec& spec, bool dc)
{
    constexpr int kLook = HuffmanDecoder::kLookBits;
    HuffmanDecoder d;
    d.symbols = spec.symbols;
    d.maxCode.fill(-1);
    d.maxCode[17] = 0x7FFFFFFF;
    std::array<bool, 17> seen{};
    ForEachCode(spec, [&](int length, int code, int index, uint8_t symbol) {
        // A DC symbol is the size of a difference; libjpeg allows 15 bits at most.
        if (dc && symbol > 15) throw rtl::JpegError(JERR_BAD_HUFF_TABLE);
        if (!seen[length]) {
            d.valueOffset[length] = index - code;
            seen[length] = true;
        }
        d.maxCode[length] = code;
        if (length > kLook) return;
        const int run = symbol >> 4;
        const int size = symbol & 15;
        const int advance = size != 0 ? run + 1 : (run == 15 ? 16 : 0);
        const auto fast = static_cast<uint16_t>((length << 8) | symbol);
        const auto skip = static_cast<uint16_t>((length + size) | (advance << 5));
        const int first = code << (kLook - length);
        const int last = (code + 1) << (kLook - length);
        for (int i = first; i < last; ++i) {
            d.fast[i] = fast;
            d.skip[i] = skip;
        }
    });
    return d;
}

HuffmanEncoder BuildEncoder(const HuffmanSpec& spec)
{
    HuffmanEncoder e;
    ForEachCode(spec, [&](int length, int code, int, uint8_t symbol) {
        if (e.length[symbol] != 0) return;  // a symbol listed twice: its first code serves
        e.code[symbol] = static_cast<uint16_t>(code);
        e.length[symbol] = static_cast<uint8_t>(length);
    });
    return e;
}

}  // namespace jpegblocks
