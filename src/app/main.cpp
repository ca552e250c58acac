// The program's entry point. It only picks the front end: the batch window
// or the batch command line when the arguments ask for them, else the window.
#include "batchwindow/BatchWindow.h"
#include "cli/CommandLine.h"
#include "ui/Application.h"

#include <optional>
#include <string_view>

int main(int argc, char** argv)
{
    // A picture named "batch" opens in the window as "shuiyin -- batch".
    if (argc >= 2 && std::string_view(argv[1]) == "batch") return batchwindow::RunBatchWindow(argc, argv);
    // Decided before any Qt object exists: the command line makes its own
    // application object, on a platform that needs no display.
    if (const std::optional<int> status = cli::RunCommandLine(argc, argv)) return *status;
    return ui::RunWindowProgram(argc, argv);
}
