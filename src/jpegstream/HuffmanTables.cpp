#include "HuffmanTables.h"

#include "Markers.h"

#include "rtl/Exceptions.h"

#include <algorithm>
#include <utility>

#include <cstdio>  // jpeglib.h uses FILE without declaring it

#include <jpeglib.h>
// after jpeglib.h, whose types it uses
#include <jerror.h>

namespace jpegstream {

namespace {

// Code space the table uses, in units of one 16-bit code.
uint32_t usedSpace(const HuffmanCodeTable& codes)
{
    uint32_t used = 0;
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

std::vector<uint8_t> LackingSymbols(const HuffmanCodeTable& codes, const std::array<uint32_t, 256>& counts)
{
    const HuffmanEncoder has = BuildEncoder(codes);
    std::vector<uint8_t> lacking;
    for (int symbol = 0; symbol < 256; ++symbol)
        if (counts[size_t(symbol)] != 0 && has.length[size_t(symbol)] == 0) lacking.push_back(uint8_t(symbol));
    return lacking;
}

int ExtensionRoom(const HuffmanCodeTable& codes)
{
    const uint32_t used = usedSpace(codes);
    if (used >= (uint32_t{1} << 16) || codes.symbols.size() >= 256) return 0;
    // The canonical code after the last one is `used`, counted in 16-bit
    // codes; every one from there up to but not including all ones is free.
    const uint32_t free = (uint32_t{1} << 16) - 1 - used;
    // A DHT segment counts each length's codes in one byte.
    const uint32_t counted = 255u - codes.counts[16];
    return static_cast<int>(std::min({free, uint32_t(256 - codes.symbols.size()), counted}));
}

std::optional<HuffmanCodeTable> ExtendedCodeTable(const HuffmanCodeTable& codes, std::span<const uint8_t> needed)
{
    std::array<bool, 256> has{};
    for (const uint8_t symbol : codes.symbols) has[symbol] = true;
    std::vector<uint8_t> added;
    for (const uint8_t symbol : needed) {
        if (has[symbol]) continue;
        has[symbol] = true;
        added.push_back(symbol);
    }
    if (added.size() > static_cast<size_t>(ExtensionRoom(codes))) return std::nullopt;
    HuffmanCodeTable grown = codes;
    grown.counts[16] = static_cast<uint8_t>(grown.counts[16] + added.size());
    grown.symbols.insert(grown.symbols.end(), added.begin(), added.end());
    return grown;
}

bool ExtendCodeTable(HuffmanCodeTable& codes, const std::vector<uint8_t>& missing)
{
    auto grown = ExtendedCodeTable(codes, missing);
    if (!grown) return false;
    codes = std::move(*grown);
    return true;
}

HuffmanCodeTable TableWithEverySymbol(const HuffmanCodeTable& had, bool dc)
{
    const HuffmanEncoder lengths = BuildEncoder(had);
    // A DC table codes sizes of differences, 0 to 15 bits.
    const int symbols = dc ? 16 : 256;
    std::array<uint32_t, 256> weights{};
    for (int symbol = 0; symbol < symbols; ++symbol) {
        const int length = lengths.length[size_t(symbol)];
        weights[size_t(symbol)] = length != 0 ? uint32_t{1} << (16 - length) : 1;
    }
    return OptimalCodeTable(weights);
}

int ReadDhtSegment(std::span<const uint8_t> body, std::vector<DhtTable>& out)
{
    size_t at = 0;
    while (body.size() - at > 16) {
        const int index = body[at];
        DhtTable table;
        size_t count = 0;
        for (int length = 1; length <= 16; ++length) count += table.codes.counts[length] = body[at + size_t(length)];
        at += 17;
        // At most 256 symbols, and all of them inside the segment.
        if (count > 256 || count > body.size() - at) return JERR_BAD_HUFF_TABLE;
        table.codes.symbols.assign(body.begin() + long(at), body.begin() + long(at + count));
        at += count;
        if ((index & 0xE0) != 0 || (index & 0x0F) >= 4) return JERR_DHT_INDEX;
        table.tableClass = index >> 4;
        table.slot = index & 0x0F;
        out.push_back(std::move(table));
    }
    return at == body.size() ? 0 : JERR_BAD_LENGTH;
}

void AppendDhtSegment(const std::vector<const DhtTable*>& tables, std::vector<uint8_t>& out)
{
    std::vector<uint8_t> body;
    for (const DhtTable* table : tables) {
        body.push_back(uint8_t(table->tableClass << 4 | table->slot));
        body.insert(body.end(), table->codes.counts.begin() + 1, table->codes.counts.end());
        body.insert(body.end(), table->codes.symbols.begin(), table->codes.symbols.end());
    }
    const size_t length = body.size() + 2;
    out.insert(out.end(), {0xFF, DHT, uint8_t(length >> 8), uint8_t(length)});
    out.insert(out.end(), body.begin(), body.end());
}

HuffmanCodeTable OptimalCodeTable(const std::array<uint32_t, 256>& counts)
{
    // Symbol 256 is a stand-in of count 1 whose code, the all-ones one, is dropped at the end.
    std::array<uint64_t, 257> frequency{};
    std::copy(counts.begin(), counts.end(), frequency.begin());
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
        if (second < 0) break;
        frequency[first] += frequency[second];
        frequency[second] = 0;
        // Every symbol in both trees moves one level down.
        for (++codeSize[first]; next[first] >= 0; ++codeSize[first]) first = next[first];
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
            // Counts that promise more symbols than the table lists.
            if (static_cast<size_t>(index) >= codes.symbols.size()) throw rtl::JpegError(JERR_BAD_HUFF_TABLE);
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

void BuildSkipTable(HuffmanDecoder& d, uint32_t watchFrom)
{
    constexpr int kBits = HuffmanDecoder::kRunBits;
    for (uint32_t index = 0; index < (1u << kBits); ++index) {
        int used = 0, advance = 0;
        bool end = false;
        while (used < kBits) {
            const int left = kBits - used;
            const uint32_t bits = index & ((1u << left) - 1);
            const auto [symbol, length] = CodeAt(d, bits, left);
            if (length == 0) break;
            if ((bits >> (left - length)) << (16 - length) >= watchFrom) break;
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

HuffmanDecoder BuildDecoder(const HuffmanCodeTable& codes, bool dc, uint32_t watchFrom)
{
    constexpr int kLook = HuffmanDecoder::kLookBits;
    HuffmanDecoder d;
    std::copy_n(codes.symbols.begin(), std::min(codes.symbols.size(), d.symbols.size()), d.symbols.begin());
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
    if (!dc) BuildSkipTable(d, watchFrom);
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

std::optional<TableWithRoom> MakeRoom(const HuffmanCodeTable& codes, std::span<const uint8_t> missing, int shortest)
{
    if (!IsValidCodeTable(codes) || codes.symbols.size() + missing.size() > 256) return std::nullopt;
    HuffmanCodeTable moved = codes;
    // The symbols that keep their codes are a prefix of the table's order:
    // every code of 16 bits comes after them, and each move takes the last
    // one of the longest length below 16.
    size_t kept = codes.symbols.size() - codes.counts[16];
    int length = 15;
    while (ExtensionRoom(moved) < static_cast<int>(missing.size())) {
        while (length >= shortest && moved.counts[size_t(length)] == 0) --length;
        if (length < shortest || moved.counts[16] == 255) return std::nullopt;
        --moved.counts[size_t(length)];
        ++moved.counts[16];
        --kept;
    }
    // The sixteen-bit codes in the table's order: those it had, the moved
    // ones, then the new symbols.
    const auto first16 = codes.symbols.begin() + long(codes.symbols.size() - codes.counts[16]);
    moved.symbols.assign(codes.symbols.begin(), codes.symbols.begin() + long(kept));
    moved.symbols.insert(moved.symbols.end(), first16, codes.symbols.end());
    moved.symbols.insert(moved.symbols.end(), codes.symbols.begin() + long(kept), first16);
    auto grown = ExtendedCodeTable(moved, missing);
    if (!grown) return std::nullopt;
    uint32_t firstMoved = uint32_t{1} << 16;
    ForEachCode(codes, [&](int bits, int code, int index, uint8_t) {
        if (static_cast<size_t>(index) == kept) firstMoved = uint32_t(code) << (16 - bits);
    });
    return TableWithRoom{std::move(*grown), firstMoved};
}

uint32_t FirstCodeOfLength(const HuffmanCodeTable& codes, int length)
{
    uint32_t first = uint32_t{1} << 16;
    ForEachCode(codes, [&](int bits, int code, int, uint8_t) {
        if (bits >= length && first == uint32_t{1} << 16) first = uint32_t(code) << (16 - bits);
    });
    return first;
}

}  // namespace jpegstream
