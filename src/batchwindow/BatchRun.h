// A `shuiyin mark` run for the batch window: the engine's RunBatch on a
// thread of its own, told of by signals on the window's thread, and stopped
// as SIGINT stops the command: no picture starts after the stop, those in
// progress are abandoned, and no temporary file stays behind.
#pragma once

#include "cli/Batch.h"
#include "cli/Interruption.h"
#include "cli/MarkJobs.h"
#include "cli/MarkSettings.h"

#include <QObject>
#include <QString>

#include <memory>
#include <thread>

namespace batchwindow {

class BatchRun : public QObject, private cli::BatchObserver {
    Q_OBJECT
public:
    explicit BatchRun(QObject* parent = nullptr);
    // Stops a run still going and waits for it.
    ~BatchRun() override;

    // Starts marking the plan's jobs. The options' stop and observer are
    // the run's own; their summary and listing are not written anywhere.
    void start(cli::MarkPlan plan, cli::MarkSettings settings, cli::BatchOptions options);

    // Tells the run to stop, as SIGINT tells `shuiyin mark`; `finished`
    // follows once the pictures in progress are abandoned.
    void stop();

    // Stops the run and waits until it has ended.
    void stopAndWait();

    bool running() const { return thread_.joinable() && !ended_; }

signals:
    // A file failed (failure true) or was passed over with a word.
    void reported(const QString& name, const QString& message, bool failure);
    void advanced(int done, int total, double seconds);
    // The summary line and the exit status `shuiyin mark` would give.
    void ended(const QString& summary, int status);

private:
    void said(const std::string& name, const std::string& message, bool failure) override;
    void progressed(int done, int total, double seconds) override;
    void finished(const cli::BatchCounts& counts, const std::string& summary) override;
    void join();

    std::unique_ptr<cli::RunStop> stop_;
    std::thread thread_;
    std::atomic<bool> ended_{false};
    QString summary_;
};

}  // namespace batchwindow
