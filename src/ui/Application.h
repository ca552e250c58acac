// The window program: its start, the application title and the one place
// where command failures end in the error box.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace ui {

// Runs the window program: the application object, the main window and the
// viewer; returns the exit code once the main window has closed.
int RunWindowProgram(int argc, char** argv);

// The program file's name without its folder, cut before its first ".", with
// every character after the first in lower case ("MYTOOL.EXE" gives "Mytool").
std::string ApplicationTitle(const std::string& programPath);

// The caption of the error box; set once at start-up.
void SetTitle(std::string title);
const std::string& Title();

// Shows a failure: the message (with a closing full stop where the rule says)
// in a box captioned with the title, with the error icon and an OK button.
// Tests replace the box with a recorder.
using ErrorSink = std::function<void(const std::string& caption, const std::string& text)>;
void SetErrorSink(ErrorSink sink);

// Reports the exception currently being handled, as the error box does
// (EAbort silently). Call from a catch block.
void ReportCurrentException();

// Runs a command handler; whatever it throws ends it there and is reported.
// Nothing done before the failure is undone.
void RunCommand(const std::function<void()>& handler);

}  // namespace ui
