// Running a planned `shuiyin mark`: pictures marked in parallel without
// oversubscribing the cores, a progress line on a terminal, a line for every
// failure, a summary, and the exit status.
#pragma once

#include "MarkJobs.h"
#include "MarkPicture.h"

#include <cstdio>
#include <exception>
#include <string>

namespace cli {

struct BatchCounts;

// Told how a run goes, for a front end that shows it otherwise than on a
// terminal. Called from the run's worker threads, one call at a time.
class BatchObserver {
public:
    virtual ~BatchObserver() = default;
    // A file passed over with a word (failure false) or failed (true).
    virtual void said(const std::string& name, const std::string& message, bool failure) = 0;
    // `done` of `total` files accounted for after `seconds`.
    virtual void progressed(int done, int total, double seconds) = 0;
    // The run's end, with the summary line it would print.
    virtual void finished(const BatchCounts& counts, const std::string& summary) = 0;
};

struct BatchOptions {
    int jobs = 1;            // pictures marked at once, and cores used
    bool noClobber = false;  // keep outputs that exist
    bool passTagged = false; // keep inputs that carry the in-place tag
    bool progress = false;   // redraw a progress line (only on a terminal)
    bool summary = true;
    bool verbose = false;    // "SOURCE -> RESULT" on `listing` for each picture written
    bool dryRun = false;     // the same for each picture that would be written, and nothing written
    std::FILE* listing = stdout;
    // Told to stop by signals (StopSignals); the run stops itself too, when
    // `err` is a closed pipe or an output folder fails. None: a stop of its own.
    RunStop* stop = nullptr;
    BatchObserver* observer = nullptr;
};

struct BatchCounts {
    int written = 0;
    int failed = 0;
    int kept = 0;
    int skipped = 0;
};

// The run the options ask for: the pictures at once (-j, else one per
// core), --no-clobber, the tag check of --in-place without --force, the
// summary, -v and --dry-run. The progress line, the stop and the observer are
// the caller's to set.
BatchOptions BatchOptionsOf(const MarkOptions& options);

// The message a failure shows, with the full stop the window's error box
// adds: an rtl::Exception's, "Out of memory.", or another exception's text.
std::string MessageOf(std::exception_ptr failure);

// "  37/500  12.4 files/s  0:30 left"
std::string ProgressLine(int done, int total, double seconds);
// "498 written, 2 failed, 0 kept, 3 skipped of 503 files in 12.3 s"
std::string SummaryLine(const BatchCounts& counts, int total, double seconds);

// The cores this process may run on.
int CoreCount();

// Marks the plan's jobs and reports to `err` (nothing when it is null) and
// to the options' observer: its refusals, notes and each
// failure as "NAME: message" (the name quoted as rtl::ShellQuoted quotes it,
// so that each stays one line), then the summary, which counts the plan's
// kept and skipped files too. Returns the exit status: 0 when every picture
// was written (or kept), 1 otherwise. A stopped run starts no further
// picture, abandons those in progress and returns the stop's status: 128 +
// the signal's number, 141 (as SIGPIPE) when `err` is a closed pipe, 1 after
// an output folder's failure, which is its one line.
int RunBatch(const MarkPlan& plan, const MarkSettings& settings, const BatchOptions& options, std::FILE* err);

// Marks the one picture standard input (`in`) holds, known by its first
// bytes, and writes the result to standard output (`out`) once it is whole,
// reporting as RunBatch does with the name "-". Refuses to write to a
// terminal. With dryRun it writes only the line "- -> -" to `listing`.
int RunStandardStreams(const MarkSettings& settings, const BatchOptions& options, int in, int out, std::FILE* err);

}  // namespace cli
