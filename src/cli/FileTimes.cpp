/*
 * Reads a file's access and modification times with stat and writes them back with utimensat,
 * keeping the nanoseconds. Either call failing throws rtl::Exception with the file's name and the
 * errno text.
 */
#include "FileTimes.h"

#include "rtl/Exceptions.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace cli {

FileTimes TimesOf(const std::string& name)
{
    struct stat status {};
    if (stat(name.c_str(), &status) != 0)
        throw rtl::Exception("Cannot read the time of file \"" + name + "\". " + std::strerror(errno));
    return {status.st_atim, status.st_mtim};
}

void SetTimes(const std::string& name, const FileTimes& times)
{
    // utimensat wants access first, then modification; flags 0 follows a symbolic link, and
    // AT_FDCWD resolves a relative name against the working directory.
    const struct timespec both[2] = {times.access, times.modification};
    if (utimensat(AT_FDCWD, name.c_str(), both, 0) != 0)
        throw rtl::Exception("Cannot set the time of file \"" + name + "\". " + std::strerror(errno));
}

}  // namespace cli
