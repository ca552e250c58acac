#include "Watermark.h"

#include "TextDraw.h"
#include "picture/JpegImage.h"
#include "rtl/FileIO.h"

namespace watermark {

TextFont FontOf(const Stamp& stamp)
{
    return TextFont{stamp.face, rtl::FontHeightFromSize(stamp.sizePoints, kPixelsPerInch), stamp.color};
}

void DrawStamp(picture::Bitmap& bitmap, int x, int y, const Stamp& stamp)
{
    DrawText(bitmap, x, y, stamp.text, FontOf(stamp));
}

Stamp WhiteStamp(std::string text)
{
    return Stamp{std::move(text), rtl::clWhite, "黑体", 15};
}

Stamp RedSystemStamp(std::string text)
{
    return Stamp{std::move(text), rtl::clRed, "System", 18};
}

std::optional<picture::Bitmap> DecodeJpegFile(const std::string& name)
{
    picture::JpegImage image;
    image.loadFromFile(name);
    if (image.width() <= 0 && image.height() <= 0) return std::nullopt;
    // Decoded straight from the held bytes so the caller owns the only copy
    // of the pixels and drawing on them never copies the picture.
    return picture::DecodeJpeg(image.data());
}

std::optional<picture::Bitmap> WatermarkJpegFile(const std::string& source, const std::string& text,
                                                 const std::string& dest)
{
    std::optional<picture::Bitmap> bitmap = DecodeJpegFile(source);
    if (!bitmap) return std::nullopt;
    DrawStamp(*bitmap, 0, 5, RedSystemStamp(text));
    rtl::WriteFileBytes(dest, picture::EncodeJpeg(*bitmap));
    return bitmap;
}

}  // namespace watermark
