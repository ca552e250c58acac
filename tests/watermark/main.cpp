// The watermark tests draw text, which needs fonts, which need a GUI
// application (without a window: the offscreen platform). Faces are matched
// as in the program, which installs its substitutions at start-up.
#include "watermark/Fonts.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QGuiApplication application(argc, argv);
    watermark::InstallFontSubstitutions();
    return RUN_ALL_TESTS();
}
