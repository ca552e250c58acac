#include "PictureFormats.h"

#include "picture/HeifFile.h"
#include "picture/PngFile.h"
#include "picture/TiffFile.h"
#include "picture/WebpFile.h"
#include "rtl/SysUtils.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace cli {

namespace {

bool StartsWith(std::span<const uint8_t> head, size_t at, std::string_view text)
{
    return head.size() >= at + text.size() && std::memcmp(head.data() + at, text.data(), text.size()) == 0;
}

// An ISO file's first box is "ftyp": its size, the type, the major brand, a
// minor version, then compatible brands to the box's end. HEIF's own brands
// (mif1, msf1) lead AVIF files too, so among the compatible brands only the
// HEVC ones count.
bool IsHeif(std::span<const uint8_t> head)
{
    if (!StartsWith(head, 4, "ftyp") || head.size() < 12) return false;
    static constexpr std::string_view kMajor[] = {"heic", "heix", "mif1", "msf1", "heim", "heis", "hevc", "hevx"};
    const auto named = [&](size_t at, std::span<const std::string_view> brands) {
        return std::any_of(brands.begin(), brands.end(), [&](std::string_view b) { return StartsWith(head, at, b); });
    };
    if (named(8, kMajor)) return true;
    const size_t box = size_t(head[0]) << 24 | size_t(head[1]) << 16 | size_t(head[2]) << 8 | head[3];
    for (size_t at = 16; at + 4 <= std::min(box, head.size()); at += 4)
        if (named(at, std::span(kMajor).first(2)) || named(at, std::span(kMajor).subspan(4))) return true;
    return false;
}

}  // namespace

std::optional<PictureKind> KindOfName(const std::string& name)
{
    const std::string extension = rtl::LowerAscii(rtl::ExtractFileExt(name));
    if (extension == ".jpg" || extension == ".jpeg" || extension == ".jpe") return PictureKind::Jpeg;
    if (extension == ".bmp") return PictureKind::Bmp;
    if (extension == ".png") return PictureKind::Png;
    if (extension == ".webp") return PictureKind::Webp;
    if (extension == ".tif" || extension == ".tiff") return PictureKind::Tiff;
    if (extension == ".heic" || extension == ".heif" || extension == ".hif") return PictureKind::Heif;
    return std::nullopt;
}

std::optional<PictureKind> KindOfContent(std::span<const uint8_t> head)
{
    // The start-of-image marker and the first byte of the marker after it.
    if (head.size() >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return PictureKind::Jpeg;
    // "BM" alone begins many texts, so the DIB header's size must be one a
    // BMP reader knows: the 12-byte core header, or the 40-byte info header
    // and its longer versions up to V5's 124 bytes.
    if (head.size() >= 18 && head[0] == 'B' && head[1] == 'M') {
        const uint32_t size = head[14] | head[15] << 8 | head[16] << 16 | uint32_t(head[17]) << 24;
        if (size == 12 || (size >= 40 && size <= 124)) return PictureKind::Bmp;
    }
    if (StartsWith(head, 0, "\x89PNG\r\n\x1a\n")) return PictureKind::Png;
    if (StartsWith(head, 0, "RIFF") && StartsWith(head, 8, "WEBP")) return PictureKind::Webp;
    // 42 in either byte order, or BigTIFF's 43.
    for (const char* tiff : {"II*", "MM\0*", "II+", "MM\0+"})
        if (StartsWith(head, 0, std::string_view(tiff, 4))) return PictureKind::Tiff;
    if (IsHeif(head)) return PictureKind::Heif;
    return std::nullopt;
}

const picture::RasterFormat* RasterFormatOf(PictureKind kind)
{
    switch (kind) {
    case PictureKind::Png: return &picture::kPngFormat;
    case PictureKind::Webp: return &picture::kWebpFormat;
    case PictureKind::Tiff: return &picture::kTiffFormat;
    case PictureKind::Heif: return &picture::kHeifFormat;
    default: return nullptr;
    }
}

bool IsMarked(PictureKind kind)
{
    return kind == PictureKind::Jpeg || kind == PictureKind::Bmp || RasterFormatOf(kind) != nullptr;
}

std::string NotMarkedMessage()
{
    std::vector<std::string> names = {"JPEG", "BMP"};
    for (const PictureKind kind : {PictureKind::Png, PictureKind::Webp, PictureKind::Tiff, PictureKind::Heif})
        if (const picture::RasterFormat* format = RasterFormatOf(kind)) names.push_back(format->name);
    std::string listed = names.front();
    for (size_t i = 1; i < names.size(); ++i) listed += (i + 1 < names.size() ? ", " : " or ") + names[i];
    return "Not a " + listed + " picture";
}

}  // namespace cli
