// A file's access and modification times, carried from a source to its
// result as `touch -r` does, to the nanosecond.
#pragma once

#include <string>
#include <sys/stat.h>

namespace cli {

struct FileTimes {
    struct timespec access {};
    struct timespec modification {};
};

// The times of the file `name` names (a symbolic link followed). Throws
// rtl::Exception "Cannot read the time of file "<name>". <cause>".
FileTimes TimesOf(const std::string& name);

// Gives the file `name` names the times. Throws rtl::Exception "Cannot set
// the time of file "<name>". <cause>".
void SetTimes(const std::string& name, const FileTimes& times);

}  // namespace cli
