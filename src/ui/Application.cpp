#include "Application.h"

#include "Unit1.h"
#include "Unit2.h"
#include "rtl/Graphics.h"
#include "rtl/SysUtils.h"
#include "watermark/Fonts.h"

#include <QApplication>
#include <QMessageBox>
#include <QPalette>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace ui {

namespace {

std::string& title()
{
    static std::string value;
    return value;
}

ErrorSink& sink()
{
    static ErrorSink value;
    return value;
}

// Qt's platform plugin ends the program through qFatal when it cannot reach
// a display: no DISPLAY, or one whose server is gone. While the application
// object starts, that becomes one line and status 2. The plugin's notes of
// that time (qt.qpa.*) are held back: the first gives that line its cause,
// and after a good start they are only noise.
QtMessageHandler& qtHandler()
{
    static QtMessageHandler value = nullptr;
    return value;
}

std::string& platformNote()
{
    static std::string value;
    return value;
}

void WhileStarting(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtFatalMsg) {
        const auto unset = [](const char* name) { return std::getenv(name) == nullptr || *std::getenv(name) == 0; };
        std::string cause = unset("DISPLAY") && unset("WAYLAND_DISPLAY") ? "neither DISPLAY nor WAYLAND_DISPLAY is set"
                            : platformNote().empty()                     ? message.toStdString()
                                                                         : platformNote();
        cause = cause.substr(0, cause.find('\n'));
        std::fprintf(stderr, "shuiyin: the window needs a display (%s); 'shuiyin mark' marks pictures without one\n",
                     cause.c_str());
        std::fflush(stderr);
        std::_Exit(2);
    }
    if (context.category != nullptr && std::string_view(context.category).starts_with("qt.qpa")) {
        if (platformNote().empty()) platformNote() = message.toStdString();
        return;
    }
    qtHandler()(type, context, message);
}

}  // namespace

void ShowErrorBox(const std::string& message)
{
    const std::string text = rtl::WithFullStop(message);
    if (sink()) {
        sink()(title(), text);
        return;
    }
    QMessageBox box(QMessageBox::Critical, QString::fromStdString(title()), QString::fromStdString(text),
                    QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
}

int RunWindowProgram(int argc, char** argv)
{
    const std::unique_ptr<QApplication> application = StartWindowApplication(argv[0]);
    const int named = argc > 1 && std::string_view(argv[1]) == "--" ? 2 : 1;
    const char* picture = named < argc ? argv[named] : nullptr;
    // Desktops find the icon and the name of the window through this entry.
    QGuiApplication::setDesktopFileName("shuiyin");
    SetTitle(ApplicationTitle(argc > 0 ? argv[0] : "shuiyin"));
    watermark::InstallFontSubstitutions();
    // System colours are resolved from the desktop's palette when something is drawn with them.
    rtl::SetSystemColorResolver([](rtl::TColor color) {
        const QPalette palette = QApplication::palette();
        const QColor c = color == rtl::clBtnFace ? palette.color(QPalette::Button) : palette.color(QPalette::WindowText);
        return rtl::Rgb{uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue())};
    });

    TForm1 Form1;
    TForm2 Form2(&Form1);
    Form1.SetViewer(&Form2);
    Form1.show();
    // Full, as the open dialog gives names: the dialog offers it again and
    // failures name the file wholly.
    if (picture != nullptr) Form1.LoadPictureFileLater(rtl::ExpandFileName(picture));
    return application->exec();
}

std::unique_ptr<QApplication> StartWindowApplication(char* program)
{
    // QApplication keeps references to both for its whole life.
    static int qtArgc = 1;
    static char* qtArgv[2] = {nullptr, nullptr};
    qtArgv[0] = program;
    qtHandler() = qInstallMessageHandler(WhileStarting);
    auto application = std::make_unique<QApplication>(qtArgc, qtArgv);
    qInstallMessageHandler(qtHandler());
    return application;
}

std::string ApplicationTitle(const std::string& programPath)
{
    std::string name = programPath.substr(programPath.find_last_of('/') + 1);
    name = name.substr(0, name.find('.'));
    if (name.size() > 1) name = name.substr(0, 1) + rtl::LowerAscii(name.substr(1));
    return name;
}

void SetTitle(std::string newTitle)
{
    title() = std::move(newTitle);
}

const std::string& Title()
{
    return title();
}

void SetErrorSink(ErrorSink newSink)
{
    sink() = std::move(newSink);
}

}  // namespace ui
