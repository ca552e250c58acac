// Whole-file reading and writing with the program's error messages, the
// mapping of fixed drive-letter paths, and safe replacement of files.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace rtl {

// A path as the program names it ("E:\sdf.bmp" or "/home/me/a.jpg") resolved to
// a file-system path. A drive-letter path lives in the folder named by the
// environment variable SHUIYIN_DRIVE_<LETTER> (letter case ignored); with the
// variable unset the drive does not exist and `path` is empty.
struct ResolvedPath {
    std::string path;     // where to open; empty when the drive does not exist
    std::string display;  // the name shown in messages
};
ResolvedPath ResolvePath(const std::string& name);

// Reads a whole file. Throws EFOpenError "Cannot open file "<full path>". <cause>".
std::vector<uint8_t> ReadFileBytes(const std::string& name);

// A whole file mapped read-only, for readers that only look at the bytes:
// no copy and no zero-filled buffer. Opening fails as ReadFileBytes does;
// what cannot be mapped (a pipe, say) is read into memory instead.
class FileView {
public:
    explicit FileView(const std::string& name);
    ~FileView();
    FileView(const FileView&) = delete;
    FileView& operator=(const FileView&) = delete;
    std::span<const uint8_t> bytes() const { return bytes_; }

private:
    void* mapping_ = nullptr;
    size_t mappedSize_ = 0;
    std::vector<uint8_t> copy_;
    std::span<const uint8_t> bytes_;
};

// Writes a file by creating a temporary file beside it, flushing it to disk
// and renaming it over the target once complete, so a failure or a power loss
// never leaves a half-written file or destroys the file that was there. The
// replacement keeps the old file's mode, owner and group; a symbolic link is
// followed and its target replaced, the link staying. A file this process may
// not write is refused as opening it would be. A file that cannot be replaced
// without losing something (its folder takes no new file, its owner cannot be
// kept, it has other names) is written in place instead; only then can a
// failure part-way leave it damaged, and the message adds "The file may now
// be incomplete". Throws EFCreateError when the file cannot be created or
// opened, EWriteError when writing fails.
void WriteFileBytes(const std::string& name, std::span<const uint8_t> bytes);

}  // namespace rtl
