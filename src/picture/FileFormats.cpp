/*
 * A fixed list of picture kinds and their extensions, built on first use and searched by
 * extension.
 */
#include "FileFormats.h"

#include "rtl/SysUtils.h"

namespace picture {

const std::vector<FileFormat>& RegisteredFormats()
{
    static const std::vector<FileFormat> formats = {
        {"wmf", "Metafiles", Kind::Metafile},
        {"emf", "Enhanced Metafiles", Kind::Metafile},
        {"ico", "Icons", Kind::Icon},
        {"bmp", "Bitmaps", Kind::Bitmap},
        {"jpeg", "JPEG Image File", Kind::Jpeg},
        {"jpg", "JPEG Image File", Kind::Jpeg},
    };
    return formats;
}

std::optional<Kind> KindForExtension(std::string_view extensionWithoutDot)
{
    const std::string wanted = rtl::LowerAscii(extensionWithoutDot);
    const auto& formats = RegisteredFormats();
    // Searching from the end lets a later registration of an extension take precedence over an
    // earlier one.
    for (auto it = formats.rbegin(); it != formats.rend(); ++it)
        if (it->extension == wanted) return it->kind;
    return std::nullopt;
}

}  // namespace picture
