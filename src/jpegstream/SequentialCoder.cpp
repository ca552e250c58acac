#include "SequentialCoder.h"

#include "rtl/Exceptions.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace jpegstream {

namespace {

constexpr int kZrl = 0xF0;
constexpr int kEob = 0x00;

inline bool Fits16(int value)
{
    return value >= -32768 && value <= 32767;
}

[[gnu::always_inline]] inline int DecodeDc(EntropyReader& reader, const HuffmanDecoder& table)
{
    reader.ensure();
    const int size = reader.decode(table);
    return size == 0 ? 0 : Extend(reader.take(size), size);
}

// Every code a block's coding takes, in order, as emit(ac, symbol, size,
// bits): the symbol of the DC (ac false) or an AC table and the `size` bits
// of its value, negative values stored one less. Stops at the first false
// emit; false too for a value of 16 bits (only -32768), whose category JPEG
// has no room for.
template <class Emit>
[[gnu::always_inline]] inline bool ForEachSymbol(const Block& coefficients, int difference, int padding, const Emit& emit)
{
    const auto value = [&](bool ac, int run, int v) {
        const int size = BitLength(static_cast<unsigned>(std::abs(v)));
        if (size > 15) return false;
        const uint32_t bits = static_cast<uint32_t>(v < 0 ? v - 1 : v) & ((1u << size) - 1);
        return emit(ac, (run << 4) | size, size, bits);
    };
    if (!value(false, 0, difference)) return false;
    // The nonzero coefficients in zigzag order as bits, so that the walk
    // jumps from one to the next instead of testing every zero.
    uint64_t nonzero = 0;
    for (int k = 1; k < 64; ++k) nonzero |= uint64_t{coefficients[kNaturalOrder[k]] != 0} << k;
    int last = 0;
    while (nonzero != 0) {
        const int k = __builtin_ctzll(nonzero);
        nonzero &= nonzero - 1;
        int run = k - last - 1;
        for (; run > 15; run -= 16)
            if (!emit(true, kZrl, 0, 0)) return false;
        if (!value(true, run, coefficients[kNaturalOrder[k]])) return false;
        last = k;
    }
    if (last < 63) {
        for (int z = 0; z < padding; ++z)
            if (!emit(true, kZrl, 0, 0)) return false;
        if (!emit(true, kEob, 0, 0)) return false;
    }
    return true;
}

}  // namespace

SequentialCoder::SequentialCoder(std::vector<McuBlock> blocks, const TableSlots& tables, const WatchedCodes& watch)
    : blocks_(std::move(blocks))
{
    std::array<bool, 4> dcBuilt{}, acBuilt{};
    for (const McuBlock& block : blocks_) {
        const size_t dc = size_t(block.dcTable), ac = size_t(block.acTable);
        if (!std::exchange(dcBuilt[dc], true)) {
            dcDecoders_[dc] = BuildDecoder(*tables.dc[dc], true);
            dcEncoders_[dc] = BuildEncoder(*tables.dc[dc]);
        }
        if (!std::exchange(acBuilt[ac], true)) {
            acDecoders_[ac] = BuildDecoder(*tables.ac[ac], false, watch.ac[ac]);
            acEncoders_[ac] = BuildEncoder(*tables.ac[ac]);
        }
    }
}

// `watch(ac, table, bits)` sees the next 16 bits before every code read
// one at a time (every DC code, and every AC code the skip table's runs do
// not take) and says whether they begin a watched code; after an MCU that
// read one, `seen(mcu, start, end, before)` gets its place in the run, where
// the reader stood before and after it and the predictors before it.
template <class Watch, class Seen, class Passed>
bool SequentialCoder::walk(EntropyReader& source, int count, Predictors& predictors, const Watch& watch,
                           const Seen& seen, const Passed& passed) const
{
    EntropyReader reader = source;
    constexpr int kRun = HuffmanDecoder::kRunBits;
    for (int mcu = 0; mcu < count; ++mcu) {
        // Where the MCU began, in two registers: the reader itself stays in
        // registers only while its address goes nowhere.
        const EntropyReader::Mark start = reader.mark();
        const Predictors before = predictors;
        bool watched = false;
        for (const McuBlock& block : blocks_) {
            int& predictor = predictors[block.component];
            reader.ensure();
            watched |= watch(false, block.dcTable, reader.peek(16));
            predictor += DecodeDc(reader, dcDecoders_[block.dcTable]);
            if (!Fits16(predictor)) return false;
            passed(block.component, predictor);
            const HuffmanDecoder& ac = acDecoders_[block.acTable];
            for (int k = 1; k < 64;) {
                reader.ensure();
                const uint16_t entry = ac.skip[reader.peek(kRun)];
                const int advance = (entry >> 5) & 0xFF;
                const bool end = (entry & HuffmanDecoder::kSkipEnd) != 0;
                // Several codes at once while they all stay inside the
                // block; near its end, and for long codes, one at a time.
                if (entry != 0 && k + advance + (end ? 1 : 0) <= 64) {
                    reader.consume(entry & 31);
                    if (end) break;
                    k += advance;
                    continue;
                }
                watched |= watch(true, block.acTable, reader.peek(16));
                const int symbol = reader.decode(ac);
                const int run = symbol >> 4, size = symbol & 15;
                if (size != 0) {
                    reader.consume(size);
                    k += run + 1;
                } else if (run == 15) {
                    k += 16;
                } else {
                    break;
                }
            }
        }
        if (reader.overrun()) throw rtl::JpegError(JWRN_HIT_MARKER);
        if (watched) seen(mcu, start, reader.mark(), before);
    }
    source = reader;
    return true;
}

bool SequentialCoder::skip(EntropyReader& reader, int count, Predictors& predictors) const
{
    return walk(
        reader, count, predictors, [](bool, int, uint32_t) { return false; },
        [](int, EntropyReader::Mark, EntropyReader::Mark, const Predictors&) {}, [](int, int) {});
}

bool SequentialCoder::skipWatching(EntropyReader& reader, int count, Predictors& predictors, const WatchedCodes& watch,
                                   const SeenMcu& seen) const
{
    return skipNoting(reader, count, predictors, watch,
                      [&](int mcu, EntropyReader::Mark start, EntropyReader::Mark end, const Predictors& before,
                          const HighestCodes&) { seen(mcu, start, end, before); });
}

bool SequentialCoder::skipNoting(EntropyReader& reader, int count, Predictors& predictors, const WatchedCodes& watch,
                                  const SeenMcuCodes& seen, PredictorRange* range) const
{
    // Only a watched code raises a highest one, and an MCU that read one is
    // told of; so the highest codes start again after each MCU told of.
    HighestCodes highest;
    const auto watching = [&](bool ac, int table, uint32_t bits) {
        if (bits < (ac ? watch.ac : watch.dc)[size_t(table)]) return false;
        int32_t& high = (ac ? highest.ac : highest.dc)[size_t(table)];
        high = std::max(high, static_cast<int32_t>(bits));
        return true;
    };
    const auto told = [&](int mcu, EntropyReader::Mark start, EntropyReader::Mark end, const Predictors& before) {
        seen(mcu, start, end, before, highest);
        highest = {};
    };
    if (range == nullptr) return walk(reader, count, predictors, watching, told, [](int, int) {});
    return walk(reader, count, predictors, watching, told, [&](int c, int p) { range->widen(c, p); });
}

bool SequentialCoder::decode(EntropyReader& source, Block* const* out, Predictors& predictors) const
{
    EntropyReader reader = source;
    for (size_t i = 0; i < blocks_.size(); ++i) {
        const McuBlock& block = blocks_[i];
        Block& coefficients = *out[i];
        coefficients.fill(0);
        int& predictor = predictors[block.component];
        predictor += DecodeDc(reader, dcDecoders_[block.dcTable]);
        if (!Fits16(predictor)) return false;
        coefficients[0] = static_cast<Coefficient>(predictor);
        const HuffmanDecoder& ac = acDecoders_[block.acTable];
        for (int k = 1; k < 64; ++k) {
            reader.ensure();
            const int symbol = reader.decode(ac);
            const int run = symbol >> 4, size = symbol & 15;
            if (size != 0) {
                // As in libjpeg, a run past the block's end lands on its last coefficient.
                k += run;
                coefficients[kNaturalOrder[k]] = static_cast<Coefficient>(Extend(reader.take(size), size));
            } else if (run == 15) {
                k += 15;
            } else {
                break;
            }
        }
    }
    if (reader.overrun()) throw rtl::JpegError(JWRN_HIT_MARKER);
    source = reader;
    return true;
}

template <class Out>
bool SequentialCoder::encode(Out& out, const Block* const* in, Predictors& lastDc, const uint8_t* padding) const
{
    for (size_t i = 0; i < blocks_.size(); ++i) {
        const McuBlock& block = blocks_[i];
        const HuffmanEncoder& dc = dcEncoders_[block.dcTable];
        const HuffmanEncoder& ac = acEncoders_[block.acTable];
        const int value = (*in[i])[0];
        const int difference = value - lastDc[block.component];
        lastDc[block.component] = value;
        // The code and the value's bits go out together.
        const bool coded = ForEachSymbol(*in[i], difference, padding[i], [&](bool isAc, int symbol, int size, uint32_t bits) {
            const HuffmanEncoder& table = isAc ? ac : dc;
            const int length = table.length[symbol];
            if (length == 0) return false;
            out.putBits((uint32_t{table.code[symbol]} << size) | bits, length + size);
            return true;
        });
        if (!coded) return false;
    }
    return true;
}

bool SequentialCoder::tally(const Block* const* in, Predictors& lastDc, SymbolTally& counts) const
{
    for (size_t i = 0; i < blocks_.size(); ++i) {
        const McuBlock& block = blocks_[i];
        const int value = (*in[i])[0];
        const int difference = value - lastDc[block.component];
        lastDc[block.component] = value;
        const bool counted = ForEachSymbol(*in[i], difference, 0, [&](bool isAc, int symbol, int, uint32_t) {
            ++(isAc ? counts.ac : counts.dc)[size_t(isAc ? block.acTable : block.dcTable)][size_t(symbol)];
            return true;
        });
        if (!counted) return false;
    }
    return true;
}

template bool SequentialCoder::encode(BitBuffer&, const Block* const*, Predictors&, const uint8_t*) const;
template bool SequentialCoder::encode(EntropyWriter&, const Block* const*, Predictors&, const uint8_t*) const;

int SequentialCoder::PaddingRoom(const Block& block)
{
    int last = 0;
    for (int k = 63; k > 0; --k)
        if (block[kNaturalOrder[k]] != 0) {
            last = k;
            break;
        }
    // After the last coefficient the decoder stands at last + 1; every ZRL
    // moves it on by 16, and the EOB must be read at position 63 at the latest.
    return last >= 63 ? 0 : (62 - last) / 16;
}

}  // namespace jpegstream
