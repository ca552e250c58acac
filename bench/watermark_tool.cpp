// A command-line driver of the watermark pipeline, so that it can be timed as a
// whole process beside the image tools people use instead:
//
//   watermark_tool <in.jpg> <out.jpg> <text> <x> <y> [size-points]
//       reads and decodes the JPEG as "写入水印" does, draws the text in red
//       "Tahoma" with the top-left corner of its cell at pixel (x, y), and
//       saves the result as "保存图片" does (JPEG, quality 90).
#include "picture/JpegImage.h"
#include "rtl/Exceptions.h"
#include "rtl/FileIO.h"
#include "rtl/Graphics.h"
#include "rtl/SysUtils.h"
#include "watermark/Fonts.h"
#include "watermark/Watermark.h"

#include <QGuiApplication>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

namespace {

constexpr int kDefaultSizePoints = 8;

int Usage()
{
    std::cerr << "usage: watermark_tool <in.jpg> <out.jpg> <text> <x> <y> [size-points]\n";
    return 2;
}

int Watermark(int argc, char** argv)
{
    const std::string in = argv[1];
    const std::string out = argv[2];
    const int x = rtl::StrToInt(argv[4]);
    const int y = rtl::StrToInt(argv[5]);
    const int size = argc > 6 ? rtl::StrToInt(argv[6]) : kDefaultSizePoints;

    // Glyphs come from QtGui, which needs an application object; without a
    // display the offscreen platform serves.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int qtArgc = 1;
    QGuiApplication application(qtArgc, argv);
    watermark::InstallFontSubstitutions();

    std::optional<picture::Bitmap> bitmap = watermark::DecodeJpegFile(in);
    if (!bitmap) throw rtl::EInvalidGraphic("\"" + in + "\" holds no picture");
    watermark::DrawStamp(*bitmap, x, y, watermark::Stamp{argv[3], rtl::clRed, "Tahoma", size});
    rtl::WriteFileBytes(out, picture::EncodeJpeg(*bitmap));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        if (argc != 6 && argc != 7) return Usage();
        return Watermark(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << "watermark_tool: " << error.what() << '\n';
        return 1;
    }
}
