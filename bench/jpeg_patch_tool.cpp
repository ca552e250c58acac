// A command-line driver of the entropy-level JPEG patch, so that it can be
// timed as a whole process beside djpeg | cjpeg and jpegtran:
//
//   jpeg_patch_tool [-v] <in.jpg> <out.jpg> <x> <y> <width> <height>
//       rewrites the MCUs under the pixel box (x, y, width, height) and
//       copies everything else. The redraw stands in for the drawing core:
//       it gives every block of the touched MCUs a new DC and a few low
//       frequencies, which costs about what re-quantising a drawn tile does.
//       -v says on standard error how the patch went.
//
// The source is mapped, not read, and the output is written in pieces as it
// is made, so the process holds the source's pages and a few MB besides.
#include "StandInRedraw.h"
#include "jpegblocks/SequentialPatch.h"
#include "jpegblocks/SequentialHeaders.h"
#include "rtl/Exceptions.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

namespace {

using namespace jpegblocks;

int Usage()
{
    std::cerr << "usage: jpeg_patch_tool [-v] <in.jpg> <out.jpg> <x> <y> <width> <height>\n";
    return 2;
}

bool ParseInt(const char* text, int& value)
{
    char* end = nullptr;
    errno = 0;
    const long parsed = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || parsed < 0 || parsed > 1000000) return false;
    value = static_cast<int>(parsed);
    return true;
}

class MappedFile {
public:
    explicit MappedFile(const char* path)
    {
        fd_ = ::open(path, O_RDONLY | O_CLOEXEC);
        struct stat info {};
        if (fd_ < 0 || ::fstat(fd_, &info) != 0 || info.st_size <= 0) return;
        size_ = static_cast<size_t>(info.st_size);
        void* mapped = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd_, 0);
        if (mapped != MAP_FAILED) data_ = static_cast<const uint8_t*>(mapped);
    }
    ~MappedFile()
    {
        if (data_ != nullptr) ::munmap(const_cast<uint8_t*>(data_), size_);
        if (fd_ >= 0) ::close(fd_);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    std::span<const uint8_t> bytes() const { return {data_, data_ != nullptr ? size_ : 0}; }
    int descriptor() const { return fd_; }
    // Where a piece of the mapping lies in the file; -1 for other memory.
    off_t offsetOf(std::span<const uint8_t> piece) const
    {
        if (data_ == nullptr || piece.data() < data_ || piece.data() + piece.size() > data_ + size_) return -1;
        return static_cast<off_t>(piece.data() - data_);
    }

private:
    int fd_ = -1;
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

// Pieces of the source go from file to file inside the kernel, without a
// copy through this process, where the file systems allow; the number of
// bytes so copied.
size_t CopyFromSource(const MappedFile& source, int out, std::span<const uint8_t> piece)
{
    off_t offset = source.offsetOf(piece);
    size_t done = 0;
    while (offset >= 0 && done < piece.size()) {
        const ssize_t copied = ::copy_file_range(source.descriptor(), &offset, out, nullptr, piece.size() - done, 0);
        if (copied < 0 && errno == EINTR) continue;
        if (copied <= 0) break;
        done += static_cast<size_t>(copied);
    }
    return done;
}

bool WriteAll(int fd, std::span<const uint8_t> piece)
{
    while (!piece.empty()) {
        const ssize_t written = ::write(fd, piece.data(), piece.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        piece = piece.subspan(static_cast<size_t>(written));
    }
    return true;
}

int Patch(int argc, char** argv)
{
    const bool verbose = argc > 1 && std::strcmp(argv[1], "-v") == 0;
    if (verbose) {
        --argc;
        ++argv;
    }
    int x = 0, y = 0, width = 0, height = 0;
    if (argc != 7 || !ParseInt(argv[3], x) || !ParseInt(argv[4], y) || !ParseInt(argv[5], width) ||
        !ParseInt(argv[6], height))
        return Usage();
    const MappedFile source(argv[1]);
    if (source.bytes().empty()) {
        std::cerr << "jpeg_patch_tool: cannot read " << argv[1] << '\n';
        return 1;
    }
    const auto scan = ReadSequentialHeaders(source.bytes());
    if (!scan) {
        std::cerr << "jpeg_patch_tool: not a single-scan sequential Huffman file\n";
        return 3;
    }
    const int mcuWidth = 8 * scan->frame.maxH, mcuHeight = 8 * scan->frame.maxV;
    const McuRect touched{x / mcuWidth, y / mcuHeight, (x + width + mcuWidth - 1) / mcuWidth,
                          (y + height + mcuHeight - 1) / mcuHeight};
    const int out = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        std::cerr << "jpeg_patch_tool: cannot create " << argv[2] << '\n';
        return 1;
    }
    bool writeFailed = false;
    PatchReport report;
    const bool written = PatchSequentialScanTo(
        source.bytes(), touched, [&](const FrameInfo& f, CoefficientBand& band) { return bench::StandInRedraw(f, band, touched); },
        [&](std::span<const uint8_t> piece) {
            if (!writeFailed) writeFailed = !WriteAll(out, piece.subspan(CopyFromSource(source, out, piece)));
        },
        &report);
    if (::close(out) != 0) writeFailed = true;
    if (!written) {
        std::cerr << "jpeg_patch_tool: the file needs the coefficient-level path\n";
        return 3;
    }
    if (writeFailed) {
        std::cerr << "jpeg_patch_tool: cannot write " << argv[2] << '\n';
        return 1;
    }
    if (verbose)
        std::cerr << "MCUs rewritten " << report.mcusRewritten << ", padding codes " << report.paddingCodes
                  << ", tail shifted by " << report.tailShift << " bits" << (report.tailWalked ? ", walked" : "") << '\n';
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        return Patch(argc, argv);
    } catch (const rtl::Exception& e) {
        std::cerr << "jpeg_patch_tool: " << e.message() << '\n';
        return 1;
    }
}
