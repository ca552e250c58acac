#include "FileIO.h"

#include "Exceptions.h"
#include "LargeBuffer.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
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
        if (errno != EINTR) throw EReadError("Cannot read file \"" + display + "\". " + systemText(errno));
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

EReadError readFailed(const std::string& display, const std::string& cause)
{
    return EReadError("Cannot read file \"" + display + "\". " + cause);
}

}  // namespace

FileReader::FileReader(const std::string& name)
{
    const ResolvedPath resolved = ResolvePath(name);
    display_ = resolved.display;
    const auto fail = [&](int error) {
        return EFOpenError("Cannot open file \"" + display_ + "\". " + systemText(error));
    };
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

std::vector<uint8_t> ReadFileBytes(const std::string& name)
{
    std::vector<uint8_t> bytes;
    FileReader(name).readRest(bytes);
    return bytes;
}

void WriteFileBytes(const std::string& name, std::span<const uint8_t> bytes)
{
    const ResolvedPath resolved = ResolvePath(name);
    const auto createFailed = [&](int error) {
        return EFCreateError("Cannot create file \"" + resolved.display + "\". " + systemText(error));
    };
    if (resolved.path.empty()) throw createFailed(kNoDrive);

    const std::filesystem::path target(resolved.path);
    struct stat existing {};
    const bool exists = ::stat(resolved.path.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) throw createFailed(EISDIR);
    if (exists && !S_ISREG(existing.st_mode)) {
        // A device or pipe is written into, never replaced by a regular file.
        Fd fd(::open(resolved.path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
        if (fd.get() < 0) throw createFailed(errno);
        writeAll(fd.get(), bytes, [&](int error) {
            return EWriteError("Cannot write file \"" + resolved.display + "\". " + systemText(error));
        });
        return;
    }

    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    std::string temp = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    Fd fd(::mkstemp(temp.data()));
    if (fd.get() < 0) throw createFailed(errno);

    // mkstemp creates 0600; give the file what a plain create would, or keep
    // the mode of the file it replaces.
    mode_t mode = 0;
    if (exists) {
        mode = existing.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    ::fchmod(fd.get(), mode);

    const auto writeFailed = [&](int error) {
        ::unlink(temp.c_str());
        return EWriteError("Cannot write file \"" + resolved.display + "\". " + systemText(error));
    };
    writeAll(fd.get(), bytes, writeFailed);
    if (::close(fd.release()) != 0) throw writeFailed(errno);
    if (::rename(temp.c_str(), resolved.path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        throw createFailed(error);
    }
}

}  // namespace rtl
