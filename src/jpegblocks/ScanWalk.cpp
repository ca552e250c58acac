#include "ScanWalk.h"

#include <algorithm>
#include <cstring>

#include <jerror.h>

namespace jpegblocks {

// The restart markers the walk met in the scan's data, and the marker that
// ends it, read as the interval structure needs them.
std::optional<Stretches> FindStretches(const SequentialScan& scan, int64_t intervals)
{
    const jpegstream::ScanHeader& coded = scan.stream->scans.front();
    Stretches s;
    s.begin.push_back(scan.dataBegin);
    for (const jpegstream::DataMarker& marker : coded.markers) {
        // FF FF 00 is a data FF to libjpeg, a marker's start to this reader.
        if (coded.oddStuffing < marker.at) return std::nullopt;
        s.end.push_back(marker.at);
        const auto found = static_cast<int64_t>(s.end.size());
        if (jpegstream::IsRestart(marker.code)) {
            if (marker.code != jpegstream::RestartMarker(found - 1))
                throw rtl::JpegError(JWRN_MUST_RESYNC, {marker.code, int((found - 1) & 7)});
            // A restart marker after the last interval: sound when EOI
            // follows at once, but not worth a path of its own.
            if (found >= intervals) return std::nullopt;
            s.begin.push_back(marker.after);
            continue;
        }
        if (found < intervals) throw rtl::JpegError(JWRN_HIT_MARKER);
        if (marker.code != jpegstream::EOI) return std::nullopt;
        return s;
    }
    // The file ends inside the data.
    if (coded.oddStuffing != SIZE_MAX) return std::nullopt;
    throw rtl::JpegError(JWRN_JPEG_EOF);
}

ScanWalk::ScanWalk(std::span<const uint8_t> file, const SequentialScan& scan, const McuRect& frameTouched)
    : scan_(scan), frame_(scan.frame), coder_(scan.mcuBlocks, scan.tables), reader_(file), alone_(scan.frame.components.size() == 1)
{
    across_ = scan.mcusAcross;
    total_ = int64_t{scan.mcusAcross} * scan.mcusDown;
    interval_ = frame_.restartInterval;
    intervals_ = interval_ > 0 ? (total_ + interval_ - 1) / interval_ : 1;
    intervalEnds_.resize(static_cast<size_t>(intervals_));
    // The band the redraw sees is whole MCU rows of the frame; the scan of
    // a lone component has maxH x maxV of its MCUs in each of them.
    band_ = BandAround(frame_, frameTouched, 1);
    const int unitsX = alone_ ? frame_.maxH : 1, unitsY = alone_ ? frame_.maxV : 1;
    scanTouched_ = {frameTouched.x0 * unitsX, frameTouched.y0 * unitsY,
                    std::min(frameTouched.x1 * unitsX, scan.mcusAcross), std::min(frameTouched.y1 * unitsY, scan.mcusDown)};
    bandBegin_ = int64_t{band_.firstMcuRow} * unitsY * across_;
    bandEnd_ = std::min(int64_t{band_.firstMcuRow + band_.mcuRows} * unitsY, int64_t{scan.mcusDown}) * across_;
}

bool LacksSymbols(const SequentialScan& scan)
{
    return std::any_of(scan.components.begin(), scan.components.end(), [&](const ScanComponent& c) {
        return scan.tables.dc[size_t(c.dcTable)]->symbols.size() < 12 || scan.tables.ac[size_t(c.acTable)]->symbols.size() < 162;
    });
}

WatchedCodes LongCodes(const SequentialScan& scan)
{
    // A table with every symbol never has codes moved.
    constexpr int kLength = 12;
    WatchedCodes codes;
    for (const ScanComponent& c : scan.components) {
        const HuffmanCodeTable& dc = *scan.tables.dc[size_t(c.dcTable)];
        const HuffmanCodeTable& ac = *scan.tables.ac[size_t(c.acTable)];
        if (dc.symbols.size() < 12) codes.dc[size_t(c.dcTable)] = jpegstream::FirstCodeOfLength(dc, kLength);
        if (ac.symbols.size() < 162) codes.ac[size_t(c.acTable)] = jpegstream::FirstCodeOfLength(ac, kLength);
    }
    return codes;
}

bool Covers(const WatchedCodes& wide, const WatchedCodes& narrow)
{
    for (size_t t = 0; t < 4; ++t)
        if (wide.dc[t] > narrow.dc[t] || wide.ac[t] > narrow.ac[t]) return false;
    return true;
}

ScanWalk::McuBlocks ScanWalk::blocksOf(int64_t m)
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

bool ScanWalk::findStretches()
{
    auto stretches = FindStretches(scan_, intervals_);
    if (!stretches) return false;
    stretches_ = std::move(*stretches);
    return true;
}

void ScanWalk::seekInterval(int64_t index)
{
    const size_t begin = stretches_.begin[static_cast<size_t>(index)];
    reader_.seek({begin, 0}, begin, stretches_.end[static_cast<size_t>(index)]);
}

bool ScanWalk::walk(int64_t from, int64_t to, Predictors& predictors, const SequentialCoder& coder, const Watching* watching,
                    bool strictEnds)
{
    for (int64_t m = from; m < to;) {
        if (m == 0 || startsInterval(m)) {
            seekInterval(intervalOf(m));
            predictors = {};
        }
        const int64_t end = intervalEnd(intervalOf(m));
        const int64_t stop = std::min(to, end);
        const auto note = [&, first = m](int mcu, EntropyReader::Mark start, EntropyReader::Mark after,
                                         const Predictors& before) {
            watching->seen.push_back({first + mcu, reader_.position(start), reader_.position(after), before});
        };
        const bool walked = watching != nullptr
                                ? coder.skipWatching(reader_, static_cast<int>(stop - m), predictors, watching->codes, note)
                                : coder.skip(reader_, static_cast<int>(stop - m), predictors);
        if (!walked) return false;
        if (stop == end) {
            if (strictEnds && !reader_.atEnd()) throw rtl::JpegError(JWRN_EXTRANEOUS_DATA);
            intervalEnds_[static_cast<size_t>(intervalOf(m))] = reader_.position();
        }
        m = stop;
    }
    return true;
}

bool ScanWalk::skipMcus(int64_t from, int64_t to, Predictors& predictors)
{
    return walk(from, to, predictors, coder_, nullptr, true);
}

bool ScanWalk::readEveryMcu()
{
    for (int64_t index = 0; index < intervals_; ++index) {
        seekInterval(index);
        Predictors predictors{};
        if (!coder_.skip(reader_, static_cast<int>(intervalEnd(index) - intervalStart(index)), predictors)) return false;
    }
    return true;
}

bool ScanWalk::readEveryMcuWatching(const WatchedCodes& codes, std::vector<WatchedMcu>& seen,
                                    std::vector<SourcePos>& intervalEnds)
{
    const SequentialCoder coder(scan_.mcuBlocks, scan_.tables, codes);
    Watching watching{codes, seen};
    Predictors predictors{};
    if (!onTheWay_ || !Covers(onTheWay_->codes, codes)) {
        if (!walk(0, total_, predictors, coder, &watching, false)) return false;
        intervalEnds = intervalEnds_;
        return true;
    }
    // The way to the band was walked watching for more codes than these:
    // only the MCUs it saw are looked at again, and the rest is walked.
    if (!walk(0, walkedFrom_, predictors, coder, &watching, false)) return false;
    for (const WatchedMcu& candidate : onTheWay_->seen) {
        const int64_t interval = intervalOf(candidate.mcu);
        reader_.seek(candidate.start, stretches_.begin[size_t(interval)], stretches_.end[size_t(interval)]);
        predictors = candidate.before;
        const auto note = [&](int, EntropyReader::Mark, EntropyReader::Mark, const Predictors&) {
            seen.push_back(candidate);
        };
        if (!coder.skipWatching(reader_, 1, predictors, codes, note)) return false;
    }
    const int64_t interval = intervalOf(bandBegin_);
    reader_.seek(spans_.front().start, stretches_.begin[size_t(interval)], stretches_.end[size_t(interval)]);
    predictors = bandPredictors_;
    if (!walk(bandBegin_, total_, predictors, coder, &watching, false)) return false;
    intervalEnds = intervalEnds_;
    return true;
}

bool ScanWalk::decodeBand(int64_t walkFrom)
{
    Predictors predictors{};
    walkedFrom_ = walkFrom;
    // Where the file's tables lack symbols, a drawing may need codes moved
    // to make room for them: the way to the band notes the MCUs that read
    // any of the long codes a move may take, so that it need not be walked
    // again to find them.
    const WatchedCodes longCodes = LongCodes(scan_);
    if (Covers(WatchedCodes{}, longCodes)) {
        if (!skipMcus(walkFrom, bandBegin_, predictors)) return false;
    } else {
        onTheWay_.emplace(Watching{longCodes, onTheWaySeen_});
        if (!walk(walkFrom, bandBegin_, predictors, SequentialCoder(scan_.mcuBlocks, scan_.tables, longCodes), &*onTheWay_, true)) return false;
    }
    return decodeBandHere(predictors);
}

bool ScanWalk::decodeBandAt(SourcePos start, const Predictors& before)
{
    walkedFrom_ = bandBegin_;
    const size_t interval = size_t(intervalOf(bandBegin_));
    reader_.seek(start, stretches_.begin[interval], stretches_.end[interval]);
    return decodeBandHere(before);
}

bool ScanWalk::decodeBandHere(Predictors predictors)
{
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
    if (bandEnd_ == intervalEnd(intervalOf(bandEnd_ - 1)) && !reader_.atEnd()) throw rtl::JpegError(JWRN_EXTRANEOUS_DATA);
    return true;
}

namespace {

// The tables a DHT segment defines, with those the scan uses replaced.
std::vector<uint8_t> RewriteTables(size_t segment, const SequentialScan& scan, const SequentialScan& tables)
{
    std::vector<DhtTable> rewritten;
    for (const jpegstream::HuffmanDefinition& table : scan.stream->tables) {
        if (table.segment != segment) continue;
        rewritten.push_back(table);
        const bool used = std::any_of(scan.components.begin(), scan.components.end(), [&](const ScanComponent& c) {
            return (table.tableClass == 0 ? c.dcTable : c.acTable) == table.slot;
        });
        if (used) rewritten.back().codes = *(table.tableClass == 0 ? tables.tables.dc : tables.tables.ac)[size_t(table.slot)];
    }
    std::vector<const DhtTable*> entries;
    for (const DhtTable& table : rewritten) entries.push_back(&table);
    std::vector<uint8_t> bytes;
    AppendDhtSegment(entries, bytes);
    // Grown tables may pass the 65535 bytes a segment's length can say:
    // then each table has a segment of its own.
    if (bytes.size() - 2 > 0xFFFF) {
        bytes.clear();
        for (const DhtTable* table : entries) AppendDhtSegment({table}, bytes);
    }
    return bytes;
}

}  // namespace

void WriteHeadersWithTables(std::span<const uint8_t> file, const SequentialScan& scan, const SequentialScan& tables,
                            EntropyWriter& out)
{
    size_t copied = 0;
    const std::vector<jpegstream::Segment>& segments = scan.stream->segments;
    for (size_t i = 0; i < segments.size() && segments[i].offset < scan.dataBegin; ++i) {
        if (segments[i].marker != jpegstream::DHT) continue;
        out.bytes(file.subspan(copied, segments[i].offset - copied));
        out.bytes(RewriteTables(i, scan, tables));
        copied = segments[i].end();
    }
    out.bytes(file.subspan(copied, scan.dataBegin - copied));
}

}  // namespace jpegblocks
