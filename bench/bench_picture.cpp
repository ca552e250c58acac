// JPEG decode and encode of a 24-megapixel photo: the program's JpegImage and
// EncodeJpeg, and the commands built on them (load and first display, the
// watermark's JPEG branch, saving as JPEG), against bare libjpeg-turbo calls
// with the same settings, in the same run. The photo is synthesised (smooth
// gradients plus sensor-like noise) and encoded once at start-up.
#include "SyntheticPhoto.h"
#include "picture/Bitmap.h"
#include "picture/BmpCodec.h"
#include "picture/JpegImage.h"
#include "picture/Picture.h"
#include "rtl/FileIO.h"
#include "widgets/Stretch.h"
#include "watermark/Fonts.h"
#include "watermark/Watermark.h"

#include <QGuiApplication>
#include <filesystem>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

const picture::Bitmap& Photo()
{
    static const picture::Bitmap photo = bench::SyntheticPhoto(kWidth, kHeight);
    return photo;
}

const std::vector<uint8_t>& PhotoJpeg()
{
    static const std::vector<uint8_t> bytes = picture::EncodeJpeg(Photo());
    return bytes;
}

// Bare libjpeg-turbo: decode into a BGR buffer, freshly allocated each time
// as any decoder that hands out a new picture does, or reused (its pages
// already mapped) for the cost of decoding alone.
void BareDecode(const std::vector<uint8_t>& bytes, uint8_t* pixels)
{
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), bytes.size());
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_EXT_BGR;
    cinfo.dct_method = JDCT_FLOAT;
    cinfo.do_fancy_upsampling = TRUE;
    cinfo.do_block_smoothing = TRUE;
    jpeg_start_decompress(&cinfo);
    const size_t stride = size_t(cinfo.output_width) * 3;
    std::vector<JSAMPROW> rows(cinfo.output_height);
    for (size_t y = 0; y < rows.size(); ++y) rows[y] = pixels + stride * y;
    while (cinfo.output_scanline < cinfo.output_height)
        jpeg_read_scanlines(&cinfo, rows.data() + cinfo.output_scanline, cinfo.output_height - cinfo.output_scanline);
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
}

void BM_BareLibjpegDecode(benchmark::State& state)
{
    const std::vector<uint8_t>& bytes = PhotoJpeg();
    for (auto _ : state) {
        auto* pixels = static_cast<uint8_t*>(std::malloc(size_t(kWidth) * 3 * kHeight));
        BareDecode(bytes, pixels);
        benchmark::DoNotOptimize(pixels);
        std::free(pixels);
    }
}

void BM_BareLibjpegDecodeReusedBuffer(benchmark::State& state)
{
    const std::vector<uint8_t>& bytes = PhotoJpeg();
    std::vector<uint8_t> pixels(size_t(kWidth) * 3 * kHeight);
    for (auto _ : state) {
        BareDecode(bytes, pixels.data());
        benchmark::DoNotOptimize(pixels.data());
    }
}

void BM_JpegImageDecode(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<uint8_t> bytes = PhotoJpeg();
        state.ResumeTiming();
        picture::JpegImage image;
        image.loadFromBytes(std::move(bytes));
        benchmark::DoNotOptimize(image.bitmap().bits());
    }
}

// Bare libjpeg-turbo: encode the same BGR rows with the program's settings
// into a memory buffer sized up front like EncodeJpeg's (libjpeg's own starts
// at 4 KiB and doubles; bench/README.md says what that costs).
void BM_BareLibjpegEncode(benchmark::State& state)
{
    const picture::Bitmap& photo = Photo();
    std::vector<JSAMPROW> rows(kHeight);
    for (int y = 0; y < kHeight; ++y) rows[y] = const_cast<uint8_t*>(photo.scanLine(y));
    for (auto _ : state) {
        jpeg_compress_struct cinfo{};
        jpeg_error_mgr errors{};
        cinfo.err = jpeg_std_error(&errors);
        jpeg_create_compress(&cinfo);
        unsigned long size = kWidth * kHeight / 4;
        auto* const first = static_cast<unsigned char*>(std::malloc(size));
        unsigned char* buffer = first;
        jpeg_mem_dest(&cinfo, &buffer, &size);
        cinfo.image_width = kWidth;
        cinfo.image_height = kHeight;
        cinfo.input_components = 3;
        cinfo.in_color_space = JCS_EXT_BGR;
        jpeg_set_defaults(&cinfo);
        jpeg_set_quality(&cinfo, 90, TRUE);
        cinfo.dct_method = JDCT_FLOAT;
        jpeg_start_compress(&cinfo, TRUE);
        while (cinfo.next_scanline < cinfo.image_height)
            jpeg_write_scanlines(&cinfo, rows.data() + cinfo.next_scanline, cinfo.image_height - cinfo.next_scanline);
        jpeg_finish_compress(&cinfo);
        jpeg_destroy_compress(&cinfo);
        benchmark::DoNotOptimize(buffer);
        if (buffer != first) std::free(buffer);
        std::free(first);
    }
}

void BM_EncodeJpeg(benchmark::State& state)
{
    const picture::Bitmap& photo = Photo();
    for (auto _ : state) {
        std::vector<uint8_t> bytes = picture::EncodeJpeg(photo);
        benchmark::DoNotOptimize(bytes.data());
    }
}

// The same photo as files, as the commands read them.
const std::filesystem::path& WorkDir()
{
    static const std::filesystem::path dir = [] {
        auto path = std::filesystem::temp_directory_path() / "shuiyin-bench-picture";
        std::filesystem::create_directories(path);
        return path;
    }();
    return dir;
}

const std::string& PhotoFile(const char* name)
{
    static std::string jpeg, bmp;
    std::string& path = std::string(name) == "photo.jpg" ? jpeg : bmp;
    if (path.empty()) {
        path = (WorkDir() / name).string();
        if (path.ends_with(".jpg"))
            rtl::WriteFileBytes(path, PhotoJpeg());
        else
            rtl::WriteFileBytes(path, picture::WriteBmp(Photo()));
    }
    return path;
}

// "加载图片" of a JPEG and the picture area's first paint: read, header, decode, stretch.
void BM_LoadAndFirstDisplayJpeg(benchmark::State& state)
{
    const std::string& file = PhotoFile("photo.jpg");
    for (auto _ : state) {
        picture::Picture picture;
        picture.loadFromFile(file);
        benchmark::DoNotOptimize(widgets::StretchNearest(picture.asShown(), 309, 277).bits());
    }
}

void BM_LoadAndFirstDisplayBmp(benchmark::State& state)
{
    const std::string& file = PhotoFile("photo.bmp");
    for (auto _ : state) {
        picture::Picture picture;
        picture.loadFromFile(file);
        benchmark::DoNotOptimize(widgets::StretchNearest(picture.asShown(), 309, 277).bits());
    }
}

// "写入水印" on a JPEG: read the file again, decode, draw, put into the picture.
void BM_WatermarkJpegBranch(benchmark::State& state)
{
    const std::string& file = PhotoFile("photo.jpg");
    picture::Picture picture;
    const watermark::Stamp stamp{"水印测试", 0x0000FF, "Tahoma", 8};
    for (auto _ : state) {
        picture::Bitmap working;
        if (auto decoded = watermark::DecodeJpegFile(file)) {
            working = std::move(*decoded);
            watermark::DrawStamp(working, 388, 144, stamp);
        }
        picture.assignBitmap(working);
    }
}

// "保存图片" on the JPEG path: the picture as shown, encoded and written safely.
void BM_SavePictureAsJpeg(benchmark::State& state)
{
    picture::Picture picture;
    picture.assignBitmap(Photo());
    const std::string out = (WorkDir() / "saved.jpg").string();
    for (auto _ : state) picture.saveAsJpeg(out);
}

BENCHMARK(BM_BareLibjpegDecode)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_BareLibjpegDecodeReusedBuffer)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_JpegImageDecode)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_BareLibjpegEncode)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_EncodeJpeg)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_LoadAndFirstDisplayJpeg)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_LoadAndFirstDisplayBmp)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_WatermarkJpegBranch)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_SavePictureAsJpeg)->Unit(benchmark::kMillisecond)->Iterations(10);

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
    std::error_code ec;
    std::filesystem::remove_all(WorkDir(), ec);
    return 0;
}
