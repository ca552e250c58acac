/*
 * Checks whole-file reading and writing. An open failure names the full path and the system's
 * reason. A write replaces the target whole and leaves no temporary file in the folder. A write
 * that fails, whether on a folder or past a size limit, leaves the earlier bytes. Drive-letter
 * paths are looked up through an environment variable.
 */
#include "TestSupport.h"
#include "rtl/Exceptions.h"
#include "rtl/FileIO.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testing_support::ReadAll;
using testing_support::TempDir;
using testing_support::WriteAll;

// Maps drive E to the given folder for as long as the object lives.
class DriveVariable {
public:
    // The 1 overwrites any earlier value of the variable.
    explicit DriveVariable(const std::string& folder) { ::setenv("SHUIYIN_DRIVE_E", folder.c_str(), 1); }
    // Unsetting in the destructor leaves later tests with drive E unmapped.
    ~DriveVariable() { ::unsetenv("SHUIYIN_DRIVE_E"); }
};

TEST(FileIO, OpenFailureNamesTheFullPathAndTheCause)
{
    TempDir dir;
    try {
        rtl::ReadFileBytes(dir.file("missing.jpg"));
        FAIL();
    } catch (const rtl::EFOpenError& e) {
        EXPECT_EQ(e.message(), "Cannot open file \"" + dir.file("missing.jpg") + "\". No such file or directory");
    }
}

TEST(FileIO, ReplacesAFileWholeAndLeavesNoTemporaryBehind)
{
    TempDir dir;
    const std::string target = dir.file("out.bmp");
    WriteAll(target, {1, 2, 3});
    const std::vector<uint8_t> bytes(100000, 7);
    rtl::WriteFileBytes(target, bytes);
    EXPECT_EQ(ReadAll(target), bytes);
    // Exactly one entry, the target, so no temporary file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(FileIO, AFailedWriteLeavesTheEarlierFileByteForByte)
{
    TempDir dir;
    const std::string target = dir.file("keep.jpg");
    const std::vector<uint8_t> earlier{9, 8, 7, 6};
    WriteAll(target, earlier);
    // A target that is a folder cannot be replaced.
    std::filesystem::create_directory(dir.path() / "folder.jpg");
    // A folder cannot be replaced by a file, so creating fails before anything else is touched.
    EXPECT_THROW(rtl::WriteFileBytes(dir.file("folder.jpg"), std::vector<uint8_t>(3, 1)), rtl::EFCreateError);
    EXPECT_EQ(ReadAll(target), earlier);
    // The two entries are keep.jpg and folder.jpg; no temporary is left.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

TEST(FileIO, AWriteThatRunsOutOfSpaceLeavesTheEarlierFileAndNoTemporary)
{
    TempDir dir;
    const std::string target = dir.file("keep.bmp");
    const std::vector<uint8_t> earlier{1, 2, 3};
    WriteAll(target, earlier);
    {
        // While the limit is alive, the 100000-byte write goes past 4096 and fails; the block ends
        // the limit before the checks.
        testing_support::FileSizeLimit limit(4096);
        EXPECT_THROW(rtl::WriteFileBytes(target, std::vector<uint8_t>(100000, 5)), rtl::EWriteError);
    }
    EXPECT_EQ(ReadAll(target), earlier);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(FileIO, DriveLettersMapThroughTheEnvironment)
{
    TempDir dir;
    {
        DriveVariable drive(dir.path().string());
        // A lowercase drive letter with a backslash maps into the folder.
        rtl::WriteFileBytes("e:\\a1.jpg", std::vector<uint8_t>{1, 2});
        EXPECT_EQ(ReadAll(dir.file("a1.jpg")), (std::vector<uint8_t>{1, 2}));
        // An uppercase letter reads back the same file.
        EXPECT_EQ(rtl::ReadFileBytes("E:\\a1.jpg"), (std::vector<uint8_t>{1, 2}));
    }
    // With the variable gone, E: maps nowhere, and the message keeps the path as the user wrote
    // it.
    try {
        rtl::WriteFileBytes("E:\\sdf.bmp", std::vector<uint8_t>{1});
        FAIL();
    } catch (const rtl::EFCreateError& e) {
        EXPECT_EQ(e.message(), "Cannot create file \"E:\\sdf.bmp\". No such file or directory");
    }
    // Reading through the unmapped drive fails to open.
    EXPECT_THROW(rtl::ReadFileBytes("E:\\aa.jpg"), rtl::EFOpenError);
}

}  // namespace
