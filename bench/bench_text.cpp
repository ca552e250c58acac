// Text drawing on a 24-megapixel picture. The start watermark ("水印测试",
// "Tahoma" 8 points, red, at the scaled start position) against the bare
// rasterisation of the same glyphs into a coverage mask: the difference is
// what measuring, clipping and compositing into the picture cost.
#include "watermark/Fonts.h"
#include "watermark/TextDraw.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <string>

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
// (20, 10) in picture-area units scaled to a 6000 x 4000 picture.
constexpr int kX = 388;
constexpr int kY = 144;

const std::string kText = "水印测试";

picture::Bitmap& Picture()
{
    // Held only here, so drawing never detaches (copies) the pixels.
    static picture::Bitmap bitmap(kWidth, kHeight, 24);
    return bitmap;
}

void DrawOnPicture(benchmark::State& state, const std::string& face, int height)
{
    const watermark::TextFont font{face, height, rtl::clRed};
    picture::Bitmap& bitmap = Picture();
    for (auto _ : state) {
        watermark::DrawText(bitmap, kX, kY, kText, font);
        benchmark::ClobberMemory();
    }
}

void BM_DrawStartWatermark(benchmark::State& state)
{
    DrawOnPicture(state, "Tahoma", -11);
}
BENCHMARK(BM_DrawStartWatermark)->Unit(benchmark::kMicrosecond);

void BM_DrawHeiTi15Points(benchmark::State& state)
{
    DrawOnPicture(state, "黑体", -20);
}
BENCHMARK(BM_DrawHeiTi15Points)->Unit(benchmark::kMicrosecond);

void BM_Draw72Points(benchmark::State& state)
{
    DrawOnPicture(state, "Tahoma", -96);
}
BENCHMARK(BM_Draw72Points)->Unit(benchmark::kMicrosecond);

// The glyphs alone: a mask the size of the text, painted as the drawing paints it.
void BM_RasteriseStartWatermarkOnly(benchmark::State& state)
{
    QFont font("Tahoma");
    font.setPixelSize(11);
    font.setHintingPreference(QFont::PreferVerticalHinting);
    const QString text = QString::fromStdString(kText);
    const QFontMetrics metrics(font);
    for (auto _ : state) {
        QImage mask(metrics.horizontalAdvance(text) + 4, metrics.height() + 4, QImage::Format_Alpha8);
        mask.fill(0);
        QPainter painter(&mask);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QPointF(2, 2 + metrics.ascent()), text);
        painter.end();
        benchmark::DoNotOptimize(mask.constBits());
    }
}
BENCHMARK(BM_RasteriseStartWatermarkOnly)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    watermark::InstallFontSubstitutions();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
