// A picture file read from start to end in pieces, so that a large photo is
// never held whole; failures carry the window's messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace cli {

// "Cannot open file "<full path>". <cause>", as the window reports a file it cannot open.
std::string OpenFailureMessage(const std::string& name, int error);

class InputFile {
public:
    // Throws EFOpenError, also for a folder.
    explicit InputFile(const std::string& name);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // The size the file had when opened.
    uint64_t size() const { return size_; }

    // Up to `count` further bytes; 0 at the end. Throws EReadError.
    size_t read(uint8_t* buffer, size_t count);

private:
    std::string name_;
    int fd_ = -1;
    uint64_t size_ = 0;
};

}  // namespace cli
