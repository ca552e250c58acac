// The program's command line apart from the window: `shuiyin mark ...`,
// `shuiyin --help` and `shuiyin --version`.
#pragma once

#include <optional>

namespace cli {

// Runs what the arguments ask for and returns the exit status; nothing when
// they are for the window, which then starts as usual: no argument, one
// picture, or "--" and one picture. Any other option, or more than one
// picture, is a mistake in the arguments: a usage text and status 2. Creates its own
// QGuiApplication on the offscreen platform, so it needs no display; call
// it before any other Qt application object exists.
std::optional<int> RunCommandLine(int argc, char** argv);

}  // namespace cli
