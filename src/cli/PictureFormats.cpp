#include "PictureFormats.h"

#include "picture/HeifFile.h"
#include "picture/PngFile.h"
#include "picture/TiffFile.h"
#include "picture/WebpFile.h"

#include <vector>

namespace cli {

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
