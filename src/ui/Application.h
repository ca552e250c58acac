// The window program: its start, the application title and the error box in
// which failures end (the ways they get there are in widgets/Failures.h).
#pragma once

#include <QApplication>

#include <functional>
#include <memory>
#include <string>

namespace ui {

// Runs the window program: the application object, the main window and the
// viewer; returns the exit code once the main window has closed. `argv`
// holds at most one picture to load, after "--" when its name starts with
// "-" (cli::RunCommandLine refuses anything else). Without a display it
// says so in one line and ends the process with status 2.
int RunWindowProgram(int argc, char** argv);

// The application object of a window of the program, named `program`. Qt
// sees no other argument, so that a file named like one of its options
// ("-reverse") is still a file. Without a display it says so in one line
// and ends the process with status 2, rather than letting Qt abort.
std::unique_ptr<QApplication> StartWindowApplication(char* program);

// The program file's name without its folder, cut before its first ".", with
// every character after the first in lower case ("MYTOOL.EXE" gives "Mytool").
std::string ApplicationTitle(const std::string& programPath);

// The caption of the error box; set once at start-up.
void SetTitle(std::string title);
const std::string& Title();

// The error box: the message (with a closing full stop where the rule says)
// in a box captioned with the title, with the error icon and an OK button.
void ShowErrorBox(const std::string& message);

// Tests replace the box with a recorder; an empty sink brings the box back.
using ErrorSink = std::function<void(const std::string& caption, const std::string& text)>;
void SetErrorSink(ErrorSink sink);

}  // namespace ui
