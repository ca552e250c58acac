// Which files the entropy-level patch takes, which it leaves to the
// transcoder, and what it does with damaged ones: files written by cjpeg,
// by libjpeg directly, and the shared public test files.
#include "patch_support.h"
#include "redraw_support.h"

#include "TestSupport.h"
#include "jpegblocks/ScanSurvey.h"
#include "jpegblocks/SequentialPatch.h"
#include "jpegblocks/SequentialHeaders.h"
#include "jpegblocks/WatermarkJpeg.h"
#include "rtl/Exceptions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

using namespace blockstest;
using jpegblocks::McuRect;
namespace fs = std::filesystem;

namespace {

// Written means the patch returned true and its sink got the new file; Declined means it returned
// false and the file is left for the transcoder; Refused means it threw rtl::EJPEG.
enum class Result { Written, Declined, Refused };

// Holds one patch call's outcome: error is set only for Refused, output collects the sink's pieces
// in the order they came, and sinkUsed records whether the sink was called at all, even with an
// empty piece.
struct Attempt {
    Result result = Result::Declined;
    std::string error;
    std::vector<uint8_t> output;
    bool sinkUsed = false;
};

// Patches one MCU near the middle; any exception but EJPEG fails the test.
Attempt TryPatch(const std::vector<uint8_t>& source, RedrawState& state)
{
    Attempt a;
    try {
        // The sink lambda captures the Attempt by reference, so each piece is appended to a.output
        // as the patch hands it out; the rectangle is the one the RedrawState was built with.
        const bool written = jpegblocks::PatchSequentialScanTo(source, state.touched, state.callback(),
                                                            [&](std::span<const uint8_t> piece) {
                                                                a.sinkUsed = true;
                                                                a.output.insert(a.output.end(), piece.begin(), piece.end());
                                                            });
        a.result = written ? Result::Written : Result::Declined;
    } catch (const rtl::EJPEG& e) {
        // Only rtl::EJPEG is caught here; any other exception leaves TryPatch and gtest fails the
        // test.
        a.result = Result::Refused;
        a.error = e.message();
    }
    // Checked for Declined and Refused alike: a caller that streams the sink to a file must get
    // nothing when the patch gives up or throws part way.
    if (a.result != Result::Written) {
        EXPECT_FALSE(a.sinkUsed) << "nothing may reach the sink unless the patch is written";
    }
    return a;
}

// Picks up to two MCUs on the middle row. If the headers cannot be read it falls back to the first
// MCU, so TryPatch still runs and shows the refusal. Example: 27 MCUs across and 9 down give x 13,
// y 4 and the rectangle {13, 4, 15, 5}; with one MCU across, x is 0 and x1 is min(1, 2) = 1.
McuRect MiddleOf(const std::vector<uint8_t>& source)
{
    const auto scan = jpegblocks::ReadSequentialHeaders(source);
    if (!scan) return {0, 0, 1, 1};
    const int x = scan->frame.mcusAcross / 2, y = scan->frame.mcusDown / 2;
    return {x, y, std::min(scan->frame.mcusAcross, x + 2), y + 1};
}

// Runs a program with its arguments (no shell); its exit status, and its
// error output in *errors.
int RunTool(const std::vector<std::string>& arguments, const std::string& errorFile, std::string* errors)
{
    // The argv entries point into the callers' strings, so the arguments must outlive the spawn;
    // posix_spawnp's signature takes non-const char pointers, which is why the const_cast is
    // needed.
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    // exec-style argument lists end with a null pointer.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard error (descriptor 2) goes to errorFile, truncated each time, so text
    // from an earlier run that used the same file cannot show up in this run's errors.
    posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    // posix_spawnp returns an error number instead of setting errno. Nonzero means the program
    // could not be started, for example when it is not installed, and that is reported as -1.
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    // Waits for the child before reading the file, so all of its error output has been written.
    waitpid(pid, &status, 0);
    std::ifstream in(errorFile);
    errors->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // A child ended by a signal also gives -1, the same as a failed spawn.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A tool counts as present only if it starts and its "-version" error output mentions libjpeg; a
// missing program makes RunTool return -1.
bool HaveTool(const char* name)
{
    testing_support::TempDir dir;
    std::string errors;
    return RunTool({name, "-version"}, dir.file("err"), &errors) >= 0 && errors.find("libjpeg") != std::string::npos;
}

// Writes binary PGM (P5) for one component and PPM (P6) otherwise, with maxval 255, followed by
// the raw bytes from Pixels; cjpeg reads this file as its input.
void WritePnm(const std::string& path, const SourceOptions& o)
{
    std::ofstream out(path, std::ios::binary);
    out << (o.components == 1 ? "P5\n" : "P6\n") << o.width << ' ' << o.height << "\n255\n";
    const std::vector<uint8_t> pixels = Pixels(o);
    out.write(reinterpret_cast<const char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
}

// For each of the three codings, the patch is asked to touch MCUs {1, 1, 3, 2}. It must decline
// without throwing and must never call the redraw (state.calls stays 0), so these files go to the
// transcoder unchanged.
TEST(SequentialPatchSources, OtherCodingsAndScanLayoutsGoToTheTranscoder)
{
    SourceOptions progressive, arithmetic, separateScans;
    progressive.progressive = true;
    arithmetic.arithmetic = true;
    separateScans.oneScanPerComponent = true;
    for (const SourceOptions& options : {progressive, arithmetic, separateScans}) {
        const std::vector<uint8_t> source = Encode(options);
        RedrawState state{{1, 1, 3, 2}};
        const Attempt a = TryPatch(source, state);
        EXPECT_EQ(a.result, Result::Declined) << a.error;
        EXPECT_EQ(state.calls, 0);
    }
}

// Optimised tables are tried without restarts and with a restart every 5 MCUs. A sparse redraw may
// be written or declined but never refused; an extreme redraw must always be written.
TEST(SequentialPatchSources, OptimisedTablesWorkOrGrow)
{
    SourceOptions options;
    options.width = 240;
    options.height = 160;
    options.optimize = true;
    for (const int restart : {0, 5}) {
        options.restartMcus = restart;
        const std::vector<uint8_t> source = Encode(options);
        const McuRect touched{2, 2, 9, 5};
        RedrawState sparse{touched, Pattern::Sparse};
        const Attempt a = TryPatch(source, sparse);
        ASSERT_NE(a.result, Result::Refused) << a.error;
        // Only a written result is checked: blocks outside the touched MCUs keep the source's
        // coefficients, and the output decodes strictly with no warnings.
        if (a.result == Result::Written) {
            EXPECT_EQ(CompareBlocks(ReadCoefficients(source), ReadCoefficients(a.output), sparse, touched), "");
            EXPECT_EQ(StrictDecodeWarnings(a.output), 0);
        }
        // A coefficient of 900 at the last position: no optimised table of
        // this picture has a code for it. The tables get codes where they
        // have room or where moving their longest codes makes it: the blocks
        // are the drawing's.
        RedrawState extreme{touched, Pattern::Extreme};
        // ASSERT rather than EXPECT, because the block comparison below is meaningless without
        // output.
        const Attempt grown = TryPatch(source, extreme);
        ASSERT_EQ(grown.result, Result::Written) << grown.error;
        EXPECT_EQ(CompareBlocks(ReadCoefficients(source), ReadCoefficients(grown.output), extreme, touched), "");
        EXPECT_EQ(StrictDecodeWarnings(grown.output), 0);
    }
}

// Tables a picture of some size was coded with to measure use their whole
// code space: room for the new codes is made by moving the rarest codes, and
// every untouched MCU that uses one is coded again with its new code, the
// rest copied, with and without restart intervals, with the text near the
// top and near the bottom (where the MCUs on the way to it are found on
// that way).
TEST(SequentialPatchSources, MovedCodesRecodeTheMcusThatUseThem)
{
    SourceOptions options;
    options.width = 640;
    options.height = 480;
    options.noise = 40;
    options.optimize = true;
    // Two restart settings times two rectangles make four runs. The second rectangle covers MCU
    // rows 26 to 28 of this frame, so most of the scan lies before it.
    for (const int restart : {0, 7})
        for (const McuRect touched : {McuRect{3, 4, 12, 6}, McuRect{20, 26, 39, 29}}) {
            options.restartMcus = restart;
            const std::vector<uint8_t> source = Encode(options);
            RedrawState extreme{touched, Pattern::Extreme};
            std::vector<uint8_t> output;
            jpegblocks::PatchReport report;
            const auto append = [&](std::span<const uint8_t> piece) { output.insert(output.end(), piece.begin(), piece.end()); };
            // The report pointer exposes codesMoved and mcusRecoded; both must show that the
            // move-and-recode path ran, not just table growth into free space.
            ASSERT_TRUE(jpegblocks::PatchSequentialScanTo(source, touched, extreme.callback(), append, &report));
            const std::string where = "restart " + std::to_string(restart) + ", rows from " + std::to_string(touched.y0);
            EXPECT_TRUE(report.codesMoved) << where;
            EXPECT_GT(report.mcusRecoded, 0) << where;
            EXPECT_EQ(CompareBlocks(ReadCoefficients(source), ReadCoefficients(output), extreme, touched), "") << where;
            EXPECT_EQ(StrictDecodeWarnings(output), 0) << where;
        }
}

// A survey started before the drawing reads the scan in the patch's stead,
// the way to the text and, where the tables grow, the whole scan (to find
// the MCUs with moved codes, and for damage): the output is the same bytes,
// also where the patch walks the second half itself and meets the survey. It serves a
// copy of the file whose head grew (an edited EXIF moves the data), and is
// passed over for another picture and for a file it found damaged, which
// fails as it does without one.
TEST(SequentialPatchSources, ASurveyReadsTheScanInThePatchsStead)
{
    struct Case {
        const char* name;
        int width, height, restart;
        McuRect touched;
        bool walksMeet;   // the patch walks half the scan and meets the survey
    };
    const Case cases[] = {
        {"moved, text near the top", 640, 480, 0, {3, 4, 12, 6}, true},
        {"moved, text near the bottom", 640, 480, 0, {20, 24, 39, 26}, false},
        {"moved, restart intervals, text near the bottom", 640, 480, 7, {20, 26, 39, 29}, false},
        {"extended", 96, 64, 0, {1, 1, 4, 3}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SourceOptions options;
        options.width = c.width;
        options.height = c.height;
        options.noise = 40;
        options.optimize = true;
        options.restartMcus = c.restart;
        const std::vector<uint8_t> source = Encode(options);
        std::vector<uint8_t> grownHead = source;
        // Seven bytes go in right after the two-byte start marker, so all later headers and data
        // sit 7 bytes further on. That is why grownOutput from offset 9 is compared with expected
        // from offset 2.
        const uint8_t comment[] = {0xFF, 0xFE, 0x00, 0x05, 'a', 'b', 'c'};
        grownHead.insert(grownHead.begin() + 2, std::begin(comment), std::end(comment));
        // A lower noise level gives another picture with the same size and table options, so a
        // survey of it belongs to a different file.
        options.noise = 30;
        const std::vector<uint8_t> other = Encode(options);

        // Reads the headers of the given file and passes them, together with the survey or null,
        // to the patch. The same report object is handed to successive calls, and each check
        // follows the call it is about.
        const auto patch = [&](const std::vector<uint8_t>& file, jpegblocks::ScanSurvey* survey,
                               jpegblocks::PatchReport& report) {
            RedrawState extreme{c.touched, Pattern::Extreme};
            std::vector<uint8_t> output;
            const auto append = [&](std::span<const uint8_t> piece) { output.insert(output.end(), piece.begin(), piece.end()); };
            const auto scan = jpegblocks::ReadSequentialHeaders(file);
            EXPECT_TRUE(jpegblocks::PatchSequentialScanTo(file, *scan, c.touched, extreme.callback(), append, &report, survey));
            return output;
        };
        jpegblocks::PatchReport plain;
        const std::vector<uint8_t> expected = patch(source, nullptr, plain);
        // Everything after this compares against a run in which the tables had to grow, so a
        // source that did not need growth would prove nothing.
        ASSERT_TRUE(plain.tablesExtended);
        EXPECT_EQ(StrictDecodeWarnings(expected), 0);

        // All three surveys are started before any patch uses them, so they read the scans
        // alongside the patches below.
        const auto same = jpegblocks::ScanSurvey::Start(source);
        const auto moved = jpegblocks::ScanSurvey::Start(grownHead);
        const auto another = jpegblocks::ScanSurvey::Start(other);
        jpegblocks::PatchReport report;
        // The output must match the plain run byte for byte, with the same moved codes and recoded
        // count. The survey changes only who reads the scan, not what is written.
        EXPECT_TRUE(patch(source, same.get(), report) == expected);
        EXPECT_TRUE(report.surveyed);
        EXPECT_EQ(report.codesMoved, plain.codesMoved);
        EXPECT_EQ(report.mcusRecoded, plain.mcusRecoded);
        const std::vector<uint8_t> grownOutput = patch(grownHead, moved.get(), report);
        EXPECT_TRUE(report.surveyed);
        // Only the start marker and the inserted bytes may differ; the patch output after them
        // must equal the plain output after its start marker.
        EXPECT_TRUE(std::equal(grownOutput.begin() + 9, grownOutput.end(), expected.begin() + 2, expected.end()));
        // A survey of another picture must be passed over: the output is unchanged, and surveyed
        // reports false.
        EXPECT_TRUE(patch(source, another.get(), report) == expected);
        EXPECT_FALSE(report.surveyed);
        // This survey runs only when waited for. shared() says whether the patch's own walk met it
        // half way, which only the text-near-the-top case expects.
        const auto paced = jpegblocks::ScanSurvey::Start(source, jpegblocks::ScanSurvey::Pace::WhenWaitedFor);
        EXPECT_TRUE(patch(source, paced.get(), report) == expected);
        EXPECT_TRUE(report.surveyed);
        EXPECT_EQ(report.mcusRecoded, plain.mcusRecoded);
        EXPECT_EQ(paced->shared(), c.walksMeet);

        // Damage after the text: the survey finds it first and stands
        // aside, and the patch's own reading refuses the file.
        std::vector<uint8_t> damaged = source;
        // end leaves out the final two bytes. Bytes from end-40 to end-9 become 0xFE unless they,
        // or the byte before them, are 0xFF, so no marker is created and no byte after an 0xFF is
        // altered.
        const size_t end = damaged.size() - 2;
        for (size_t i = end - 40; i < end - 8; ++i)
            if (damaged[i] != 0xFF && damaged[i - 1] != 0xFF) damaged[i] = 0xFE;
        // The survey is started on the damaged file before either patch. The patch without a
        // survey (through TryPatch) and the patch with one must throw the same EJPEG message.
        const auto survey = jpegblocks::ScanSurvey::Start(damaged);
        RedrawState without{c.touched, Pattern::Extreme};
        const Attempt a = TryPatch(damaged, without);
        std::string error;
        try {
            RedrawState with{c.touched, Pattern::Extreme};
            const auto scan = jpegblocks::ReadSequentialHeaders(damaged);
            // No report is asked for here; only the thrown message matters.
            jpegblocks::PatchSequentialScanTo(damaged, *scan, c.touched, with.callback(), [](std::span<const uint8_t>) {},
                                              nullptr, survey.get());
        } catch (const rtl::EJPEG& e) {
            error = e.message();
        }
        EXPECT_EQ(a.result, Result::Refused);
        EXPECT_EQ(error, a.error);
    }
}

TEST(SequentialPatchSources, FrameDescribesTheFileAsLibjpegSeesIt)
{
    // Each case pairs a component count and the colour space stored by the encoder with the
    // transform the frame handed to the redraw must name.
    struct Case {
        const char* name;
        int components;
        J_COLOR_SPACE stored;
        jpegblocks::ColourTransform expected;
    };
    const Case cases[] = {
        {"JFIF YCbCr", 3, JCS_UNKNOWN, jpegblocks::ColourTransform::YCbCr},
        {"Adobe RGB", 3, JCS_RGB, jpegblocks::ColourTransform::Rgb},
        {"grey", 1, JCS_UNKNOWN, jpegblocks::ColourTransform::Grey},
        {"Adobe CMYK", 4, JCS_UNKNOWN, jpegblocks::ColourTransform::Cmyk},
        {"Adobe YCCK", 4, JCS_YCCK, jpegblocks::ColourTransform::Ycck},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SourceOptions options;
        options.width = 75;
        options.height = 49;
        options.components = c.components;
        options.stored = c.stored;
        // 75x49 leaves partial edge MCUs both ways; restart 3 checks that restartInterval is
        // passed through.
        options.restartMcus = 3;
        options.quality = 80;
        const std::vector<uint8_t> source = Encode(options);
        RedrawState state{{0, 0, 2, 2}};
        const Attempt a = TryPatch(source, state);
        ASSERT_EQ(a.result, Result::Written) << a.error;
        const jpegblocks::FrameInfo& f = state.frame;
        EXPECT_EQ(f.transform, c.expected);
        EXPECT_EQ(f.width, 75);
        EXPECT_EQ(f.height, 49);
        EXPECT_EQ(f.restartInterval, 3);
        EXPECT_FALSE(f.progressive);
        // Ceiling division by the MCU size. With maxH 2: (75 + 15) / 16 = 5 MCUs across; with maxH
        // 1: (75 + 7) / 8 = 10. Down with maxV 2: (49 + 15) / 16 = 4.
        EXPECT_EQ(f.mcusAcross, (75 + 8 * f.maxH - 1) / (8 * f.maxH));
        EXPECT_EQ(f.mcusDown, (49 + 8 * f.maxV - 1) / (8 * f.maxV));
        // The quantisation tables in natural order, as libjpeg keeps them.
        jpeg_decompress_struct cinfo{};
        jpeg_error_mgr errors{};
        cinfo.err = jpeg_std_error(&errors);
        Open(cinfo, source);
        for (size_t i = 0; i < f.components.size(); ++i) {
            const int table = f.components[i].quantIndex;
            // Each component's table index must name a table that libjpeg also loaded.
            ASSERT_NE(cinfo.quant_tbl_ptrs[table], nullptr);
            for (int k = 0; k < 64; ++k) EXPECT_EQ(f.quant[table][k], cinfo.quant_tbl_ptrs[table]->quantval[k]);
        }
        // The libjpeg object is destroyed before the block check, which reads the files on its
        // own.
        jpeg_destroy_decompress(&cinfo);
        EXPECT_EQ(CompareBlocks(ReadCoefficients(source), ReadCoefficients(a.output), state, {0, 0, 2, 2}), "");
    }
}

TEST(SequentialPatchSources, TruncatedFilesAreRefused)
{
    SourceOptions options;
    options.width = 120;
    options.height = 80;
    for (const int restart : {0, 4}) {
        options.restartMcus = restart;
        const std::vector<uint8_t> source = Encode(options);
        // The step is a 97th of the file size, at least 1, so about 97 prefixes are tried, from
        // the empty one up to just short of the whole file, and each must be refused. A 4850-byte
        // file steps by 50.
        for (size_t length = 0; length < source.size(); length += std::max<size_t>(1, source.size() / 97)) {
            SCOPED_TRACE("first " + std::to_string(length) + " bytes");
            const std::vector<uint8_t> cut(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(length));
            RedrawState state{{2, 2, 6, 4}};
            EXPECT_EQ(TryPatch(cut, state).result, Result::Refused);
        }
    }
}

TEST(SequentialPatchSources, DamagedDataIsRefusedOrPassedOnButNeverOverread)
{
    SourceOptions options;
    options.width = 120;
    options.height = 80;
    for (const int restart : {0, 2}) {
        options.restartMcus = restart;
        const std::vector<uint8_t> source = Encode(options);
        // dataBegin is the offset where the entropy-coded data starts; most damage is aimed past
        // it.
        const size_t data = jpegblocks::ReadSequentialHeaders(source)->dataBegin;
        uint32_t seed = 99;
        int refused = 0;
        for (int trial = 0; trial < 300; ++trial) {
            std::vector<uint8_t> damaged = source;
            // A linear congruential step from seed 99 makes the 300 damages the same on every run.
            seed = seed * 1664525u + 1013904223u;
            // Anywhere in the file, headers included, but mostly in the entropy-coded data.
            const size_t at = trial % 4 == 0 ? (seed >> 8) % source.size() : data + (seed >> 8) % (source.size() - data - 2);
            damaged[at] = static_cast<uint8_t>(seed >> 3);
            // One trial in three also changes the following byte, which can form or break a
            // two-byte marker.
            if (trial % 3 == 0 && at + 1 < damaged.size()) damaged[at + 1] = static_cast<uint8_t>(seed >> 13);
            RedrawState state{{3, 1, 7, 4}};
            const Attempt a = TryPatch(damaged, state);
            refused += a.result == Result::Refused ? 1 : 0;
        }
        // Besides this count, TryPatch checks that no sink output comes from a refused or declined
        // file; any other exception fails the test.
        EXPECT_GT(refused, 0);
    }
}

// With a restart every 2 MCUs, the first 0xFF 0xD1 after the data start is the second restart
// marker (RST1). Rewriting it as 0xD3 breaks the modulo-8 marker sequence, and even a patch of the
// first MCU must refuse the file.
TEST(SequentialPatchSources, BrokenRestartSequenceIsRefused)
{
    SourceOptions options;
    options.restartMcus = 2;
    std::vector<uint8_t> source = Encode(options);
    const size_t data = jpegblocks::ReadSequentialHeaders(source)->dataBegin;
    size_t rst = data;
    while (!(source[rst] == 0xFF && source[rst + 1] == 0xD1)) ++rst;
    source[rst + 1] = 0xD3;
    RedrawState state{{0, 0, 1, 1}};
    EXPECT_EQ(TryPatch(source, state).result, Result::Refused);
}

TEST(SequentialPatchSources, BytesAfterEndOfImageAreKept)
{
    std::vector<uint8_t> source = Encode({});
    // The trailer includes a start-marker pair, so the kept tail has to be copied as bytes and not
    // parsed as a second image.
    const std::vector<uint8_t> trailer = {'t', 'r', 'a', 'i', 'l', 0xFF, 0xD8, 0};
    source.insert(source.end(), trailer.begin(), trailer.end());
    RedrawState state{{1, 1, 2, 2}};
    const Attempt a = TryPatch(source, state);
    ASSERT_EQ(a.result, Result::Written) << a.error;
    ASSERT_GE(a.output.size(), trailer.size());
    // The output must end with exactly the trailer bytes.
    EXPECT_TRUE(std::equal(trailer.begin(), trailer.end(), a.output.end() - static_cast<std::ptrdiff_t>(trailer.size())));
}

TEST(SequentialPatchSources, CjpegFilesDecodeUnderDjpegStrict)
{
    if (!HaveTool("cjpeg") || !HaveTool("djpeg")) GTEST_SKIP() << "cjpeg and djpeg (libjpeg-turbo-progs) are needed";
    testing_support::TempDir dir;
    // grey means the input picture is PGM; fastPath false means the patch must decline the cjpeg
    // output.
    struct Case {
        const char* name;
        std::vector<std::string> options;
        bool grey;
        bool fastPath;
    };
    const std::vector<Case> cases = {
        {"4:2:0", {"-sample", "2x2"}, false, true},
        {"4:2:2 with restarts", {"-sample", "2x1", "-restart", "3B"}, false, true},
        {"4:4:0 restart every row", {"-sample", "1x2", "-restart", "1"}, false, true},
        {"greyscale", {"-grayscale"}, false, true},
        {"greyscale input, restarts", {"-restart", "5B"}, true, true},
        {"optimised", {"-optimize"}, false, true},
        {"progressive", {"-progressive"}, false, false},
        {"arithmetic", {"-arithmetic"}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SourceOptions picture;
        // 211x137 is not a multiple of 16 or 8, so every sampling below has partial edge MCUs.
        picture.width = 211;
        picture.height = 137;
        picture.components = c.grey ? 1 : 3;
        const std::string input = dir.file(c.grey ? "in.pgm" : "in.ppm");
        WritePnm(input, picture);
        std::vector<std::string> command = {"cjpeg", "-quality", "88"};
        command.insert(command.end(), c.options.begin(), c.options.end());
        command.insert(command.end(), {"-outfile", dir.file("source.jpg"), input});
        std::string errors;
        ASSERT_EQ(RunTool(command, dir.file("err"), &errors), 0) << errors;
        const std::vector<uint8_t> source = testing_support::ReadAll(dir.file("source.jpg"));
        const McuRect touched = MiddleOf(source);
        RedrawState state{touched};
        const Attempt a = TryPatch(source, state);
        if (!c.fastPath) {
            EXPECT_EQ(a.result, Result::Declined);
            continue;
        }
        // Optimised cjpeg tables may have no spare codes, so declining is accepted only for the
        // case whose first option is -optimize.
        if (a.result == Result::Declined && c.options.front() == "-optimize") continue;
        ASSERT_EQ(a.result, Result::Written) << a.error;
        EXPECT_EQ(CompareBlocks(ReadCoefficients(source), ReadCoefficients(a.output), state, touched), "");
        testing_support::WriteAll(dir.file("patched.jpg"), a.output);
        // -strict makes djpeg treat warnings as errors; both a zero exit status and empty error
        // output are required.
        EXPECT_EQ(RunTool({"djpeg", "-strict", "-outfile", dir.file("patched.ppm"), dir.file("patched.jpg")}, dir.file("err"),
                      &errors),
                  0);
        EXPECT_EQ(errors, "");
    }
}

TEST(SequentialPatchSources, PublicValidFiles)
{
    SKIP_WITHOUT_CORPUS("jpeg/valid");
    int written = 0;
    for (const fs::path& file : testing_support::FilesBelow(testing_support::CorpusDir() / "jpeg/valid", ".jpg")) {
        SCOPED_TRACE(file.string());
        const std::vector<uint8_t> source = testing_support::ReadAll(file);
        Coefficients in;
        // ReadCoefficients throwing means libjpeg cannot read the file at all, and then the patch
        // must refuse it too.
        try {
            in = ReadCoefficients(source);
        } catch (const std::runtime_error&) {
            // libjpeg itself refuses it (12-bit samples): so must the patch.
            RedrawState state{{0, 0, 1, 1}};
            EXPECT_EQ(TryPatch(source, state).result, Result::Refused);
            continue;
        }
        const McuRect touched = MiddleOf(source);
        RedrawState state{touched, Pattern::Gentle};
        const Attempt a = TryPatch(source, state);
        if (a.result != Result::Written) {
            // Declined files are the transcoder's; refused ones must be ones
            // libjpeg warns about.
            if (a.result == Result::Refused) {
                // A refusal is accepted only where libjpeg reported at least one warning reading
                // the source.
                EXPECT_GT(in.warnings, 0) << a.error;
            }
            continue;
        }
        ++written;
        const Coefficients out = ReadCoefficients(a.output);
        EXPECT_EQ(CompareBlocks(in, out, state, touched), "");
        // The strict decode of the output is required only when the source itself reads with no
        // warning both ways, so faults already in the corpus file are not blamed on the patch.
        if (in.warnings == 0 && StrictDecodeWarnings(source) == 0) {
            std::string warning;
            EXPECT_EQ(StrictDecodeWarnings(a.output, &warning), 0) << warning;
        }
    }
    // At least 16 corpus files must actually be written, so the test cannot pass by declining
    // everything.
    EXPECT_GT(written, 15);
}

TEST(SequentialPatchSources, PublicMalformedFilesFailCleanly)
{
    SKIP_WITHOUT_CORPUS("jpeg/malformed");
    for (const fs::path& file : testing_support::FilesBelow(testing_support::CorpusDir() / "jpeg/malformed", ".jpg")) {
        SCOPED_TRACE(file.string());
        const std::vector<uint8_t> source = testing_support::ReadAll(file);
        RedrawState state{{0, 0, 2, 2}};
        // TryPatch lets only EJPEG through and keeps the sink empty unless the patch is written.
        const Attempt a = TryPatch(source, state);
        if (a.result == Result::Written) {
            // Whatever is written must at least be readable by libjpeg.
            EXPECT_NO_THROW(ReadCoefficients(a.output));
        }
    }
}

}  // namespace

// Only a file that ends at its one end marker, as far as a walk by the
// segments' lengths sees, takes the entropy-level patch: an end marker in
// a thumbnail does not count, bytes after the picture or a marker that a
// walk by lengths would misread send the file to the transcoder.
TEST(SequentialPatchSources, WriterFollowsHowTheFileEnds)
{
    using jpegblocks::BlockPath;
    const std::vector<uint8_t> plain = Encode({});
    // A segment whose length covers end marker bytes inside it: a walk by lengths steps over them,
    // so the file still ends at its one real end marker.
    const std::vector<uint8_t> thumbnail = {0xFF, 0xE1, 0x00, 0x0E, 'E', 'x', 'i', 'f', 0, 0, 0xFF, 0xD8, 0xFF, 0xDB, 0xFF, 0xD9};
    // Inserts bytes right after the two-byte start marker; withAtEnd appends them after the end
    // marker.
    const auto withAfterStart = [&](const std::vector<uint8_t>& bytes) {
        std::vector<uint8_t> file = plain;
        file.insert(file.begin() + 2, bytes.begin(), bytes.end());
        return file;
    };
    const auto withAtEnd = [&](const std::vector<uint8_t>& bytes) {
        std::vector<uint8_t> file = plain;
        file.insert(file.end(), bytes.begin(), bytes.end());
        return file;
    };
    const struct {
        const char* what;
        std::vector<uint8_t> file;
        BlockPath path;
    } cases[] = {
        {"plain", plain, BlockPath::SequentialPatch},
        {"thumbnail with end markers", withAfterStart(thumbnail), BlockPath::SequentialPatch},
        {"fill bytes", withAfterStart({0xFF, 0xFF}), BlockPath::SequentialPatch},
        {"temporary marker", withAfterStart({0xFF, 0x01}), BlockPath::Transcode},
        {"bytes after the end", withAtEnd({1, 2, 3}), BlockPath::Transcode},
        {"second end marker", withAtEnd({0xFF, 0xD9}), BlockPath::Transcode},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        jpegblocks::BlockReport report;
        // The drawing callback does nothing, since only the chosen path in the report is checked.
        jpegblocks::WatermarkJpeg(c.file, {8, 8, 24, 24}, [](picture::Bitmap&, int, int) {}, &report);
        EXPECT_EQ(report.path, c.path);
    }
}
