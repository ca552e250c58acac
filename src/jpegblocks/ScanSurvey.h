// A walk through every MCU of a sequential Huffman-coded scan, made on a
// thread of its own while the caller lays its text out and draws. When the
// file's tables lack codes the drawing needs, the patch has to read the
// whole scan (to raise damage before tables grow, and to find the MCUs that
// use codes it moves), and the way to the text first; the survey has done
// that reading by then, or is further on it. Whoever then waits for the
// whole scan walks its second half meanwhile, from a byte in its middle:
// the two walks meet where both stand at the start of the same MCU, and
// from there on they read the same.
#pragma once

#include "ScanWalk.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

namespace jpegblocks {

class ScanSurvey {
public:
    // How the survey's own walk goes: on at once, or only while something
    // waits for it, so that a second walk always has the most to do (which
    // tests want).
    enum class Pace { Free, WhenWaitedFor };

    // Starts walking the scan of `file`, which must stay as it is for the
    // survey's life. Nothing is walked for a file the patch does not take
    // or whose tables have every code; nullptr when no thread can be had.
    static std::unique_ptr<ScanSurvey> Start(std::span<const uint8_t> file, Pace pace = Pace::Free);
    // Stops the walk where it stands.
    ~ScanSurvey();

    ScanSurvey(const ScanSurvey&) = delete;
    ScanSurvey& operator=(const ScanSurvey&) = delete;

    // The answers below are about `walk`'s scan in `file`, whose stretches
    // must have been found; each is false, nothing filled, when the survey
    // cannot give it: it was made of another scan, or stopped at damage
    // before the answer. Each waits for the walk as far as it needs it; the
    // last two walk part of the scan themselves meanwhile. One thread asks.

    // Where MCU `m`, the first of a row of the scan's MCUs, begins, and the
    // DC predictors before it.
    bool rowStart(std::span<const uint8_t> file, const ScanWalk& walk, int64_t m, SourcePos& start,
                  Predictors& predictors);

    // Whether every MCU reads as ScanWalk::readEveryMcu reads it.
    bool readsWhole(std::span<const uint8_t> file, const ScanWalk& walk);

    // What ScanWalk::readEveryMcuWatching gives for `watch`: the MCUs that
    // read a code it names, and where each interval's last MCU ends. False
    // too when the survey watched fewer codes than `watch` names.
    bool watching(std::span<const uint8_t> file, const ScanWalk& walk, const WatchedCodes& watch,
                  std::vector<ScanWalk::WatchedMcu>& seen, std::vector<SourcePos>& intervalEnds);

    // Whether the last answer's walk was shared with a second walk that met it.
    bool shared() const { return shared_; }

private:
    enum class State { Walking, Whole, Stopped, Met };
    struct RowStart {
        SourcePos start;
        Predictors predictors{};
    };
    // An MCU that read one of the survey's watched codes.
    struct Noted {
        ScanWalk::WatchedMcu mcu;
        HighestCodes highest;
    };
    // The second walk: MCUs counted from where it began, DC predictors
    // relative to theirs there. It is of the scan only from where it meets
    // the first.
    struct Help {
        size_t from = 0;                        // the byte it began at
        std::vector<SourcePos> starts;          // where each of its first MCUs begins
        std::vector<Predictors> relative;       // and the predictors before it
        std::vector<PredictorRange> ranges;     // the predictors each of those MCUs passed
        PredictorRange tail;                    // those of every MCU after them
        std::vector<Noted> noted;
        int64_t mcus = 0;                       // MCUs read before it stopped
        SourcePos end;                          // where the last of them ends
    };
    // Where the first walk met the second: before its MCU `mcu`, the
    // second's `index`-th.
    struct Meeting {
        int64_t mcu = 0;
        size_t index = 0;
        Predictors predictors{};
        EntropyReader reader;
    };
    enum class Met { NotYet, Here, Never };

    ScanSurvey(std::span<const uint8_t> file, Pace pace) : file_(file), pace_(pace) {}
    void run();
    void begin();
    // Walks on from MCU `m` to the scan's end, noting row starts, MCUs with
    // watched codes and interval ends, and meeting a second walk where
    // `meet` and one runs.
    void walkOn(EntropyReader reader, int64_t m, Predictors predictors, bool meet);
    Met meetHelp(const EntropyReader& reader, int64_t m, const Predictors& predictors);
    void publish(int64_t rows, State state);
    // Waits until the starts of `rows` rows are known or the walk has
    // ended; false when they are not known.
    bool waitFor(int64_t rows);
    // Walks the second half meanwhile where that is worth it, then waits
    // for the end; false when the walk stopped short of it.
    bool finish();
    void help();
    void walkHelp();
    bool walkHelpWindow(const SequentialCoder& coder, EntropyReader& reader, Predictors& relative);
    void walkHelpOn(const SequentialCoder& coder, EntropyReader& reader, Predictors& relative);
    // Notes into `notes` each MCU a walk tells of that read a watched code,
    // counting from `first`, the number of the walk step's first MCU.
    static SequentialCoder::SeenMcuCodes NoteInto(std::vector<Noted>& notes, const EntropyReader& reader,
                                                  const int64_t& first);
    // Sets `flag` and wakes whoever waits.
    void raise(std::atomic<bool>& flag);
    // The second walk's findings taken in as the rest of the first's, or
    // false when they cannot stand for it.
    bool takeHelp(const Meeting& meeting);
    // Whether the survey's scan is `walk`'s in `file`, and by how many bytes
    // its places move there. Only once a row start is known.
    bool sameScan(std::span<const uint8_t> file, const ScanWalk& walk, ptrdiff_t& shift);
    bool sameData(std::span<const uint8_t> file, const ScanWalk& walk, ptrdiff_t& shift) const;

    std::span<const uint8_t> file_;
    Pace pace_;
    // Set by the walk before it publishes its first row.
    SequentialScan scan_;
    Stretches stretches_;
    WatchedCodes watched_;                   // the codes the survey watches
    std::vector<RowStart> rows_;             // per row of MCUs; those published are known
    // Complete once the walk is whole.
    std::vector<Noted> noted_;
    std::vector<SourcePos> intervalEnds_;

    std::mutex mutex_;
    std::condition_variable changed_;
    int64_t rowsRead_ = 0;                   // row starts known; under mutex_, as are the next four
    State state_ = State::Walking;
    int64_t rowsWanted_ = 0;                 // what a waiter waits for
    std::atomic<bool> helpReady_{false};     // the second walk's first MCUs are known
    std::optional<Meeting> meeting_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> helped_{false};        // help_.from is set
    std::atomic<bool> helpRefused_{false};   // the first walk will not meet the second
    Help help_;
    bool finished_ = false;                  // the asker's, as are the next two
    bool shared_ = false;
    struct SameAsked {
        const uint8_t* file = nullptr;
        const ScanWalk* walk = nullptr;
        bool same = false;
        ptrdiff_t shift = 0;
    } sameAsked_;                            // the last answer of sameScan
    std::thread thread_;
};

}  // namespace jpegblocks
