/*
 * Opens a picture file for one pass from start to end and reads it in pieces. Open, stat and read
 * failures become EFOpenError or EReadError, each with the resolved path and the system's text for
 * errno. The constructor also refuses a folder and records the size of a regular file.
 */
#include "InputFile.h"

#include "rtl/Exceptions.h"
#include "rtl/FileIO.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

std::string OpenFailureMessage(const std::string& name, int error)
{
    return "Cannot open file \"" + rtl::ResolvePath(name).display + "\". " + std::strerror(error);
}

InputFile::InputFile(const std::string& name) : name_(name)
{
    fd_ = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw rtl::EFOpenError(OpenFailureMessage(name, errno));
    struct stat info {};
    int error = 0;
    if (::fstat(fd_, &info) != 0) error = errno;
    else if (S_ISDIR(info.st_mode)) error = EISDIR;
    // The descriptor is closed before throwing, because a constructor that throws never runs the
    // destructor.
    if (error != 0) {
        ::close(fd_);
        throw rtl::EFOpenError(OpenFailureMessage(name, error));
    }
    // A pipe or device gets size 0, since its st_size says nothing about how much it will yield.
    size_ = S_ISREG(info.st_mode) ? uint64_t(info.st_size) : 0;
    // The file is read once from start to end.
    ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
}

InputFile::~InputFile()
{
    ::close(fd_);
}

size_t InputFile::read(uint8_t* buffer, size_t count)
{
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, count);
        if (got >= 0) return size_t(got);
        if (errno != EINTR)
            throw rtl::EReadError("Cannot read file \"" + rtl::ResolvePath(name_).display + "\". " +
                                  std::strerror(errno));
    }
}

}  // namespace cli
