// The part of a sequential Huffman-coded scan that both of its writers walk:
// where its MCUs and restart intervals are, the walk to the band of MCU rows
// the text touches, the band's decoding and its redraw. The patch then codes
// only the touched MCUs again; the recode codes every MCU again with tables
// of its own.
#pragma once

#include "CoefficientBand.h"
#include "FrameReader.h"
#include "SequentialHeaders.h"

#include "rtl/Exceptions.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace jpegblocks {


// The stretches of entropy-coded data between restart markers: stretch i
// is [begin[i], end[i]), end[i] being the first FF of the marker after it.
struct Stretches {
    std::vector<size_t> begin;
    std::vector<size_t> end;
};


// The scan's restart intervals, from the markers the walk found in its
// data. Returns nullopt when the marker that ends it is not EOI (another
// scan follows) or when the markers are sound but unusual; throws when they
// break the interval structure or the file ends first.
std::optional<Stretches> FindStretches(const SequentialScan& scan, int64_t intervals);

// Whether every code `narrow` watches, `wide` watches too.
bool Covers(const WatchedCodes& wide, const WatchedCodes& narrow);

// Whether a table the scan uses lacks symbols: only then can a drawing
// need new codes.
bool LacksSymbols(const SequentialScan& scan);

// The codes of each table the scan uses that lacks symbols that moving its
// codes for a large picture may change: those 12 bits long and longer.
WatchedCodes LongCodes(const SequentialScan& scan);

// Writes the file's bytes before the scan's data, SOI included, as they
// are but for the DHT segments: each definition of a table slot the scan
// uses defines the one `tables` has for that slot instead. The headers must
// be the ones ReadSequentialHeaders read from `file` as `scan`.
void WriteHeadersWithTables(std::span<const uint8_t> file, const SequentialScan& scan, const SequentialScan& tables,
                            EntropyWriter& out);

// One scan and the band of it a redraw works on: where its MCUs and
// restart intervals are, and how the band is decoded and redrawn. MCUs are
// the scan's, numbered row by row (a scan of one component has a block for
// an MCU, maxH x maxV of them in each MCU of the frame); the band is whole
// MCU rows of the frame.
class ScanWalk {
public:
    struct McuSpan {
        SourcePos start, end;
        Predictors after{};   // the DC predictors once the MCU is decoded
    };
    using McuBlocks = std::array<Block*, kMaxBlocksInMcu>;

    // `frameTouched` is in the frame's MCUs and inside the frame.
    ScanWalk(std::span<const uint8_t> file, const SequentialScan& scan, const McuRect& frameTouched);

    const SequentialScan& scan() const { return scan_; }
    const FrameInfo& frame() const { return frame_; }
    bool alone() const { return alone_; }   // one component, one block per MCU of the scan
    const SequentialCoder& coder() const { return coder_; }   // with the file's tables
    EntropyReader& reader() { return reader_; }
    const Stretches& stretches() const { return stretches_; }

    int64_t mcuCount() const { return total_; }
    int64_t intervalCount() const { return intervals_; }
    // The first and last touched MCU of the scan.
    int64_t firstTouched() const { return int64_t{scanTouched_.y0} * across_ + scanTouched_.x0; }
    int64_t lastTouched() const { return int64_t{scanTouched_.y1 - 1} * across_ + scanTouched_.x1 - 1; }
    bool isTouched(int64_t m) const
    {
        const int64_t row = m / across_, column = m % across_;
        return row >= scanTouched_.y0 && row < scanTouched_.y1 && column >= scanTouched_.x0 && column < scanTouched_.x1;
    }
    bool startsInterval(int64_t m) const { return interval_ > 0 && m % interval_ == 0; }
    int64_t intervalOf(int64_t m) const { return interval_ > 0 ? m / interval_ : 0; }
    int64_t intervalStart(int64_t index) const { return interval_ > 0 ? index * interval_ : 0; }
    int64_t intervalEnd(int64_t index) const { return interval_ > 0 ? std::min(total_, (index + 1) * interval_) : total_; }

    // The band's MCUs [bandBegin, bandEnd) and the DC predictors before it.
    int64_t bandBegin() const { return bandBegin_; }
    int64_t bandEnd() const { return bandEnd_; }
    const Predictors& bandPredictors() const { return bandPredictors_; }
    // Where an MCU of the band is coded, once decodeBand has run.
    const McuSpan& position(int64_t m) const { return spans_[static_cast<size_t>(m - bandBegin_)]; }
    // The blocks of an MCU of the band, in the scan's order.
    McuBlocks blocksOf(int64_t m);

    // Finds the restart intervals; false when the file needs the transcoder.
    bool findStretches();
    void seekInterval(int64_t index);
    // Walks past the MCUs [from, to) keeping nothing but the DC predictors;
    // from is 0, the start of an interval, or where the last walk stopped.
    // An interval that ends in the walk must end where its data does.
    bool skipMcus(int64_t from, int64_t to, Predictors& predictors);
    // Walks from `walkFrom` (0 or the start of an interval) to the band and
    // decodes it.
    bool decodeBand(int64_t walkFrom);
    // Decodes the band, whose first MCU begins at `start` after the DC
    // predictors `before`, as found by another walk of the same data.
    bool decodeBandAt(SourcePos start, const Predictors& before);
    // Reads every MCU of the scan; throws at bits that are no code of the
    // file's tables. What follows an interval's last MCU is left unread, as
    // libjpeg leaves it.
    bool readEveryMcu();

    // An MCU that reads a watched code, where its bits are and the DC
    // predictors before it.
    struct WatchedMcu {
        int64_t mcu = 0;
        SourcePos start, end;
        Predictors before{};
    };
    // Reads every MCU as readEveryMcu does; lists those that read a code
    // `watch` names, in order, and where each interval's last MCU ends.
    // After decodeBand, the way to the band is not read again when it was
    // walked watching for these codes and more.
    bool readEveryMcuWatching(const WatchedCodes& watch, std::vector<WatchedMcu>& seen,
                              std::vector<SourcePos>& intervalEnds);

    // Whatever the redraw does to the blocks of an MCU it was not asked to
    // touch, the MCUs `written(m)` names that are written keep the source's
    // coefficients.
    template <class Written>
    void redrawBand(const Redraw& redraw, const Written& written)
    {
        std::vector<std::pair<Block*, Block>> kept;
        for (int64_t m = bandBegin_; m < bandEnd_; ++m) {
            if (isTouched(m) || !written(m)) continue;
            const McuBlocks blocks = blocksOf(m);
            for (size_t b = 0; b < coder_.blocks().size(); ++b) kept.emplace_back(blocks[b], *blocks[b]);
        }
        redraw(frame_, band_);
        for (const auto& [block, original] : kept) *block = original;
    }

private:
    // A walk's watch, and the MCUs it saw.
    struct Watching {
        WatchedCodes codes;
        std::vector<WatchedMcu>& seen;
    };
    // Walks the MCUs [from, to) with `coder`, as skipMcus does, watching
    // where `watching` is given; notes where each interval it ends ends.
    // `strictEnds`: an interval must end where its data does.
    bool walk(int64_t from, int64_t to, Predictors& predictors, const SequentialCoder& coder, const Watching* watching,
              bool strictEnds);
    // Decodes the band from where the reader stands, at its first MCU.
    bool decodeBandHere(Predictors predictors);

    const SequentialScan& scan_;
    FrameInfo frame_;
    SequentialCoder coder_;
    EntropyReader reader_;
    bool alone_;
    McuRect scanTouched_;                   // the touched MCUs in the scan's MCUs
    int across_ = 0;                        // the scan's MCUs per row
    int64_t total_ = 0;
    int64_t interval_ = 0;                  // MCUs per restart interval, 0 without
    int64_t intervals_ = 1;
    Stretches stretches_;
    CoefficientBand band_;
    int64_t bandBegin_ = 0, bandEnd_ = 0;
    Predictors bandPredictors_{};
    std::vector<McuSpan> spans_;            // per MCU of the band
    int64_t walkedFrom_ = 0;                // where the walk to the band began
    std::vector<WatchedMcu> onTheWaySeen_;
    std::optional<Watching> onTheWay_;      // the watch on the way to the band, where there was one
    std::vector<SourcePos> intervalEnds_;   // where each interval's last MCU ends, once walked
};

// Clips `touched` to the frame, then has `write` do the rest; a rectangle
// with nothing left of it sends the source as it is.
template <class Write>
bool WithScan(std::span<const uint8_t> source, const SequentialScan& scan, McuRect touched, const ByteSink& sink,
              const Write& write)
{
    touched = Clip(touched, scan.frame);
    if (touched.empty()) {
        sink(source);
        return true;
    }
    return write(touched);
}

}  // namespace jpegblocks
