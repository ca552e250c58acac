// The ways a failure ends in the window. Exceptions never cross Qt's event
// loop: whatever an event starts runs under one of these policies, chosen by
// what the user should notice. In each, the failure ends the work where it
// happened and nothing done before it is undone.
//
//   ReportFailure       the message is shown at once      the window's commands
//   ReportFailureLater  the message is shown after the    drawing the changed picture
//                       current event                     (once per change)
//   BeepOnFailure       the user hears a beep             edits typed into the hex box
//   IgnoreFailure       nothing is shown                  the two stamping commands that
//                                                         report no failure
#pragma once

#include <functional>
#include <string>

class QObject;

namespace widgets {

// Shows a failure's message to the user: the window's error box.
using ShowFailure = std::function<void(const std::string& message)>;

// Runs `work`; a failure's message goes to `show` (an EAbort shows nothing).
void ReportFailure(const ShowFailure& show, const std::function<void()>& work);

// Runs `work`; a failure's message goes to `show` from the event loop once
// the current event is over, unless `context` is gone by then. For work done
// while painting, where no box may open.
void ReportFailureLater(QObject* context, const ShowFailure& show, const std::function<void()>& work);

// Runs `work`; a failure is heard as a beep. For input events, which have no
// one to report to.
void BeepOnFailure(const std::function<void()>& work);

// Runs `work`; a failure ends it silently.
void IgnoreFailure(const std::function<void()>& work);

}  // namespace widgets
