// The blocks of one MCU of a sequential Huffman scan, and the three things
// done to them: walking past MCUs keeping only the DC predictors, decoding
// MCUs into blocks, and encoding blocks with the scan's own tables.
#pragma once

#include "EntropyReader.h"
#include "EntropyWriter.h"
#include "HuffmanTables.h"
#include "Markers.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace jpegstream {

// libjpeg decodes at most ten blocks per MCU of an interleaved scan.
inline constexpr int kMaxBlocksInMcu = 10;

// One block of an MCU, in the scan's order. A scan of one component has a
// block for an MCU, whatever the component's sampling factors say.
struct McuBlock {
    int component = 0;   // index into the frame's components
    int dx = 0, dy = 0;  // the block's place in the MCU, in the component's blocks
    int dcTable = 0;
    int acTable = 0;
    friend bool operator==(const McuBlock&, const McuBlock&) = default;
};

// DC predictors by component. Predictors that leave the 16 bits a stored
// coefficient has (which libjpeg silently wraps) are reported, never stored.
using Predictors = std::array<int, 4>;

// The codes of each DC and AC table slot from a point of its code order on
// (where MakeRoom's moved codes begin, bits left-aligned in 16); 1 << 16
// watches none.
struct WatchedCodes {
    static constexpr uint32_t kNone = uint32_t{1} << 16;
    std::array<uint32_t, 4> dc{kNone, kNone, kNone, kNone};
    std::array<uint32_t, 4> ac{kNone, kNone, kNone, kNone};
};

// The last code in code order (bits left-aligned in 16, as WatchedCodes)
// that an MCU read of each DC and AC table slot among the watched ones; -1
// where it read none. An MCU reads a code from `watch` on when it read one
// at least that high.
struct HighestCodes {
    std::array<int32_t, 4> dc{-1, -1, -1, -1};
    std::array<int32_t, 4> ac{-1, -1, -1, -1};

    bool reach(const WatchedCodes& watch) const
    {
        for (size_t t = 0; t < 4; ++t)
            if (dc[t] >= int64_t{watch.dc[t]} || ac[t] >= int64_t{watch.ac[t]}) return true;
        return false;
    }
};

// The lowest and highest DC predictor of each component a walk passed.
struct PredictorRange {
    Predictors low{INT_MAX, INT_MAX, INT_MAX, INT_MAX};
    Predictors high{INT_MIN, INT_MIN, INT_MIN, INT_MIN};

    void widen(int component, int predictor)
    {
        low[size_t(component)] = std::min(low[size_t(component)], predictor);
        high[size_t(component)] = std::max(high[size_t(component)], predictor);
    }
    void widen(const PredictorRange& other)
    {
        for (int c = 0; c < 4; ++c) {
            low[size_t(c)] = std::min(low[size_t(c)], other.low[size_t(c)]);
            high[size_t(c)] = std::max(high[size_t(c)], other.high[size_t(c)]);
        }
    }
};

// The Huffman tables of a scan's DC and AC table slots; a slot the scan
// does not use may be empty.
struct TableSlots {
    std::array<std::optional<HuffmanCodeTable>, 4> dc;
    std::array<std::optional<HuffmanCodeTable>, 4> ac;
};

// How often each symbol of each DC and AC table slot is coded.
struct SymbolTally {
    std::array<std::array<uint32_t, 256>, 4> dc{};
    std::array<std::array<uint32_t, 256>, 4> ac{};
};

class SequentialCoder {
public:
    // A coder of MCUs made of `blocks`, with the tables of their slots,
    // which must be there. Throws EJPEG for a Huffman table libjpeg
    // refuses. A coder that walks with skipWatching is made with the same
    // watch.
    SequentialCoder(std::vector<McuBlock> blocks, const TableSlots& tables, const WatchedCodes& watch = {});

    const std::vector<McuBlock>& blocks() const { return blocks_; }

    // Walks past count MCUs; false when a DC predictor leaves 16 bits.
    // Throws EJPEG for a bad code or data that runs past its stretch.
    bool skip(EntropyReader& reader, int count, Predictors& predictors) const;
    // Walks past count MCUs as skip does, calling `seen` after each that
    // reads a code the watch names, with its place among them, where the
    // reader stood before and after it (in the reader's stretch) and the
    // predictors before it. The coder must have been made with that watch.
    using SeenMcu = std::function<void(int mcu, EntropyReader::Mark start, EntropyReader::Mark end, const Predictors& before)>;
    bool skipWatching(EntropyReader& reader, int count, Predictors& predictors, const WatchedCodes& watch,
                      const SeenMcu& seen) const;
    // The same, telling `seen` too the highest watched code of each table
    // the MCU read, so that one walk serves any narrower watch.
    using SeenMcuCodes = std::function<void(int mcu, EntropyReader::Mark start, EntropyReader::Mark end,
                                            const Predictors& before, const HighestCodes& highest)>;
    // With a `range`, it widens to every predictor the walk passes.
    bool skipNoting(EntropyReader& reader, int count, Predictors& predictors, const WatchedCodes& watch,
                    const SeenMcuCodes& seen, PredictorRange* range = nullptr) const;
    // Decodes one MCU into out[i] for the MCU's i-th block.
    bool decode(EntropyReader& reader, Block* const* out, Predictors& predictors) const;
    // Encodes one MCU into a BitBuffer or straight into an EntropyWriter;
    // padding[i] end-of-block padding codes (ZRL) for the i-th block, which
    // must have room for them. False when the tables have no code for a
    // symbol the blocks need (what went out before that is not an MCU).
    template <class Out>
    bool encode(Out& out, const Block* const* in, Predictors& lastDc, const uint8_t* padding) const;

    // Counts the symbols one MCU's coding takes, per table, as encode would
    // code them; false for a value no table can code (-32768).
    bool tally(const Block* const* in, Predictors& lastDc, SymbolTally& counts) const;

    const HuffmanEncoder& dcEncoder(int table) const { return dcEncoders_[table]; }
    const HuffmanEncoder& acEncoder(int table) const { return acEncoders_[table]; }

    // How many ZRL codes a block's end can take before its EOB: each skips
    // sixteen zeros, and the EOB must still fall inside the block.
    static int PaddingRoom(const Block& block);
    // The length of the ZRL code in an AC table, 0 when the table has none.
    int zrlLength(int acTable) const { return acEncoders_[acTable].length[0xF0]; }

private:
    // `passed(component, predictor)` sees every predictor the walk passes.
    template <class Watch, class Seen, class Passed>
    bool walk(EntropyReader& reader, int count, Predictors& predictors, const Watch& watch, const Seen& seen,
              const Passed& passed) const;

    std::vector<McuBlock> blocks_;
    std::array<HuffmanDecoder, 4> dcDecoders_{};
    std::array<HuffmanDecoder, 4> acDecoders_{};
    std::array<HuffmanEncoder, 4> dcEncoders_{};
    std::array<HuffmanEncoder, 4> acEncoders_{};
};

}  // namespace jpegstream
