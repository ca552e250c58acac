// A command-line driver of the watermark pipeline, so that it can be timed as a
// whole process beside the image tools people use instead:
//
//   watermark_tool <in.jpg> <out.jpg> <text> <x> <y> [size-points]
//       reads and decodes the JPEG as "写入水印" does, draws the text in red
//       "Tahoma" with the top-left corner of its cell at pixel (x, y), and
//       saves the result as "保存图片" does (JPEG, quality 90).
//   watermark_tool --hexdump <in> <out.txt>
//       the file's bytes as hexadecimal text, as the dump builds it.
//   watermark_tool --hexrestore <in.txt> <out.bin>
//       hexadecimal text back to bytes, as "还原" reads it.
#include "hex/HexCodec.h"
#include "picture/JpegImage.h"
#include "rtl/Exceptions.h"
#include "rtl/FileIO.h"
#include "rtl/Graphics.h"
#include "rtl/SysUtils.h"
#include "watermark/Fonts.h"
#include "watermark/Watermark.h"

#include <QGuiApplication>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kDefaultSizePoints = 8;

int Usage()
{
    std::cerr << "usage: watermark_tool <in.jpg> <out.jpg> <text> <x> <y> [size-points]\n"
                 "       watermark_tool --hexdump <in> <out.txt>\n"
                 "       watermark_tool --hexrestore <in.txt> <out.bin>\n";
    return 2;
}

std::span<const uint8_t> AsBytes(std::string_view text)
{
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// A whole file mapped read-only. In the program the dump starts from bytes
// already in memory and the restore from the text already in the hex box, so
// the driver maps its input instead of copying it into a buffer first: the
// conversion, not the reading, is what is compared.
class MappedFile {
public:
    explicit MappedFile(const std::string& name)
    {
        const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) throw rtl::EFOpenError("Cannot open file \"" + name + "\". " + std::strerror(errno));
        struct stat info {};
        const bool statted = ::fstat(fd, &info) == 0;
        if (!statted || !S_ISREG(info.st_mode)) {
            const int error = !statted ? errno : S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
            ::close(fd);
            throw rtl::EFOpenError("Cannot open file \"" + name + "\". " + std::strerror(error));
        }
        size_ = static_cast<size_t>(info.st_size);
        if (size_ > 0) {
            void* data = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
            const int error = errno;
            ::close(fd);
            if (data == MAP_FAILED)
                throw rtl::EReadError("Cannot read file \"" + name + "\". " + std::strerror(error));
            data_ = static_cast<const uint8_t*>(data);
        } else {
            ::close(fd);
        }
    }
    ~MappedFile()
    {
        if (data_ != nullptr) ::munmap(const_cast<uint8_t*>(data_), size_);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::span<const uint8_t> bytes() const { return {data_, size_}; }
    std::string_view text() const { return {reinterpret_cast<const char*>(data_), size_}; }

private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

void HexDump(const std::string& in, const std::string& out)
{
    const MappedFile file(in);
    rtl::WriteFileBytes(out, AsBytes(hex::BytesToHex(file.bytes())));
}

void HexRestore(const std::string& in, const std::string& out)
{
    const MappedFile file(in);
    rtl::WriteFileBytes(out, hex::HexToBinary(file.text()));
}

int Watermark(int argc, char** argv)
{
    const std::string in = argv[1];
    const std::string out = argv[2];
    const int x = rtl::StrToInt(argv[4]);
    const int y = rtl::StrToInt(argv[5]);
    const int size = argc > 6 ? rtl::StrToInt(argv[6]) : kDefaultSizePoints;

    // Glyphs come from QtGui, which needs an application object; without a
    // display the offscreen platform serves.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int qtArgc = 1;
    QGuiApplication application(qtArgc, argv);
    watermark::InstallFontSubstitutions();

    std::optional<picture::Bitmap> bitmap = watermark::DecodeJpegFile(in);
    if (!bitmap) throw rtl::EInvalidGraphic("\"" + in + "\" holds no picture");
    watermark::DrawStamp(*bitmap, x, y, watermark::Stamp{argv[3], rtl::clRed, "Tahoma", size});
    rtl::WriteFileBytes(out, picture::EncodeJpeg(*bitmap));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        const std::string_view mode = argc > 1 ? argv[1] : "";
        if (mode == "--hexdump" || mode == "--hexrestore") {
            if (argc != 4) return Usage();
            if (mode == "--hexdump")
                HexDump(argv[2], argv[3]);
            else
                HexRestore(argv[2], argv[3]);
            return 0;
        }
        if (argc != 6 && argc != 7) return Usage();
        return Watermark(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << "watermark_tool: " << error.what() << '\n';
        return 1;
    }
}
