#include "Interruption.h"

#include "rtl/FileIO.h"

#include <cerrno>
#include <ctime>
#include <system_error>

namespace cli {

namespace {

// How long the pictures in progress get to notice a stop. Each looks at it
// with every piece of output; one that takes longer is stuck (a full pipe, a
// hung network share), and the process ends without waiting for it.
constexpr time_t kGraceSeconds = 5;

// Sent to the watching thread alone, to end it.
int EndSignal()
{
    return SIGRTMIN;
}

}  // namespace

StopSignals::StopSignals(RunStop& stop) : stop_(stop)
{
    sigemptyset(&watched_);
    sigaddset(&watched_, EndSignal());
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal ignored from the start stays ignored: `nohup` ignores
        // SIGHUP, a shell SIGINT in a background command without job control.
        struct sigaction current {};
        if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) sigaddset(&watched_, signal);
    }
    pthread_sigmask(SIG_BLOCK, &watched_, &previousMask_);

    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &previousPipe_);

    try {
        watcher_ = std::thread([this] { watch(); });
    } catch (const std::system_error&) {
        // No thread to be had (a process limit): the signals end the
        // process as they would without this object.
        restore();
    }
}

StopSignals::~StopSignals()
{
    if (!watcher_.joinable()) return;
    pthread_kill(watcher_.native_handle(), EndSignal());
    watcher_.join();
    restore();
}

void StopSignals::restore()
{
    sigaction(SIGPIPE, &previousPipe_, nullptr);
    pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
}

void StopSignals::watch()
{
    int first = 0;
    for (;;) {
        int signal = -1;
        if (first == 0) {
            signal = sigwaitinfo(&watched_, nullptr);
        } else {
            const timespec grace{kGraceSeconds, 0};
            signal = sigtimedwait(&watched_, nullptr, &grace);
            if (signal < 0 && errno == EAGAIN) rtl::ExitRemovingTemporaryFiles(128 + first);
        }
        if (signal < 0) continue;  // interrupted by a signal this thread does not take
        if (signal == EndSignal()) return;
        if (first != 0) rtl::ExitRemovingTemporaryFiles(128 + first);
        first = signal;
        stop_.request(128 + signal);
    }
}

}  // namespace cli
