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
#include <sys/mman.h>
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

std::vector<uint8_t> ReadFileBytes(const std::string& name)
{
    const ResolvedPath resolved = ResolvePath(name);
    const auto fail = [&](int error) {
        return EFOpenError("Cannot open file \"" + resolved.display + "\". " + systemText(error));
    };
    if (resolved.path.empty()) throw fail(kNoDrive);

    Fd fd(::open(resolved.path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) throw fail(errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) throw fail(errno);
    if (S_ISDIR(info.st_mode)) throw fail(EISDIR);

    return TranslateOutOfMemory([&] {
        std::vector<uint8_t> bytes;
        const size_t expected = S_ISREG(info.st_mode) ? static_cast<size_t>(info.st_size) : 0;
        ReserveLarge(bytes, expected);
        bytes.resize(expected);
        size_t filled = 0;
        for (;;) {
            if (filled == bytes.size()) {
                // Usually the file is exactly as long as it said: probe for more
                // without growing (and copying) the buffer.
                uint8_t probe[4096];
                const ssize_t more = readSome(fd.get(), probe, sizeof probe, resolved.display);
                if (more == 0) break;
                bytes.resize(bytes.size() + (bytes.size() / 2) + 65536);
                std::copy(probe, probe + more, bytes.begin() + ptrdiff_t(filled));
                filled += size_t(more);
                continue;
            }
            const ssize_t got = readSome(fd.get(), bytes.data() + filled, bytes.size() - filled, resolved.display);
            if (got == 0) break;
            filled += static_cast<size_t>(got);
        }
        bytes.resize(filled);
        return bytes;
    });
}

FileView::FileView(const std::string& name)
{
    const ResolvedPath resolved = ResolvePath(name);
    if (!resolved.path.empty()) {
        Fd fd(::open(resolved.path.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat info {};
        if (fd.get() >= 0 && ::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
            void* mapping = ::mmap(nullptr, size_t(info.st_size), PROT_READ, MAP_PRIVATE, fd.get(), 0);
            if (mapping != MAP_FAILED) {
                ::madvise(mapping, size_t(info.st_size), MADV_SEQUENTIAL | MADV_WILLNEED);
                mapping_ = mapping;
                mappedSize_ = size_t(info.st_size);
                bytes_ = std::span(static_cast<const uint8_t*>(mapping), mappedSize_);
                return;
            }
        }
    }
    // Empty files, pipes and every failure take the plain road, which reports errors.
    copy_ = ReadFileBytes(name);
    bytes_ = copy_;
}

FileView::~FileView()
{
    if (mapping_ != nullptr) ::munmap(mapping_, mappedSize_);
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
