#include "FileIO.h"

#include "Exceptions.h"
#include "LargeBuffer.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rtl {

namespace {

std::string fullPath(const std::string& path)
{
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute.lexically_normal().string();
}

std::string systemText(int error)
{
    return std::strerror(error);
}

// Windows-style messages for a drive that does not exist.
constexpr int kNoDrive = ENOENT;

// A replacement asks the disk to take what it has written every this many bytes.
constexpr uint64_t kFlushStep = uint64_t{1} << 20;

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// Every failure to open, read, create or write a file says so in one form:
// "Cannot create file "<full path>". <cause>".
std::string fileFailure(const char* doing, const std::string& display, const std::string& cause)
{
    return std::string("Cannot ") + doing + " file \"" + display + "\". " + cause;
}

std::string openFailed(const std::string& display, int error)
{
    return fileFailure("open", display, systemText(error));
}

EReadError readFailed(const std::string& display, const std::string& cause)
{
    return EReadError(fileFailure("read", display, cause));
}

EFCreateError createFailed(const std::string& display, int error)
{
    return EFCreateError(fileFailure("create", display, systemText(error)));
}

EWriteError writeFailed(const std::string& display, int error)
{
    return EWriteError(fileFailure("write", display, systemText(error)));
}

// For a failure after the first byte of the old content changed.
EWriteError writeLeftIncomplete(const std::string& display, int error)
{
    return EWriteError(fileFailure("write", display, systemText(error) + ". The file may now be incomplete"));
}

template <class Fail> void writeAll(int fd, std::span<const uint8_t> bytes, const Fail& fail)
{
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (put < 0) {
            if (errno == EINTR) continue;
            throw fail(errno);
        }
        written += static_cast<size_t>(put);
    }
}

// One read, retried when interrupted; throws EReadError.
ssize_t readSome(int fd, uint8_t* buffer, size_t size, const std::string& display)
{
    for (;;) {
        const ssize_t got = ::read(fd, buffer, size);
        if (got >= 0) return got;
        if (errno != EINTR) throw readFailed(display, systemText(errno));
    }
}

}  // namespace

ResolvedPath ResolvePath(const std::string& name)
{
    const bool drive = name.size() >= 3 && std::isalpha(static_cast<unsigned char>(name[0])) &&
                       name[1] == ':' && (name[2] == '\\' || name[2] == '/');
    if (!drive) return {name, fullPath(name)};

    std::string variable = "SHUIYIN_DRIVE_";
    variable += static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    const char* root = std::getenv(variable.c_str());
    if (root == nullptr || *root == '\0') return {std::string(), name};

    std::string rest = name.substr(3);
    for (char& c : rest)
        if (c == '\\') c = '/';
    const std::string path = (std::filesystem::path(root) / rest).string();
    return {path, fullPath(path)};
}

namespace {

// The cause given when a file ends before the size it had when opened.
constexpr const char* kShortened = "The file was shortened while it was read";

}  // namespace

FileReader::FileReader(const std::string& name)
{
    const ResolvedPath resolved = ResolvePath(name);
    display_ = resolved.display;
    const auto fail = [&](int error) { return EFOpenError(openFailed(display_, error)); };
    if (resolved.path.empty()) throw fail(kNoDrive);

    Fd fd(::open(resolved.path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) throw fail(errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) throw fail(errno);
    if (S_ISDIR(info.st_mode)) throw fail(EISDIR);
    if (S_ISREG(info.st_mode)) size_ = static_cast<uint64_t>(info.st_size);
    fd_ = fd.release();
}

FileReader::~FileReader()
{
    ::close(fd_);
}

void FileReader::read(uint8_t* into, size_t count)
{
    while (count > 0) {
        const ssize_t got = readSome(fd_, into, count, display_);
        if (got == 0) throw readFailed(display_, kShortened);
        into += got;
        count -= static_cast<size_t>(got);
        position_ += static_cast<uint64_t>(got);
    }
}

size_t FileReader::readUpTo(uint8_t* into, size_t count)
{
    const auto got = static_cast<size_t>(readSome(fd_, into, count, display_));
    if (got == 0 && count > 0 && size_ && position_ < *size_) throw readFailed(display_, kShortened);
    position_ += got;
    return got;
}

void FileReader::readRest(std::vector<uint8_t>& bytes)
{
    const size_t start = bytes.size();
    const uint64_t origin = position_;
    // Where the file ends, as an index into `bytes`: from the size last seen.
    const auto endFor = [&](uint64_t size) { return start + static_cast<size_t>(size > origin ? size - origin : 0); };
    try {
        size_t end = endFor(size_.value_or(0));
        ReserveLarge(bytes, end);
        bytes.resize(end);
        size_t filled = start;
        for (;;) {
            if (filled == bytes.size()) {
                // Usually the file is exactly as long as it said: probe for more
                // without growing (and copying) the buffer.
                uint8_t probe[4096];
                const ssize_t more = readSome(fd_, probe, sizeof probe, display_);
                if (more == 0) break;
                if (size_) {
                    // The file has grown: read it to its new size.
                    struct stat info {};
                    if (::fstat(fd_, &info) != 0) throw readFailed(display_, systemText(errno));
                    end = endFor(static_cast<uint64_t>(info.st_size));
                }
                const size_t got = filled + static_cast<size_t>(more);
                bytes.resize(end > got ? end : got + got / 2 + 65536);
                std::copy(probe, probe + more, bytes.begin() + ptrdiff_t(filled));
                filled = got;
                continue;
            }
            const ssize_t got = readSome(fd_, bytes.data() + filled, bytes.size() - filled, display_);
            if (got == 0) break;
            filled += static_cast<size_t>(got);
        }
        position_ += filled - start;
        if (filled < end) throw readFailed(display_, kShortened);
        bytes.resize(filled);
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory(kOutOfMemory);
    }
}

std::string OpenFailureMessage(const std::string& name, int error)
{
    return openFailed(ResolvePath(name).display, error);
}

std::vector<uint8_t> ReadFileBytes(const std::string& name)
{
    std::vector<uint8_t> bytes;
    FileReader(name).readRest(bytes);
    return bytes;
}

namespace {

// Linux gives up on a path after this many links (MAXSYMLINKS).
constexpr int kMaxLinks = 40;

// Where a write to `path` lands: symbolic links followed one at a time, each
// relative one read from the folder it lies in. The file the links name is
// replaced in its own folder and the links stay as they are. A link to
// nothing yet leads to the file to create. Returns 0 or the cause of failure.
int followLinks(std::string& path)
{
    for (int hops = 0;; ++hops) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return 0;
        if (hops == kMaxLinks) return ELOOP;
        char target[PATH_MAX];
        const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
        if (length < 0) return errno;
        if (size_t(length) == sizeof target) return ENAMETOOLONG;
        const std::filesystem::path next(std::string(target, size_t(length)));
        path = next.is_absolute() ? next.string() : (std::filesystem::path(path).parent_path() / next).string();
    }
}

// Everything written is forced to the disk before it counts as saved: a
// power loss after a save must find the old file or the new one, whole.
void syncFolder(const std::filesystem::path& folder)
{
    // The new name is in place by now; a folder that cannot be opened or
    // flushed (no read right, a file system without the call) leaves nothing
    // the user could act on, so it is not reported.
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) ::fsync(fd.get());
}

// The replacement gets the owner and group of the file it replaces. Whoever
// may not give a file away (anyone but root, mostly) keeps the file's owner
// only by writing into it instead.
bool keepOwner(int fd, const struct stat& existing)
{
    struct stat created {};
    if (::fstat(fd, &created) != 0) return false;
    if (created.st_uid == existing.st_uid && created.st_gid == existing.st_gid) return true;
    return ::fchown(fd, existing.st_uid, existing.st_gid) == 0;
}

// Writes over the file itself: for a file whose folder takes no new file,
// whose owner a new file could not keep, or that has other names (hard links)
// which must see the new content too. The content is complete in memory and
// its space is reserved before the first byte changes, so a full disk or
// quota is found while the file is still whole. Only a failure after that (a
// device error, a file-size limit) can leave the file part-written, and its
// message says so.
void writeInPlace(const std::string& path, std::span<const uint8_t> bytes, const std::string& display)
{
    Fd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    if (fd.get() < 0) throw createFailed(display, errno);
    if (!bytes.empty() && ::fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, 0, off_t(bytes.size())) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS)
        throw writeFailed(display, errno);

    const auto damaged = [&](int error) { return writeLeftIncomplete(display, error); };
    writeAll(fd.get(), bytes, damaged);
    if (::ftruncate(fd.get(), off_t(bytes.size())) != 0) throw damaged(errno);
    if (::fsync(fd.get()) != 0) throw damaged(errno);
    if (::close(fd.release()) != 0) throw damaged(errno);
}

// The temporary files of this process that exist now. A temporary file is
// created, renamed and removed with the lock held, so that the list and the
// folders agree whenever someone else holds it.
struct TemporaryFiles {
    std::mutex mutex;
    std::vector<std::string> names;

    void forget(const std::string& name) { std::erase(names, name); }
};

TemporaryFiles& Temporaries()
{
    // Never destroyed: a worker may still replace a file while the process exits.
    static auto* files = new TemporaryFiles;
    return *files;
}

// Makes the temporary file beside `target`: its name hidden behind a dot,
// then six random letters, created only if no such name exists (O_EXCL never
// follows a link someone put there), with `mode` less the umask as any
// create does. The umask is left to the kernel: reading it means setting it,
// which would race with every other thread that creates a file. Returns the
// open file, or -1 with errno set.
int createTemporary(const std::filesystem::path& target, mode_t mode, std::string& name)
{
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr size_t kLetterCount = sizeof kLetters - 1;
    // As good as random when the kernel has no randomness to give yet: only
    // a name taken already costs another try.
    static std::atomic<uint64_t> fallback{static_cast<uint64_t>(::getpid()) << 32};
    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    std::string hidden = ".";
    hidden += target.filename().string();
    hidden += '.';
    const std::string stem = (folder / hidden).string();
    // As many tries as it takes to meet 100 names in use among 62^6.
    for (int attempt = 0; attempt < 100; ++attempt) {
        uint64_t random = 0;
        if (::getrandom(&random, sizeof random, GRND_NONBLOCK) != ssize_t(sizeof random)) {
            const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
            random = (fallback += 0x9E3779B97F4A7C15u) ^ uint64_t(now);
        }
        name = stem;
        for (int i = 0; i < 6; ++i, random /= kLetterCount) name += kLetters[random % kLetterCount];
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

FileReplacement::FileReplacement(const std::string& name)
{
    const ResolvedPath resolved = ResolvePath(name);
    display_ = resolved.display;
    if (resolved.path.empty()) throw createFailed(display_, kNoDrive);

    path_ = resolved.path;
    if (const int error = followLinks(path_)) throw createFailed(display_, error);
    struct stat existing {};
    const bool exists = ::stat(path_.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) throw createFailed(display_, EISDIR);
    if (exists && !S_ISREG(existing.st_mode)) {
        // A device or pipe is written into, never replaced by a regular file.
        way_ = Way::Device;
        return;
    }
    // Renaming over a file needs only the folder's permission; refuse what
    // opening the file for writing would refuse, by the kernel's own rules
    // for this process's effective ids (root may write a read-only file).
    if (exists && ::faccessat(AT_FDCWD, path_.c_str(), W_OK, AT_EACCESS) != 0) throw createFailed(display_, errno);
    if (exists && existing.st_nlink > 1) {
        way_ = Way::InPlace;
        return;
    }

    // A new file gets what a plain create would give it. The replacement of
    // a file starts private and gets the old mode only once it has the old
    // owner, so no one whom the old file kept out can open it meanwhile.
    {
        TemporaryFiles& temporaries = Temporaries();
        const std::lock_guard lock(temporaries.mutex);
        fd_ = createTemporary(path_, exists ? 0600 : 0666, temp_);
        if (fd_ >= 0) temporaries.names.push_back(temp_);
    }
    if (fd_ < 0) {
        const int error = errno;
        temp_.clear();
        if (exists && (error == EACCES || error == EPERM)) {
            way_ = Way::InPlace;
            return;
        }
        throw createFailed(display_, error);
    }
    if (exists && !keepOwner(fd_, existing)) {
        discard();
        way_ = Way::InPlace;
        return;
    }
    // The mode comes after the owner: a change of owner clears the
    // set-user-id and set-group-id bits.
    if (exists) ::fchmod(fd_, existing.st_mode & 07777);
}

FileReplacement::~FileReplacement()
{
    if (!committed_) discard();
}

void FileReplacement::discard()
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (temp_.empty()) return;
    TemporaryFiles& temporaries = Temporaries();
    const std::lock_guard lock(temporaries.mutex);
    ::unlink(temp_.c_str());
    temporaries.forget(temp_);
    temp_.clear();
}

EWriteError FileReplacement::writeFailed(int error)
{
    discard();
    failure_ = error;
    return rtl::writeFailed(display_, error);
}

void FileReplacement::write(std::span<const uint8_t> bytes)
{
    if (failure_ != 0) throw writeFailed(failure_);
    if (way_ != Way::Temporary) {
        held_.insert(held_.end(), bytes.begin(), bytes.end());
        return;
    }
    writeAll(fd_, bytes, [&](int error) { return writeFailed(error); });
    // The disk takes what is written while the rest is made, so that the
    // flush before the rename has little left to wait for. Only a request:
    // the flush reports what fails.
    written_ += bytes.size();
    if (written_ - flushing_ >= kFlushStep) {
        ::sync_file_range(fd_, off_t(flushing_), off_t(written_ - flushing_), SYNC_FILE_RANGE_WRITE);
        flushing_ = written_;
    }
}

void FileReplacement::commit()
{
    commitWith({});
}

void FileReplacement::commitWith(std::span<const uint8_t> last)
{
    if (way_ != Way::Temporary) {
        // Content written at once needs no copy of its own.
        if (!held_.empty()) held_.insert(held_.end(), last.begin(), last.end());
        const std::span<const uint8_t> content = held_.empty() ? last : std::span<const uint8_t>(held_);
        if (way_ == Way::InPlace) {
            writeInPlace(path_, content, display_);
        } else {
            Fd fd(::open(path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
            if (fd.get() < 0) throw createFailed(display_, errno);
            writeAll(fd.get(), content, [&](int error) { return rtl::writeFailed(display_, error); });
        }
        committed_ = true;
        return;
    }

    write(last);
    if (::fsync(fd_) != 0) throw writeFailed(errno);
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw writeFailed(errno);
    int renamed = 0;
    {
        TemporaryFiles& temporaries = Temporaries();
        const std::lock_guard lock(temporaries.mutex);
        renamed = ::rename(temp_.c_str(), path_.c_str()) == 0 ? 0 : errno;
        if (renamed == 0) temporaries.forget(temp_);
    }
    if (renamed != 0) {
        discard();
        throw createFailed(display_, renamed);
    }
    temp_.clear();
    committed_ = true;
    std::filesystem::path folder = std::filesystem::path(path_).parent_path();
    syncFolder(folder.empty() ? std::filesystem::path(".") : folder);
}

void ExitRemovingTemporaryFiles(int status)
{
    TemporaryFiles& temporaries = Temporaries();
    // Held until the end: no temporary file comes or goes after the removal.
    temporaries.mutex.lock();
    for (const std::string& name : temporaries.names) ::unlink(name.c_str());
    ::_exit(status);
}

void WriteFileBytes(const std::string& name, std::span<const uint8_t> bytes)
{
    FileReplacement file(name);
    file.commitWith(bytes);
}

std::vector<uint8_t> ReadAllFrom(int fd, const std::string& failure)
{
    std::vector<uint8_t> bytes;
    constexpr size_t kPiece = 1 << 16;
    for (;;) {
        const size_t size = bytes.size();
        bytes.resize(size + kPiece);
        const ssize_t got = ::read(fd, bytes.data() + size, kPiece);
        bytes.resize(size + size_t(std::max<ssize_t>(got, 0)));
        if (got == 0) return bytes;
        if (got < 0 && errno != EINTR) throw Exception(failure + ". " + systemText(errno));
    }
}

void WriteAllTo(int fd, std::span<const uint8_t> bytes, const std::string& failure)
{
    writeAll(fd, bytes, [&](int error) { return Exception(failure + ". " + systemText(error)); });
}

}  // namespace rtl
