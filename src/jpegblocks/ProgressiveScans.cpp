#include "ProgressiveScans.h"

#include "BlockRedraw.h"
#include "FrameReader.h"
#include "jpegstream/ProgressiveCoder.h"
#include "rtl/LargeBuffer.h"

#include <algorithm>
#include <array>

namespace jpegblocks {

namespace {

using namespace jpegstream;
using jpegstream::Codestream;

// Which coefficients of the blocks of one MCU row of the frame the scans
// read so far have made nonzero, per component: bit k for zigzag position
// k. The scans are read side by side a row at a time, so a refinement finds
// here the positions of the row at hand, and no more is held.
class RowMasks {
public:
    explicit RowMasks(const FrameInfo& frame) : frame_(frame)
    {
        for (const ComponentInfo& c : frame.components) masks_.emplace_back(size_t(c.v) * size_t(c.blocksAcross));
    }

    void startRow(int mcuRow)
    {
        mcuRow_ = mcuRow;
        for (std::vector<uint64_t>& masks : masks_) std::fill(masks.begin(), masks.end(), 0);
    }

    // The masks of a component's block row, which lies in the row at hand.
    uint64_t* row(int component, int blockRow)
    {
        const ComponentInfo& c = frame_.components[size_t(component)];
        return masks_[size_t(component)].data() + size_t(blockRow - mcuRow_ * c.v) * size_t(c.blocksAcross);
    }

    // Copies the row at hand's masks of a component into `frameMasks`, which
    // holds every block of the component row by row.
    void copyTo(int component, std::vector<uint64_t>& frameMasks)
    {
        const ComponentInfo& c = frame_.components[size_t(component)];
        const int first = mcuRow_ * c.v, end = std::min(first + c.v, c.blocksDown);
        if (first < end)
            std::copy_n(row(component, first), size_t(end - first) * size_t(c.blocksAcross),
                        frameMasks.begin() + long(first) * c.blocksAcross);
    }

private:
    const FrameInfo& frame_;
    int mcuRow_ = 0;
    std::vector<std::vector<uint64_t>> masks_;
};

// The scan's units before MCU row `mcuRow` of the frame.
int UnitsBeforeRow(const FrameInfo& frame, const ProgressiveScan& scan, int mcuRow)
{
    if (scan.components.size() > 1) return mcuRow * frame.mcusAcross;
    const int c = scan.components[0];
    return std::min(mcuRow * frame.components[size_t(c)].v, CodedBlocksDown(frame, c)) * CodedBlocksAcross(frame, c);
}

// Decodes one scan into the file's blocks and finds where to cut it, a
// stretch of units at a time: the scans of a file are read side by side.
class ScanDecoder {
public:
    ScanDecoder(std::span<const uint8_t> source, ProgressiveFile& file, ProgressiveScan& scan, int bandBegin, int bandEnd)
        : source_(source), file_(file), scan_(scan), coder_(scan.ss, scan.se, scan.al, ScanDecoders(file, scan)),
          reader_(source), atBegin_(source), bandBegin_(bandBegin),
          across_(scan.components.size() == 1 ? CodedBlocksAcross(file.frame, scan.components[0]) : file.frame.mcusAcross)
    {
        if (scan.components.size() > 1) {
            for (size_t slot = 0; slot < scan.components.size(); ++slot) {
                const ComponentInfo& c = file.frame.components[size_t(scan.components[slot])];
                for (int y = 0; y < c.v; ++y)
                    for (int x = 0; x < c.h; ++x) mcuBlocks_.push_back({int(slot), scan.components[slot], y, x});
            }
        }
        endTarget_ = std::min(bandEnd, scan.units);
        // A first DC scan codes differences: the unit after the band is coded
        // again too, unless a restart starts it afresh.
        const int ri = scan.restartInterval;
        if (scan.ss == 0 && scan.ah == 0 && endTarget_ < scan.units && (ri == 0 || endTarget_ % ri != 0)) ++endTarget_;
        scan.longCodesKept = scan.ss != 0;
        openInterval(reader_, 0, at_);
    }

    // Decodes the units up to `end`, the blocks of a one-component scan's
    // refinement reading their nonzero positions from `masks`. False for a
    // code no table has, as for anything else libjpeg would read otherwise
    // than this decoder.
    bool decodeTo(int end, RowMasks& masks)
    {
        try {
            if (!mcuBlocks_.empty()) return decodeUnits<Kind::Mcus>(end, masks);
            if (scan_.ss == 0) return decodeUnits<Kind::DcBlocks>(end, masks);
            if (scan_.ah == 0) return decodeUnits<Kind::AcFirst>(end, masks);
            return bitInstructions_ ? decodeUnits<Kind::AcRefinement, true>(end, masks)
                                    : decodeUnits<Kind::AcRefinement, false>(end, masks);
        } catch (const rtl::EJPEG&) {
            return false;
        }
    }

    // Once every unit is decoded: the end of the last interval and the cuts.
    bool finish()
    {
        if (!closeInterval(reader_)) return false;
        scan_.cutBegin.at = atBegin_.position();
        if (!endFound_) scan_.cutEnd = {scan_.units, interval_, scan_.intervals.back().codedEnd};
        return true;
    }

private:
    // A block of an interleaved scan's MCU: its component's place in the
    // scan, the component, and its place in the MCU.
    struct InterleavedBlock {
        int slot, component, dy, dx;
    };

    // The scan's kind, which its unit loop is made for.
    enum class Kind { Mcus, DcBlocks, AcFirst, AcRefinement };

    // Where the decoding stands: the unit (at a block row and column of a
    // one-component scan, an MCU row and column otherwise), the blocks left
    // in a run of empty ones, and the DC predictions. The loop works on a
    // copy, which stays in registers.
    struct Cursor {
        int unit = 0, row = 0, col = 0;
        int eobrun = 0;
        std::array<int, 4> predictions{};
    };

    // A one-component scan's kept blocks (none outside the kept rows) and
    // nonzero positions of the row at hand.
    struct RowBlocks {
        Block* kept = nullptr;
        uint64_t* masks = nullptr;
    };

    // With `kInstructions`, a refinement's blocks outside the kept rows are
    // read with the processor's bit instructions.
    template <Kind kind, bool kInstructions = false>
    bool decodeUnits(int end, RowMasks& masks)
    {
        EntropyReader reader = reader_;
        Cursor at = at_;
        RowBlocks row = rowBlocks<kind>(at, masks);
        const auto advance = [&](int units) {
            at.unit += units;
            at.col += units;
            if (at.col == across_) {
                at.col = 0;
                ++at.row;
                row = rowBlocks<kind>(at, masks);
            }
        };
        while (at.unit < end) {
            if (at.unit == intervalEnd_) {
                if (!closeInterval(reader)) return false;
                openInterval(reader, interval_ + 1, at);
            }
            if (const int passed = dcRefinementToPass<kind>(at, row, end); passed > 0) {
                // A DC refinement sends a bit a block.
                reader.skip(passed * (kind == Kind::Mcus ? int(mcuBlocks_.size()) : 1));
                advance(passed);
                continue;
            }
            noteCuts(reader, at);
            if (!decodeUnit<kind, kInstructions>(reader, at, row)) return false;
            advance(1);
        }
        reader_ = reader;
        at_ = at;
        return true;
    }

    template <Kind kind>
    [[gnu::always_inline]] RowBlocks rowBlocks(const Cursor& at, RowMasks& masks) const
    {
        if constexpr (kind == Kind::Mcus) return {};
        const int component = scan_.components[0];
        return {file_.kept(component, at.row, 0), kind == Kind::DcBlocks ? nullptr : masks.row(component, at.row)};
    }

    // How many units of a DC refinement from the cursor on can be passed
    // over as bits without a look: the rest of a row outside the kept rows,
    // short of a restart and of the cuts. 0 for every other scan.
    template <Kind kind>
    [[gnu::always_inline]] int dcRefinementToPass(const Cursor& at, const RowBlocks& row, int end) const
    {
        if constexpr (kind != Kind::Mcus && kind != Kind::DcBlocks) return 0;
        const int stop = std::min({end, intervalEnd_, at.unit + across_ - at.col});
        const bool kept = kind == Kind::Mcus ? at.row >= file_.keptFirstRow && at.row < file_.keptEndRow : row.kept != nullptr;
        const bool passable = scan_.ah != 0 && !kept && (stop <= bandBegin_ || at.unit > bandBegin_) &&
                              (endFound_ || stop <= endTarget_);
        return passable ? stop - at.unit : 0;
    }

    // The cuts: the last unit at or before the band's first that no run of
    // empty blocks reaches, and the first such at or after its end.
    [[gnu::always_inline]] void noteCuts(const EntropyReader& reader, const Cursor& at)
    {
        if (at.eobrun != 0) return;
        if (at.unit <= bandBegin_) {
            scan_.cutBegin = {at.unit, interval_, {}};
            atBegin_ = reader;
        }
        if (!endFound_ && at.unit >= endTarget_) {
            scan_.cutEnd = {at.unit, interval_, reader.position()};
            endFound_ = true;
        }
    }

    template <Kind kind, bool kInstructions>
    [[gnu::always_inline]] bool decodeUnit(EntropyReader& reader, Cursor& at, const RowBlocks& row)
    {
        if constexpr (kind == Kind::Mcus) {
            return decodeMcu(reader, at);
        } else if constexpr (kind == Kind::DcBlocks) {
            Block* block = row.kept != nullptr ? row.kept + at.col : nullptr;
            return scan_.ah == 0 ? coder_.dcFirst(reader, block, 0, at.predictions) : coder_.dcRefine(reader, block);
        } else if constexpr (kind == Kind::AcFirst) {
            // Most blocks of a first AC scan lie in runs of empty blocks,
            // which read nothing and change nothing.
            if (at.eobrun > 0) {
                --at.eobrun;
                return true;
            }
            const EntropyReader::Mark unitBegin = reader.mark();
            bool longCode = false;
            const bool ok = coder_.acFirst(reader, row.kept != nullptr ? row.kept + at.col : nullptr, row.masks[at.col],
                                    at.eobrun, longCode);
            if (longCode && ok) noteLongCode(at.unit, unitBegin, reader.mark(), 0);
            return ok;
        } else {
            const EntropyReader::Mark unitBegin = reader.mark();
            const uint64_t before = row.masks[at.col];
            bool longCode = false;
            const bool ok = row.kept != nullptr
                                ? coder_.acRefine(reader, row.kept[at.col], row.masks[at.col], at.eobrun, longCode)
                                : coder_.acRefinePassing<kInstructions>(reader, row.masks[at.col], at.eobrun, longCode);
            if (longCode && ok) noteLongCode(at.unit, unitBegin, reader.mark(), before);
            return ok;
        }
    }

    void openInterval(EntropyReader& reader, int i, Cursor& at)
    {
        interval_ = i;
        const ProgressiveScan::Interval& interval = scan_.intervals[size_t(i)];
        reader.seek({interval.rawBegin, 0}, interval.rawBegin, interval.dataEnd);
        at.eobrun = 0;
        at.predictions.fill(0);
        const int ri = scan_.restartInterval;
        intervalEnd_ = ri == 0 ? scan_.units : std::min(scan_.units, interval.firstUnit + ri);
    }

    bool closeInterval(const EntropyReader& reader)
    {
        if (reader.overrun()) return false;
        ProgressiveScan::Interval& interval = scan_.intervals[size_t(interval_)];
        interval.codedEnd = reader.position();
        return paddedWithOnes(interval);
    }

    // What follows the last unit's bits up to the restart marker or the
    // scan's end: fewer than eight one bits.
    bool paddedWithOnes(const ProgressiveScan::Interval& interval) const
    {
        const SourcePos end = interval.codedEnd;
        if (end.byte == interval.dataEnd) return end.bit == 0;
        if (end.bit == 0 || end.byte != EntropyReader::LastDataByte(source_.data(), interval.rawBegin, interval.dataEnd))
            return false;
        const uint8_t mask = uint8_t((1 << (8 - end.bit)) - 1);
        return (source_[end.byte] & mask) == mask;
    }

    // An MCU of an interleaved scan, which codes DC values only.
    [[gnu::always_inline]] bool decodeMcu(EntropyReader& reader, Cursor& at)
    {
        const bool kept = at.row >= file_.keptFirstRow && at.row < file_.keptEndRow;
        for (const InterleavedBlock& b : mcuBlocks_) {
            const ComponentInfo& c = file_.frame.components[size_t(b.component)];
            Block* block = kept ? file_.kept(b.component, at.row * c.v + b.dy, at.col * c.h + b.dx) : nullptr;
            const bool ok = scan_.ah == 0 ? coder_.dcFirst(reader, block, size_t(b.slot), at.predictions)
                                           : coder_.dcRefine(reader, block);
            if (!ok) return false;
        }
        return true;
    }

    // Notes a unit of an AC scan that read a long code, with its block's
    // nonzero positions before the scan, while there are few enough of them
    // for coding those units again to be worth it.
    void noteLongCode(int unit, EntropyReader::Mark begin, EntropyReader::Mark end, uint64_t nonzeroBefore)
    {
        if (!scan_.longCodesKept) return;
        if (scan_.longCodeUnits.size() >= size_t(scan_.units / 4)) {
            scan_.longCodesKept = false;
            scan_.longCodeUnits = {};
            return;
        }
        const size_t stretch = scan_.intervals[size_t(interval_)].rawBegin;
        scan_.longCodeUnits.push_back({unit, interval_, EntropyReader::Position(source_.data(), stretch, begin),
                                       EntropyReader::Position(source_.data(), stretch, end), nonzeroBefore});
    }

    std::span<const uint8_t> source_;
    ProgressiveFile& file_;
    ProgressiveScan& scan_;
    ProgressiveDecoder coder_;
    std::vector<InterleavedBlock> mcuBlocks_;  // an interleaved scan's blocks in each MCU
    EntropyReader reader_;
    // The reader as it stood at the cut before the band; its position is
    // worked out once, not at every unit that might be the cut.
    EntropyReader atBegin_;
    int bandBegin_, endTarget_ = 0;
    bool endFound_ = false;
    int across_;   // units in a row: a one-component scan's blocks, or the frame's MCUs
    bool bitInstructions_ = HasBitInstructions();
    Cursor at_;
    int interval_ = 0, intervalEnd_ = 0;
};

// The scan as libjpeg's encoder takes it in a script.
jpeg_scan_info ScriptEntry(const ProgressiveScan& scan)
{
    jpeg_scan_info info{};
    info.comps_in_scan = static_cast<int>(scan.components.size());
    std::copy(scan.components.begin(), scan.components.end(), info.component_index);
    info.Ss = scan.ss;
    info.Se = scan.se;
    info.Ah = scan.ah;
    info.Al = scan.al;
    return info;
}

}  // namespace

std::vector<HuffmanDecoder> ScanDecoders(const ProgressiveFile& file, const ProgressiveScan& scan,
                                         const jpegstream::HuffmanCodeTable* codedWith)
{
    std::vector<HuffmanDecoder> decoders;
    for (int table : scan.tables) {
        if (table < 0) {
            decoders.emplace_back();
            continue;
        }
        const HuffmanDefinition& had = file.tables[size_t(table)];
        decoders.push_back(BuildDecoder(codedWith != nullptr ? *codedWith : had.codes, had.tableClass == 0));
    }
    return decoders;
}

std::optional<ProgressiveFile> ReadProgressive(std::span<const uint8_t> source, const Codestream& stream,
                                               const FrameInfo& frame, const ReadRequest& request)
{
    ProgressiveFile file;
    file.frame = frame;
    if (!frame.progressive || frame.components.size() > 4) return std::nullopt;
    if (!ReadScanHeaders(stream, file)) return std::nullopt;
    file.segments = &stream.segments;
    file.tables = stream.tables;
    // The redraw's band with its context rows, and a row either side for
    // cuts that a run of empty blocks moves past the band.
    file.keptFirstRow = request.everyRow ? 0 : std::max(0, request.firstRow - kSmoothingContextRows - 1);
    file.keptEndRow = request.everyRow ? frame.mcusDown : std::min(frame.mcusDown, request.endRow + kSmoothingContextRows + 1);
    // Up to tens of megabytes, touched for the first time: huge pages spare
    // the page faults that would cost more than the decoding.
    file.blocks.resize(frame.components.size());
    for (size_t c = 0; c < frame.components.size(); ++c) {
        const ComponentInfo& info = frame.components[c];
        const int rows = std::min(info.blocksDown, file.keptEndRow * info.v) - file.keptFirstRow * info.v;
        const size_t count = size_t(std::max(rows, 0)) * size_t(info.blocksAcross);
        rtl::ReserveLarge(file.blocks[c], count);
        file.blocks[c].resize(count);
    }
    std::vector<ScanDecoder> decoders;
    decoders.reserve(file.scans.size());
    for (size_t s = 0; s < file.scans.size(); ++s) {
        ProgressiveScan& scan = file.scans[s];
        if (std::find(request.history.begin(), request.history.end(), s) != request.history.end() && scan.ah != 0 &&
            scan.ss != 0) {
            const ComponentInfo& c = frame.components[size_t(scan.components[0])];
            scan.history.assign(size_t(c.blocksAcross) * size_t(c.blocksDown), 0);
        }
        decoders.emplace_back(source, file, scan, UnitsBeforeRow(frame, scan, request.firstRow),
                              UnitsBeforeRow(frame, scan, request.endRow));
    }
    // Row by row, each scan in turn: a block's nonzero positions are needed
    // only while its row is read.
    RowMasks masks(frame);
    for (int row = 0; row < frame.mcusDown; ++row) {
        masks.startRow(row);
        for (size_t s = 0; s < file.scans.size(); ++s) {
            ProgressiveScan& scan = file.scans[s];
            if (!scan.history.empty()) masks.copyTo(scan.components[0], scan.history);
            if (!decoders[s].decodeTo(UnitsBeforeRow(frame, scan, row + 1), masks)) return std::nullopt;
        }
    }
    for (size_t s = 0; s < file.scans.size(); ++s) {
        if (!decoders[s].finish()) return std::nullopt;
        file.frame.scans.push_back(ScriptEntry(file.scans[s]));
    }
    return file;
}

}  // namespace jpegblocks
