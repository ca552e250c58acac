// The safe replace as users meet it: read-only files, symbolic and hard
// links, owners, a folder that takes no new file, and the flushes that make a
// save survive a power loss. The cases of an ordinary user run a small helper
// program as "nobody" when the tests run as root (as CI does), otherwise as
// the user running them.
#include "TestSupport.h"
#include "rtl/Exceptions.h"
#include "rtl/FileIO.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using testing_support::ReadAll;
using testing_support::TempDir;
using testing_support::WriteAll;
namespace fs = std::filesystem;

// While set, every fsync and rename of this program is noted here in order.
std::vector<std::string>* g_calls = nullptr;
// While set, counts this program's calls of umask.
int* g_umaskCalls = nullptr;

// Finds the path a descriptor was opened by through its /proc/self/fd link, so the fsync hook can
// record which file was flushed. readlink writes no terminating NUL, so the returned length bounds
// the string; a failed lookup gives an empty string.
std::string pathOfFd(int fd)
{
    char target[4096];
    const ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
    return length < 0 ? std::string() : std::string(target, size_t(length));
}

}  // namespace

// Stands in for fsync in this program. The real function is found once through RTLD_NEXT, and
// every call is forwarded to it unchanged, noted first while g_calls is set.
extern "C" int fsync(int fd)
{
    static const auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
    if (g_calls != nullptr) g_calls->push_back("fsync " + pathOfFd(fd));
    return real(fd);
}

// Notes "rename FROM TO" while g_calls is set, then forwards the call to the real rename.
extern "C" int rename(const char* from, const char* to) noexcept
{
    static const auto real = reinterpret_cast<int (*)(const char*, const char*)>(::dlsym(RTLD_NEXT, "rename"));
    if (g_calls != nullptr) g_calls->push_back(std::string("rename ") + from + " " + to);
    return real(from, to);
}

// Counts each call while g_umaskCalls is set; the mask still reaches the real umask.
extern "C" mode_t umask(mode_t mask) noexcept
{
    static const auto real = reinterpret_cast<mode_t (*)(mode_t)>(::dlsym(RTLD_NEXT, "umask"));
    if (g_umaskCalls != nullptr) ++*g_umaskCalls;
    return real(mask);
}

namespace {

// Used as both user and group id of the ordinary user when the tests run as root; setpriv is given
// the same number as text.
constexpr uid_t kNobody = 65534;

// The effective user decides whether saves run as another user and whether root-only tests are
// skipped.
bool root()
{
    return ::geteuid() == 0;
}

std::vector<uint8_t> bytesOf(const std::string& text)
{
    return {text.begin(), text.end()};
}

// EXPECT rather than ASSERT, because the function returns a value; a failed stat reports its path
// and gives a zeroed struct.
struct stat statOf(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info;
}

// Names in a folder, the hidden temporary files included.
std::vector<std::string> namesIn(const fs::path& folder)
{
    // Sorted so comparisons with expected lists do not depend on directory order.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// status stays -1 when the pipe could not be made or the helper did not exit normally; output is
// what the helper printed on standard output.
struct Outcome {
    int status = -1;
    std::string output;
};

class SafeReplace : public ::testing::Test {
protected:
    // The ordinary user must be able to enter the test folder and run the helper, so both are
    // opened up before any test.
    void SetUp() override
    {
        // The ordinary user must reach the helper and the test folders.
        ::chmod(top_.path().c_str(), 0755);
        // The helper is copied under the test folder, away from any path the ordinary user may not
        // be able to reach.
        helper_ = top_.file("write_file");
        fs::copy_file(SHUIYIN_WRITE_FILE_HELPER, helper_);
        ::chmod(helper_.c_str(), 0755);
    }

    // A fresh folder with the given mode, the ordinary user's when `owned`.
    std::string folder(const std::string& name, mode_t mode, bool owned = true)
    {
        // create_directories also makes missing parents; only the last folder is given away and
        // has its mode set.
        const fs::path path = top_.path() / name;
        fs::create_directories(path);
        if (owned) own(path.string());
        ::chmod(path.c_str(), mode);
        return path.string();
    }

    // Gives a file to the ordinary user, who already owns it unless the tests run as root.
    static void own(const std::string& path)
    {
        if (root()) {
            // lchown changes a link itself, not what it points to; a failure stops the test
            // through ASSERT.
            ASSERT_EQ(::lchown(path.c_str(), kNobody, kNobody), 0) << path;
        }
    }

    // The mode is set after writing, so it is exact whatever the umask.
    static std::string file(const std::string& folder, const std::string& name, const std::string& content,
                            mode_t mode)
    {
        const std::string path = (fs::path(folder) / name).string();
        WriteAll(path, bytesOf(content));
        ::chmod(path.c_str(), mode);
        return path;
    }

    // Saves `count` copies of `fill` to `path` as the ordinary user.
    Outcome saveAsUser(const std::string& path, size_t count, char fill, const std::string& sizeLimit = "")
    {
        // As root, setpriv switches real and effective user and group to the ordinary user and
        // drops supplementary groups before running the helper; otherwise the helper runs as the
        // current user.
        std::vector<std::string> args;
        if (root()) args = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        args.insert(args.end(), {helper_, path, std::to_string(count), std::string(1, fill)});
        if (!sizeLimit.empty()) args.push_back(sizeLimit);
        std::vector<char*> argv;
        // execvp needs mutable char pointers; they point into args, which outlives the exec.
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);

        int pipeFds[2];
        if (::pipe(pipeFds) != 0) return {};
        // In the child, standard output goes to the pipe; if execvp returns, status 127 marks the
        // failure.
        const pid_t child = ::fork();
        if (child == 0) {
            ::dup2(pipeFds[1], STDOUT_FILENO);
            ::close(pipeFds[0]);
            ::close(pipeFds[1]);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(pipeFds[1]);
        Outcome outcome;
        char buffer[512];
        // Reads until end of file, which comes only once the parent has closed its own write end
        // and the child has exited.
        for (ssize_t got; (got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) outcome.output.append(buffer, size_t(got));
        ::close(pipeFds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        // A helper killed by a signal gives -1, which no test expects.
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return outcome;
    }

    TempDir top_;
    std::string helper_;
};

TEST_F(SafeReplace, AFileTheUserMayNotWriteIsRefusedAndKept)
{
    // Whether the folder would take a temporary file plays no part.
    for (const mode_t folderMode : {0755, 0555}) {
        SCOPED_TRACE(folderMode);
        const std::string home = folder("home" + std::to_string(folderMode), 0755);
        const std::string locked = file(home, "locked.jpg", "old", 0444);
        // The folder must still be writable here, before its mode is narrowed.
        own(locked);
        ::chmod(home.c_str(), folderMode);
        const Outcome outcome = saveAsUser(locked, 5, 'n');
        ::chmod(home.c_str(), 0755);
        // The helper exits with 1 after printing the failure's message.
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.output, "Cannot create file \"" + locked + "\". Permission denied");
        EXPECT_EQ(ReadAll(locked), bytesOf("old"));
        EXPECT_EQ(statOf(locked).st_mode & 07777, 0444u);
        // Besides the kept file, no temporary is left in the folder.
        EXPECT_EQ(namesIn(home), std::vector<std::string>{"locked.jpg"});
    }
}

TEST_F(SafeReplace, RootMayReplaceAReadOnlyFileAndItStaysReadOnly)
{
    if (!root()) GTEST_SKIP() << "needs root";
    // Root may write despite the mode, and the replacement keeps 0444.
    const std::string locked = file(folder("home", 0755), "locked.bmp", "old", 0444);
    rtl::WriteFileBytes(locked, bytesOf("new"));
    EXPECT_EQ(ReadAll(locked), bytesOf("new"));
    EXPECT_EQ(statOf(locked).st_mode & 07777, 0444u);
}

TEST_F(SafeReplace, WritesThroughSymbolicLinksAndKeepsThem)
{
    const std::string links = folder("links", 0755);
    const std::string data = folder("data", 0755);
    folder("data/real", 0755);
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> chain;  // link (under top) -> what it holds
        std::string target;                                       // the file written, under top
        bool exists;
    };
    const Case cases[] = {
        {"absolute", {{"links/a.jpg", data + "/a.jpg"}}, "data/a.jpg", true},
        {"relative", {{"links/b.jpg", "../data/b.jpg"}}, "data/b.jpg", true},
        // The second link is read from its own folder, not from the first one's.
        {"chain", {{"links/c.jpg", "../data/c-link.jpg"}, {"data/c-link.jpg", "real/c.jpg"}}, "data/real/c.jpg", true},
        {"to nothing yet", {{"links/d.jpg", "../data/d.jpg"}}, "data/d.jpg", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string target = top_.file(c.target);
        // Only targets that already exist are made, at 0640, so the mode kept after the save can
        // be checked.
        if (c.exists) file(fs::path(target).parent_path().string(), fs::path(target).filename().string(), "old", 0640);
        for (const auto& [link, content] : c.chain) fs::create_symlink(content, top_.file(link));

        // The save goes through the first link of the chain.
        rtl::WriteFileBytes(top_.file(c.chain.front().first), bytesOf("new"));
        EXPECT_EQ(ReadAll(target), bytesOf("new"));
        if (c.exists) {
            EXPECT_EQ(statOf(target).st_mode & 07777, 0640u);
        }
        for (const auto& [link, content] : c.chain) {
            // Each link is still a link with the same text, so the new content went to the final
            // target and the links were left in place.
            ASSERT_TRUE(fs::is_symlink(top_.file(link))) << link;
            EXPECT_EQ(fs::read_symlink(top_.file(link)).string(), content);
        }
    }
    // No temporary file is left anywhere.
    for (const std::string& place : {links, data, data + "/real"})
        for (const std::string& name : namesIn(place)) EXPECT_NE(name.front(), '.') << place << "/" << name;

    // A link that names itself, so following it ends in ELOOP and the system's wording reaches the
    // message.
    fs::create_symlink("loop.jpg", top_.file("links/loop.jpg"));
    try {
        rtl::WriteFileBytes(top_.file("links/loop.jpg"), bytesOf("new"));
        FAIL();
    } catch (const rtl::EFCreateError& e) {
        EXPECT_EQ(e.message(), "Cannot create file \"" + top_.file("links/loop.jpg") + "\". Too many levels of symbolic links");
    }
}

TEST_F(SafeReplace, KeepsOwnerGroupAndMode)
{
    if (!root()) GTEST_SKIP() << "giving a file to another user needs root";
    const std::string home = folder("home", 0755, false);
    struct Case {
        mode_t mode;
        uid_t uid;
        gid_t gid;
    };
    // A change of owner clears the set-id bits, so they show whether the mode came last.
    for (const Case c : {Case{0640, kNobody, kNobody}, Case{0600, kNobody, 0}, Case{02750, 1, kNobody},
                         Case{04755, kNobody, kNobody}}) {
        // The cases are set-gid, set-uid, and a group and owner that differ from each other and
        // from root.
        SCOPED_TRACE(c.mode);
        const std::string path = file(home, "owned.jpg", "old", 0600);
        // chown comes before chmod because a change of owner clears the set-id bits.
        ASSERT_EQ(::chown(path.c_str(), c.uid, c.gid), 0);
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        rtl::WriteFileBytes(path, bytesOf("new"));
        const struct stat after = statOf(path);
        EXPECT_EQ(ReadAll(path), bytesOf("new"));
        EXPECT_EQ(after.st_uid, c.uid);
        EXPECT_EQ(after.st_gid, c.gid);
        // The full mode, set-id bits included, shows that the replacement set owner and group
        // before the mode.
        EXPECT_EQ(after.st_mode & 07777, c.mode);
    }
}

TEST_F(SafeReplace, AFileWhoseOwnerTheUserCannotKeepIsWrittenInPlace)
{
    if (!root()) GTEST_SKIP() << "a file of another user writable by this one needs root to make";
    // The user's folder, a file of root's that everyone may write.
    const std::string home = folder("home", 0755);
    const std::string shared = file(home, "shared.jpg", "old", 0666);
    const ino_t inode = statOf(shared).st_ino;
    // The ordinary user may write root's 0666 file, but a new file would belong to that user, so
    // the save writes in place.
    const Outcome outcome = saveAsUser(shared, 5, 'n');
    EXPECT_EQ(outcome.status, 0) << outcome.output;
    EXPECT_EQ(ReadAll(shared), bytesOf("nnnnn"));
    const struct stat after = statOf(shared);
    EXPECT_EQ(after.st_uid, 0u);
    // The same inode and root still the owner show that nothing was replaced.
    EXPECT_EQ(after.st_ino, inode);
    EXPECT_EQ(namesIn(home), std::vector<std::string>{"shared.jpg"});
}

TEST_F(SafeReplace, AWritableFileInAFolderThatTakesNoNewFileIsWrittenInPlace)
{
    // Root's folder when the tests run as root, else the user's own made read-only.
    const std::string fixed = folder("fixed", 0755, false);
    const std::string path = file(fixed, "photo.jpg", "old content", 0644);
    own(path);
    ::chmod(fixed.c_str(), 0555);
    const ino_t inode = statOf(path).st_ino;

    // The 5-byte save over 11 bytes must shorten the file, not leave the old tail behind.
    const Outcome shorter = saveAsUser(path, 5, 'n');
    EXPECT_EQ(shorter.status, 0) << shorter.output;
    EXPECT_EQ(ReadAll(path), bytesOf("nnnnn"));
    const Outcome longer = saveAsUser(path, 20000, 'm');
    EXPECT_EQ(longer.status, 0) << longer.output;
    EXPECT_EQ(ReadAll(path), std::vector<uint8_t>(20000, 'm'));
    // The inode and mode are unchanged after both saves, so both were written in place.
    EXPECT_EQ(statOf(path).st_ino, inode);
    EXPECT_EQ(statOf(path).st_mode & 07777, 0644u);

    // A write that fails part-way can no longer leave the old file: the message says so.
    const Outcome failed = saveAsUser(path, 100000, 'f', "4096");
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.output, "Cannot write file \"" + path + "\". File too large. The file may now be incomplete");
    EXPECT_EQ(namesIn(fixed), std::vector<std::string>{"photo.jpg"});
    ::chmod(fixed.c_str(), 0755);
}

TEST_F(SafeReplace, AFileWithOtherNamesIsWrittenInPlaceSoAllNamesSeeTheNewContent)
{
    const std::string home = folder("home", 0755);
    const std::string first = file(home, "first.jpg", "old", 0644);
    const std::string second = home + "/second.jpg";
    fs::create_hard_link(first, second);
    rtl::WriteFileBytes(first, bytesOf("new"));
    EXPECT_EQ(ReadAll(second), bytesOf("new"));
    EXPECT_EQ(statOf(first).st_ino, statOf(second).st_ino);
    EXPECT_EQ(namesIn(home), (std::vector<std::string>{"first.jpg", "second.jpg"}));
}

TEST_F(SafeReplace, FlushesTheFileBeforeTheRenameAndTheFolderAfter)
{
    // canonical resolves the folder as /proc fd links do, so the recorded fsync paths compare
    // equal.
    const std::string home = fs::canonical(folder("home", 0755)).string();
    const std::string target = file(home, "out.jpg", "old", 0644);
    std::vector<std::string> calls;
    g_calls = &calls;
    rtl::WriteFileBytes(target, bytesOf("new"));
    g_calls = nullptr;
    // Exactly three calls, in order: flush the temporary, rename it over the target, flush the
    // folder.
    ASSERT_EQ(calls.size(), 3u) << ::testing::PrintToString(calls);
    // The temporary's path is the text after "rename " up to the next space.
    const std::string renamed = calls[1].substr(std::string("rename ").size());
    const std::string temp = renamed.substr(0, renamed.find(' '));
    EXPECT_TRUE(temp.starts_with(home + "/.out.jpg.")) << temp;
    EXPECT_EQ(calls[0], "fsync " + temp);
    EXPECT_EQ(calls[1], "rename " + temp + " " + target);
    EXPECT_EQ(calls[2], "fsync " + home);

    // Written in place, the file itself is flushed.
    fs::create_hard_link(target, home + "/other.jpg");
    // The second name forces a write in place; the one fsync is on the target, with no rename.
    g_calls = &calls;
    calls.clear();
    rtl::WriteFileBytes(target, bytesOf("newer"));
    g_calls = nullptr;
    EXPECT_EQ(calls, std::vector<std::string>{"fsync " + target});
}

TEST_F(SafeReplace, AWriteInPlaceThatRunsOutOfSpaceSaysTheFileMayBeIncomplete)
{
    const std::string home = folder("home", 0755);
    const std::string first = file(home, "first.bmp", "old", 0644);
    fs::create_hard_link(first, home + "/second.bmp");
    testing_support::FileSizeLimit limit(4096);
    try {
        rtl::WriteFileBytes(first, std::vector<uint8_t>(100000, 5));
        ADD_FAILURE() << "the write succeeded";
    } catch (const rtl::EWriteError& e) {
        EXPECT_EQ(e.message(), "Cannot write file \"" + first + "\". File too large. The file may now be incomplete");
    }
}

TEST_F(SafeReplace, ANewFileGetsTheModeAPlainCreateGivesWithoutTheUmaskBeingTouched)
{
    // Setting the umask, even for a moment, would give files that other
    // threads create meanwhile the wrong mode.
    const std::string home = folder("home", 0755);
    // The test's own umask calls go uncounted because g_umaskCalls is null then; the first mask is
    // restored at the end.
    const mode_t saved = ::umask(022);
    for (const mode_t mask : {022, 027, 077, 002, 0}) {
        SCOPED_TRACE(mask);
        ::umask(mask);
        const std::string path = home + "/new" + std::to_string(mask) + ".jpg";
        int calls = 0;
        g_umaskCalls = &calls;
        rtl::WriteFileBytes(path, bytesOf("new"));
        g_umaskCalls = nullptr;
        EXPECT_EQ(calls, 0);
        // A plain create gives 0666 less the umask, e.g. 027 gives 0640.
        EXPECT_EQ(statOf(path).st_mode & 07777, 0666u & ~mask);
    }
    ::umask(saved);
}

TEST_F(SafeReplace, StreamedContentTakesTheFilesPlaceOnlyWhenCommitted)
{
    const std::string home = folder("home", 0755);
    std::vector<uint8_t> whole = bytesOf("ab");
    whole.insert(whole.end(), 70000, 'c');
    struct Case {
        const char* what;
        bool exists;
        bool hardLinked;  // written in place, held until the commit
        bool commit;
    };
    const Case cases[] = {
        {"new, committed", false, false, true},    {"new, abandoned", false, false, false},
        {"replaced, committed", true, false, true}, {"replaced, abandoned", true, false, false},
        {"in place, committed", true, true, true},  {"in place, abandoned", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty folder.
        fs::remove_all(home);
        folder("home", 0755);
        const std::string path = home + "/out.jpg";
        std::vector<std::string> names;
        // file returns a full path; only the name is kept for comparison with namesIn.
        if (c.exists) names.push_back(fs::path(file(home, "out.jpg", "old", 0640)).filename().string());
        if (c.hardLinked) {
            fs::create_hard_link(path, home + "/other.jpg");
            names.push_back("other.jpg");
        }
        std::sort(names.begin(), names.end());
        {
            rtl::FileReplacement out(path);
            out.write(std::span(whole).first(2));
            // An empty write must be accepted without changing the output.
            out.write({});
            out.write(std::span(whole).subspan(2));
            // Until the commit, the file is as it was.
            EXPECT_EQ(fs::exists(path), c.exists);
            if (c.exists) {
                EXPECT_EQ(ReadAll(path), bytesOf("old"));
            }
            // Without a commit, leaving the block abandons the replacement.
            if (c.commit) out.commit();
        }
        // A new file appears only after a commit.
        if (c.commit && !c.exists) names = {"out.jpg"};
        EXPECT_EQ(namesIn(home), names);
        if (c.commit) {
            EXPECT_EQ(ReadAll(path), whole);
        } else if (c.exists) {
            EXPECT_EQ(ReadAll(path), bytesOf("old"));
        }
        if (c.exists) {
            // Replaced or written in place, the file keeps its earlier mode.
            EXPECT_EQ(statOf(path).st_mode & 07777, 0640u);
        }
    }
}

TEST_F(SafeReplace, AStreamedWriteThatFailsLeavesTheFileAndNoTemporary)
{
    const std::string home = folder("home", 0755);
    const std::string path = file(home, "out.bmp", "old", 0644);
    {
        rtl::FileReplacement out(path);
        testing_support::FileSizeLimit limit(4096);
        // 3000 bytes fit under the limit; the second write takes the total to 6000 and fails.
        out.write(std::vector<uint8_t>(3000, 1));
        try {
            out.write(std::vector<uint8_t>(3000, 2));
            ADD_FAILURE() << "the write succeeded";
        } catch (const rtl::EWriteError& e) {
            EXPECT_EQ(e.message(), "Cannot write file \"" + path + "\". File too large");
        }
        // After a failed write, the commit fails too, so partial content never takes the file's
        // place.
        EXPECT_THROW(out.commit(), rtl::EWriteError);
    }
    EXPECT_EQ(ReadAll(path), bytesOf("old"));
    EXPECT_EQ(namesIn(home), std::vector<std::string>{"out.bmp"});
}

}  // namespace

namespace {

// A process stopped at once, with replacements open in two threads and one
// committed, leaves the committed file and the old files, and no temporary.
TEST_F(SafeReplace, AProcessEndedAtOnceRemovesTheTemporaryFilesOfEveryThread)
{
    const std::string home = folder("home", 0755);
    const std::string old = file(home, "old.jpg", "old", 0644);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only calls that cannot fail the test from the child: it reports by its status.
        auto* first = new rtl::FileReplacement(old);
        // Both replacements are made with new and never deleted, so their destructors never run;
        // only ExitRemovingTemporaryFiles can remove their temporaries.
        first->write(bytesOf("never"));
        auto* second = new rtl::FileReplacement(home + "/new.jpg");
        second->write(bytesOf("never"));
        rtl::FileReplacement done(home + "/done.jpg");
        done.write(bytesOf("done"));
        done.commit();
        // The exit comes from a second thread while the first waits in join; status 77 proves that
        // this call ended the process, and _exit(1) runs only if it returned.
        std::thread([&] {
            rtl::FileReplacement third(home + "/third.jpg");
            third.write(std::vector<uint8_t>(1 << 20, 3));
            rtl::ExitRemovingTemporaryFiles(77);
        }).join();
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 77);
    // Only the committed done.jpg and the untouched old.jpg remain: no new.jpg, no third.jpg and
    // no temporary.
    EXPECT_EQ(namesIn(home), (std::vector<std::string>{"done.jpg", "old.jpg"}));
    EXPECT_EQ(ReadAll(old), bytesOf("old"));
}

}  // namespace
