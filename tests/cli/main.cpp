// The batch command draws text, which needs fonts, which need a GUI
// application (without a window: the offscreen platform), with the faces
// matched as the program matches them.
#include "watermark/Fonts.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QGuiApplication application(argc, argv);
    watermark::InstallFontSubstitutions();
    return RUN_ALL_TESTS();
}
