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
    QApplication application(argc, argv);
    // Qt has taken its own options out; what is left is at most one picture.
    if (argc > 2) {
        std::fprintf(stderr, "Usage: %s [FILE]\n", argv[0]);
        return 2;
    }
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
    if (argc == 2) Form1.LoadPictureFileLater(rtl::ExpandFileName(argv[1]));
    return application.exec();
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
