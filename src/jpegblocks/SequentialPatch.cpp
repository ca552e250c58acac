// The patch is planned in full before a byte is written: find the restart
// intervals, walk to the band, decode it, let the caller redraw, encode the
// touched MCUs, decide how the data after them lines up. Only then does the
// output go out, mostly as spans of the source itself.
//
// Where the code after the last touched MCU does not end on the bit offset
// the source had there, everything behind it would have to move by a few
// bits: a shifted copy of the rest of the scan, whose exact end would take a
// walk through all of it to find. So the re-encoded blocks absorb the
// difference: a ZRL code before a block's EOB (sixteen zeros that the block
// has anyway) changes its length without changing a coefficient, and a few
// of them bring the output back onto the source's byte grid. The rest is
// then a plain byte copy. Only when the tables or the blocks leave no room
// for that is the rest shifted.
//
// Tables an encoder made to measure have no codes for symbols its blocks
// never used, which redrawn blocks often need. Such a table leaves its
// all-ones code free, and new 16-bit codes under it leave every existing
// code as it was: the DHT segment is written again and the data copied all
// the same. A large picture's tables have no room there; moving their last
// codes, the picture's rarest, to 16 bits makes it. The whole scan is then
// read through watching for those codes, and the few MCUs that use one are
// coded again with the new codes, their coefficients unchanged; the data
// between them is copied, shifted by the bits they gained. What neither way
// fits has the scan coded again whole.
#include "SequentialPatch.h"

#include "FrameReader.h"
#include "ScanSurvey.h"
#include "ScanWalk.h"

#include "rtl/Exceptions.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

namespace jpegblocks {

namespace {

// Numbers of ZRL codes per AC table whose lengths add up to `needed` bits
// modulo 8, as few bits as possible; nullopt when the room allows none.
std::optional<std::array<int, 4>> ChooseZrlCounts(int needed, const std::array<int, 4>& lengths,
                                                   const std::array<int, 4>& room)
{
    std::array<int, 4> limit{};
    for (int t = 0; t < 4; ++t) limit[t] = lengths[t] > 0 ? std::min(room[t], 7) : 0;
    std::optional<std::array<int, 4>> best;
    int bestBits = INT_MAX;
    for (int a = 0; a <= limit[0]; ++a)
        for (int b = 0; b <= limit[1]; ++b)
            for (int c = 0; c <= limit[2]; ++c)
                for (int d = 0; d <= limit[3]; ++d) {
                    const int bits = a * lengths[0] + b * lengths[1] + c * lengths[2] + d * lengths[3];
                    if (bits % 8 == needed && bits < bestBits) {
                        best = std::array<int, 4>{a, b, c, d};
                        bestBits = bits;
                    }
                }
    return best;
}

// The codes a table lacks for the symbols `counts` has, the most used first.
std::vector<uint8_t> MissingCodes(const HuffmanCodeTable& table, const std::array<uint32_t, 256>& counts)
{
    std::vector<uint8_t> missing = jpegstream::LackingSymbols(table, counts);
    std::stable_sort(missing.begin(), missing.end(), [&](uint8_t a, uint8_t b) { return counts[a] > counts[b]; });
    return missing;
}

// Codes this long or longer may move to make room: shorter ones are used so
// often that the MCUs using them would be most of the scan.
constexpr int kShortestMoved = 9;

// MCUs with moved codes worth a second thread to code again.
constexpr size_t kRecodedApart = 512;

class Patcher {
public:
    // `touched` is in the frame's MCUs and inside the frame.
    Patcher(std::span<const uint8_t> file, const SequentialScan& scan, const McuRect& touched, ScanSurvey* survey)
        : file_(file), scan_(scan), walk_(file, scan, touched), survey_(survey)
    {
        first_ = walk_.firstTouched();
        const int64_t lastTouched = walk_.lastTouched();
        last_ = rewritten(lastTouched + 1) ? lastTouched + 1 : lastTouched;
    }

    // False when the file needs the transcoder after all.
    bool plan(const Redraw& redraw)
    {
        if (!walk_.findStretches()) return false;
        if (!decodeBand()) return false;
        walk_.redrawBand(redraw, [this](int64_t m) { return rewritten(m); });
        if (!encodeTouched() && !(fitTables() && encodeTouched())) return false;
        // Bits that are no code of the file's tables are damage that
        // libjpeg's fast decoder reads as an end of block without a warning.
        // Once a table has codes for new symbols, such bits would read as one
        // of them and change every block after them, so a file whose tables
        // grow is read through first: its damage is raised, and the
        // transcoder reads the file as libjpeg does.
        // A file whose tables had codes moved is read through watching for
        // them, and the MCUs that use one are coded again with the new codes.
        // A survey made meanwhile may have read the scan already.
        if (moved_) {
            surveyed_ = survey_ != nullptr && survey_->watching(file_, walk_, watch_, watched_, intervalEnds_);
            if (!surveyed_ && !walk_.readEveryMcuWatching(watch_, watched_, intervalEnds_)) return false;
            std::erase_if(watched_, [this](const ScanWalk::WatchedMcu& w) { return rewritten(w.mcu); });
            if (!watched_.empty()) return recodeWatched();
        } else if (extended_) {
            surveyed_ = survey_ != nullptr && survey_->readsWhole(file_, walk_);
            if (!surveyed_ && !walk_.readEveryMcu()) return false;
        }
        alignTail();
        return planTail();
    }

    void write(const ByteSink& sink)
    {
        if (!watched_.empty()) return writeWithWatched(sink);
        EntropyWriter out(sink);
        const SourcePos start = walk_.position(first_).start;
        if (extended_) {
            WriteHeadersWithTables(file_, scan_, *fittedScan_, out);
            out.bytes(file_.subspan(scan_.dataBegin, start.byte - scan_.dataBegin));
        } else {
            out.bytes(file_.first(start.byte));
        }
        if (start.bit > 0) out.putBits(file_[start.byte] >> (8 - start.bit), start.bit);
        std::optional<SourcePos> copyFrom;
        SourcePos copyTo;
        const auto flushCopy = [&] {
            if (copyFrom) out.copyBits(file_, *copyFrom, copyTo);
            copyFrom.reset();
        };
        for (int64_t m = first_; m <= last_; ++m) {
            if (walk_.startsInterval(m) && m > first_) {
                flushCopy();
                out.padToByte();
                out.marker(jpegstream::RestartMarker(walk_.intervalOf(m) - 1));
            }
            if (rewritten(m)) {
                flushCopy();
                out.putBuffer(encoded_[static_cast<size_t>(m - first_)]);
            } else {
                if (!copyFrom) copyFrom = walk_.position(m).start;
                copyTo = walk_.position(m).end;
            }
        }
        flushCopy();
        writeTail(out);
        out.finish();
    }

    // Where codes moved, the scan is written as copies of the source's bits
    // between the MCUs coded again, rewritten or watched, in scan order;
    // every interval ends at its last MCU's last bit.
    void writeWithWatched(const ByteSink& sink)
    {
        EntropyWriter out(sink);
        WriteHeadersWithTables(file_, scan_, *fittedScan_, out);
        const Stretches& stretches = walk_.stretches();
        SourcePos from{scan_.dataBegin, 0};
        int64_t interval = 0;
        const auto endInterval = [&] {
            out.copyBits(file_, from, intervalEnds_[size_t(interval)]);
            out.padToByte();
            if (++interval < walk_.intervalCount()) {
                out.marker(jpegstream::RestartMarker(interval - 1));
                from = {stretches.begin[size_t(interval)], 0};
            }
        };
        const auto codedAgain = [&](int64_t m, SourcePos start, SourcePos end, const BitBuffer& bits) {
            while (walk_.intervalOf(m) > interval) endInterval();
            out.copyBits(file_, from, start);
            out.putBuffer(bits);
            from = end;
        };
        auto watched = watched_.begin();
        const auto watchedUpTo = [&](int64_t end) {
            for (; watched != watched_.end() && watched->mcu < end; ++watched)
                codedAgain(watched->mcu, watched->start, watched->end, watchedBits_[size_t(watched - watched_.begin())]);
        };
        for (int64_t m = first_; m <= last_; ++m) {
            if (!rewritten(m)) continue;
            watchedUpTo(m);
            codedAgain(m, walk_.position(m).start, walk_.position(m).end, encoded_[size_t(m - first_)]);
        }
        watchedUpTo(walk_.mcuCount());
        while (interval < walk_.intervalCount()) endInterval();
        out.bytes(file_.subspan(stretches.end.back()));
        out.finish();
    }

    PatchReport report() const
    {
        PatchReport r;
        for (int64_t m = first_; m <= last_; ++m) r.mcusRewritten += rewritten(m) ? 1 : 0;
        r.paddingCodes = paddingCodes_;
        r.tailShift = tailShift_;
        r.tailWalked = tailWalked_;
        r.tablesExtended = extended_;
        r.codesMoved = moved_;
        r.mcusRecoded = static_cast<int64_t>(watched_.size());
        r.surveyed = surveyed_;
        return r;
    }

private:
    // The way to the band is the survey's where it has read it (most of a
    // scan without restart intervals, for text near its end).
    bool decodeBand()
    {
        SourcePos start;
        Predictors before{};
        if (survey_ != nullptr && survey_->rowStart(file_, walk_, walk_.bandBegin(), start, before))
            return walk_.decodeBandAt(start, before);
        return walk_.decodeBand(walk_.intervalStart(walk_.intervalOf(walk_.bandBegin())));
    }

    // Touched MCUs are encoded again, and so is the MCU after each touched
    // run, whose first blocks' DC differences change with the run's.
    bool rewritten(int64_t m) const
    {
        if (m >= walk_.mcuCount()) return false;
        return walk_.isTouched(m) || (m > 0 && walk_.isTouched(m - 1) && !walk_.startsInterval(m));
    }

    Predictors before(int64_t m) const
    {
        if (m == walk_.bandBegin()) return walk_.bandPredictors();
        if (walk_.startsInterval(m)) return {};
        return walk_.position(m - 1).after;
    }

    // The coder of the rewritten MCUs: the file's tables, or those tables
    // with the codes fitTables gave them.
    const SequentialCoder& encoder() const { return fitted_ ? *fitted_ : walk_.coder(); }

    // Calls each(m, dc) for every rewritten MCU with the DC predictors
    // before it, which `each` moves on past the MCU; stops at a false.
    template <class Each>
    bool eachRewritten(const Each& each)
    {
        // The DC chain runs on through rewritten MCUs with their new values
        // and picks up the source's after every copied one.
        Predictors dc = before(first_);
        for (int64_t m = first_; m <= last_; ++m) {
            if (walk_.startsInterval(m)) dc = {};
            if (!rewritten(m)) {
                dc = walk_.position(m).after;
                continue;
            }
            if (!each(m, dc)) return false;
        }
        return true;
    }

    bool encodeTouched()
    {
        encoded_.assign(static_cast<size_t>(last_ - first_ + 1), BitBuffer{});
        dcBefore_.resize(encoded_.size());
        const std::vector<uint8_t> noPadding(walk_.coder().blocks().size(), 0);
        return eachRewritten([&](int64_t m, Predictors& dc) {
            const size_t i = static_cast<size_t>(m - first_);
            dcBefore_[i] = dc;
            return encoder().encode(encoded_[i], walk_.blocksOf(m).data(), dc, noPadding.data());
        });
    }

    // For tables that lack codes the rewritten MCUs need: each table gets
    // its missing symbols where it has room, or room made by moving its
    // last codes (whose MCUs are then coded again too). False when a table
    // can have neither.
    bool fitTables()
    {
        SymbolTally tally;
        const auto count = [&](int64_t m, Predictors& dc) {
            return walk_.coder().tally(walk_.blocksOf(m).data(), dc, tally);
        };
        if (!eachRewritten(count)) return false;
        SequentialScan grown = scan_;
        for (size_t t = 0; t < 4; ++t) {
            if (grown.tables.dc[t] && !fitTable(*grown.tables.dc[t], tally.dc[t], watch_.dc[t])) return false;
            if (grown.tables.ac[t] && !fitTable(*grown.tables.ac[t], tally.ac[t], watch_.ac[t])) return false;
        }
        fittedScan_ = std::move(grown);
        fitted_.emplace(fittedScan_->mcuBlocks, fittedScan_->tables);
        return true;
    }

    // Gives `table` codes for the symbols `counts` has and it lacks: in its
    // room, or in room made by moving its longest codes (`watch` then says
    // where the moved ones begin); false when neither holds them.
    bool fitTable(HuffmanCodeTable& table, const std::array<uint32_t, 256>& counts, uint32_t& watch)
    {
        const std::vector<uint8_t> missing = MissingCodes(table, counts);
        if (missing.empty()) return true;
        if (auto grown = jpegstream::ExtendedCodeTable(table, missing)) {
            table = std::move(*grown);
            extended_ = true;
            return true;
        }
        auto room = jpegstream::MakeRoom(table, missing, kShortestMoved);
        if (!room) return false;
        table = std::move(room->table);
        watch = room->firstMoved;
        extended_ = moved_ = true;
        return true;
    }

    // Codes again, with the moved codes, the MCUs outside the rewritten ones
    // that use a moved code: the same coefficients, the same DC differences.
    // False when they are so many that coding the whole scan is better.
    // With a core to spare (a survey has one), the second half of them is
    // coded on a thread of its own.
    bool recodeWatched()
    {
        if (int64_t(watched_.size()) > walk_.mcuCount() / 4) return false;
        watchedBits_.resize(watched_.size());
        const size_t count = watched_.size();
        if (survey_ == nullptr || count < kRecodedApart) return recodeWatched(0, count);
        bool secondDone = false;
        std::exception_ptr secondFailure;
        std::thread second;
        try {
            second = std::thread([&] {
                try {
                    secondDone = recodeWatched(count / 2, count);
                } catch (...) {
                    secondFailure = std::current_exception();
                }
            });
        } catch (const std::system_error&) {
            return recodeWatched(0, count);
        }
        bool firstDone = false;
        try {
            firstDone = recodeWatched(0, count / 2);
        } catch (...) {
            second.join();
            throw;
        }
        second.join();
        if (secondFailure) std::rethrow_exception(secondFailure);
        return firstDone && secondDone;
    }

    bool recodeWatched(size_t from, size_t to)
    {
        std::vector<Block> blocks(walk_.coder().blocks().size());
        std::vector<Block*> pointers;
        for (Block& block : blocks) pointers.push_back(&block);
        const std::vector<uint8_t> noPadding(blocks.size(), 0);
        EntropyReader reader(file_);
        for (size_t i = from; i < to; ++i) {
            const ScanWalk::WatchedMcu& w = watched_[i];
            const size_t interval = size_t(walk_.intervalOf(w.mcu));
            reader.seek(w.start, walk_.stretches().begin[interval], walk_.stretches().end[interval]);
            Predictors dc = w.before;
            if (!walk_.coder().decode(reader, pointers.data(), dc)) return false;
            dc = w.before;
            if (!encoder().encode(watchedBits_[i], pointers.data(), dc, noPadding.data())) return false;
        }
        return true;
    }

    // The output's bit offset within its byte where the tail starts; the
    // output matches the source's offset at the first touched MCU and at
    // every restart marker.
    int64_t alignmentStart() const
    {
        return std::max(first_, walk_.intervalStart(walk_.intervalOf(last_)));
    }
    int tailOffset() const
    {
        const int64_t from = alignmentStart();
        int64_t bits = walk_.position(from).start.bit;
        for (int64_t m = from; m <= last_; ++m)
            bits += rewritten(m) ? static_cast<int64_t>(encoded_[static_cast<size_t>(m - first_)].bitCount())
                                 : walk_.position(m).end.bit - walk_.position(m).start.bit;
        return static_cast<int>(((bits % 8) + 8) % 8);
    }

    // Pads rewritten blocks of the tail's interval with ZRL codes until the
    // tail starts on the bit offset it has in the source.
    void alignTail()
    {
        // With nothing of the interval left after the last rewritten MCU
        // there is nothing to line up: a marker follows at once.
        if (last_ + 1 == walk_.intervalEnd(walk_.intervalOf(last_))) return;
        const int needed = (walk_.position(last_).end.bit - tailOffset() + 8) % 8;
        if (needed == 0) return;
        const int64_t from = alignmentStart();
        std::array<int, 4> lengths{}, room{};
        for (int t = 0; t < 4; ++t) lengths[t] = encoder().zrlLength(t);
        const auto& layout = walk_.coder().blocks();
        for (int64_t m = from; m <= last_; ++m) {
            if (!rewritten(m)) continue;
            const ScanWalk::McuBlocks blocks = walk_.blocksOf(m);
            for (size_t b = 0; b < layout.size(); ++b)
                room[layout[b].acTable] += SequentialCoder::PaddingRoom(*blocks[b]);
        }
        auto counts = ChooseZrlCounts(needed, lengths, room);
        if (!counts) return;
        for (int64_t m = from; m <= last_; ++m) {
            if (!rewritten(m)) continue;
            const ScanWalk::McuBlocks blocks = walk_.blocksOf(m);
            std::vector<uint8_t> padding(layout.size(), 0);
            bool padded = false;
            for (size_t b = 0; b < layout.size(); ++b) {
                int& left = (*counts)[layout[b].acTable];
                const int given = std::min(left, SequentialCoder::PaddingRoom(*blocks[b]));
                padding[b] = static_cast<uint8_t>(given);
                left -= given;
                padded = padded || given > 0;
            }
            if (!padded) continue;
            const size_t i = static_cast<size_t>(m - first_);
            Predictors dc = dcBefore_[i];
            BitBuffer again;
            // The same symbols as before plus ZRL codes the table was checked
            // to have; the tail's offset is measured again from what is kept.
            if (encoder().encode(again, blocks.data(), dc, padding.data())) {
                encoded_[i] = std::move(again);
                for (const uint8_t codes : padding) paddingCodes_ += codes;
            }
        }
    }

    // Where the copy of the tail's interval ends when it has to be shifted:
    // at the last MCU's last bit, not at the source's padding.
    bool planTail()
    {
        const SourcePos from = walk_.position(last_).end;
        tailShift_ = (tailOffset() - from.bit + 8) % 8;
        if (tailShift_ == 0) return true;
        const int64_t index = walk_.intervalOf(last_);
        const size_t begin = walk_.stretches().begin[static_cast<size_t>(index)];
        const size_t end = walk_.stretches().end[static_cast<size_t>(index)];
        if (last_ + 1 == walk_.intervalEnd(index)) {
            tailEnd_ = from;
            return true;
        }
        // The source's last byte ends in at most seven 1-bits of padding. If
        // its last tailShift_ bits hold a zero they are not all padding, and
        // copying the whole byte leaves fewer than eight padding bits after
        // the shift; otherwise only a walk tells where the data ends.
        const size_t lastByte = EntropyReader::LastDataByte(file_.data(), begin, end);
        const unsigned mask = (1u << tailShift_) - 1;
        if (from.byte < lastByte && (file_[lastByte] & mask) != mask) {
            tailEnd_ = {end, 0};
            return true;
        }
        tailWalked_ = true;
        walk_.reader().seek(from, begin, end);
        Predictors predictors = walk_.position(last_).after;
        const auto rest = static_cast<int>(walk_.intervalEnd(index) - last_ - 1);
        if (!walk_.coder().skip(walk_.reader(), rest, predictors)) return false;
        if (!walk_.reader().atEnd()) throw rtl::JpegError(JWRN_EXTRANEOUS_DATA);
        tailEnd_ = walk_.reader().position();
        return true;
    }

    void writeTail(EntropyWriter& out) const
    {
        const SourcePos from = walk_.position(last_).end;
        if (tailShift_ == 0) {
            size_t next = from.byte;
            if (from.bit > 0) {
                const uint8_t byte = file_[from.byte];
                out.putBits(byte & ((1u << (8 - from.bit)) - 1), 8 - from.bit);
                next += byte == 0xFF ? 2 : 1;
            }
            out.bytes(file_.subspan(next));
            return;
        }
        const int64_t index = walk_.intervalOf(last_);
        out.copyBits(file_, from, tailEnd_);
        out.padToByte();
        if (index + 1 == walk_.intervalCount()) {
            out.bytes(file_.subspan(walk_.stretches().end[static_cast<size_t>(index)]));
        } else {
            out.marker(jpegstream::RestartMarker(index));
            out.bytes(file_.subspan(walk_.stretches().begin[static_cast<size_t>(index + 1)]));
        }
    }

    std::span<const uint8_t> file_;
    const SequentialScan& scan_;
    ScanWalk walk_;
    ScanSurvey* survey_;                    // nullptr without one
    bool surveyed_ = false;                 // the survey read the scan for the patch
    std::optional<SequentialScan> fittedScan_;  // the scan with the tables fitTables made
    std::optional<SequentialCoder> fitted_;
    bool extended_ = false;                 // some table has codes the file's lacked
    bool moved_ = false;                    // some table's last codes moved to make room
    WatchedCodes watch_;                    // where the moved codes begin, per table
    std::vector<ScanWalk::WatchedMcu> watched_;  // MCUs not rewritten that use moved codes
    std::vector<BitBuffer> watchedBits_;         // and their coding with the new codes
    std::vector<SourcePos> intervalEnds_;
    int64_t first_ = 0, last_ = 0;          // the first and last rewritten MCU
    std::vector<BitBuffer> encoded_;        // per MCU from first_ to last_; empty for copied ones
    std::vector<Predictors> dcBefore_;
    int paddingCodes_ = 0;
    int tailShift_ = 0;
    bool tailWalked_ = false;
    SourcePos tailEnd_;
};

}  // namespace

bool PatchSequentialScanTo(std::span<const uint8_t> source, McuRect touched, const Redraw& redraw, const ByteSink& sink,
                        PatchReport* report)
{
    const auto scan = ReadSequentialHeaders(source);
    return scan && PatchSequentialScanTo(source, *scan, touched, redraw, sink, report);
}

bool PatchSequentialScanTo(std::span<const uint8_t> source, const SequentialScan& scan, McuRect touched,
                           const Redraw& redraw, const ByteSink& sink, PatchReport* report, ScanSurvey* survey)
{
    return WithScan(source, scan, touched, sink, [&](const McuRect& clipped) {
        Patcher patcher(source, scan, clipped, survey);
        if (!patcher.plan(redraw)) return false;
        patcher.write(sink);
        if (report != nullptr) *report = patcher.report();
        return true;
    });
}

std::optional<std::vector<uint8_t>> PatchSequentialScan(std::span<const uint8_t> source, McuRect touched,
                                                     const Redraw& redraw)
{
    std::vector<uint8_t> out;
    out.reserve(source.size() + source.size() / 64 + 4096);
    const ByteSink sink = [&out](std::span<const uint8_t> piece) { out.insert(out.end(), piece.begin(), piece.end()); };
    if (!PatchSequentialScanTo(source, touched, redraw, sink)) return std::nullopt;
    return out;
}
}  // namespace jpegblocks
