// Writes a line of text onto a JPEG file with the block-preserving writers,
// for the shell tests and the speed comparisons:
//   jpegblocks_tool <in.jpg> <out.jpg> <x> <y> <pixel height> <text> [--transcode] [--drawn <file.ppm>]
// (x, y) is the top-left corner of the text's character cell in the stored
// raster; --transcode skips the entropy-level paths; --drawn also writes the
// whole picture as the window shows it with the text drawn, uncompressed
// (what a re-encode starts from). Prints the blocks changed and the path taken.
#include "jpegblocks/FrameReader.h"
#include "picture/JpegImage.h"
#include "jpegblocks/Transcoder.h"
#include "jpegblocks/WatermarkJpeg.h"
#include "rtl/Exceptions.h"
#include "rtl/FileIO.h"
#include "watermark/Fonts.h"
#include "watermark/TextDraw.h"

#include <QGuiApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <span>
#include <string>

namespace {

// The pixels the text's ink covers with its cell at (x, y): the text drawn
// on a blank canvas of its own and the changed pixels' bounds taken.
jpegblocks::PixelBounds InkOf(const std::string& text, const watermark::TextFont& font, int x, int y)
{
    const int size = std::abs(font.height);
    const int width = size * (static_cast<int>(text.size()) + 4), height = size * 3;
    picture::Bitmap canvas(width, height, 24);
    const picture::Bitmap blank = canvas;
    watermark::DrawText(canvas, size, size, text, font);
    jpegblocks::PixelBounds ink{width, height, 0, 0};
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col)
            if (!std::equal(canvas.scanLine(row) + 3 * col, canvas.scanLine(row) + 3 * col + 3, blank.scanLine(row) + 3 * col)) {
                ink = {std::min(ink.left, col), std::min(ink.top, row), std::max(ink.right, col + 1),
                       std::max(ink.bottom, row + 1)};
            }
    if (ink.left >= ink.right) return {};
    return {ink.left - size + x, ink.top - size + y, ink.right - size + x, ink.bottom - size + y};
}

// The window's picture with the text on it, as a binary PPM.
void WriteDrawn(const std::vector<uint8_t>& source, const jpegblocks::DrawTile& draw, const std::string& name)
{
    picture::Bitmap picture = picture::DecodeJpeg(source);
    draw(picture, 0, 0);
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out << "P6\n" << picture.width() << ' ' << picture.height() << "\n255\n";
    std::vector<uint8_t> row(size_t(picture.width()) * 3);
    for (int y = 0; y < picture.height(); ++y) {
        picture::RowToBgr24(picture, y, row.data());
        for (size_t x = 0; x < row.size(); x += 3) std::swap(row[x], row[x + 2]);
        out.write(reinterpret_cast<const char*>(row.data()), static_cast<std::streamsize>(row.size()));
    }
    if (!out) throw rtl::EWriteError("cannot write " + name);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 7) {
        std::fprintf(stderr, "usage: %s <in.jpg> <out.jpg> <x> <y> <pixel height> <text> [--transcode]\n", argv[0]);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    watermark::InstallFontSubstitutions();
    const int x = std::atoi(argv[3]), y = std::atoi(argv[4]);
    const std::string text = argv[6];
    const watermark::TextFont font{"DejaVu Sans", -std::atoi(argv[5]), rtl::clRed};
    bool transcode = false;
    std::string drawnName;
    for (int i = 7; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--transcode") transcode = true;
        else if (option == "--drawn" && i + 1 < argc) drawnName = argv[++i];
    }
    const jpegblocks::DrawTile draw = [&](picture::Bitmap& tile, int originX, int originY) {
        watermark::DrawText(tile, x - originX, y - originY, text, font);
    };
    std::ofstream out;
    try {
        const std::vector<uint8_t> source = rtl::ReadFileBytes(argv[1]);
        const jpegblocks::PixelBounds ink = InkOf(text, font, x, y);
        jpegblocks::BlockReport report;
        out.open(argv[2], std::ios::binary | std::ios::trunc);
        // The output goes to the file as it is made, as the program writes it.
        const jpegblocks::ByteSink toFile = [&](std::span<const uint8_t> piece) {
            out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
            if (!out) throw rtl::EWriteError(std::string("cannot write ") + argv[2]);
        };
        if (transcode) {
            report.touched = jpegblocks::TouchedMcus(jpegblocks::ReadFrameInfo(source), ink);
            toFile(jpegblocks::TranscodeJpeg(source, report.touched,
                                             [&](const jpegblocks::FrameInfo& frame, jpegblocks::CoefficientBand& band) {
                                                 return report.blocksChanged = jpegblocks::RedrawMcus(frame, band, report.touched, draw);
                                             }));
        } else {
            jpegblocks::WatermarkJpeg(source, ink, draw, toFile, &report);
        }
        out.close();
        if (!out) throw rtl::EWriteError(std::string("cannot write ") + argv[2]);
        if (!drawnName.empty()) WriteDrawn(source, draw, drawnName);
        std::printf("%d blocks changed, %s\n", report.blocksChanged, jpegblocks::BlockPathName(report.path));
    } catch (const rtl::Exception& error) {
        // What went out before the failure is not a picture.
        if (out.is_open()) {
            out.close();
            std::remove(argv[2]);
        }
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
