// The program's entry point. It only picks the front end: the batch command
// line when the arguments ask for it, else the window.
#include "cli/CommandLine.h"
#include "ui/Application.h"

#include <optional>

int main(int argc, char** argv)
{
    // Decided before any Qt object exists: the command line makes its own
    // application object, on a platform that needs no display.
    if (const std::optional<int> status = cli::RunCommandLine(argc, argv)) return *status;
    return ui::RunWindowProgram(argc, argv);
}
