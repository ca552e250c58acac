#include "ScanSurvey.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <system_error>

namespace jpegblocks {

namespace {

SourcePos Shifted(SourcePos pos, ptrdiff_t shift)
{
    return {size_t(ptrdiff_t(pos.byte) + shift), pos.bit};
}

}  // namespace

std::unique_ptr<ScanSurvey> ScanSurvey::Start(std::span<const uint8_t> file)
{
    std::unique_ptr<ScanSurvey> survey(new ScanSurvey(file));
    try {
        survey->thread_ = std::thread([s = survey.get()] { s->run(); });
    } catch (const std::system_error&) {
        return nullptr;
    }
    return survey;
}

ScanSurvey::~ScanSurvey()
{
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

void ScanSurvey::run()
{
    try {
        walk();
    } catch (...) {
        // Damage, or no memory for the notes: the patch's own walk meets it
        // where it reads it, and says so there.
        publish(rowsRead_, State::Stopped);
    }
}

void ScanSurvey::publish(int64_t rows, State state)
{
    bool wanted = false;
    {
        const std::lock_guard lock(mutex_);
        rowsRead_ = rows;
        state_ = state;
        wanted = state != State::Walking || rows >= rowsWanted_;
    }
    // A waiter is woken once, for what it waits for.
    if (wanted) changed_.notify_all();
}

// Walks the scan a row of MCUs at a time (less where a restart interval
// ends inside one), noting where each row begins before it is read.
void ScanSurvey::walk()
{
    auto scan = ReadSequentialHeaders(file_);
    if (!scan || !LacksSymbols(*scan)) return publish(0, State::Stopped);
    scan_ = std::move(*scan);
    const int64_t across = scan_.mcusAcross;
    const int64_t total = across * scan_.mcusDown;
    const int64_t interval = scan_.frame.restartInterval;
    const int64_t intervals = interval > 0 ? (total + interval - 1) / interval : 1;
    auto stretches = FindStretches(scan_, intervals);
    if (!stretches) return publish(0, State::Stopped);
    stretches_ = std::move(*stretches);
    watched_ = LongCodes(scan_);
    rows_.resize(size_t(scan_.mcusDown));
    const SequentialCoder coder(scan_.mcuBlocks, scan_.tables, watched_);
    EntropyReader reader(file_);
    Predictors predictors{};
    for (int64_t m = 0; m < total;) {
        if (stop_) return publish(rowsRead_, State::Stopped);
        const int64_t index = interval > 0 ? m / interval : 0;
        if (interval == 0 ? m == 0 : m % interval == 0) {
            reader.seek({stretches_.begin[size_t(index)], 0}, stretches_.begin[size_t(index)], stretches_.end[size_t(index)]);
            predictors = {};
        }
        if (m % across == 0) {
            rows_[size_t(m / across)] = {reader.position(), predictors};
            publish(m / across + 1, State::Walking);
        }
        const int64_t intervalEnd = interval > 0 ? std::min(total, (index + 1) * interval) : total;
        const int64_t stop = std::min(intervalEnd, (m / across + 1) * across);
        const auto note = [&, first = m](int mcu, EntropyReader::Mark start, EntropyReader::Mark after,
                                         const Predictors& before, const HighestCodes& highest) {
            noted_.push_back({{first + mcu, reader.position(start), reader.position(after), before}, highest});
        };
        if (!coder.skipNoting(reader, int(stop - m), predictors, watched_, note)) return publish(rowsRead_, State::Stopped);
        if (stop == intervalEnd) intervalEnds_.push_back(reader.position());
        m = stop;
    }
    publish(scan_.mcusDown, State::Whole);
}

bool ScanSurvey::waitFor(int64_t rows) const
{
    std::unique_lock lock(mutex_);
    rowsWanted_ = rows;
    changed_.wait(lock, [&] { return rowsRead_ >= rows || state_ != State::Walking; });
    return rowsRead_ >= rows;
}

bool ScanSurvey::waitForWhole() const
{
    std::unique_lock lock(mutex_);
    rowsWanted_ = INT64_MAX;
    changed_.wait(lock, [&] { return state_ != State::Walking; });
    return state_ == State::Whole;
}

bool ScanSurvey::sameScan(std::span<const uint8_t> file, const ScanWalk& walk, ptrdiff_t& shift) const
{
    const SequentialScan& scan = walk.scan();
    const Stretches& stretches = walk.stretches();
    if (scan.mcusAcross != scan_.mcusAcross || scan.mcusDown != scan_.mcusDown ||
        scan.frame.restartInterval != scan_.frame.restartInterval || scan.mcuBlocks != scan_.mcuBlocks ||
        scan.tables.dc != scan_.tables.dc || scan.tables.ac != scan_.tables.ac ||
        stretches.begin.size() != stretches_.begin.size())
        return false;
    // The same data, maybe after other head segments: a picture's edited
    // EXIF moves it.
    shift = ptrdiff_t(stretches.begin.front()) - ptrdiff_t(stretches_.begin.front());
    for (size_t i = 0; i < stretches.begin.size(); ++i)
        if (ptrdiff_t(stretches.begin[i]) != ptrdiff_t(stretches_.begin[i]) + shift ||
            ptrdiff_t(stretches.end[i]) != ptrdiff_t(stretches_.end[i]) + shift)
            return false;
    const uint8_t* data = file.data() + stretches.begin.front();
    const uint8_t* surveyed = file_.data() + stretches_.begin.front();
    return data == surveyed || std::memcmp(data, surveyed, stretches.end.back() - stretches.begin.front()) == 0;
}

bool ScanSurvey::rowStart(std::span<const uint8_t> file, const ScanWalk& walk, int64_t m, SourcePos& start,
                          Predictors& predictors) const
{
    // The scan's grid is known once the first row start is.
    if (!waitFor(1) || m % scan_.mcusAcross != 0) return false;
    const int64_t row = m / scan_.mcusAcross;
    ptrdiff_t shift = 0;
    if (!waitFor(row + 1) || !sameScan(file, walk, shift)) return false;
    start = Shifted(rows_[size_t(row)].start, shift);
    predictors = rows_[size_t(row)].predictors;
    return true;
}

bool ScanSurvey::readsWhole(std::span<const uint8_t> file, const ScanWalk& walk) const
{
    ptrdiff_t shift = 0;
    return waitForWhole() && sameScan(file, walk, shift);
}

bool ScanSurvey::watching(std::span<const uint8_t> file, const ScanWalk& walk, const WatchedCodes& watch,
                          std::vector<ScanWalk::WatchedMcu>& seen, std::vector<SourcePos>& intervalEnds) const
{
    ptrdiff_t shift = 0;
    if (!waitForWhole() || !sameScan(file, walk, shift) || !Covers(watched_, watch)) return false;
    for (const Noted& noted : noted_) {
        if (!noted.highest.reach(watch)) continue;
        ScanWalk::WatchedMcu mcu = noted.mcu;
        mcu.start = Shifted(mcu.start, shift);
        mcu.end = Shifted(mcu.end, shift);
        seen.push_back(mcu);
    }
    intervalEnds.clear();
    for (const SourcePos& end : intervalEnds_) intervalEnds.push_back(Shifted(end, shift));
    return true;
}

}  // namespace jpegblocks
