// BMP files made at test time by other programs: what they really write must
// read as those programs read it back themselves.
#include "TestSupport.h"
#include "bmp_fixtures.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <string>
#include <vector>

extern char** environ;

namespace {

using namespace bmptest;
using testing_support::ReadAll;
using testing_support::TempDir;
using testing_support::WriteAll;

constexpr int kNotInstalled = -2;

// Runs a program found on PATH with its output discarded; its exit status,
// or kNotInstalled when there is no such program.
int RunProgram(const std::vector<std::string>& command)
{
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error == ENOENT) return kNotInstalled;
    if (error != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A binary PPM: bands of colour with short runs and single odd pixels, so
// that a quantised, run-length-coded copy has runs of every length and rows
// that end in the middle of a run.
std::vector<uint8_t> Ppm(int width, int height)
{
    const std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    std::vector<uint8_t> out(header.begin(), header.end());
    uint32_t state = 12345;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            state = state * 1103515245u + 12345u;
            const int band = (x / (3 + y % 5) + y) % 12;
            const bool odd = (state >> 16) % 9 == 0;
            out.push_back(uint8_t(odd ? state >> 8 : band * 20));
            out.push_back(uint8_t(odd ? state >> 12 : 240 - band * 17));
            out.push_back(uint8_t(odd ? state >> 20 : (band * 53) % 256));
        }
    }
    return out;
}

// The pixels of a binary PPM as blue, green, red, top row first.
std::vector<uint8_t> PpmAsBgr(const std::vector<uint8_t>& ppm, int* width, int* height)
{
    size_t at = 2;
    const auto number = [&] {
        while (at < ppm.size() && (std::isspace(ppm[at]) || ppm[at] == '#')) {
            if (ppm[at] == '#')
                while (at < ppm.size() && ppm[at] != '\n') ++at;
            else
                ++at;
        }
        int value = 0;
        while (at < ppm.size() && std::isdigit(ppm[at])) value = value * 10 + (ppm[at++] - '0');
        return value;
    };
    *width = number();
    *height = number();
    number();  // maximum value, 255
    ++at;
    std::vector<uint8_t> bgr;
    for (; at + 2 < ppm.size(); at += 3) {
        bgr.push_back(ppm[at + 2]);
        bgr.push_back(ppm[at + 1]);
        bgr.push_back(ppm[at]);
    }
    return bgr;
}

struct Writer {
    const char* name;
    std::vector<std::string> convert;  // the command, followed by the input and output names
};

void PrintTo(const Writer& writer, std::ostream* os)
{
    *os << writer.name;
}

class BmpOtherWriters : public testing::TestWithParam<Writer> {};

// RLE8 at widths that are not a multiple of 4: each row's runs go on into the
// row's padding. Width 204 needs none.
TEST_P(BmpOtherWriters, RunLengthFilesReadAsTheirWriterReadsThem)
{
    const Writer& writer = GetParam();
    for (const int width : {201, 202, 203, 204}) {
        SCOPED_TRACE("width " + std::to_string(width));
        TempDir dir;
        WriteAll(dir.path() / "in.ppm", Ppm(width, 9));

        std::vector<std::string> encode = writer.convert;
        encode.insert(encode.end(), {dir.file("in.ppm"), "-colors", "200", "-compress", "RLE", "BMP3:" + dir.file("x.bmp")});
        const int status = RunProgram(encode);
        if (status == kNotInstalled) GTEST_SKIP() << writer.name << " is not installed";
        ASSERT_EQ(status, 0);
        std::vector<std::string> decode = writer.convert;
        decode.insert(decode.end(), {dir.file("x.bmp"), dir.file("back.ppm")});
        ASSERT_EQ(RunProgram(decode), 0);

        const std::vector<uint8_t> file = ReadAll(dir.path() / "x.bmp");
        ASSERT_GE(file.size(), 54u);
        ASSERT_EQ(Le16(file, 28), 8);
        ASSERT_EQ(Le32(file, 30), 1u) << "not run-length coded";

        picture::Bitmap bitmap;
        ASSERT_EQ(TryRead(file, &bitmap), Outcome::Reads);
        int refWidth = 0, refHeight = 0;
        const std::vector<uint8_t> reference = PpmAsBgr(ReadAll(dir.path() / "back.ppm"), &refWidth, &refHeight);
        ASSERT_EQ(bitmap.width(), refWidth);
        ASSERT_EQ(bitmap.height(), refHeight);
        EXPECT_EQ(Bgr24(bitmap), reference);
        EXPECT_EQ(picture::WriteBmp(bitmap), file);
    }
}

INSTANTIATE_TEST_SUITE_P(Tools, BmpOtherWriters,
                         testing::Values(Writer{"ImageMagick", {"convert"}}, Writer{"GraphicsMagick", {"gm", "convert"}}),
                         [](const testing::TestParamInfo<Writer>& info) { return std::string(info.param.name); });

}  // namespace
