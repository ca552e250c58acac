#include "app/Application.h"
#include "cli/CommandLine.h"
#include "rtl/Graphics.h"
#include "ui/Unit1.h"
#include "ui/Unit2.h"
#include "watermark/Fonts.h"

#include <QApplication>
#include <QPalette>

#include <optional>

int main(int argc, char** argv)
{
    if (const std::optional<int> status = cli::RunCommandLine(argc, argv)) return *status;
    QApplication application(argc, argv);
    app::SetTitle(app::ApplicationTitle(argc > 0 ? argv[0] : "shuiyin"));
    watermark::InstallFontSubstitutions();
    // System colours are resolved from the desktop's palette when something is drawn with them.
    rtl::SetSystemColorResolver([](rtl::TColor color) {
        const QPalette palette = QApplication::palette();
        const QColor c = color == rtl::clBtnFace ? palette.color(QPalette::Button) : palette.color(QPalette::WindowText);
        return rtl::Rgb{uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue())};
    });

    ui::TForm1 Form1;
    ui::TForm2 Form2(&Form1);
    Form1.SetViewer(&Form2);
    Form1.show();
    return application.exec();
}
