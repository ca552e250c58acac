// BMP reading and writing of a 24-megapixel picture, and the row conversion
// the display and the JPEG encoder run over every row.
#include "picture/Bitmap.h"
#include "picture/BmpCodec.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// Builds a kWidth x kHeight bitmap at the given depth, with pixel bytes spread over all values, so
// that each depth gets data to write, read and convert.
picture::Bitmap Picture(int bitsPerPixel)
{
    picture::Bitmap bitmap(kWidth, kHeight, bitsPerPixel);
    uint8_t* bits = bitmap.mutableBits();
    // Each byte keeps bits 24 to 31 of the index times the constant, so neighbouring bytes differ.
    for (size_t i = 0; i < bitmap.imageSize(); ++i) bits[i] = uint8_t(i * 2654435761u >> 24);
    // Depths of 8 or fewer get a full table of 2^bits entries, e.g. 256 for 8 bits and 2 for 1
    // bit.
    if (bitsPerPixel <= 8) bitmap.setPalette(std::vector<picture::RgbQuad>(size_t{1} << bitsPerPixel, {10, 20, 30, 0}));
    // 16-bit pixels get 5-6-5 masks, red high and blue low.
    if (bitsPerPixel == 16) {
        auto& info = bitmap.fileInfo();
        info.bitFields = true;
        info.redMask = 0xF800;
        info.greenMask = 0x07E0;
        info.blueMask = 0x001F;
    }
    return bitmap;
}

void BM_WriteBmp24(benchmark::State& state)
{
    const picture::Bitmap bitmap = Picture(24);
    for (auto _ : state) benchmark::DoNotOptimize(picture::WriteBmp(bitmap));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bitmap.imageSize()));
}
BENCHMARK(BM_WriteBmp24)->Unit(benchmark::kMillisecond);

void BM_ReadBmp24(benchmark::State& state)
{
    // Encoded once outside the loop, so only the parse is timed.
    const std::vector<uint8_t> file = picture::WriteBmp(Picture(24));
    for (auto _ : state) benchmark::DoNotOptimize(picture::ReadBmp(file));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}
BENCHMARK(BM_ReadBmp24)->Unit(benchmark::kMillisecond);

void BM_ReadBmp8(benchmark::State& state)
{
    picture::Bitmap bitmap = Picture(8);
    bitmap.setPalette(std::vector<picture::RgbQuad>(200));  // short table: every index is checked
    uint8_t* bits = bitmap.mutableBits();
    // Keeps every index below 200, inside the shortened table.
    for (size_t i = 0; i < bitmap.imageSize(); ++i) bits[i] %= 200;
    const std::vector<uint8_t> file = picture::WriteBmp(bitmap);
    for (auto _ : state) benchmark::DoNotOptimize(picture::ReadBmp(file));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}
BENCHMARK(BM_ReadBmp8)->Unit(benchmark::kMillisecond);

void BM_RowToBgr24(benchmark::State& state)
{
    const picture::Bitmap bitmap = Picture(int(state.range(0)));
    // One output row of 3 bytes per pixel, 18000 bytes, reused for every row.
    std::vector<uint8_t> row(size_t(kWidth) * 3);
    for (auto _ : state) {
        for (int y = 0; y < kHeight; ++y) picture::RowToBgr24(bitmap, y, row.data());
        // Keeps the row writes from being dropped as unused.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}
BENCHMARK(BM_RowToBgr24)->Arg(1)->Arg(4)->Arg(8)->Arg(16)->Arg(24)->Arg(32)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
