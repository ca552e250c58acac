// The batch window's preview on a 24 MP photo: reading a picture once, how
// quickly a change of the mark is drawn again on the copy held, and how
// closely what it shows matches what a run writes, scaled the same way.
#include "SyntheticPhoto.h"
#include "cli/MarkJobs.h"
#include "cli/MarkArguments.h"
#include "cli/MarkPicture.h"
#include "cli/MarkSettings.h"
#include "cli/Preview.h"
#include "picture/JpegImage.h"
#include "watermark/Fonts.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QRect>

#include <cstdlib>
#include <span>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 6000, kHeight = 4000;
// As large as the window holds its copies.
constexpr int kPreviewEdge = 1600;
constexpr uint64_t kMaxPixels = 250'000'000;

const std::vector<uint8_t>& Photo()
{
    static const std::vector<uint8_t> bytes = picture::EncodeJpeg(bench::SyntheticPhoto(kWidth, kHeight));
    return bytes;
}

cli::MarkSettings Settings(const std::string& text, const std::string& size)
{
    return cli::SettingsOf(cli::ParseMarkArguments({"--text", text, "--size", size, "--gravity", "SouthEast",
                                                    "--margin", "3%", "--colour", "white", "--outline", "8%", "-o",
                                                    "o", "x.jpg"})
                               .options);
}

void BM_PreviewReadOnce(benchmark::State& state)
{
    for (auto _ : state) benchmark::DoNotOptimize(cli::PreviewOf(Photo(), kPreviewEdge, kMaxPixels));
}

// A change of the text and its size, as typing in the window makes them.
void BM_PreviewRedrawAfterChange(benchmark::State& state)
{
    const cli::PreviewPicture picture = cli::PreviewOf(Photo(), kPreviewEdge, kMaxPixels);
    const cli::MarkSettings changes[] = {Settings("© Studio Lin 2026", "4%"), Settings("© Studio Lin", "5%")};
    size_t i = 0;
    for (auto _ : state) {
        const QImage image = cli::DrawPreview(picture, changes[i++ % 2]);
        benchmark::DoNotOptimize(image.constBits());
    }
}

// The pixels the mark changed: those that differ clearly from the unmarked picture.
QRect ChangedBounds(const QImage& marked, const QImage& plain)
{
    QRect bounds;
    for (int y = 0; y < marked.height(); ++y)
        for (int x = 0; x < marked.width(); ++x) {
            const QRgb a = marked.pixel(x, y), b = plain.pixel(x, y);
            if (std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) > 90)
                bounds |= QRect(x, y, 1, 1);
        }
    return bounds;
}

// The written photo against the preview: the run's whole result (timed),
// decoded and scaled to the preview's size, then compared once.
void BM_WholeRunResultAgainstPreview(benchmark::State& state)
{
    const cli::MarkSettings settings = Settings("© Studio Lin 2026", "4%");
    std::vector<uint8_t> written;
    for (auto _ : state) {
        written.clear();
        cli::MarkFileImage(Photo(), cli::PictureKind::Jpeg, settings, 1,
                           [&](std::span<const uint8_t> piece) { written.insert(written.end(), piece.begin(), piece.end()); });
    }
    const cli::PreviewPicture picture = cli::PreviewOf(Photo(), kPreviewEdge, kMaxPixels);
    const QImage preview = cli::DrawPreview(picture, settings);
    const QImage plainPreview = cli::ShownImage(picture.scaled, picture.orientation);
    const auto scaled = [&](const std::vector<uint8_t>& jpeg) {
        return cli::ShownImage(picture::DecodeJpeg(jpeg), picture.orientation)
            .scaled(preview.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    };
    const QImage result = scaled(written), plainResult = scaled(Photo());
    const QRect shown = ChangedBounds(preview, plainPreview), wrote = ChangedBounds(result, plainResult);
    state.counters["ink_box_offset_px"] =
        std::max({std::abs(shown.left() - wrote.left()), std::abs(shown.top() - wrote.top()),
                  std::abs(shown.right() - wrote.right()), std::abs(shown.bottom() - wrote.bottom())});
    state.counters["ink_box_width_px"] = wrote.width();
    int within = 0;
    for (int y = 0; y < preview.height(); ++y)
        for (int x = 0; x < preview.width(); ++x) {
            const QRgb a = preview.pixel(x, y), b = result.pixel(x, y);
            within += std::abs(qRed(a) - qRed(b)) <= 24 && std::abs(qGreen(a) - qGreen(b)) <= 24 &&
                      std::abs(qBlue(a) - qBlue(b)) <= 24;
        }
    state.counters["pixels_within_24_pct"] = 100.0 * within / (preview.width() * preview.height());
}

BENCHMARK(BM_PreviewReadOnce)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PreviewRedrawAfterChange)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeRunResultAgainstPreview)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv)
{
    // Text drawing needs fonts, and fonts need an application object.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication application(argc, argv);
    watermark::InstallFontSubstitutions();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
