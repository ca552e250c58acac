// The part of a sequential Huffman-coded scan that both of its writers walk:
// where its MCUs and restart intervals are, the walk to the band of MCU rows
// the text touches, the band's decoding and its redraw. The patch then codes
// only the touched MCUs again; the recode codes every MCU again with tables
// of its own.
#pragma once

#include "CoefficientBand.h"
#include "FrameReader.h"
#include "ScanCoder.h"
#include "ScanHeaders.h"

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

// Writes the file's bytes before the scan's data, SOI included, as they
// are but for the DHT segments: each definition of a table slot the scan
// uses defines the one `tables` has for that slot instead. The headers must
// be the ones ReadSequentialHeaders read from `file` as `scan`.
void WriteHeadersWithTables(std::span<const uint8_t> file, const SequentialScan& scan, const SequentialScan& tables,
                            EntropyWriter& out);

// One scan and the band of it a redraw works on: where its MCUs and
// restart intervals are, and how the band is decoded and redrawn.
class ScanWalk {
protected:
    // `touched` is in the frame's MCUs and inside the frame.
    ScanWalk(std::span<const uint8_t> file, const SequentialScan& scan, const McuRect& touched)
        : file_(file), scan_(scan), frame_(scan.frame), coder_(scan), reader_(file),
          alone_(scan.frame.components.size() == 1)
    {
        across_ = scan.mcusAcross;
        total_ = int64_t{scan.mcusAcross} * scan.mcusDown;
        interval_ = frame_.restartInterval;
        intervals_ = interval_ > 0 ? (total_ + interval_ - 1) / interval_ : 1;
        // The band the redraw sees is whole MCU rows of the frame; the scan
        // of a lone component has maxH x maxV of its MCUs in each of them.
        band_.firstMcuRow = std::max(0, touched.y0 - 1);
        band_.mcuRows = std::min(frame_.mcusDown, touched.y1 + 1) - band_.firstMcuRow;
        const int unitsX = alone_ ? frame_.maxH : 1, unitsY = alone_ ? frame_.maxV : 1;
        scanTouched_ = {touched.x0 * unitsX, touched.y0 * unitsY, std::min(touched.x1 * unitsX, scan.mcusAcross),
                    std::min(touched.y1 * unitsY, scan.mcusDown)};
        bandBegin_ = int64_t{band_.firstMcuRow} * unitsY * across_;
        bandEnd_ = std::min(int64_t{band_.firstMcuRow + band_.mcuRows} * unitsY, int64_t{scan.mcusDown}) * across_;
    }

    struct McuSpan {
        SourcePos start, end;
        Predictors after{};   // the DC predictors once the MCU is decoded
    };

    bool isTouched(int64_t m) const
    {
        const int64_t row = m / across_, column = m % across_;
        return row >= scanTouched_.y0 && row < scanTouched_.y1 && column >= scanTouched_.x0 && column < scanTouched_.x1;
    }
    bool startsInterval(int64_t m) const { return interval_ > 0 && m % interval_ == 0; }
    int64_t intervalOf(int64_t m) const { return interval_ > 0 ? m / interval_ : 0; }
    int64_t intervalEnd(int64_t index) const
    {
        return interval_ > 0 ? std::min(total_, (index + 1) * interval_) : total_;
    }

    const McuSpan& position(int64_t m) const { return spans_[static_cast<size_t>(m - bandBegin_)]; }

    using McuBlocks = std::array<Block*, kMaxBlocksInMcu>;
    McuBlocks blocksOf(int64_t m)
    {
        McuBlocks blocks{};
        const int row = static_cast<int>(m / across_), column = static_cast<int>(m % across_);
        size_t i = 0;
        for (const McuBlock& b : coder_.blocks()) {
            const ComponentInfo& c = frame_.components[b.component];
            const int down = alone_ ? 1 : c.v, across = alone_ ? 1 : c.h;
            blocks[i++] = &band_.at(frame_, b.component, row * down + b.dy, column * across + b.dx);
        }
        return blocks;
    }

    bool findStretches()
    {
        auto stretches = FindStretches(scan_, intervals_);
        if (!stretches) return false;
        stretches_ = std::move(*stretches);
        return true;
    }

    void seekInterval(int64_t index)
    {
        const size_t begin = stretches_.begin[static_cast<size_t>(index)];
        reader_.seek({begin, 0}, begin, stretches_.end[static_cast<size_t>(index)]);
    }

    // Walks past the MCUs [from, to) keeping nothing but the DC predictors;
    // from is 0, the start of an interval, or where the last walk stopped.
    // An interval that ends in the walk must end where its data does.
    bool skipMcus(int64_t from, int64_t to, Predictors& predictors)
    {
        for (int64_t m = from; m < to;) {
            if (m == 0 || startsInterval(m)) {
                seekInterval(intervalOf(m));
                predictors = {};
            }
            const int64_t end = intervalEnd(intervalOf(m));
            const int64_t stop = std::min(to, end);
            if (!coder_.skip(reader_, static_cast<int>(stop - m), predictors)) return false;
            if (stop == end && !reader_.atEnd()) throw rtl::JpegError(JWRN_EXTRANEOUS_DATA);
            m = stop;
        }
        return true;
    }

    // Walks from `walkFrom` (0 or the start of an interval) to the band and
    // decodes it.
    bool decodeBand(int64_t walkFrom)
    {
        band_.blocks.resize(frame_.components.size());
        for (size_t c = 0; c < frame_.components.size(); ++c)
            band_.blocks[c].resize(static_cast<size_t>(frame_.components[c].blocksAcross) *
                                   BandBlockRows(frame_, static_cast<int>(c), band_.firstMcuRow, band_.mcuRows));
        Predictors predictors{};
        if (!skipMcus(walkFrom, bandBegin_, predictors)) return false;
        bandPredictors_ = predictors;

        spans_.resize(static_cast<size_t>(bandEnd_ - bandBegin_));
        for (int64_t m = bandBegin_; m < bandEnd_; ++m) {
            if (m == 0 || startsInterval(m)) {
                if (m > bandBegin_ && !reader_.atEnd()) throw rtl::JpegError(JWRN_EXTRANEOUS_DATA);
                seekInterval(intervalOf(m));
                predictors = {};
            }
            McuSpan& span = spans_[static_cast<size_t>(m - bandBegin_)];
            span.start = reader_.position();
            if (!coder_.decode(reader_, blocksOf(m).data(), predictors)) return false;
            span.end = reader_.position();
            span.after = predictors;
        }
        if (bandEnd_ == intervalEnd(intervalOf(bandEnd_ - 1)) && !reader_.atEnd())
            throw rtl::JpegError(JWRN_EXTRANEOUS_DATA);
        return true;
    }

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

    std::span<const uint8_t> file_;
    const SequentialScan& scan_;
    FrameInfo frame_;
    ScanCoder coder_;                       // with the file's tables
    EntropyReader reader_;
    bool alone_;                            // one component, one block per MCU of the scan
    McuRect scanTouched_;                   // the touched MCUs in the scan's MCUs
    int across_ = 0;                        // the scan's MCUs per row
    int64_t total_ = 0;
    int64_t interval_ = 0;
    int64_t intervals_ = 1;
    Stretches stretches_;
    CoefficientBand band_;
    int64_t bandBegin_ = 0, bandEnd_ = 0;   // MCU indices
    Predictors bandPredictors_{};
    std::vector<McuSpan> spans_;            // per MCU of the band
};

// `r` less what lies outside the frame.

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
