// Which files a run marks and where the results go: named files, walked
// folders rebuilt under -o, suffixes, and the refusals that keep a run from
// writing over what it reads.
#include "TestSupport.h"
#include "cli/MarkJobs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using cli::MarkPlan;

class PlanJobsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous_ = fs::current_path();
        fs::current_path(dir_.path());
        for (const char* name : {"a.jpg", "b.BMP", "c.png", "a_wm.jpg", "photos/x.jpeg", "photos/notes.txt",
                                 "photos/2024/y.JPG", "photos/2024/z.bmp", "other/x.jpeg"}) {
            fs::create_directories(fs::path(name).parent_path().empty() ? "." : fs::path(name).parent_path());
            testing_support::WriteAll(name, {1, 2, 3});
        }
    }

    void TearDown() override { fs::current_path(previous_); }

    static MarkPlan Plan(std::vector<std::string> arguments)
    {
        return cli::PlanJobs(cli::ParseMarkArguments(arguments).options);
    }

    // "input > output" for each job, "input: message" for each refusal.
    static std::vector<std::string> Lines(const MarkPlan& plan)
    {
        std::vector<std::string> lines;
        for (const cli::MarkJob& job : plan.jobs) lines.push_back(job.input + " > " + job.output);
        for (const cli::Refusal& refusal : plan.refusals) lines.push_back(refusal.name + ": " + refusal.message);
        return lines;
    }

    testing_support::TempDir dir_;
    fs::path previous_;
};

TEST_F(PlanJobsTest, NamedFilesGoIntoTheOutputFolderOrBesideThemselves)
{
    EXPECT_EQ(Lines(Plan({"-o", "out", "a.jpg", "b.BMP"})),
              (std::vector<std::string>{"a.jpg > out/a.jpg", "b.BMP > out/b.BMP"}));
    EXPECT_EQ(Lines(Plan({"--suffix", "-marked", "b.BMP", "photos/x.jpeg"})),
              (std::vector<std::string>{"b.BMP > b-marked.BMP", "photos/x.jpeg > photos/x-marked.jpeg"}));
    EXPECT_EQ(Lines(Plan({"-o", "out", "--suffix", "_s", "photos/x.jpeg"})),
              (std::vector<std::string>{"photos/x.jpeg > out/x_s.jpeg"}));
    EXPECT_EQ(Lines(Plan({"--in-place", "a.jpg", "./a.jpg", "photos/../a.jpg"})),
              (std::vector<std::string>{"a.jpg > a.jpg"}))
        << "a file named three ways is marked once";

    const MarkPlan plan = Plan({"-o", "out", "b.BMP", "a.jpg"});
    EXPECT_EQ(plan.jobs[0].kind, cli::PictureKind::Bmp);
    EXPECT_EQ(plan.jobs[1].kind, cli::PictureKind::Jpeg);
}

TEST_F(PlanJobsTest, FoldersAreWalkedWithMinusRAndTheirTreeRebuilt)
{
    EXPECT_EQ(Lines(Plan({"-r", "-o", "out", "photos"})),
              (std::vector<std::string>{"photos/2024/y.JPG > out/2024/y.JPG", "photos/2024/z.bmp > out/2024/z.bmp",
                                        "photos/x.jpeg > out/x.jpeg"}))
        << "pictures only, in name order";
    EXPECT_EQ(Lines(Plan({"-r", "--suffix", "_wm", "photos/2024"})),
              (std::vector<std::string>{"photos/2024/y.JPG > photos/2024/y_wm.JPG",
                                        "photos/2024/z.bmp > photos/2024/z_wm.bmp"}));

    // A second run into a folder inside the tree does not mark the first run's results.
    fs::create_directories("photos/marked");
    testing_support::WriteAll("photos/marked/x.jpeg", {1});
    EXPECT_EQ(Plan({"-r", "-o", "photos/marked", "photos"}).jobs.size(), 3u);

    // A link back up the tree is not followed.
    const size_t before = Plan({"-r", "-o", "out", "photos"}).jobs.size();
    fs::create_directory_symlink("..", "photos/2024/up");
    EXPECT_EQ(Plan({"-r", "-o", "out", "photos"}).jobs.size(), before);
}

TEST_F(PlanJobsTest, RefusesWhatCannotBeMarkedOrWouldOverwriteAnInput)
{
    const std::string here = fs::current_path().string();
    EXPECT_EQ(Lines(Plan({"-o", "out", "c.png", "photos", "missing.jpg", "noext"})),
              (std::vector<std::string>{
                  "c.png: Unknown picture file extension (.png)",
                  "photos: Is a folder; give -r to mark the pictures in it and its subfolders",
                  "missing.jpg: Cannot open file \"" + here + "/missing.jpg\". No such file or directory",
                  "noext: Cannot open file \"" + here + "/noext\". No such file or directory",
              }));
    testing_support::WriteAll("noext", {1});
    EXPECT_EQ(Lines(Plan({"-o", "out", "noext"})),
              (std::vector<std::string>{"noext: Unknown picture file extension (.)"}));

    EXPECT_EQ(Lines(Plan({"-o", ".", "a.jpg"})),
              (std::vector<std::string>{"a.jpg: The result would replace this file; give --in-place to allow that"}));
    fs::create_hard_link("a.jpg", "out-link.jpg");
    fs::create_directory("linked");
    fs::create_hard_link("a.jpg", "linked/out-link.jpg");
    EXPECT_EQ(Plan({"-o", "linked", "out-link.jpg"}).refusals.size(), 1u) << "a hard link is the same file";

    EXPECT_EQ(Lines(Plan({"--suffix", "_wm", "a.jpg", "a_wm.jpg"})),
              (std::vector<std::string>{"a_wm.jpg > a_wm_wm.jpg",
                                        "a.jpg: The result a_wm.jpg would replace a_wm.jpg, which this run marks too"}));
    EXPECT_EQ(Lines(Plan({"-o", "out", "photos/x.jpeg", "other/x.jpeg"})),
              (std::vector<std::string>{"photos/x.jpeg > out/x.jpeg",
                                        "other/x.jpeg: The result out/x.jpeg is also the result of photos/x.jpeg"}));
}

}  // namespace
