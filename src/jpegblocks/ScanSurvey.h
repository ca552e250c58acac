// A walk through every MCU of a sequential Huffman-coded scan, made on a
// thread of its own while the caller lays its text out and draws. When the
// file's tables lack codes the drawing needs, the patch has to read the
// whole scan (to raise damage before tables grow, and to find the MCUs that
// use codes it moves), and the way to the text first; the survey has done
// that reading by then, or is further on it.
#pragma once

#include "ScanWalk.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace jpegblocks {

class ScanSurvey {
public:
    // Starts walking the scan of `file`, which must stay as it is for the
    // survey's life. Nothing is walked for a file the patch does not take
    // or whose tables have every code; nullptr when no thread can be had.
    static std::unique_ptr<ScanSurvey> Start(std::span<const uint8_t> file);
    // Stops the walk where it stands.
    ~ScanSurvey();

    ScanSurvey(const ScanSurvey&) = delete;
    ScanSurvey& operator=(const ScanSurvey&) = delete;

    // The answers below are about `walk`'s scan in `file`, whose stretches
    // must have been found; each is false, nothing filled, when the survey
    // cannot give it: it was made of another scan, or stopped at damage
    // before the answer. Each waits for the walk as far as it needs it.

    // Where MCU `m`, the first of a row of the scan's MCUs, begins, and the
    // DC predictors before it.
    bool rowStart(std::span<const uint8_t> file, const ScanWalk& walk, int64_t m, SourcePos& start,
                  Predictors& predictors) const;

    // Whether every MCU reads as ScanWalk::readEveryMcu reads it.
    bool readsWhole(std::span<const uint8_t> file, const ScanWalk& walk) const;

    // What ScanWalk::readEveryMcuWatching gives for `watch`: the MCUs that
    // read a code it names, and where each interval's last MCU ends. False
    // too when the survey watched fewer codes than `watch` names.
    bool watching(std::span<const uint8_t> file, const ScanWalk& walk, const WatchedCodes& watch,
                  std::vector<ScanWalk::WatchedMcu>& seen, std::vector<SourcePos>& intervalEnds) const;

private:
    enum class State { Walking, Whole, Stopped };
    struct RowStart {
        SourcePos start;
        Predictors predictors{};
    };
    // An MCU that read one of the survey's watched codes.
    struct Noted {
        ScanWalk::WatchedMcu mcu;
        HighestCodes highest;
    };

    explicit ScanSurvey(std::span<const uint8_t> file) : file_(file) {}
    void run();
    void walk();
    void publish(int64_t rows, State state);
    // Waits until the starts of `rows` rows are known or the walk has
    // ended; false when they are not known. Whole waits for the end.
    bool waitFor(int64_t rows) const;
    bool waitForWhole() const;
    // Whether the survey's scan is `walk`'s in `file`, and by how many bytes
    // its places move there. Only once a row start is known.
    bool sameScan(std::span<const uint8_t> file, const ScanWalk& walk, ptrdiff_t& shift) const;

    std::span<const uint8_t> file_;
    // Set by the walk before it publishes its first row.
    SequentialScan scan_;
    Stretches stretches_;
    WatchedCodes watched_;                   // the codes the survey watches
    std::vector<RowStart> rows_;             // per row of MCUs; those published are read
    // Complete once the walk is whole.
    std::vector<Noted> noted_;
    std::vector<SourcePos> intervalEnds_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    int64_t rowsRead_ = 0;                   // row starts known; under mutex_, as are the next two
    State state_ = State::Walking;
    mutable int64_t rowsWanted_ = INT64_MAX; // what a waiter waits for
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace jpegblocks
