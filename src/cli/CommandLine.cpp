#include "CommandLine.h"

#include "Batch.h"
#include "HelpText.h"
#include "Interruption.h"
#include "MarkJobs.h"
#include "MarkArguments.h"
#include "MarkPicture.h"
#include "watermark/Fonts.h"

#include <QFontDatabase>
#include <QGuiApplication>

#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace cli {

namespace {

// Qt's notes about the session (no runtime folder, a missing platform
// theme) mean nothing to someone marking photos; only its fatal and
// critical messages reach the terminal.
void QtMessages(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtCriticalMsg || type == QtFatalMsg) std::fprintf(stderr, "%s\n", qPrintable(message));
}

bool IsTerminal(std::FILE* file)
{
    const char* term = std::getenv("TERM");
    return ::isatty(::fileno(file)) == 1 && !(term != nullptr && std::string(term) == "dumb");
}

int ReportUsageError(const UsageError& e)
{
    std::fprintf(stderr, "shuiyin mark: %s\nTry 'shuiyin mark --help' for more.\n", e.message().c_str());
    return 2;
}

int Mark(const char* program, MarkOptions options)
{
    // Before any thread starts, so that every one leaves the signals to the watcher.
    RunStop stop;
    const StopSignals stopSignals(stop);
    // Glyphs need a GUI application, but never a screen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(QtMessages);
    int qtArgc = 1;
    char* qtArgv[] = {const_cast<char*>(program), nullptr};
    QGuiApplication application(qtArgc, qtArgv);
    watermark::InstallFontSubstitutions();
    // The font database fills (fontconfig reads its set-up) on a second
    // thread while the pictures are found and the first is read, instead of
    // when the first text is laid out; its functions are thread-safe.
    const std::jthread fontsFilled([] { QFontDatabase::families(); });
    try {
        SettleFace(options);
        SettleLogo(options);
    } catch (const UsageError& e) {
        return ReportUsageError(e);
    }

    BatchOptions batch = BatchOptionsOf(options);
    batch.progress = !options.quiet && IsTerminal(stderr);
    batch.stop = &stop;
    if (options.verbose && options.tile && !options.reencode)
        std::fprintf(stderr, "shuiyin mark: --tile covers most of each picture, so JPEGs are encoded again whole "
                             "(quality %d) instead of keeping the blocks beside the mark\n",
                     options.quality);
    if (options.standardStreams()) {
        batch.listing = stderr;  // standard output carries the picture
        return RunStandardStreams(SettingsOf(options), batch, STDIN_FILENO, STDOUT_FILENO, stderr);
    }
    return RunBatch(PlanJobs(options), SettingsOf(options), batch, stderr);
}

// A mistake in the window's arguments, said before any window or display is
// needed.
int WindowUsage(const std::string& mistake)
{
    std::fprintf(stderr,
                 "shuiyin: %s\nUsage: shuiyin [FILE]\n       shuiyin mark [OPTION]... FILE|FOLDER...\n"
                 "Try 'shuiyin --help' for more.\n",
                 mistake.c_str());
    return 2;
}

}  // namespace

std::optional<int> RunCommandLine(int argc, char** argv)
{
    if (argc < 2) return std::nullopt;
    const std::string first = argv[1];
    if (first == "--help" || first == "-h") {
        std::fputs(HelpText().c_str(), stdout);
        return 0;
    }
    if (first == "--version") {
        std::fputs(VersionText().c_str(), stdout);
        return 0;
    }
    if (first != "mark") {
        // The window takes one picture, after "--" when its name starts with "-".
        const bool dashes = first == "--";
        if (!dashes && first.size() > 1 && first[0] == '-') return WindowUsage("unknown option " + first);
        if (argc - (dashes ? 2 : 1) > 1) return WindowUsage("the window opens one picture at a time");
        return std::nullopt;
    }

    ParsedCommand command;
    try {
        command = ParseMarkArguments(std::vector<std::string>(argv + 2, argv + argc));
    } catch (const UsageError& e) {
        return ReportUsageError(e);
    }
    switch (command.action) {
    case ParsedCommand::Action::Help: std::fputs(HelpText().c_str(), stdout); return 0;
    case ParsedCommand::Action::Version: std::fputs(VersionText().c_str(), stdout); return 0;
    case ParsedCommand::Action::Mark: break;
    }
    return Mark(argv[0], command.options);
}

}  // namespace cli
