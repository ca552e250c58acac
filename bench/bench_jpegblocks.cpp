// The entropy-level JPEG patch inside one process, on a 24-megapixel photo
// as the program saves it (EncodeJpeg: quality 90, chroma 2 x 2, standard
// Huffman tables, no restart markers), against libjpeg-turbo doing what a
// coefficient-level transcoder must at least do: read every block's
// coefficients, and write them all again.
#include "StandInRedraw.h"
#include "SyntheticPhoto.h"
#include "jpegblocks/SequentialPatch.h"
#include "jpegblocks/SequentialHeaders.h"
#include "picture/JpegImage.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

namespace {

using namespace jpegblocks;

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

const std::vector<uint8_t>& PhotoJpeg()
{
    static const std::vector<uint8_t> bytes = picture::EncodeJpeg(bench::SyntheticPhoto(kWidth, kHeight));
    return bytes;
}

// One line of 36-point text: a box of 200 x 60 pixels, in MCUs of 16 x 16.
McuRect TextBox(int x, int y)
{
    return {x / 16, y / 16, (x + 200 + 15) / 16, (y + 60 + 15) / 16};
}

int Redraw(const FrameInfo& frame, CoefficientBand& band, const McuRect& touched)
{
    return bench::StandInRedraw(frame, band, touched);
}

void Patch(benchmark::State& state, const McuRect& touched)
{
    const std::vector<uint8_t>& source = PhotoJpeg();
    size_t written = 0;
    PatchReport report;
    for (auto _ : state) {
        written = 0;
        const bool done = PatchSequentialScanTo(
            source, touched, [&](const FrameInfo& f, CoefficientBand& band) { return Redraw(f, band, touched); },
            [&](std::span<const uint8_t> piece) { written += piece.size(); }, &report);
        if (!done) state.SkipWithError("the photo needs the coefficient-level path");
    }
    state.counters["MB"] = double(written) / 1e6;
    state.counters["padding"] = report.paddingCodes;
    state.counters["walked"] = report.tailWalked ? 1 : 0;
}

// The output handed to a sink that only counts it, as a file writer would take it.
void BM_PatchTopLeft(benchmark::State& state)
{
    Patch(state, TextBox(100, 100));
}
BENCHMARK(BM_PatchTopLeft)->Unit(benchmark::kMillisecond);

void BM_PatchBottomRight(benchmark::State& state)
{
    Patch(state, TextBox(kWidth - 210, kHeight - 70));
}
BENCHMARK(BM_PatchBottomRight)->Unit(benchmark::kMillisecond);

// The output built as one vector in fresh memory.
void BM_PatchTopLeftIntoVector(benchmark::State& state)
{
    const std::vector<uint8_t>& source = PhotoJpeg();
    const McuRect touched = TextBox(100, 100);
    for (auto _ : state) {
        const auto out = PatchSequentialScan(
            source, touched, [&](const FrameInfo& f, CoefficientBand& band) { return Redraw(f, band, touched); });
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_PatchTopLeftIntoVector)->Unit(benchmark::kMillisecond);

// Every block's coefficients, as jpeg_read_coefficients decodes them; with
// `write`, all of them encoded again with the same tables, as jpegtran does.
void LibjpegTranscode(benchmark::State& state, bool write)
{
    const std::vector<uint8_t>& source = PhotoJpeg();
    for (auto _ : state) {
        jpeg_decompress_struct in{};
        jpeg_error_mgr errors{};
        in.err = jpeg_std_error(&errors);
        jpeg_create_decompress(&in);
        jpeg_mem_src(&in, source.data(), static_cast<unsigned long>(source.size()));
        jpeg_read_header(&in, TRUE);
        jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&in);
        if (write) {
            jpeg_compress_struct out{};
            out.err = jpeg_std_error(&errors);
            jpeg_create_compress(&out);
            unsigned char* buffer = nullptr;
            unsigned long size = 0;
            jpeg_mem_dest(&out, &buffer, &size);
            jpeg_copy_critical_parameters(&in, &out);
            jpeg_write_coefficients(&out, coefficients);
            jpeg_finish_compress(&out);
            jpeg_destroy_compress(&out);
            std::free(buffer);
        }
        jpeg_finish_decompress(&in);
        jpeg_destroy_decompress(&in);
    }
}

void BM_LibjpegReadCoefficients(benchmark::State& state)
{
    LibjpegTranscode(state, false);
}
BENCHMARK(BM_LibjpegReadCoefficients)->Unit(benchmark::kMillisecond);

void BM_LibjpegReadAndWriteCoefficients(benchmark::State& state)
{
    LibjpegTranscode(state, true);
}
BENCHMARK(BM_LibjpegReadAndWriteCoefficients)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
