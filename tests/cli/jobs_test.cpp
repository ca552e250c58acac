// Which files a run marks and where the results go: pictures known by their
// first bytes, folders walked with and without -r and rebuilt under -o,
// hidden and excluded names, links, lists of names, earlier results, and the
// refusals that keep a run from writing over what it reads. Every name
// given or found is accounted for.
#include "TestSupport.h"
#include "cli/MarkArguments.h"
#include "cli/MarkJobs.h"
#include "cli/PictureFormats.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string_view>
#include <tuple>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using cli::MarkPlan;
using cli::PictureKind;

// The first bytes of each kind, enough for the planner to know it by.
const std::vector<uint8_t> kJpegHead{0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1};
// Like the JPEG head, this gives just enough for the planner to recognise the kind by content.
const std::vector<uint8_t> kBmpHead{'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 1, 0, 0, 0};
// Text that happens to begin with the same two bytes as kBmpHead. A check on those two bytes alone
// would take it for a BMP.
const std::vector<uint8_t> kText{'B', 'M', 'W', ' ', 'm', 'a', 'k', 'e', 's', ' ', 'c', 'a', 'r', 's', ' ',
                                 'a', 'n', 'd', '\n'};

class PlanJobsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // SetUp moves into the temporary folder so that every test can use short relative names.
        // The old folder is saved so TearDown can return to it before the temporary folder goes
        // away.
        previous_ = fs::current_path();
        fs::current_path(dir_.path());
        // a_wm.jpg looks like an earlier result of a.jpg. other/x.jpeg shares its leaf name with
        // photos/x.jpeg, which lets a test produce two inputs with one result.
        for (const char* name : {"a.jpg", "a_wm.jpg", "photos/x.jpeg", "photos/2024/y.JPG", "other/x.jpeg"})
            Write(name, kJpegHead);
        Write("b.BMP", kBmpHead);
        Write("photos/2024/z.bmp", kBmpHead);
        // c.gif holds text, so naming it gives a refusal. notes.txt is the one file skipped in
        // most folder walks of photos.
        Write("c.gif", kText);
        Write("photos/notes.txt", kText);
    }

    void TearDown() override { fs::current_path(previous_); }

    static void Write(const fs::path& name, const std::vector<uint8_t>& bytes)
    {
        // The names carry folders, so the parents must exist before the file is written.
        if (!name.parent_path().empty()) fs::create_directories(name.parent_path());
        testing_support::WriteAll(name, bytes);
    }

    static MarkPlan Plan(std::vector<std::string> arguments)
    {
        // Every plan needs a text, so "--text" is put in front. The test's own arguments follow it
        // unchanged.
        arguments.insert(arguments.begin(), {"--text", "水印测试"});
        return cli::PlanJobs(cli::ParseMarkArguments(arguments).options);
    }

    // "input > output" for each job, "input: message" for each refusal,
    // "input; message" for each note, then the counts of files passed over.
    static std::vector<std::string> Lines(const MarkPlan& plan)
    {
        // Lines go in a fixed order: jobs, then refusals, then notes. Each count appears only when
        // it is above zero, so the expected lists leave out zero counts.
        std::vector<std::string> lines;
        for (const cli::MarkJob& job : plan.jobs) lines.push_back(job.input + " > " + job.output);
        for (const cli::Refusal& refusal : plan.refusals) lines.push_back(refusal.name + ": " + refusal.message);
        for (const cli::Refusal& note : plan.notes) lines.push_back(note.name + "; " + note.message);
        if (plan.skipped > 0) lines.push_back(std::to_string(plan.skipped) + " skipped");
        if (plan.kept > 0) lines.push_back(std::to_string(plan.kept) + " kept");
        return lines;
    }

    using Lines_ = std::vector<std::string>;

    testing_support::TempDir dir_;
    // previous_ is set in SetUp and read in TearDown.
    fs::path previous_;
};

TEST_F(PlanJobsTest, NamedFilesGoIntoTheOutputFolderOrBesideThemselves)
{
    // With -o, only the leaf name goes into the output folder. --suffix goes before the extension
    // and keeps the extension's case. With both options, the suffixed leaf goes into the folder.
    EXPECT_EQ(Lines(Plan({"-o", "out", "a.jpg", "b.BMP"})), (Lines_{"a.jpg > out/a.jpg", "b.BMP > out/b.BMP"}));
    EXPECT_EQ(Lines(Plan({"--suffix", "-marked", "b.BMP", "photos/x.jpeg"})),
              (Lines_{"b.BMP > b-marked.BMP", "photos/x.jpeg > photos/x-marked.jpeg"}));
    EXPECT_EQ(Lines(Plan({"-o", "out", "--suffix", "_s", "photos/x.jpeg"})), (Lines_{"photos/x.jpeg > out/x_s.jpeg"}));
    // All three spellings resolve to one file. The first spelling becomes the job, and each later
    // one becomes a note.
    EXPECT_EQ(Lines(Plan({"--in-place", "a.jpg", "./a.jpg", "photos/../a.jpg"})),
              (Lines_{"a.jpg > a.jpg", "./a.jpg; Named more than once; marked once",
                      "photos/../a.jpg; Named more than once; marked once"}))
        << "one name written three ways is marked once, and the others are noted";
}

TEST_F(PlanJobsTest, PicturesAreKnownByTheirFirstBytesAndKeepTheirNames)
{
    // named is the expected line when the file is given by name; inside is the expected line when
    // the folder "in" is given instead.
    struct Case {
        const char* name;
        std::vector<uint8_t> content;
        const char* named;   // the line when the file is named
        const char* inside;  // the line when it is found in a folder
    };
    const std::vector<uint8_t> shortBmp{'B', 'M', 1, 2};
    const Case cases[] = {
        {"shot.jpe", kJpegHead, "shot.jpe > out/shot.jpe", "in/shot.jpe > out/shot.jpe"},
        {"SHOT.JPG", kJpegHead, "SHOT.JPG > out/SHOT.JPG", "in/SHOT.JPG > out/SHOT.JPG"},
        {"noext", kJpegHead, "noext > out/noext", "in/noext > out/noext"},
        {"jpeg.bmp", kJpegHead, "jpeg.bmp > out/jpeg.bmp jpeg", "in/jpeg.bmp > out/jpeg.bmp jpeg"},
        {"bmp.jpg", kBmpHead, "bmp.jpg > out/bmp.jpg bmp", "in/bmp.jpg > out/bmp.jpg bmp"},
        // Damaged pictures, named as such, go to their readers to be reported.
        {"text.jpg", kText, "text.jpg > out/text.jpg jpeg", "in/text.jpg > out/text.jpg jpeg"},
        {"short.bmp", shortBmp, "short.bmp > out/short.bmp bmp", "in/short.bmp > out/short.bmp bmp"},
        {"empty.jpg", {}, "empty.jpg > out/empty.jpg", "in/empty.jpg > out/empty.jpg"},
        // "BM" and text, or a BMP's start cut short, under another name: no picture.
        {"BMW.txt", kText, "BMW.txt: Not a JPEG, BMP, PNG, WebP, TIFF or HEIF picture", "1 skipped"},
        {"short", shortBmp, "short: Not a JPEG, BMP, PNG, WebP, TIFF or HEIF picture", "1 skipped"},
        {"empty", {}, "empty: Not a JPEG, BMP, PNG, WebP, TIFF or HEIF picture", "1 skipped"},
    };
    for (const Case& c : cases) {
        // "in" is cleared on each round so that it holds only the current case. The top-level
        // copies stay, but only the current one is named.
        fs::remove_all("in");
        Write(c.name, c.content);
        Write(fs::path("in") / c.name, c.content);
        // Each case is planned twice, once naming the file and once naming the folder that holds
        // it.
        for (const auto& [argument, expected] : {std::pair{c.name, c.named}, std::pair{"in", c.inside}}) {
            const MarkPlan plan = Plan({"-o", "out", argument});
            std::vector<std::string> lines = Lines(plan);
            // Exactly one line is expected: one job, one refusal, or the count of one skipped
            // file.
            ASSERT_EQ(lines.size(), 1u) << c.name;
            std::string line = lines.front();
            // An expected line ending in "jpeg" or "bmp" marks a case where the kind matters. The
            // job's detected kind is appended, so jpeg.bmp must be read as JPEG from its bytes
            // despite its extension.
            if (std::string(expected).ends_with("jpeg") || std::string(expected).ends_with("bmp")) {
                ASSERT_EQ(plan.jobs.size(), 1u);
                line += plan.jobs[0].kind == PictureKind::Jpeg ? " jpeg" : " bmp";
            }
            EXPECT_EQ(line, expected) << argument;
        }
    }
}

TEST_F(PlanJobsTest, FoldersGiveTheirOwnFilesAndWithMinusRTheirSubfolders)
{
    // Without -r, only the folder's own files are considered. x.jpeg is marked and notes.txt is
    // counted as skipped, while the 2024 subfolder adds nothing.
    EXPECT_EQ(Lines(Plan({"-o", "out", "photos"})), (Lines_{"photos/x.jpeg > out/x.jpeg", "1 skipped"}))
        << "the subfolder is not entered, nor counted; notes.txt is skipped";
    // With -r, the tree is rebuilt under out. "2024/…" comes before "x.jpeg" because '2' sorts
    // before 'x'.
    EXPECT_EQ(Lines(Plan({"-r", "-o", "out", "photos"})),
              (Lines_{"photos/2024/y.JPG > out/2024/y.JPG", "photos/2024/z.bmp > out/2024/z.bmp",
                      "photos/x.jpeg > out/x.jpeg", "1 skipped"}))
        << "pictures only, in name order";
    EXPECT_EQ(Lines(Plan({"-r", "--suffix", "_wm", "photos/2024"})),
              (Lines_{"photos/2024/y.JPG > photos/2024/y_wm.JPG", "photos/2024/z.bmp > photos/2024/z_wm.bmp"}));

    // A second run into a folder inside the tree does not mark the first run's results.
    Write("photos/marked/x.jpeg", kJpegHead);
    // photos/marked is the output folder and lies inside the tree. The jobs stay at y, z and x,
    // and the skipped count rises from 1 to 2, so the output folder is passed over and counted.
    EXPECT_EQ(Lines(Plan({"-r", "-o", "photos/marked", "photos"})).back(), "2 skipped");
    EXPECT_EQ(Plan({"-r", "-o", "photos/marked", "photos"}).jobs.size(), 3u);
}

TEST_F(PlanJobsTest, HiddenAndExcludedNamesAreSkippedAndCounted)
{
    // ._x.jpeg and .thumbnails are hidden, and .thumbnails holds two files. raw is not hidden, so
    // r.jpg raises the jobs to four.
    Write("photos/._x.jpeg", kJpegHead);
    Write("photos/.thumbnails/t1.jpg", kJpegHead);
    Write("photos/.thumbnails/t2.jpg", kJpegHead);
    Write("photos/2024/raw/r.jpg", kJpegHead);
    EXPECT_EQ(Lines(Plan({"-r", "-o", "out", "photos"})).back(), "3 skipped")
        << "._x.jpeg, .thumbnails as one entry, notes.txt";
    EXPECT_EQ(Plan({"-r", "-o", "out", "photos"}).jobs.size(), 4u);
    // With --hidden, the three hidden pictures join the four jobs, giving 7.
    EXPECT_EQ(Plan({"-r", "--hidden", "-o", "out", "photos"}).jobs.size(), 7u);
    EXPECT_EQ(Lines(Plan({"-o", "out", "photos/._x.jpeg"})), (Lines_{"photos/._x.jpeg > out/._x.jpeg"}))
        << "a hidden file named is marked";

    struct Case {
        std::vector<std::string> globs;
        size_t jobs;
        int skipped;
    };
    // The baseline is 4 jobs and 3 skipped entries. As a worked case, "*" excludes everything at
    // the top of photos: ._x.jpeg, .thumbnails, 2024, notes.txt and x.jpeg, which makes 5 skipped
    // entries and 0 jobs. "2024" takes y, z and r in one entry, so skipped becomes 4 and jobs
    // become 1.
    const Case cases[] = {
        {{"*.bmp"}, 3, 4},             // a name at any depth
        {{"raw"}, 3, 4},               // a folder at any depth, as one entry
        {{"2024"}, 1, 4},              // a folder and all beneath it
        {{"2024/*.JPG"}, 3, 4},        // a path below the folder given
        {{"y.JPG", "x.*"}, 2, 5},      // repeated
        {{"photos/x.jpeg"}, 4, 3},     // the folder's own name is not part of the path
        {{"*"}, 0, 5},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments{"-r", "-o", "out"};
        for (const std::string& glob : c.globs) arguments.insert(arguments.end(), {"--exclude", glob});
        arguments.push_back("photos");
        const MarkPlan plan = Plan(arguments);
        // Only the first glob labels a failure, which is enough to tell the cases apart.
        EXPECT_EQ(plan.jobs.size(), c.jobs) << c.globs.front();
        EXPECT_EQ(plan.skipped, c.skipped) << c.globs.front();
    }
}

TEST_F(PlanJobsTest, EveryLinkIsMarkedUnderItsOwnName)
{
    // The soft and hard links both lead to a.jpg. With -o or --suffix, each name gets its own
    // result, named after the link.
    fs::create_symlink("a.jpg", "soft.jpg");
    fs::create_hard_link("a.jpg", "hard.jpg");
    EXPECT_EQ(Lines(Plan({"-o", "out", "a.jpg", "soft.jpg", "hard.jpg"})),
              (Lines_{"a.jpg > out/a.jpg", "soft.jpg > out/soft.jpg", "hard.jpg > out/hard.jpg"}));
    EXPECT_EQ(Lines(Plan({"--suffix", "_s", "a.jpg", "soft.jpg", "hard.jpg"})),
              (Lines_{"a.jpg > a_s.jpg", "soft.jpg > soft_s.jpg", "hard.jpg > hard_s.jpg"}));

    // In place, the names of one file share one result: it is marked once.
    EXPECT_EQ(Lines(Plan({"--in-place", "a.jpg", "soft.jpg", "hard.jpg"})),
              (Lines_{"a.jpg > a.jpg", "soft.jpg; The same file as a.jpg, with the same result; marked once",
                      "hard.jpg; The same file as a.jpg, with the same result; marked once"}));

    // Two hundred links to one photo give two hundred results.
    fs::create_directory("many");
    // Each of the 200 links gives its own job; links found in a folder are not merged into one.
    for (int i = 0; i < 200; ++i) fs::create_symlink("../a.jpg", "many/l" + std::to_string(i) + ".jpg");
    EXPECT_EQ(Plan({"-o", "out", "many"}).jobs.size(), 200u);
}

TEST_F(PlanJobsTest, LinksToFoldersAreFollowedAndALoopIsOneFailure)
{
    // The link leads to ../other. It is followed under -r, and its file is rebuilt under
    // out/linked.
    fs::create_directory_symlink("../other", "photos/linked");
    EXPECT_EQ(Lines(Plan({"-r", "-o", "out", "photos"})),
              (Lines_{"photos/2024/y.JPG > out/2024/y.JPG", "photos/2024/z.bmp > out/2024/z.bmp",
                      "photos/linked/x.jpeg > out/linked/x.jpeg", "photos/x.jpeg > out/x.jpeg", "1 skipped"}));

    // up points back to photos, loop.jpg points to itself and dangling.jpg points at a missing
    // file. Each of these becomes one refusal, while the four jobs stay as before. Refusals come
    // after the jobs, in name order here.
    fs::create_directory_symlink("..", "photos/2024/up");
    fs::create_symlink("loop.jpg", "photos/loop.jpg");
    fs::create_symlink("nowhere.jpg", "photos/dangling.jpg");
    const MarkPlan plan = Plan({"-r", "-o", "out", "photos"});
    const std::string here = fs::current_path().string();
    EXPECT_EQ(plan.refusals.size(), 3u);
    EXPECT_EQ(Lines(plan), (Lines_{"photos/2024/y.JPG > out/2024/y.JPG", "photos/2024/z.bmp > out/2024/z.bmp",
                                   "photos/linked/x.jpeg > out/linked/x.jpeg", "photos/x.jpeg > out/x.jpeg",
                                   "photos/2024/up: Too many levels of symbolic links: the link leads back to a "
                                   "folder above it",
                                   "photos/dangling.jpg: Cannot open file \"" + here +
                                       "/photos/dangling.jpg\". No such file or directory",
                                   "photos/loop.jpg: Cannot open file \"" + here +
                                       "/photos/loop.jpg\". Too many levels of symbolic links",
                                   "1 skipped"}));
}

TEST_F(PlanJobsTest, NamesComeFromAListTooOneALineOrEndedByNul)
{
    // A name containing a newline can only be given through a NUL-ended list.
    Write("odd\nname.jpg", kJpegHead);
    // The blank line gives no name. "photos" expands without -r, so notes.txt is skipped. In the
    // result, b.BMP from the command line comes before the names from the list.
    const std::string list = "a.jpg\n\nphotos\n";
    testing_support::WriteAll("list", std::vector<uint8_t>(list.begin(), list.end()));
    EXPECT_EQ(Lines(Plan({"-o", "out", "--files-from", "list", "b.BMP"})),
              (Lines_{"b.BMP > out/b.BMP", "a.jpg > out/a.jpg", "photos/x.jpeg > out/x.jpeg", "1 skipped"}));

    // The length is given because the literal holds NULs; building the string from a plain pointer
    // would stop at the first NUL.
    const std::string nul("odd\nname.jpg\0c.gif\0", 19);
    testing_support::WriteAll("list0", std::vector<uint8_t>(nul.begin(), nul.end()));
    EXPECT_EQ(Lines(Plan({"-o", "out", "-0", "--files-from", "list0"})),
              (Lines_{"odd\nname.jpg > out/odd\nname.jpg", "c.gif: Not a JPEG, BMP, PNG, WebP, TIFF or HEIF picture"}));

    const std::string here = fs::current_path().string();
    // A list that cannot be read becomes one refusal under the list's own name.
    EXPECT_EQ(Lines(Plan({"-o", "out", "--files-from", "missing"})),
              (Lines_{"missing: Cannot open file \"" + here + "/missing\". No such file or directory"}));
    // In line mode (false), only '\n' ends a name, so the '\r' stays part of "a\r".
    EXPECT_EQ(cli::SplitNames(std::vector<uint8_t>{'a', '\r', '\n', 'b'}, false), (Lines_{"a\r", "b"}))
        << "a carriage return can be part of a name";
}

TEST_F(PlanJobsTest, EarlierResultsOfTheSuffixAreKept)
{
    // lone_wm.jpg has no lone.jpg and _wm.jpg has no source name, so both are marked again.
    // a_wm.jpg has its source a.jpg, so it is kept.
    Write("photos/x_wm.jpeg", kJpegHead);
    Write("lone_wm.jpg", kJpegHead);
    Write("_wm.jpg", kJpegHead);
    EXPECT_EQ(Lines(Plan({"--suffix", "_wm", "a.jpg", "a_wm.jpg", "lone_wm.jpg", "_wm.jpg"})),
              (Lines_{"a.jpg > a_wm.jpg", "lone_wm.jpg > lone_wm_wm.jpg", "_wm.jpg > _wm_wm.jpg", "1 kept"}))
        << "only a name whose source is there too is an earlier result";
    // photos/x_wm.jpeg is kept because x.jpeg is beside it. notes.txt is the one skipped file.
    EXPECT_EQ(Lines(Plan({"-r", "--suffix", "_wm", "photos"})),
              (Lines_{"photos/2024/y.JPG > photos/2024/y_wm.JPG", "photos/2024/z.bmp > photos/2024/z_wm.bmp",
                      "photos/x.jpeg > photos/x_wm.jpeg", "1 skipped", "1 kept"}));
}

TEST_F(PlanJobsTest, RefusesWhatCannotBeMarkedOrWouldOverwriteAnInput)
{
    const std::string here = fs::current_path().string();
    // Refusals appear here in the order the names were given.
    EXPECT_EQ(Lines(Plan({"-o", "out", "c.gif", "missing.jpg"})),
              (Lines_{"c.gif: Not a JPEG, BMP, PNG, WebP, TIFF or HEIF picture",
                      "missing.jpg: Cannot open file \"" + here + "/missing.jpg\". No such file or directory"}));

    // With "-o .", a.jpg's result would be a.jpg itself.
    EXPECT_EQ(Lines(Plan({"-o", ".", "a.jpg"})),
              (Lines_{"a.jpg: The result would replace this file; give --in-place to allow that"}));
    // linked/out-link.jpg is a hard link to out-link.jpg's file. Writing it would overwrite the
    // input even though the names differ.
    fs::create_hard_link("a.jpg", "out-link.jpg");
    fs::create_directory("linked");
    fs::create_hard_link("a.jpg", "linked/out-link.jpg");
    EXPECT_EQ(Plan({"-o", "linked", "out-link.jpg"}).refusals.size(), 1u) << "a hard link is the same file";

    // Both inputs lead to out/x.jpeg. The first keeps it and the second is refused.
    EXPECT_EQ(Lines(Plan({"-o", "out", "photos/x.jpeg", "other/x.jpeg"})),
              (Lines_{"photos/x.jpeg > out/x.jpeg", "other/x.jpeg: The result out/x.jpeg is also the result of "
                                                    "photos/x.jpeg"}));
    Write("e.jpg", kJpegHead);
    Write("g.jpg", kJpegHead);
    // g_wm.jpg is a link to e.jpg, so writing g's result would overwrite e.jpg, which is itself an
    // input. g is refused and e is still marked.
    fs::create_symlink("e.jpg", "g_wm.jpg");
    EXPECT_EQ(Lines(Plan({"--suffix", "_wm", "g.jpg", "e.jpg"})),
              (Lines_{"e.jpg > e_wm.jpg", "g.jpg: The result g_wm.jpg would replace e.jpg, which this run marks too"}));
}

// The first bytes of each kind, and near misses that are none.
TEST(KindOfContentTest, EachKindIsKnownByItsSignature)
{
    // The helper copies a string's bytes. Heads with NULs are passed as string_views with an
    // explicit length so they are not cut short.
    const auto bytes = [](std::string_view text) { return std::vector<uint8_t>(text.begin(), text.end()); };
    // An ISO file's first box: its size, "ftyp", the major brand, a minor version, the other brands.
    const auto ftyp = [&](std::string_view major, std::string_view others) {
        // The size field is four bytes, most significant first; only its last byte is set. The 16
        // counts the size, "ftyp", the major brand and the minor version. ftyp("heic", "mif1heic")
        // therefore gives a size of 24.
        std::vector<uint8_t> box = {0, 0, 0, uint8_t(16 + others.size())};
        for (const std::string_view part : {std::string_view("ftyp"), major, std::string_view("\0\0\0\0", 4), others})
            box.insert(box.end(), part.begin(), part.end());
        return box;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> head;
        std::optional<PictureKind> kind;
    };
    // Near misses: a PNG head whose CR LF became LF, a RIFF file that is not WEBP, TIFF's marker
    // in the wrong place, and ISO files whose brands are not HEIF's. AVIF is expected to be
    // rejected even though mif1 appears among its brands.
    const Case cases[] = {
        {"JPEG", kJpegHead, PictureKind::Jpeg},
        {"BMP", kBmpHead, PictureKind::Bmp},
        {"PNG", bytes(std::string_view("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)), PictureKind::Png},
        {"PNG cut short", bytes("\x89PNG\r\n\x1a"), std::nullopt},
        {"PNG sent through a text filter", bytes("\x89PNG\n\x1a\n"), std::nullopt},
        {"WebP", bytes(std::string_view("RIFF\x10\0\0\0WEBPVP8L", 16)), PictureKind::Webp},
        {"a RIFF file of another form", bytes(std::string_view("RIFF\x10\0\0\0WAVEfmt ", 16)), std::nullopt},
        {"TIFF, Intel order", bytes(std::string_view("II*\0\x08\0\0\0", 8)), PictureKind::Tiff},
        {"TIFF, Motorola order", bytes(std::string_view("MM\0*\0\0\0\x08", 8)), PictureKind::Tiff},
        {"BigTIFF", bytes(std::string_view("II+\0\x08\0\0\0", 8)), PictureKind::Tiff},
        {"BigTIFF, Motorola order", bytes(std::string_view("MM\0+\0\x08\0\0", 8)), PictureKind::Tiff},
        {"TIFF's bytes in the wrong order", bytes(std::string_view("II\0*", 4)), std::nullopt},
        {"HEIC of a phone", ftyp("heic", "mif1heic"), PictureKind::Heif},
        {"HEIF led by its own brand", ftyp("mif1", "heic"), PictureKind::Heif},
        {"a HEIF sequence", ftyp("msf1", "msf1hevc"), PictureKind::Heif},
        {"HEVC among the other brands", ftyp("isom", "isomheix"), PictureKind::Heif},
        {"AVIF, which names HEIF's brand too", ftyp("avif", "mif1miaf"), std::nullopt},
        {"an MP4 video", ftyp("isom", "isomiso2mp41"), std::nullopt},
        {"nothing", {}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(cli::KindOfContent(c.head), c.kind) << c.what;
}

TEST_F(PlanJobsTest, KindsThisBuildDoesNotMarkArePassedOverInFolders)
{
    // These are heads of kinds that a build may or may not mark, according to cli::IsMarked.
    const std::vector<uint8_t> tiff{'I', 'I', '*', 0, 8, 0, 0, 0};
    const std::vector<uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    const std::vector<uint8_t> webp{'R', 'I', 'F', 'F', 16, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'L'};
    int marked = 0, unmarked = 0;
    for (const auto& [name, head, kind] : {std::tuple{"t.tif", tiff, PictureKind::Tiff},
                                           std::tuple{"p.png", png, PictureKind::Png},
                                           std::tuple{"w.webp", webp, PictureKind::Webp}}) {
        Write(fs::path("more") / name, head);
        // The expected split is counted per kind, so the test holds whichever kinds this build
        // marks.
        ++(cli::IsMarked(kind) ? marked : unmarked);
    }
    // Found in a folder, an unmarked kind is skipped rather than refused; each marked kind becomes
    // a job.
    const MarkPlan plan = Plan({"-o", "out", "more"});
    EXPECT_EQ(int(plan.jobs.size()), marked);
    EXPECT_EQ(plan.skipped, unmarked);
    EXPECT_TRUE(plan.refusals.empty());
}

}  // namespace
