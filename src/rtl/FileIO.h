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

class EWriteError;

// A path as the program names it ("E:\sdf.bmp" or "/home/me/a.jpg") resolved to
// a file-system path. A drive-letter path lives in the folder named by the
// environment variable SHUIYIN_DRIVE_<LETTER> (letter case ignored); with the
// variable unset the drive does not exist and `path` is empty.
struct ResolvedPath {
    std::string path;     // where to open; empty when the drive does not exist
    std::string display;  // the name shown in messages
};
ResolvedPath ResolvePath(const std::string& name);

// "Cannot open file "<full path>". <cause>": what the window says of a
// file it cannot open, `error` being errno's value.
std::string OpenFailureMessage(const std::string& name, int error);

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

    // Up to `count` further bytes, for a reader that takes the file in
    // pieces; 0 at the end. Throws EReadError as read() does, also when the
    // file ends before the size it had when opened.
    size_t readUpTo(uint8_t* into, size_t count);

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

// A file written safely as its content is made: into a temporary file beside
// it, flushed to disk and renamed over the target by commit(), so a failure
// or a power loss never leaves a half-written file or destroys the file that
// was there. The replacement keeps the old file's mode, owner and group; a
// new file gets what a plain create gives (0666 less the umask, or the
// folder's default ACL). A symbolic link is followed and its target replaced,
// the link staying. A file this process may not write is refused as opening
// it would be.
//
// A file that cannot be replaced without losing something (its folder takes
// no new file, its owner cannot be kept, it has other names) is written in
// place instead, and so is a device or pipe. Its content is held in memory
// until commit(): a failure while the content is still being made (a
// damaged source, a full memory) then never touches the file, and the whole
// size is known, so its space can be reserved before the first byte
// changes. Only a failure after that can leave it damaged, and the message
// adds "The file may now be incomplete".
//
// Without commit() the target is left as it was and the temporary file is
// removed. Not for use from several threads at once.
class FileReplacement {
public:
    // Throws EFCreateError "Cannot create file "<full path>". <cause>" when
    // the file cannot be created or opened.
    explicit FileReplacement(const std::string& name);
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Appends to the content. Throws EWriteError "Cannot write file "<full
    // path>". <cause>", after which the replacement is abandoned.
    void write(std::span<const uint8_t> bytes);

    // Puts the content in the target's place. Throws EWriteError when writing
    // or flushing fails, EFCreateError when the rename is refused.
    void commit();

private:
    friend void WriteFileBytes(const std::string& name, std::span<const uint8_t> bytes);

// All that an open descriptor (a pipe, say) gives, to its end, and all of
// `bytes` written to one, retried when interrupted. Throw rtl::Exception
// "<failure>. <cause>".
std::vector<uint8_t> ReadAllFrom(int fd, const std::string& failure);
void WriteAllTo(int fd, std::span<const uint8_t> bytes, const std::string& failure);

    enum class Way { Temporary, InPlace, Device };

    // commit() with `last` as the content's last bytes, which are not copied.
    void commitWith(std::span<const uint8_t> last);
    void discard();
    // Abandons the replacement; every later write or commit fails the same.
    EWriteError writeFailed(int error);

    Way way_ = Way::Temporary;
    std::string path_;     // the file replaced, links followed
    std::string display_;  // the name in messages
    std::string temp_;     // the temporary file until it is renamed or removed
    int fd_ = -1;          // the temporary file, open for writing
    uint64_t written_ = 0;       // bytes written to it
    uint64_t flushing_ = 0;      // of which the disk has been asked to take these
    std::vector<uint8_t> held_;  // the content written in place, until commit()
    int failure_ = 0;      // the cause of a failed write
    bool committed_ = false;
};

// Ends the process at once with `status` (as _exit does, without unwinding
// or flushing), first removing the temporary file of every replacement not
// yet committed, in any thread: for a process stopped a second time, or whose
// workers do not stop. From the call on, no replacement creates or renames a
// temporary file, so none appears after the removal or loses its content to
// it. Call it from an ordinary thread, never from a signal handler.
[[noreturn]] void ExitRemovingTemporaryFiles(int status);

// The whole content at once, through a FileReplacement. Throws EFCreateError
// when the file cannot be created or opened, EWriteError when writing fails.
void WriteFileBytes(const std::string& name, std::span<const uint8_t> bytes);

// All that an open descriptor (a pipe, say) gives, to its end, and all of
// `bytes` written to one, retried when interrupted. Throw rtl::Exception
// "<failure>. <cause>".
std::vector<uint8_t> ReadAllFrom(int fd, const std::string& failure);
void WriteAllTo(int fd, std::span<const uint8_t> bytes, const std::string& failure);

}  // namespace rtl
