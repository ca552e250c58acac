// Whole-file reading and writing with the program's error messages, the
// mapping of fixed drive-letter paths, and safe replacement of files.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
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

// Reads a whole file, as FileReader::readRest does. Throws EFOpenError
// "Cannot open file "<full path>". <cause>", or EReadError.
std::vector<uint8_t> ReadFileBytes(const std::string& name);

// A file open for reading from its start, for readers that put its parts
// straight where they belong. Files are read, never mapped: a mapped file
// that another program shortens kills its reader with SIGBUS. A file that
// ends before the size it had when opened has been shortened meanwhile (a
// download still running, a file on a network share): that is a read error,
// never a short read.
class FileReader {
public:
    // Throws EFOpenError "Cannot open file "<full path>". <cause>".
    explicit FileReader(const std::string& name);
    ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    // The size when opened; none for a pipe or a device, whose end is known
    // only once reached.
    std::optional<uint64_t> size() const { return size_; }

    // The next `count` bytes. Throws EReadError "Cannot read file "<full
    // path>". <cause>" when reading fails or the file ends first.
    void read(uint8_t* into, size_t count);

    // Appends the rest of the file to `bytes`, in a buffer sized once from the
    // size the file had; bytes that arrive while it is read are read too, to
    // the end. Throws EReadError as read() does.
    void readRest(std::vector<uint8_t>& bytes);

private:
    int fd_ = -1;
    std::string display_;
    std::optional<uint64_t> size_;
    uint64_t position_ = 0;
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
