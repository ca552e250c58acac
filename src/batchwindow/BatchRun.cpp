/*
 * Runs cli::RunBatch on a thread of its own and turns its observer calls into Qt signals. start
 * joins any earlier thread, makes a fresh RunStop, and sets the options so nothing is printed and
 * this object hears the run. finished only keeps the summary; the thread sends ended with it once
 * RunBatch returns, after setting ended_ so that running() is already false.
 */
#include "BatchRun.h"

#include <csignal>

namespace batchwindow {

BatchRun::BatchRun(QObject* parent) : QObject(parent) {}

BatchRun::~BatchRun()
{
    stopAndWait();
}

void BatchRun::start(cli::MarkPlan plan, cli::MarkSettings settings, cli::BatchOptions options)
{
    join();
    stop_ = std::make_unique<cli::RunStop>();
    ended_ = false;
    options.progress = false;
    options.summary = false;
    options.verbose = false;
    options.listing = nullptr;
    options.stop = stop_.get();
    options.observer = this;
    thread_ = std::thread([this, plan = std::move(plan), settings = std::move(settings), options] {
        const int status = cli::RunBatch(plan, settings, options, nullptr);
        ended_ = true;
        emit ended(summary_, status);
    });
}

void BatchRun::stop()
{
    // 128 + SIGINT is the status a shell reports for a command ended by SIGINT.
    if (stop_) stop_->request(128 + SIGINT);
}

void BatchRun::stopAndWait()
{
    stop();
    join();
}

void BatchRun::join()
{
    if (thread_.joinable()) thread_.join();
}

void BatchRun::said(const std::string& name, const std::string& message, bool failure)
{
    emit reported(QString::fromStdString(name), QString::fromStdString(message), failure);
}

void BatchRun::progressed(int done, int total, double seconds)
{
    emit advanced(done, total, seconds);
}

void BatchRun::finished(const cli::BatchCounts&, const std::string& summary)
{
    summary_ = QString::fromStdString(summary);
}

}  // namespace batchwindow
