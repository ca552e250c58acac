// Runs that stop part-way and runs started again: the in-place tag, a run
// stopped by a signal or by its output folder, and a re-run that marks
// only what is not marked yet.
#include "TestSupport.h"
#include "cli/Batch.h"
#include "cli/InPlaceTag.h"
#include "cli/MarkArguments.h"
#include "cli/MarkJpegBlocks.h"
#include "cli/MarkPicture.h"
#include "picture/BmpCodec.h"
#include "picture/JpegImage.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Builds one marker segment: 0xFF, the marker, a big-endian length that counts its own two bytes
// plus the payload, then `payload` copies of `fill`. For example, a payload of 14 gives the length
// bytes 0x00 0x10 (16) and 18 bytes in all.
Bytes Segment(uint8_t marker, size_t payload, uint8_t fill)
{
    Bytes segment = {0xFF, marker, uint8_t((payload + 2) >> 8), uint8_t((payload + 2) & 0xFF)};
    segment.insert(segment.end(), payload, fill);
    return segment;
}

// Concatenates the parts in the order given; an empty list gives an empty vector.
Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes joined;
    for (const Bytes& part : parts) joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

const Bytes kSoi = {0xFF, 0xD8};
// A COM (0xFE) segment whose payload is kInPlaceComment without the array's last byte; the copy
// starts at offset 4, past the marker and the length field that Segment already wrote.
const Bytes kTag = [] {
    Bytes tag = Segment(0xFE, sizeof cli::kInPlaceComment - 1, 0);
    std::copy(cli::kInPlaceComment, cli::kInPlaceComment + sizeof cli::kInPlaceComment - 1, tag.begin() + 4);
    return tag;
}();
// What follows a file's header segments, as far as the tagging cares.
const Bytes kRest = Join({Segment(0xDB, 67, 1), Segment(0xC0, 15, 2), {0x12, 0x34, 0xFF, 0xD9}});

// The bytes that come out of the tagging, fed `piece` bytes at a time.
Bytes Tagged(const Bytes& file, bool tagging, size_t piece)
{
    Bytes out;
    const picture::ByteSink sink = [&](std::span<const uint8_t> bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); };
    cli::JpegTagging tag(sink, tagging);
    // Splits the file into pieces of at most `piece` bytes, the last one shorter: 10 bytes in
    // pieces of 7 go in as 7 then 3, so marker and length bytes can fall across two put calls.
    for (size_t at = 0; at < file.size(); at += piece)
        tag.put(std::span<const uint8_t>(file).subspan(at, std::min(piece, file.size() - at)));
    // The output is read only after finish, once the tagging has been told the input has ended.
    tag.finish();
    return out;
}

// The tag goes after the leading APP0 and APP1 segments, and before an APP2, a COM of the file's
// own or the tables. A file already tagged gets no second tag. Input that is not a JPEG, is cut
// short or has junk where a marker belongs comes out unchanged.
TEST(InPlaceTag, GoesAfterTheLeadingApp0AndApp1AndBeforeEverythingElse)
{
    const Bytes jfif = Segment(0xE0, 14, 'J'), exif = Segment(0xE1, 9000, 'E'), xmp = Segment(0xE1, 300, 'X');
    const Bytes mpf = Segment(0xE2, 80, 'M'), note = Segment(0xFE, 5, 'c');
    struct Case {
        const char* name;
        Bytes source, tagged;
    };
    const Case cases[] = {
        {"JFIF, EXIF and XMP, then MPF", Join({kSoi, jfif, exif, xmp, mpf, kRest}),
         Join({kSoi, jfif, exif, xmp, kTag, mpf, kRest})},
        {"no segments at all", Join({kSoi, kRest}), Join({kSoi, kTag, kRest})},
        {"a comment of the source's own", Join({kSoi, exif, note, kRest}), Join({kSoi, exif, kTag, note, kRest})},
        {"a fill byte before a marker", Join({kSoi, {0xFF}, jfif, kRest}), Join({kSoi, {0xFF}, jfif, kTag, kRest})},
        {"tagged already (marked again with --force)", Join({kSoi, exif, kTag, kRest}),
         Join({kSoi, exif, kTag, kRest})},
        {"not a JPEG", Bytes{'B', 'M', 1, 2, 3}, Bytes{'B', 'M', 1, 2, 3}},
        {"ends inside its first segments", Join({kSoi, jfif}), Join({kSoi, jfif})},
        {"junk where a marker belongs", Join({kSoi, jfif, {0x00}, kRest}), Join({kSoi, jfif, {0x00}, kRest})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A piece of 1 byte splits every marker and length field, 7 splits at uneven points, and
        // 4096 splits the 9000-byte EXIF payload. The source's own size feeds everything in one
        // call.
        for (const size_t piece : {size_t(1), size_t(7), size_t(4096), c.source.size()}) {
            EXPECT_EQ(Tagged(c.source, true, piece), c.tagged) << "in pieces of " << piece;
            // With tagging off, every case must pass through byte for byte, however it is split.
            EXPECT_EQ(Tagged(c.source, false, piece), c.source) << "untagged, in pieces of " << piece;
        }
    }
}

// Only a COM with exactly the tag's text that comes among the leading APP segments counts. A tag
// after a DQT table, a tag cut short, and a comment of the same length with other text all read as
// untagged. A BMP is judged from its header instead.
TEST(InPlaceTag, IsFoundFromTheFirstSegmentsOfAJpegOrTheHeaderOfABmp)
{
    testing_support::TempDir dir;
    // A big EXIF segment (a thumbnail) puts the tag far from the file's start.
    const Bytes exif = Segment(0xE1, 60000, 'E');
    Bytes bmp = picture::WriteBmp(picture::Bitmap(4, 4, 24));
    Bytes taggedBmp = bmp;
    cli::TagBmp(taggedBmp);
    const Bytes tagged = Join({kSoi, exif, kTag, kRest});
    struct Case {
        const char* name;
        Bytes file;
        bool tagged;
    };
    const Case cases[] = {
        {"a tagged JPEG", tagged, true},
        {"a tagged JPEG whose tag follows a table", Join({kSoi, Segment(0xDB, 67, 1), kTag, kRest}), false},
        {"an untagged JPEG", Join({kSoi, exif, kRest}), false},
        {"a JPEG cut short inside its tag", Bytes(tagged.begin(), tagged.begin() + 2 + ptrdiff_t(exif.size()) + 10), false},
        {"a comment of another text", Join({kSoi, Segment(0xFE, kTag.size() - 4, 'x'), kRest}), false},
        {"a tagged BMP", taggedBmp, true},
        {"an untagged BMP", bmp, false},
        {"an empty file", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::WriteAll(dir.path() / "file", c.file);
        EXPECT_EQ(cli::IsTaggedInPlace(dir.file("file")), c.tagged);
    }
    // A missing path and a folder both give false.
    EXPECT_FALSE(cli::IsTaggedInPlace(dir.file("missing")));
    EXPECT_FALSE(cli::IsTaggedInPlace(dir.path().string())) << "a folder";
}

// Fills a 24-bit picture with values from 90 to 139 that step with x + y, so the picture is not
// flat.
picture::Bitmap Plain(int width, int height)
{
    picture::Bitmap bitmap(width, height, 24);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = bitmap.mutableScanLine(y);
        for (int x = 0; x < width * 3; ++x) row[x] = uint8_t(90 + (x + y) % 50);
    }
    return bitmap;
}

// Builds the settings by parsing arguments, either in place or with -o out; only the parsed
// options are used, not the file name.
cli::MarkSettings Settings(bool inPlace)
{
    return cli::SettingsOf(
        cli::ParseMarkArguments(inPlace ? std::vector<std::string>{"--text", "水印测试", "--in-place", "x.jpg"}
                                        : std::vector<std::string>{"--text", "水印测试", "-o", "out", "x.jpg"})
            .options);
}

// Runs the plan and returns what it reported, its exit status in `status`.
std::string Report(const cli::MarkPlan& plan, const cli::MarkSettings& settings, cli::BatchOptions options, int& status)
{
    // RunBatch reports into a temporary file, which is rewound and read back in full; the status
    // goes back through `status`.
    std::FILE* err = std::tmpfile();
    status = cli::RunBatch(plan, settings, options, err);
    std::rewind(err);
    std::string report;
    for (int c; (c = std::fgetc(err)) != EOF;) report += char(c);
    std::fclose(err);
    return report;
}

// Collects every path below `root`, at any depth, whose file name starts with a dot.
std::vector<std::string> HiddenNamesBelow(const fs::path& root)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.path().filename().string().front() == '.') names.push_back(entry.path().string());
    return names;
}

TEST(RunBatch, AnInPlaceRunStartedAgainMarksOnlyWhatIsNotMarkedYet)
{
    testing_support::TempDir dir;
    cli::MarkPlan plan;
    for (const char* name : {"a.jpg", "b.jpg", "c.bmp"}) {
        const bool jpeg = std::string(name).ends_with(".jpg");
        testing_support::WriteAll(dir.path() / name, jpeg ? picture::EncodeJpeg(Plain(64, 48)) : picture::WriteBmp(Plain(64, 48)));
        // In-place jobs: each source is also its own destination.
        plan.jobs.push_back({dir.file(name), dir.file(name), jpeg ? cli::PictureKind::Jpeg : cli::PictureKind::Bmp});
    }
    cli::BatchOptions options;
    // passTagged set: a file that already carries the in-place tag is kept, not marked again.
    // Clearing it stands for --force.
    options.passTagged = true;
    int status = -1;

    // An earlier run that marked a.jpg before it was stopped.
    cli::MarkPicture(plan.jobs[0], Settings(true), 1);
    const Bytes first = testing_support::ReadAll(dir.path() / "a.jpg");
    EXPECT_TRUE(cli::IsTaggedInPlace(dir.file("a.jpg")));

    // b.jpg and c.bmp are written and a.jpg is kept, so 2 written and 1 kept of 3.
    EXPECT_NE(Report(plan, Settings(true), options, status).find("2 written, 0 failed, 1 kept, 0 skipped of 3 files"), std::string::npos);
    EXPECT_EQ(status, 0);
    // a.jpg keeps the same bytes, so the batch did not mark it a second time.
    EXPECT_EQ(testing_support::ReadAll(dir.path() / "a.jpg"), first) << "marked twice";
    for (const char* name : {"b.jpg", "c.bmp"}) EXPECT_TRUE(cli::IsTaggedInPlace(dir.file(name))) << name;

    // All three files now carry the tag, so all 3 are kept.
    EXPECT_NE(Report(plan, Settings(true), options, status).find("0 written, 0 failed, 3 kept"), std::string::npos);
    options.passTagged = false;  // --force
    // With passTagged cleared, all 3 are written again, and a.jpg's bytes change.
    EXPECT_NE(Report(plan, Settings(true), options, status).find("3 written, 0 failed, 0 kept"), std::string::npos);
    EXPECT_NE(testing_support::ReadAll(dir.path() / "a.jpg"), first);
}

TEST(RunBatch, AResultWrittenElsewhereCarriesNoTag)
{
    testing_support::TempDir dir;
    const Bytes source = picture::EncodeJpeg(Plain(64, 48));
    testing_support::WriteAll(dir.path() / "a.jpg", source);
    std::vector<uint8_t> expected;
    // The expected output is MarkJpegBlocks' output for the same source and settings. The file
    // written under out/ must equal it exactly, so no in-place tag may be added to it.
    cli::MarkJpegBlocks(source, Settings(false),
                        [&](std::span<const uint8_t> piece) { expected.insert(expected.end(), piece.begin(), piece.end()); });
    cli::MarkPicture({dir.file("a.jpg"), dir.file("out/a.jpg"), cli::PictureKind::Jpeg}, Settings(false), 1);
    EXPECT_EQ(testing_support::ReadAll(dir.path() / "out/a.jpg"), expected);
}

TEST(RunBatch, AStoppedRunStartsNoPictureAndAbandonsTheOneInProgress)
{
    testing_support::TempDir dir;
    testing_support::WriteAll(dir.path() / "a.jpg", picture::EncodeJpeg(Plain(640, 480)));
    const cli::MarkJob job{dir.file("a.jpg"), dir.file("out/a.jpg"), cli::PictureKind::Jpeg};
    cli::RunStop stop;
    // request returns true only for the first stop. The later request with 143 returns false, and
    // the run keeps 130.
    ASSERT_TRUE(stop.request(130));
    EXPECT_FALSE(stop.request(143)) << "the first stop wins";
    for (const bool reencode : {false, true}) {
        cli::MarkSettings settings = Settings(false);
        settings.reencode = reencode;
        // With the stop already requested, both the block path and the re-encoding path throw
        // Abandoned, and no out/a.jpg is left behind.
        EXPECT_THROW(cli::MarkPicture(job, settings, 2, &stop), cli::Abandoned);
    }
    EXPECT_FALSE(fs::exists(dir.path() / "out" / "a.jpg"));

    cli::MarkPlan plan;
    plan.jobs = {job, job};
    cli::BatchOptions options;
    options.stop = &stop;
    int status = -1;
    // Neither of the two jobs is started or counted. The status is the first stop's 130, and no
    // dot-named file is left anywhere under the folder.
    EXPECT_NE(Report(plan, Settings(false), options, status).find("0 written, 0 failed, 0 kept, 0 skipped of 2 files"),
              std::string::npos);
    EXPECT_EQ(status, 130);
    EXPECT_EQ(HiddenNamesBelow(dir.path()), std::vector<std::string>{});
}

TEST(RunBatch, AClosedStandardErrorStopsTheRunAtItsNextLine)
{
    testing_support::TempDir dir;
    testing_support::WriteAll(dir.path() / "a.jpg", picture::EncodeJpeg(Plain(64, 48)));
    cli::MarkPlan plan;
    plan.refusals.push_back({"notes.txt", "Not a picture"});
    plan.jobs.push_back({dir.file("a.jpg"), dir.file("out/a.jpg"), cli::PictureKind::Jpeg});
    int ends[2];
    // The read end is closed before the run, so every write to `err` fails.
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    // As the command runs: a write to the closed pipe fails instead of killing the process.
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    std::FILE* err = ::fdopen(ends[1], "w");
    // Unbuffered, so a write fails at the line itself rather than at a later flush.
    std::setvbuf(err, nullptr, _IONBF, 0);
    // The refusal of notes.txt is the first line to report. Its failed write must end the run with
    // kClosedStreamStatus before a.jpg is started, which the missing out folder confirms.
    EXPECT_EQ(cli::RunBatch(plan, Settings(false), {}, err), cli::kClosedStreamStatus);
    std::fclose(err);
    std::signal(SIGPIPE, previous);
    EXPECT_FALSE(fs::exists(dir.path() / "out")) << "a picture started after the stop";
}

TEST(RunBatch, AnOutputFolderThatCannotBeMadeStopsTheRunWithOneLine)
{
    testing_support::TempDir dir;
    testing_support::WriteAll(dir.path() / "a.jpg", picture::EncodeJpeg(Plain(64, 48)));
    // A file where the folder should be fails for root too.
    testing_support::WriteAll(dir.path() / "blocker", {1});
    cli::MarkPlan plan;
    for (int i = 0; i < 5; ++i)
        plan.jobs.push_back({dir.file("a.jpg"), dir.file("blocker/out/a" + std::to_string(i) + ".jpg"), cli::PictureKind::Jpeg});
    plan.jobs.push_back({dir.file("a.jpg"), dir.file("fine/a.jpg"), cli::PictureKind::Jpeg});
    // With one worker or two, the report must begin with exactly one folder error line. The
    // summary must show 1 failed of 6 files, the status must be 1, and fine/ must never be
    // created.
    for (const int jobs : {1, 2}) {
        SCOPED_TRACE(jobs);
        cli::BatchOptions options;
        options.jobs = jobs;
        int status = -1;
        const std::string report = Report(plan, Settings(false), options, status);
        EXPECT_EQ(status, 1);
        const std::string line = dir.file("a.jpg") + ": Cannot create folder \"" + dir.file("blocker/out") + "\". Not a directory.\n";
        EXPECT_EQ(report.substr(0, line.size()), line) << report;
        EXPECT_NE(report.find("0 written, 1 failed, 0 kept, 0 skipped of 6 files"), std::string::npos) << report;
        EXPECT_FALSE(fs::exists(dir.path() / "fine")) << "a picture started after the stop";
    }
}

}  // namespace
