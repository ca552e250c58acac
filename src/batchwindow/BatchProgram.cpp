// `shuiyin batch`: its arguments, its application object and its window.
#include "BatchWindow.h"

#include "cli/Interruption.h"
#include "cli/MarkArguments.h"
#include "ui/Application.h"
#include "watermark/Fonts.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace batchwindow {

namespace {

// How often the window looks whether a signal asked it to end.
constexpr int kSignalPollMs = 100;

constexpr const char* kUsage = "Usage: shuiyin batch [--preset FILE] [FILE|FOLDER]...\n";

struct BatchArguments {
    bool help = false;
    std::optional<std::string> preset;
    std::vector<std::string> sources;
};

// Throws cli::UsageError.
BatchArguments ReadArguments(const std::vector<std::string>& arguments)
{
    BatchArguments read;
    bool dashes = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (dashes || argument == "-" || !argument.starts_with('-')) {
            read.sources.push_back(argument);
        } else if (argument == "--") {
            dashes = true;
        } else if (argument == "--help" || argument == "-h") {
            read.help = true;
        } else if (argument == "--preset" && i + 1 < arguments.size()) {
            read.preset = arguments[++i];
        } else if (argument.starts_with("--preset=")) {
            read.preset = argument.substr(9);
        } else {
            throw cli::UsageError(argument == "--preset" ? "--preset needs a file" : "unknown option " + argument);
        }
    }
    return read;
}

// The window's first settings: the preset named, else those the last
// window left. Throws cli::UsageError for a preset with a mistake.
BatchSetup FirstSetup(const BatchArguments& arguments)
{
    BatchSetup setup;
    if (arguments.preset) {
        // The whole preset judged as `shuiyin mark --preset` judges it.
        cli::ParseMarkArguments({"--preset", *arguments.preset, "--suffix", "_", "--", "picture.jpg"});
        setup = WithPreset(setup, cli::ReadPresetFile(*arguments.preset));
    } else if (const std::string remembered = BatchWindow::RememberedPreset(); !remembered.empty()) {
        try {
            setup = WithPreset(setup, cli::ReadPresetText(remembered, "settings"));
        } catch (const cli::UsageError&) {
            // Settings an older program left: start afresh.
        }
    }
    setup.sources = arguments.sources;
    return setup;
}

}  // namespace

int RunBatchWindow(int argc, char** argv)
{
    BatchSetup setup;
    try {
        const BatchArguments arguments = ReadArguments(std::vector<std::string>(argv + 2, argv + argc));
        if (arguments.help) {
            std::printf("%sOpens the batch window 批量水印 with the preset's settings and the pictures and "
                        "folders given.\nPresets are described in 'shuiyin --help' and shuiyin(1).\n",
                        kUsage);
            return 0;
        }
        setup = FirstSetup(arguments);
    } catch (const cli::UsageError& e) {
        std::fprintf(stderr, "shuiyin batch: %s\n%s", e.message().c_str(), kUsage);
        return 2;
    }
    // Before any thread starts: SIGINT, SIGTERM and SIGHUP end the window
    // as they end `shuiyin mark`, its run stopped and no temporary file left.
    cli::RunStop signalled;
    const cli::StopSignals stopSignals(signalled);
    const std::unique_ptr<QApplication> application = ui::StartWindowApplication(argv[0]);
    // Desktops find the icon and the name of the window through this entry.
    QGuiApplication::setDesktopFileName("shuiyin-batch");
    watermark::InstallFontSubstitutions();
    BatchWindow window(setup);
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &window, [&] {
        if (signalled.requested()) window.close();
    });
    watch.start(kSignalPollMs);
    window.show();
    const int status = application->exec();
    return signalled.requested() ? signalled.status() : status;
}

}  // namespace batchwindow
