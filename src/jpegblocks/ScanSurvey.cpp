#include "ScanSurvey.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

namespace jpegblocks {

namespace {

// MCUs the second walk reads one at a time, noting where each begins: the
// first walk must meet it among them. Walks from a byte that may lie inside
// a code fall in step within a few MCUs.
constexpr int kMeetingWindow = 2048;
// Near the second walk's start the first reads this many MCUs at a time,
// looking for it after each step.
constexpr int kMeetingStep = 32;
constexpr size_t kNearMeeting = 65536;   // bytes before the second walk's start
// Bytes from its first the second walk may begin at, and the MCUs it must
// read from one before it stops for it to be in step, mostly.
constexpr size_t kHelpStarts = 64;
constexpr int64_t kFallenInStep = 16;
// MCUs the second walk reads at a time after its window.
constexpr int kHelpStep = 4096;
// Data left to walk for which a second walk is worth starting.
constexpr size_t kWorthHelping = 65536;

SourcePos Shifted(SourcePos pos, ptrdiff_t shift)
{
    return {size_t(ptrdiff_t(pos.byte) + shift), pos.bit};
}

bool Before(const SourcePos& a, const SourcePos& b)
{
    return a.byte < b.byte || (a.byte == b.byte && a.bit < b.bit);
}

}  // namespace

std::unique_ptr<ScanSurvey> ScanSurvey::Start(std::span<const uint8_t> file, Pace pace)
{
    std::unique_ptr<ScanSurvey> survey(new ScanSurvey(file, pace));
    try {
        survey->thread_ = std::thread([s = survey.get()] { s->run(); });
    } catch (const std::system_error&) {
        return nullptr;
    }
    return survey;
}

ScanSurvey::~ScanSurvey()
{
    raise(stop_);
    if (thread_.joinable()) thread_.join();
}

void ScanSurvey::raise(std::atomic<bool>& flag)
{
    {
        const std::lock_guard lock(mutex_);
        flag = true;
    }
    changed_.notify_all();
}

SequentialCoder::SeenMcuCodes ScanSurvey::NoteInto(std::vector<Noted>& notes, const EntropyReader& reader,
                                                   const int64_t& first)
{
    return [&notes, &reader, &first](int mcu, EntropyReader::Mark start, EntropyReader::Mark after,
                                     const Predictors& before, const HighestCodes& highest) {
        notes.push_back({{first + mcu, reader.position(start), reader.position(after), before}, highest});
    };
}

void ScanSurvey::run()
{
    try {
        begin();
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

void ScanSurvey::begin()
{
    auto scan = ReadSequentialHeaders(file_);
    if (!scan || !LacksSymbols(*scan)) return publish(0, State::Stopped);
    scan_ = std::move(*scan);
    const int64_t total = int64_t{scan_.mcusAcross} * scan_.mcusDown;
    const int64_t interval = scan_.frame.restartInterval;
    auto stretches = FindStretches(scan_, interval > 0 ? (total + interval - 1) / interval : 1);
    if (!stretches) return publish(0, State::Stopped);
    stretches_ = std::move(*stretches);
    watched_ = LongCodes(scan_);
    rows_.resize(size_t(scan_.mcusDown));
    walkOn(EntropyReader(file_), 0, {}, true);
}

// A row of MCUs at a time (less where a restart interval ends inside one),
// noting where each row begins before it is read.
void ScanSurvey::walkOn(EntropyReader reader, int64_t m, Predictors predictors, bool meet)
{
    const int64_t across = scan_.mcusAcross;
    const int64_t total = across * scan_.mcusDown;
    const int64_t interval = scan_.frame.restartInterval;
    const SequentialCoder coder(scan_.mcuBlocks, scan_.tables, watched_);
    int64_t first = m;
    const SequentialCoder::SeenMcuCodes note = NoteInto(noted_, reader, first);
    while (m < total) {
        if (stop_) return publish(rowsRead_, State::Stopped);
        const int64_t index = interval > 0 ? m / interval : 0;
        if (interval == 0 ? m == 0 : m % interval == 0) {
            reader.seek({stretches_.begin[size_t(index)], 0}, stretches_.begin[size_t(index)], stretches_.end[size_t(index)]);
            predictors = {};
        }
        if (m % across == 0) {
            rows_[size_t(m / across)] = {reader.position(), predictors};
            publish(m / across + 1, State::Walking);
            if (pace_ == Pace::WhenWaitedFor) {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return rowsWanted_ > rowsRead_ || helped_ || helpRefused_ || stop_; });
            }
        }
        const int64_t intervalEnd = interval > 0 ? std::min(total, (index + 1) * interval) : total;
        int64_t stop = std::min(intervalEnd, (m / across + 1) * across);
        const bool nearHelp = meet && helped_ && reader.position().byte + kNearMeeting >= help_.from;
        if (nearHelp) stop = std::min(stop, m + kMeetingStep);
        first = m;
        if (!coder.skipNoting(reader, int(stop - m), predictors, watched_, note)) return publish(rowsRead_, State::Stopped);
        if (stop == intervalEnd) intervalEnds_.push_back(reader.position());
        m = stop;
        if (nearHelp) {
            const Met met = meetHelp(reader, m, predictors);
            if (met == Met::Here) return;
            meet = met == Met::NotYet;
        }
    }
    publish(scan_.mcusDown, State::Whole);
}

ScanSurvey::Met ScanSurvey::meetHelp(const EntropyReader& reader, int64_t m, const Predictors& predictors)
{
    const SourcePos at = reader.position();
    if (Before(at, {help_.from, 0})) return Met::NotYet;
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return helpReady_ || helpRefused_ || stop_; });
        if (!helpReady_ || helpRefused_) return Met::Never;
        const std::vector<SourcePos>& starts = help_.starts;
        if (Before(starts.back(), at)) {
            helpRefused_ = true;
            return Met::Never;
        }
        const auto found = std::lower_bound(starts.begin(), starts.end(), at, Before);
        if (!(*found == at)) return Met::NotYet;
        meeting_ = Meeting{m, size_t(found - starts.begin()), predictors, reader};
        state_ = State::Met;
    }
    changed_.notify_all();
    return Met::Here;
}

// A second walk from halfway between where the survey stands and the end
// of a scan without restart intervals.
void ScanSurvey::help()
{
    bool worth = false;
    {
        const std::lock_guard lock(mutex_);
        if (state_ == State::Walking && rowsRead_ > 0 && scan_.frame.restartInterval == 0) {
            const size_t at = rows_[size_t(rowsRead_ - 1)].start.byte;
            const size_t end = stretches_.end.front();
            worth = end - at >= kWorthHelping;
            if (worth) help_.from = at + (end - at) / 2;
        }
    }
    raise(worth ? helped_ : helpRefused_);
    if (!worth) return;
    walkHelp();
    std::optional<Meeting> meeting;
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return state_ != State::Walking; });
        if (state_ != State::Met) return;
        meeting = meeting_;
    }
    shared_ = takeHelp(*meeting);
    if (shared_) return;
    // The second walk cannot stand for the rest: it is walked again from
    // where the two met.
    try {
        walkOn(meeting->reader, meeting->mcu, meeting->predictors, false);
    } catch (...) {
        publish(rowsRead_, State::Stopped);
    }
}

void ScanSurvey::walkHelp()
{
    const SequentialCoder coder(scan_.mcuBlocks, scan_.tables, watched_);
    EntropyReader reader(file_);
    Predictors relative{};
    const bool ready = walkHelpWindow(coder, reader, relative);
    raise(ready ? helpReady_ : helpRefused_);
    if (!ready) return;
    help_.end = help_.starts.back();
    // A window cut short ends at damage or at the data's end.
    if (help_.mcus < kMeetingWindow) return;
    walkHelpOn(coder, reader, relative);
    help_.end = reader.position();
}

// The window, MCU by MCU. A walk that stops this early (at bits that are no
// code, mostly) began inside a code that would not fall in step: it begins
// again a byte on, a few times, before the first walk goes on alone.
bool ScanSurvey::walkHelpWindow(const SequentialCoder& coder, EntropyReader& reader, Predictors& relative)
{
    int64_t first = 0;
    const SequentialCoder::SeenMcuCodes note = NoteInto(help_.noted, reader, first);
    for (size_t start = help_.from; start < help_.from + kHelpStarts; ++start) {
        if (file_[start - 1] == 0xFF) continue;
        reader.seek({start, 0}, stretches_.begin.front(), stretches_.end.front());
        // Not `from`, which the first walk reads meanwhile.
        help_.starts.assign(1, reader.position());
        help_.relative.assign(1, Predictors{});
        help_.ranges.clear();
        help_.noted.clear();
        help_.mcus = 0;
        relative = {};
        try {
            for (PredictorRange range; help_.mcus < kMeetingWindow; range = {}) {
                first = help_.mcus;
                if (!coder.skipNoting(reader, 1, relative, watched_, note, &range)) break;
                ++help_.mcus;
                help_.ranges.push_back(range);
                help_.starts.push_back(reader.position());
                help_.relative.push_back(relative);
            }
        } catch (...) {
        }
        if (help_.mcus >= kFallenInStep) return true;
    }
    return false;
}

// On from the window to where the data ends, which only reading past it
// tells: the step that does is read again an MCU at a time, up to it.
void ScanSurvey::walkHelpOn(const SequentialCoder& coder, EntropyReader& reader, Predictors& relative)
{
    int64_t first = 0;
    const SequentialCoder::SeenMcuCodes note = NoteInto(help_.noted, reader, first);
    while (!helpRefused_ && !stop_) {
        const Predictors before = relative;
        const size_t noted = help_.noted.size();
        const PredictorRange tail = help_.tail;
        first = help_.mcus;
        bool walked = false;
        try {
            walked = coder.skipNoting(reader, kHelpStep, relative, watched_, note, &help_.tail);
        } catch (...) {
        }
        if (walked) {
            help_.mcus += kHelpStep;
            continue;
        }
        relative = before;
        help_.noted.resize(noted);
        help_.tail = tail;
        try {
            for (first = help_.mcus; coder.skipNoting(reader, 1, relative, watched_, note, &help_.tail); first = ++help_.mcus) {
            }
        } catch (...) {
        }
        return;
    }
}

bool ScanSurvey::takeHelp(const Meeting& meeting)
{
    // From the meeting on, the second walk read what the first would have,
    // if it read as many MCUs as were left, and its predictors, once made
    // the first's, all fit the 16 bits the first walk checks.
    const int64_t total = int64_t{scan_.mcusAcross} * scan_.mcusDown;
    const size_t met = meeting.index;
    if (help_.mcus != int64_t(met) + (total - meeting.mcu)) return false;
    Predictors offset{};
    for (size_t c = 0; c < offset.size(); ++c) offset[c] = meeting.predictors[c] - help_.relative[met][c];
    PredictorRange passed = help_.tail;
    for (size_t i = met; i < help_.ranges.size(); ++i) passed.widen(help_.ranges[i]);
    for (size_t c = 0; c < offset.size(); ++c)
        if (passed.low[c] <= passed.high[c] &&
            (int64_t{offset[c]} + passed.low[c] < -32768 || int64_t{offset[c]} + passed.high[c] > 32767))
            return false;
    for (const Noted& noted : help_.noted) {
        if (noted.mcu.mcu < int64_t(met)) continue;
        Noted taken = noted;
        taken.mcu.mcu = meeting.mcu + (noted.mcu.mcu - int64_t(met));
        for (size_t c = 0; c < offset.size(); ++c) taken.mcu.before[c] += offset[c];
        noted_.push_back(taken);
    }
    intervalEnds_.push_back(help_.end);
    publish(rowsRead_, State::Whole);
    return true;
}

bool ScanSurvey::waitFor(int64_t rows)
{
    std::unique_lock lock(mutex_);
    rowsWanted_ = rows;
    changed_.notify_all();
    changed_.wait(lock, [&] { return rowsRead_ >= rows || state_ != State::Walking; });
    return rowsRead_ >= rows;
}

bool ScanSurvey::finish()
{
    if (!std::exchange(finished_, true)) help();
    std::unique_lock lock(mutex_);
    rowsWanted_ = INT64_MAX;
    changed_.wait(lock, [&] { return state_ != State::Walking; });
    return state_ == State::Whole;
}

bool ScanSurvey::sameScan(std::span<const uint8_t> file, const ScanWalk& walk, ptrdiff_t& shift)
{
    // Asked again for the same file, the answer stands: its data is not
    // compared twice.
    if (sameAsked_.file != file.data() || sameAsked_.walk != &walk) {
        ptrdiff_t found = 0;
        const bool same = sameData(file, walk, found);
        sameAsked_ = {file.data(), &walk, same, found};
    }
    shift = sameAsked_.shift;
    return sameAsked_.same;
}

bool ScanSurvey::sameData(std::span<const uint8_t> file, const ScanWalk& walk, ptrdiff_t& shift) const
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
                          Predictors& predictors)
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

bool ScanSurvey::readsWhole(std::span<const uint8_t> file, const ScanWalk& walk)
{
    ptrdiff_t shift = 0;
    return finish() && sameScan(file, walk, shift);
}

bool ScanSurvey::watching(std::span<const uint8_t> file, const ScanWalk& walk, const WatchedCodes& watch,
                          std::vector<ScanWalk::WatchedMcu>& seen, std::vector<SourcePos>& intervalEnds)
{
    ptrdiff_t shift = 0;
    if (!finish() || !sameScan(file, walk, shift) || !Covers(watched_, watch)) return false;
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
