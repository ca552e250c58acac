/*
 * Runs a callback and ends any exception it throws in one of four ways. rtl::FailureMessage turns
 * the caught exception into an optional message, and with no message or no show, nothing is shown.
 */
#include "Failures.h"

#include "rtl/Exceptions.h"

#include <QApplication>
#include <QTimer>

namespace widgets {

void ReportFailure(const ShowFailure& show, const std::function<void()>& work)
{
    try {
        work();
    } catch (...) {
        if (const auto message = rtl::FailureMessage(std::current_exception()); message && show)
            show(*message);
    }
}

void ReportFailureLater(QObject* context, const ShowFailure& show, const std::function<void()>& work)
{
    try {
        work();
    } catch (...) {
        // The message is copied into the lambda, since the exception is gone by then, and the call
        // is dropped if context is destroyed first.
        if (const auto message = rtl::FailureMessage(std::current_exception()); message && show)
            QTimer::singleShot(0, context, [show, text = *message] { show(text); });
    }
}

void BeepOnFailure(const std::function<void()>& work)
{
    try {
        work();
    } catch (...) {
        QApplication::beep();
    }
}

void IgnoreFailure(const std::function<void()>& work)
{
    try {
        work();
    } catch (...) {
    }
}

}  // namespace widgets
