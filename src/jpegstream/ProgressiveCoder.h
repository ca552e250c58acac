// The blocks of a progressive Huffman scan, one at a time, read and written
// as libjpeg's progressive decoder and encoder do: a first DC scan's
// differences, a DC refinement's bits, a first AC scan's band with its runs
// of empty blocks, and an AC refinement's correction bits. Which blocks, in
// what order, and what is kept of them is the caller's: these are inlined
// into its loop over the units, where the reader's state stays in registers.
#pragma once

#include "EntropyReader.h"
#include "EntropyWriter.h"
#include "HuffmanTables.h"
#include "Markers.h"
#include "MaskBits.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <utility>
#include <vector>

namespace jpegstream {

// Reads a scan's blocks. A block may be nullptr, for a block whose
// coefficients are not kept: its bits are read all the same. Every method
// returns false for data libjpeg would read otherwise than this decoder;
// the reader throws for a code no table has.
class ProgressiveDecoder {
public:
    // `tables`: per component of the scan, the decoder of the table it uses
    // (an AC scan has one component).
    ProgressiveDecoder(int ss, int se, int al, std::vector<HuffmanDecoder> tables)
        : ss_(ss), se_(se), al_(al), tables_(std::move(tables))
    {
        const int upTo = se == 63 ? 64 : se + 1;
        band_ = (upTo == 64 ? ~uint64_t{0} : (uint64_t{1} << upTo) - 1) & (~uint64_t{0} << ss);
    }

    // A first DC scan's block of the component in the scan's place `slot`,
    // predicted from `predictions[slot]`.
    [[gnu::always_inline]] bool dcFirst(EntropyReader& reader, Block* block, size_t slot, std::array<int, 4>& predictions) const
    {
        int& prediction = predictions[slot];
        const int size = Symbol(reader, tables_[slot]);
        if (size > 15) return false;
        const long value = long(prediction) + Received(reader, size);
        const long shifted = value * (1L << al_);
        // A value that does not fit libjpeg's 16 bits would be coded again
        // from its truncation: not the same differences.
        if (shifted < std::numeric_limits<int16_t>::min() || shifted > std::numeric_limits<int16_t>::max()) return false;
        prediction = int(value);
        if (block != nullptr) (*block)[0] = Coefficient(shifted);
        return true;
    }

    [[gnu::always_inline]] bool dcRefine(EntropyReader& reader, Block* block) const
    {
        if (Bits(reader, 1) != 0 && block != nullptr) (*block)[0] = Coefficient((*block)[0] | (1 << al_));
        return true;
    }

    // A first AC scan's block; `nonzero` gains the positions it makes
    // nonzero (bit k for zigzag position k), `eobrun` the run of empty
    // blocks that an end-of-band code starts. `longCode` is set when a code
    // is longer than the decoder's lookup.
    [[gnu::always_inline]] bool acFirst(EntropyReader& reader, Block* block, uint64_t& nonzero, int& eobrun,
                                        bool& longCode) const
    {
        const HuffmanDecoder& table = tables_[0];
        for (int k = ss_; k <= se_; ++k) {
            const int rs = Symbol(reader, table, longCode);
            const int run = rs >> 4, size = rs & 15;
            if (size != 0) {
                k += run;
                // A run past the band would leave a value where this scan
                // does not send one.
                if (k > se_) return false;
                const long shifted = long(Received(reader, size)) * (1L << al_);
                if (shifted < std::numeric_limits<int16_t>::min() || shifted > std::numeric_limits<int16_t>::max())
                    return false;
                if (shifted != 0) nonzero |= uint64_t{1} << k;
                if (block != nullptr) (*block)[kNaturalOrder[k]] = Coefficient(shifted);
            } else if (run == 15) {
                k += 15;
            } else {
                eobrun = (1 << run) + int(Bits(reader, run)) - 1;
                break;
            }
        }
        return true;
    }

    // A refinement reads a coefficient already nonzero by its bit in
    // `nonzero`, and sends a correction bit for it.
    [[gnu::always_inline]] bool acRefine(EntropyReader& reader, Block& block, uint64_t& nonzero, int& eobrun,
                                         bool& longCode) const
    {
        const int plus = 1 << al_, minus = -plus;
        const auto refine = [&](int k) {
            if (Bits(reader, 1) == 0) return;
            Coefficient& coefficient = block[kNaturalOrder[k]];
            if ((coefficient & plus) == 0) coefficient = Coefficient(coefficient + (coefficient >= 0 ? plus : minus));
        };
        int k = ss_;
        if (eobrun == 0) {
            const HuffmanDecoder& table = tables_[0];
            for (; k <= se_; ++k) {
                const int rs = Symbol(reader, table, longCode);
                int run = rs >> 4;
                int value = 0;
                if ((rs & 15) != 0) {
                    // A newly nonzero coefficient is always +-1 at this bit.
                    if ((rs & 15) != 1) return false;
                    value = Bits(reader, 1) != 0 ? plus : minus;
                } else if (run != 15) {
                    eobrun = (1 << run) + int(Bits(reader, run));
                    break;
                }
                // The run counts the places zero before; the nonzero ones it
                // passes get a correction bit.
                do {
                    if (((nonzero >> k) & 1) != 0) {
                        refine(k);
                    } else if (--run < 0) {
                        break;
                    }
                    ++k;
                } while (k <= se_);
                if (value != 0) {
                    if (k > se_) return false;
                    nonzero |= uint64_t{1} << k;
                    block[kNaturalOrder[k]] = Coefficient(value);
                }
            }
        }
        if (eobrun > 0) {
            // The coefficients nonzero before in [k, se], found by their
            // bits in the mask rather than by a look at every place.
            for (uint64_t left = nonzero & band_ & From(k); left != 0; left &= left - 1) refine(__builtin_ctzll(left));
            --eobrun;
        }
        return true;
    }

    // A refinement of a block whose coefficients are not kept, read for
    // where its bits go and which coefficients it makes nonzero: the place
    // a run ends is found in the mask, and the correction bits it passes
    // are counted there and skipped together. With `kInstructions`, by the
    // processor's bit instructions (see HasBitInstructions).
    template <bool kInstructions>
    [[gnu::always_inline]] bool acRefinePassing(EntropyReader& reader, uint64_t& mask, int& eobrun, bool& longCode) const
    {
        uint64_t nonzero = mask;
        uint64_t ahead = band_;  // the scan's positions not yet passed
        if (eobrun == 0) {
            const HuffmanDecoder& table = tables_[0];
            while (ahead != 0) {
                const int rs = Symbol(reader, table, longCode);
                const int run = rs >> 4, size = rs & 15;
                if (size == 0 && run != 15) {
                    eobrun = (1 << run) + int(Bits(reader, run));
                    break;
                }
                // A newly nonzero coefficient is always +-1 at this bit.
                if (size > 1) return false;
                // The run ends at the (run + 1)th place zero before; a ZRL
                // passes that sixteenth place too.
                const int at = PlaceOfOne<kInstructions>(~nonzero & ahead, run);
                if (at == 64) {
                    if (size != 0) return false;
                    reader.skip(CountBits<kInstructions>(nonzero & ahead));
                    ahead = 0;
                    break;
                }
                const uint64_t before = ~(~uint64_t{0} << at);
                reader.skip(size + CountBits<kInstructions>(nonzero & ahead & before));
                nonzero |= uint64_t(size) << at;
                ahead &= ~uint64_t{0} << at << 1;
            }
        }
        if (eobrun > 0) {
            reader.skip(CountBits<kInstructions>(nonzero & ahead));
            --eobrun;
        }
        mask = nonzero;
        return true;
    }

private:
    // The next `count` bits (0 to 16) of the data.
    [[gnu::always_inline]] static uint32_t Bits(EntropyReader& reader, int count)
    {
        if (count == 0) return 0;
        reader.ensure();
        return reader.take(count);
    }

    [[gnu::always_inline]] static int Symbol(EntropyReader& reader, const HuffmanDecoder& table)
    {
        reader.ensure();
        return reader.decode(table);
    }

    // The same, setting `longCode` for a code longer than the decoder's lookup.
    [[gnu::always_inline]] static int Symbol(EntropyReader& reader, const HuffmanDecoder& table, bool& longCode)
    {
        reader.ensure();
        return reader.decode(table, longCode);
    }

    // A coefficient's extra bits after a symbol of size `size`, as a signed value.
    [[gnu::always_inline]] static int Received(EntropyReader& reader, int size)
    {
        return size == 0 ? 0 : Extend(Bits(reader, size), size);
    }

    // The positions from k on.
    static uint64_t From(int k) { return k >= 64 ? 0 : ~uint64_t{0} << k; }

    int ss_, se_, al_;
    uint64_t band_ = 0;   // the scan's positions
    std::vector<HuffmanDecoder> tables_;
};

// Writes a scan's blocks to a sink that takes `symbol(slot, value)` for a
// symbol of the table of the component in the scan's place `slot` (an AC
// scan's one component at 0), `bits(value, count)` and `restart(index)`.
// Runs of empty blocks are held back until a block with something to send,
// and correction bits follow the run that carries them.
template <class Sink>
class ProgressiveEncoder {
public:
    ProgressiveEncoder(int ss, int se, int ah, int al, Sink& sink) : ss_(ss), se_(se), ah_(ah), al_(al), sink_(sink) {}

    // The DC prediction of the component in place `slot`: the last value
    // coded before, as the source's coding had it.
    void predict(size_t slot, int value) { predictions_[slot] = value; }

    // False for a value no symbol can code.
    bool code(const Block& block, size_t slot)
    {
        if (ss_ == 0) {
            if (ah_ != 0) {
                sink_.bits(uint32_t(block[0] >> al_) & 1, 1);
                return true;
            }
            const int value = block[0] >> al_;
            const int difference = value - predictions_[slot];
            predictions_[slot] = value;
            const int size = BitLength(unsigned(std::abs(difference)));
            if (size > 15) return false;
            sink_.symbol(slot, size);
            if (size != 0) sink_.bits(uint32_t(difference < 0 ? difference - 1 : difference), size);
            return true;
        }
        return ah_ == 0 ? acFirst(block) : acRefine(block);
    }

    // The restart marker before restart interval `index` + 1, after which
    // the coding starts afresh.
    void restart(int index)
    {
        finish();
        sink_.restart(index);
        predictions_.fill(0);
    }

    // Sends the run of empty blocks held back, with its correction bits.
    void finish()
    {
        if (eobrun_ == 0) return;
        const int size = BitLength(unsigned(eobrun_)) - 1;
        sink_.symbol(0, size << 4);
        if (size != 0) sink_.bits(uint32_t(eobrun_), size);
        eobrun_ = 0;
        emit(runCorrections_);
    }

private:
    bool acFirst(const Block& block)
    {
        int run = 0;
        for (int k = ss_; k <= se_; ++k) {
            const int coefficient = block[kNaturalOrder[k]];
            const int magnitude = std::abs(coefficient) >> al_;
            if (magnitude == 0) {
                ++run;
                continue;
            }
            finish();
            for (; run > 15; run -= 16) sink_.symbol(0, 0xF0);
            const int size = BitLength(unsigned(magnitude));
            if (size > 15) return false;
            sink_.symbol(0, run << 4 | size);
            sink_.bits(uint32_t(coefficient < 0 ? ~magnitude : magnitude), size);
            run = 0;
        }
        if (run > 0 && ++eobrun_ == 0x7FFF) finish();
        return true;
    }

    bool acRefine(const Block& block)
    {
        std::array<int, 64> magnitude{};
        int lastNew = -1;  // the last coefficient that becomes nonzero at this bit
        for (int k = ss_; k <= se_; ++k) {
            magnitude[size_t(k)] = std::abs(int(block[kNaturalOrder[k]])) >> al_;
            if (magnitude[size_t(k)] == 1) lastNew = k;
        }
        int run = 0;
        std::vector<uint8_t>& pending = blockCorrections_;
        pending.clear();
        for (int k = ss_; k <= se_; ++k) {
            const int m = magnitude[size_t(k)];
            if (m == 0) {
                ++run;
                continue;
            }
            for (; run > 15 && k <= lastNew; run -= 16) {
                finish();
                sink_.symbol(0, 0xF0);
                emit(pending);
            }
            if (m > 1) {
                pending.push_back(uint8_t(m & 1));
                continue;
            }
            finish();
            sink_.symbol(0, run << 4 | 1);
            sink_.bits(block[kNaturalOrder[k]] < 0 ? 0 : 1, 1);
            emit(pending);
            run = 0;
        }
        if (run > 0 || !pending.empty()) {
            ++eobrun_;
            runCorrections_.insert(runCorrections_.end(), pending.begin(), pending.end());
            // libjpeg's encoder sends a run before its correction bits pass 937.
            if (eobrun_ == 0x7FFF || runCorrections_.size() > 1000 - 64 + 1) finish();
        }
        return true;
    }

    void emit(std::vector<uint8_t>& corrections)
    {
        for (uint8_t bit : corrections) sink_.bits(bit, 1);
        corrections.clear();
    }

    int ss_, se_, ah_, al_;
    Sink& sink_;
    int eobrun_ = 0;
    std::array<int, 4> predictions_{};
    std::vector<uint8_t> blockCorrections_, runCorrections_;
};

}  // namespace jpegstream
