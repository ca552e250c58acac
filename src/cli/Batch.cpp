#include "Batch.h"

#include "InPlaceTag.h"
#include "PictureFormats.h"
#include "rtl/Exceptions.h"
#include "rtl/FileIO.h"
#include "rtl/Quoting.h"
#include "rtl/SysUtils.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <sched.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace cli {

namespace {

using Clock = std::chrono::steady_clock;

// A terminal is redrawn at most this often, so that thousands of small
// pictures a second do not turn into thousands of writes.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

std::string Duration(double seconds)
{
    const long total = std::lround(std::max(0.0, seconds));
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    return text;
}

// The message a failure shows, with the full stop the window's error box adds.
std::string MessageOf(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const rtl::Exception& e) {
        return rtl::WithFullStop(e.message());
    } catch (const std::bad_alloc&) {
        return rtl::WithFullStop(rtl::kOutOfMemory);
    } catch (const std::exception& e) {
        return rtl::WithFullStop(e.what());
    }
}

// Everything written to the terminal, from any worker, one line at a time.
class Reporter {
public:
    Reporter(std::FILE* err, const BatchOptions& options, const MarkPlan& plan, RunStop& stop)
        : err_(err),
          options_(options),
          total_(int(plan.jobs.size() + plan.refusals.size() + plan.notes.size()) + plan.skipped + plan.kept),
          start_(Clock::now()),
          stop_(stop)
    {
        counts_.kept = done_ = plan.kept;
        counts_.skipped = plan.skipped;
        done_ += plan.skipped;
    }

    void failed(const std::string& name, const std::string& message)
    {
        const std::lock_guard lock(mutex_);
        say(name, message);
        ++counts_.failed;
    }

    // A file passed over with a word.
    void noted(const std::string& name, const std::string& message)
    {
        const std::lock_guard lock(mutex_);
        say(name, message);
        ++counts_.skipped;
    }

    // `sizes`, when there are any, follow the names in brackets.
    void written(const MarkJob& job, const std::string& sizes = {})
    {
        const std::lock_guard lock(mutex_);
        if (options_.verbose || options_.dryRun) {
            clearProgress();
            const std::string line = rtl::ShellQuoted(job.input) + " -> " + rtl::ShellQuoted(job.output) +
                                     (sizes.empty() ? "" : " (" + sizes + ")") + "\n";
            put(line, options_.listing);
        }
        ++counts_.written;
        ++done_;
        drawProgress(false);
    }

    void kept()
    {
        const std::lock_guard lock(mutex_);
        ++counts_.kept;
        ++done_;
        drawProgress(false);
    }

    int finish()
    {
        const std::lock_guard lock(mutex_);
        clearProgress();
        if (options_.summary)
            put(SummaryLine(counts_, total_, seconds()) + (options_.dryRun ? " (dry run: nothing written)" : "") + "\n");
        std::fflush(err_);
        if (stop_.requested()) return stop_.status();
        return counts_.failed == 0 ? 0 : 1;
    }

private:
    void say(const std::string& name, const std::string& message)
    {
        clearProgress();
        put(rtl::ShellQuoted(name) + ": " + rtl::EscapedControls(message) + "\n");
        ++done_;
        drawProgress(true);
    }

    double seconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

    void drawProgress(bool now)
    {
        if (!options_.progress) return;
        const auto time = Clock::now();
        if (!now && time - lastDrawn_ < kRedrawInterval && done_ < total_) return;
        lastDrawn_ = time;
        put("\r\033[K" + ProgressLine(done_, total_, seconds()));
        std::fflush(err_);
        shown_ = true;
    }

    void clearProgress()
    {
        if (!shown_) return;
        put("\r\033[K");
        shown_ = false;
    }

    // Nobody reads a closed pipe (`shuiyin mark ... 2>&1 | head -1`, or `-v | head -1`): the
    // run ends as a shell command killed by SIGPIPE would, but cleanly.
    void put(const std::string& text) { put(text, err_); }
    void put(const std::string& text, std::FILE* stream)
    {
        if ((std::fputs(text.c_str(), stream) == EOF || std::fflush(stream) == EOF) && errno == EPIPE)
            stop_.request(kClosedStreamStatus);
    }

    std::FILE* err_;
    const BatchOptions& options_;
    const int total_;
    const Clock::time_point start_;
    Clock::time_point lastDrawn_{};
    std::mutex mutex_;
    BatchCounts counts_;
    int done_ = 0;
    bool shown_ = false;
    RunStop& stop_;
};

// Cores not held by a worker. A worker with a JPEG takes one more while
// any is spare, for its encoding thread, and gives it back after; a worker
// that runs out of pictures gives its own up. So the threads busy at any time
// never outnumber the cores asked for.
class SpareCores {
public:
    explicit SpareCores(int count) : count_(count) {}

    bool tryTake()
    {
        int spare = count_.load();
        while (spare > 0 && !count_.compare_exchange_weak(spare, spare - 1)) {
        }
        return spare > 0;
    }

    void giveBack() { count_.fetch_add(1); }

private:
    std::atomic<int> count_;
};

}  // namespace

std::string ProgressLine(int done, int total, double seconds)
{
    std::string line = std::to_string(done) + "/" + std::to_string(total);
    if (done > 0 && seconds > 0) {
        const double rate = done / seconds;
        char text[64];
        std::snprintf(text, sizeof text, "  %.1f files/s", rate);
        line += text;
        if (done < total) line += "  " + Duration((total - done) / rate) + " left";
    }
    return line;
}

std::string SummaryLine(const BatchCounts& counts, int total, double seconds)
{
    char time[32];
    std::snprintf(time, sizeof time, "%.1f", seconds);
    return std::to_string(counts.written) + " written, " + std::to_string(counts.failed) + " failed, " +
           std::to_string(counts.kept) + " kept, " + std::to_string(counts.skipped) + " skipped of " +
           std::to_string(total) + (total == 1 ? " file" : " files") + " in " + time + " s";
}

int CoreCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

int RunBatch(const MarkPlan& plan, const MarkSettings& settings, const BatchOptions& options, std::FILE* err)
{
    RunStop ownStop;
    RunStop& stop = options.stop != nullptr ? *options.stop : ownStop;
    Reporter reporter(err, options, plan, stop);
    for (const Refusal& refusal : plan.refusals) reporter.failed(refusal.name, rtl::WithFullStop(refusal.message));
    for (const Refusal& note : plan.notes) reporter.noted(note.name, rtl::WithFullStop(note.message));

    const int jobs = std::max(1, options.jobs);
    const int workers = std::min<int>(jobs, int(plan.jobs.size()));
    SpareCores spare(jobs - workers);
    std::atomic<size_t> next = 0;

    const auto work = [&] {
        for (size_t i = next++; i < plan.jobs.size() && !stop.requested(); i = next++) {
            const MarkJob& job = plan.jobs[i];
            std::error_code ec;
            if (options.noClobber && std::filesystem::exists(std::filesystem::symlink_status(job.output, ec))) {
                reporter.kept();
                continue;
            }
            if (options.passTagged && IsTaggedInPlace(job.input)) {
                reporter.kept();
                continue;
            }
            if (options.dryRun) {
                reporter.written(job);
                continue;
            }
            const bool twoThreads = job.kind == PictureKind::Jpeg && spare.tryTake();
            try {
                reporter.written(job, MarkPicture(job, settings, twoThreads ? 2 : 1, &stop));
            } catch (const Abandoned&) {
                // Neither written nor failed: the run was stopped meanwhile.
            } catch (const OutputFolderError& e) {
                // Said once, by the worker that stops the run.
                if (stop.request(1)) reporter.failed(job.input, rtl::WithFullStop(e.message()));
            } catch (...) {
                reporter.failed(job.input, MessageOf(std::current_exception()));
            }
            if (twoThreads) spare.giveBack();
        }
        spare.giveBack();
    };

    std::vector<std::thread> threads;
    for (int i = 1; i < workers; ++i) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // the workers already running share the pictures
        }
    }
    if (workers > 0) work();
    for (std::thread& thread : threads) thread.join();
    return reporter.finish();
}

int RunStandardStreams(const MarkSettings& settings, const BatchOptions& options, int in, int out, std::FILE* err)
{
    MarkPlan plan;
    plan.jobs.push_back(MarkJob{"-", "-", PictureKind::Jpeg});
    RunStop ownStop;
    Reporter reporter(err, options, plan, options.stop != nullptr ? *options.stop : ownStop);
    try {
        // A terminal would show the bytes of a picture as garbage, and take its keys as part of one.
        if (::isatty(out) == 1 && !options.dryRun)
            throw rtl::Exception("Standard output is a terminal; send it to a file or a pipe");
        const std::vector<uint8_t> file = rtl::ReadAllFrom(in, "Cannot read standard input");
        const std::optional<PictureKind> kind = KindOfContent(file);
        if ((!kind || !IsMarked(*kind)) && !file.empty()) throw rtl::Exception(NotMarkedMessage());
        if (!options.dryRun) {
            // Held whole, so that a picture refused half-way writes nothing.
            std::vector<uint8_t> result;
            MarkFileImage(file, kind.value_or(PictureKind::Jpeg), settings, std::max(1, std::min(options.jobs, 2)),
                          [&](std::span<const uint8_t> piece) { result.insert(result.end(), piece.begin(), piece.end()); });
            rtl::WriteAllTo(out, result, "Cannot write standard output");
        }
        reporter.written(plan.jobs.front());
    } catch (...) {
        reporter.failed("-", MessageOf(std::current_exception()));
    }
    return reporter.finish();
}

}  // namespace cli
