// Stopping a `shuiyin mark` run part-way: on SIGINT, SIGTERM or SIGHUP, when
// the stream it reports to is closed, or when the output folder fails. No
// picture starts after the stop, the pictures being marked are abandoned,
// and no temporary file stays behind.
#pragma once

#include <atomic>
#include <exception>
#include <pthread.h>
#include <signal.h>
#include <thread>

namespace cli {

// The exit status a closed pipe gives, as a shell shows a process that SIGPIPE ended.
inline constexpr int kClosedStreamStatus = 128 + SIGPIPE;

// Whether a run has been told to stop, and the exit status it then ends
// with. Any thread may ask or tell at any time; the first stop wins.
class RunStop {
public:
    // Stops the run with `status` (not 0) unless it is stopped already;
    // true when this call stopped it.
    bool request(int status)
    {
        int none = 0;
        return status_.compare_exchange_strong(none, status);
    }

    bool requested() const { return status_.load(std::memory_order_relaxed) != 0; }

    // The exit status asked for; 0 while the run goes on.
    int status() const { return status_.load(); }

private:
    std::atomic<int> status_{0};
};

// Thrown where a picture's output meets a stopped run: the picture is
// abandoned, which is neither written nor a failure.
class Abandoned : public std::exception {
public:
    const char* what() const noexcept override { return "The run was stopped"; }
};

// While it lives, SIGINT, SIGTERM and SIGHUP stop `stop` with 128 + the
// signal's number instead of ending the process (those not ignored when it
// is made: an ignored signal stays ignored), and SIGPIPE is ignored, so
// that a write to a closed pipe fails with EPIPE. The signals are blocked in
// the thread that makes it and in every thread started from it afterwards,
// and one watching thread takes them; so make it before any other thread.
// A second signal, or a run that has not ended within a few seconds of the
// first, ends the process at once with that status after removing every
// temporary file (rtl::ExitRemovingTemporaryFiles).
class StopSignals {
public:
    explicit StopSignals(RunStop& stop);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    void watch();
    void restore();

    RunStop& stop_;
    sigset_t watched_{};
    sigset_t previousMask_{};
    struct sigaction previousPipe_ {};
    std::thread watcher_;
};

}  // namespace cli
