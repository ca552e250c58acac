/*
 * Checks how widget code reports work that throws. ReportFailure runs the work at once and hands
 * the message of what it threw to a sink. ReportFailureLater does so only once the Qt event loop
 * runs, and only while its context object still exists. BeepOnFailure and IgnoreFailure end the
 * work and let no exception out. Shown collects every message a sink receives.
 */
#include "widgets/Failures.h"

#include "rtl/Exceptions.h"

#include <QCoreApplication>
#include <QObject>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The sink captures this, so a Shown must outlive any report that may still call it.
struct Shown {
    std::vector<std::string> messages;
    widgets::ShowFailure sink()
    {
        return [this](const std::string& message) { messages.push_back(message); };
    }
};

TEST(ReportFailure, ShowsTheMessageOfWhatEndedTheWork)
{
    struct Case {
        const char* name;
        std::function<void()> work;
        std::vector<std::string> shown;
    };
    // Set only if the work went on after its throw, which must not happen.
    bool after = false;
    // EAbort shows nothing, memory exhaustion shows a fixed message, and other exceptions show
    // their own text.
    const Case cases[] = {
        {"success", [] {}, {}},
        {"own failure", [&] { throw rtl::EFOpenError("Cannot open file"); after = true; }, {"Cannot open file"}},
        {"out of memory", [] { throw std::bad_alloc(); }, {"Out of memory"}},
        {"EAbort", [] { throw rtl::EAbort(); }, {}},
        {"other exception", [] { throw std::runtime_error("odd"); }, {"odd"}},
    };
    for (const Case& c : cases) {
        Shown shown;
        widgets::ReportFailure(shown.sink(), c.work);
        EXPECT_EQ(shown.messages, c.shown) << c.name;
    }
    EXPECT_FALSE(after) << "the failure ends the work";
}

TEST(ReportFailureLater, ShowsTheMessageOnceTheEventLoopRuns)
{
    Shown shown;
    QObject context;
    widgets::ReportFailureLater(&context, shown.sink(), [] { throw rtl::EJPEG("Empty input file"); });
    EXPECT_TRUE(shown.messages.empty()) << "not inside the current event";
    QCoreApplication::processEvents();
    EXPECT_EQ(shown.messages, std::vector<std::string>{"Empty input file"});

    // A context that is gone takes its report with it.
    auto gone = std::make_unique<QObject>();
    widgets::ReportFailureLater(gone.get(), shown.sink(), [] { throw rtl::EJPEG("Premature end of JPEG file"); });
    // Destroying the context before the events are processed drops its report, so the count stays
    // at one.
    gone.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(shown.messages.size(), 1u);
}

TEST(SilentPolicies, EndTheWorkAndLetNothingThrough)
{
    int steps = 0;
    EXPECT_NO_THROW(widgets::BeepOnFailure([&] {
        ++steps;
        throw std::bad_alloc();
    }));
    EXPECT_NO_THROW(widgets::IgnoreFailure([&] {
        ++steps;
        throw rtl::EFCreateError("Cannot create file");
    }));
    EXPECT_EQ(steps, 2);
}

}  // namespace
