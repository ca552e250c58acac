// Runs that stop part-way: by a signal or by their output folder.
#include "TestSupport.h"
#include "cli/Batch.h"
#include "cli/MarkPicture.h"
#include "picture/BmpCodec.h"
#include "picture/JpegImage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

picture::Bitmap Plain(int width, int height)
{
    picture::Bitmap bitmap(width, height, 24);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = bitmap.mutableScanLine(y);
        for (int x = 0; x < width * 3; ++x) row[x] = uint8_t(90 + (x + y) % 50);
    }
    return bitmap;
}

cli::MarkSettings Settings(bool inPlace)
{
    (void)inPlace;
    return cli::SettingsOf(cli::ParseMarkArguments({"-o", "out", "x.jpg"}).options);
}

// Runs the plan and returns what it reported, its exit status in `status`.
std::string Report(const cli::MarkPlan& plan, const cli::MarkSettings& settings, cli::BatchOptions options, int& status)
{
    std::FILE* err = std::tmpfile();
    status = cli::RunBatch(plan, settings, options, err);
    std::rewind(err);
    std::string report;
    for (int c; (c = std::fgetc(err)) != EOF;) report += char(c);
    std::fclose(err);
    return report;
}

std::vector<std::string> HiddenNamesBelow(const fs::path& root)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.path().filename().string().front() == '.') names.push_back(entry.path().string());
    return names;
}

TEST(RunBatch, AStoppedRunStartsNoPictureAndAbandonsTheOneInProgress)
{
    testing_support::TempDir dir;
    testing_support::WriteAll(dir.path() / "a.jpg", picture::EncodeJpeg(Plain(640, 480)));
    const cli::MarkJob job{dir.file("a.jpg"), dir.file("out/a.jpg"), cli::PictureKind::Jpeg};
    cli::RunStop stop;
    ASSERT_TRUE(stop.request(130));
    EXPECT_FALSE(stop.request(143)) << "the first stop wins";
    for (const bool reencode : {false, true}) {
        cli::MarkSettings settings = Settings(false);
        settings.reencode = reencode;
        EXPECT_THROW(cli::MarkPicture(job, settings, 2, &stop), cli::Abandoned);
    }
    EXPECT_FALSE(fs::exists(dir.path() / "out" / "a.jpg"));

    cli::MarkPlan plan;
    plan.jobs = {job, job};
    cli::BatchOptions options;
    options.stop = &stop;
    int status = -1;
    EXPECT_NE(Report(plan, Settings(false), options, status).find("0 written, 0 failed, 0 kept of 2 pictures"),
              std::string::npos);
    EXPECT_EQ(status, 130);
    EXPECT_EQ(HiddenNamesBelow(dir.path()), std::vector<std::string>{});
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
    for (const int jobs : {1, 2}) {
        SCOPED_TRACE(jobs);
        cli::BatchOptions options;
        options.jobs = jobs;
        int status = -1;
        const std::string report = Report(plan, Settings(false), options, status);
        EXPECT_EQ(status, 1);
        const std::string line = dir.file("a.jpg") + ": Cannot create folder \"" + dir.file("blocker/out") + "\". Not a directory.\n";
        EXPECT_EQ(report.substr(0, line.size()), line) << report;
        EXPECT_NE(report.find("0 written, 1 failed, 0 kept of 6 pictures"), std::string::npos) << report;
        EXPECT_FALSE(fs::exists(dir.path() / "fine")) << "a picture started after the stop";
    }
}

}  // namespace
