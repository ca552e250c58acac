// The hexadecimal dump and restore and the hex box's text files, at the
// sizes a 24-megapixel picture gives: a 7.8 MB JPEG file (15.6 M digits) and
// a 72 MB bitmap (144 M digits). memcpy of the same bytes runs in the same
// process as the reference for what the memory allows: into a fresh buffer
// allocated as the program's own are, and into one that already exists.
//
// With a mode argument the program is a plain command-line tool, so that
// hex_vs_xxd.sh can time it as a whole process against xxd:
//   bench_hex dump <bytes file> <text file>
//   bench_hex restore <text file> <bytes file>
// The tool reads and writes in blocks; the benchmarks time the functions the
// program uses, each building its whole result in memory.
#include "text/HexCodec.h"
#include "rtl/LargeBuffer.h"
#include "text/Rtf.h"
#include "text/TextFile.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr size_t kJpegBytes = 7'800'000;
constexpr size_t kBitmapBytes = 72'000'000;

std::vector<uint8_t> RandomBytes(size_t count)
{
    std::vector<uint8_t> bytes(count);
    uint64_t state = 88172645463325252u;
    for (auto& b : bytes) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        b = static_cast<uint8_t>(state >> 32);
    }
    return bytes;
}

const std::vector<uint8_t>& Bytes(size_t count)
{
    static const std::vector<uint8_t> jpeg = RandomBytes(kJpegBytes);
    static const std::vector<uint8_t> bitmap = RandomBytes(kBitmapBytes);
    return count == kJpegBytes ? jpeg : bitmap;
}

const std::string& HexText(size_t count)
{
    static const std::string jpeg = text::BytesToHex(Bytes(kJpegBytes));
    static const std::string bitmap = text::BytesToHex(Bytes(kBitmapBytes));
    return count == kJpegBytes ? jpeg : bitmap;
}

const std::string& BoxFile()
{
    static const std::string file = text::WriteRtf(HexText(kBitmapBytes));
    return file;
}

std::span<const uint8_t> AsBytes(const std::string& text)
{
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

void BM_Memcpy(benchmark::State& state)
{
    const size_t count = static_cast<size_t>(state.range(0));
    const auto& source = Bytes(count);
    for (auto _ : state) {
        std::string copy;
        rtl::ReserveLarge(copy, source.size());
        copy.append(reinterpret_cast<const char*>(source.data()), source.size());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(count));
}

void BM_MemcpyInPlace(benchmark::State& state)
{
    const size_t count = static_cast<size_t>(state.range(0));
    const auto& source = Bytes(count);
    std::vector<uint8_t> copy(source.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), source.data(), source.size());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(count));
}

// The dump as the box command runs it: a new text, the event pump checked
// after every block.
void BM_DumpToHex(benchmark::State& state)
{
    const size_t count = static_cast<size_t>(state.range(0));
    const auto& bytes = Bytes(count);
    int pumps = 0;
    for (auto _ : state) {
        std::string text = text::DumpToHex(bytes, [&] { ++pumps; });
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(count));
    state.counters["pumps"] = benchmark::Counter(pumps, benchmark::Counter::kAvgIterations);
}

// The conversion alone, into a buffer that already exists.
void BM_BytesToHexInPlace(benchmark::State& state)
{
    const size_t count = static_cast<size_t>(state.range(0));
    const auto& bytes = Bytes(count);
    std::string text(2 * count, '\0');
    for (auto _ : state) {
        text::BytesToHex(bytes, text.data());
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(count));
}

void BM_HexToBinary(benchmark::State& state)
{
    const auto& text = HexText(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        auto bytes = text::HexToBinary(text);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_MemcpyText(benchmark::State& state)
{
    const auto& text = HexText(kBitmapBytes);
    for (auto _ : state) {
        std::string copy;
        rtl::ReserveLarge(copy, text.size());
        copy.append(text);
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_WriteRtf(benchmark::State& state)
{
    const auto& text = HexText(kBitmapBytes);
    for (auto _ : state) {
        std::string file = text::WriteRtf(text);
        benchmark::DoNotOptimize(file.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void BM_ReadTextFileRtf(benchmark::State& state)
{
    const auto& file = BoxFile();
    for (auto _ : state) {
        std::string text = text::ReadTextFile(AsBytes(file));
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(HexText(kBitmapBytes).size()));
}

void BM_ReadTextFilePlain(benchmark::State& state)
{
    const auto& text = HexText(kBitmapBytes);
    for (auto _ : state) {
        std::string read = text::ReadTextFile(AsBytes(text));
        benchmark::DoNotOptimize(read.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

BENCHMARK(BM_Memcpy)->Arg(kJpegBytes)->Arg(kBitmapBytes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemcpyInPlace)->Arg(kJpegBytes)->Arg(kBitmapBytes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DumpToHex)->Arg(kJpegBytes)->Arg(kBitmapBytes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BytesToHexInPlace)->Arg(kJpegBytes)->Arg(kBitmapBytes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HexToBinary)->Arg(kJpegBytes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemcpyText)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteRtf)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadTextFileRtf)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadTextFilePlain)->Unit(benchmark::kMillisecond)->UseRealTime();

// The tool streams in blocks, as xxd does, so that both pay the same for
// memory and the comparison is about the conversion.
constexpr size_t kToolBlock = 64 * 1024;

int Dump(std::FILE* in, std::FILE* out)
{
    std::vector<uint8_t> bytes(kToolBlock);
    std::vector<char> text(2 * kToolBlock);
    size_t got;
    while ((got = std::fread(bytes.data(), 1, bytes.size(), in)) > 0) {
        text::BytesToHex(std::span(bytes).first(got), text.data());
        if (std::fwrite(text.data(), 1, 2 * got, out) != 2 * got)
            return 1;
    }
    return std::ferror(in) ? 1 : 0;
}

// Writes floor(L / 2) bytes for a text of L characters: the converted ones,
// then zeros from the first pair that stops the conversion.
int Restore(std::FILE* in, std::FILE* out)
{
    std::vector<char> text(2 * kToolBlock + 1);
    std::vector<uint8_t> bytes(kToolBlock);
    size_t carried = 0;  // an odd character left from the previous block
    bool stopped = false;
    size_t got;
    while ((got = std::fread(text.data() + carried, 1, 2 * kToolBlock, in)) > 0) {
        const size_t length = carried + got;
        const size_t pairs = length / 2;
        size_t written = 0;
        if (!stopped) {
            written = text::HexToBin({text.data(), 2 * pairs}, bytes.data(), pairs);
            stopped = written < pairs;
        }
        std::fill(bytes.begin() + written, bytes.begin() + pairs, 0);
        if (std::fwrite(bytes.data(), 1, pairs, out) != pairs)
            return 1;
        carried = length % 2;
        if (carried)
            text[0] = text[length - 1];
    }
    return std::ferror(in) ? 1 : 0;
}

int RunTool(std::string_view mode, const char* input, const char* output)
{
    std::FILE* in = std::fopen(input, "rb");
    if (!in) {
        std::perror(input);
        return 1;
    }
    std::FILE* out = std::fopen(output, "wb");
    if (!out) {
        std::perror(output);
        std::fclose(in);
        return 1;
    }
    int result = mode == "dump" ? Dump(in, out) : Restore(in, out);
    std::fclose(in);
    if (std::fclose(out) != 0)
        result = 1;
    if (result != 0)
        std::fprintf(stderr, "%s failed\n", std::string(mode).c_str());
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && (std::string_view(argv[1]) == "dump" || std::string_view(argv[1]) == "restore"))
        return RunTool(argv[1], argv[2], argv[3]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
