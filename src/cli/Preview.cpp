/*
 * Decodes a JPEG or BMP once into a small, box-averaged copy kept in its stored orientation, then
 * draws the mark on that copy and turns it for display. PreviewOf checks the pixel count from the
 * header before decoding the whole picture. Scaled then picks the copy's size, and AveragedDown
 * fills it. DrawPreview locates and checks the text against the whole picture's size, then scales
 * it onto the copy with ScaledText. ShownImage maps each shown pixel back to its stored one.
 */
#include "Preview.h"

#include "Ink.h"
#include "Placing.h"
#include "picture/BmpCodec.h"
#include "picture/JpegCodec.h"
#include "picture/JpegImage.h"
#include "rtl/Exceptions.h"
#include "rtl/FileIO.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace cli {

namespace {

// The bounds of the source pixels averaged into each of `to` pixels.
std::vector<int> Bins(int from, int to)
{
    std::vector<int> bounds(size_t(to) + 1);
    // Each bound is computed in 64 bits so that i * from cannot overflow an int. For example, from
    // 10 to 3 gives 0, 3, 6, 10: bins of 3, 3 and 4 source pixels. Since to <= from, no bin is
    // empty.
    for (int i = 0; i <= to; ++i) bounds[size_t(i)] = int(int64_t(i) * from / to);
    return bounds;
}

// The whole raster averaged down to width x height (each no larger than the
// source's), at 24 bits per pixel.
picture::Bitmap AveragedDown(const picture::Bitmap& source, int width, int height)
{
    picture::Bitmap result(width, height, 24);
    const std::vector<int> columns = Bins(source.width(), width);
    const std::vector<int> rows = Bins(source.height(), height);
    // These are running sums of the three channels for each output pixel of the current output
    // row, and they restart for every row.
    std::vector<uint32_t> sums(size_t(width) * 3);
    std::vector<uint8_t> converted(size_t(source.width()) * 3);
    for (int y = 0; y < height; ++y) {
        std::fill(sums.begin(), sums.end(), 0);
        for (int sy = rows[size_t(y)]; sy < rows[size_t(y) + 1]; ++sy) {
            const uint8_t* row = source.scanLine(sy);
            // Rows that are not 24-bit are converted to BGR first, so that the summing below
            // always reads three bytes per pixel.
            if (source.bitsPerPixel() != 24) {
                picture::RowToBgr24(source, sy, converted.data());
                row = converted.data();
            }
            for (int x = 0; x < width; ++x)
                for (int sx = columns[size_t(x)]; sx < columns[size_t(x) + 1]; ++sx)
                    for (int c = 0; c < 3; ++c) sums[size_t(x) * 3 + size_t(c)] += row[size_t(sx) * 3 + size_t(c)];
        }
        uint8_t* out = result.mutableScanLine(y);
        const uint32_t tall = uint32_t(rows[size_t(y) + 1] - rows[size_t(y)]);
        for (int x = 0; x < width; ++x) {
            // The count is the area of the box averaged into this pixel, that is, rows times
            // columns.
            const uint32_t count = tall * uint32_t(columns[size_t(x) + 1] - columns[size_t(x)]);
            for (int c = 0; c < 3; ++c)
                out[size_t(x) * 3 + size_t(c)] = uint8_t((sums[size_t(x) * 3 + size_t(c)] + count / 2) / count);
        }
    }
    return result;
}

PreviewPicture Scaled(const picture::Bitmap& whole, picture::Orientation orientation, int maxEdge)
{
    PreviewPicture preview;
    // The width and height recorded are the whole raster's, not the copy's, because DrawPreview
    // places the text by them.
    preview.width = whole.width();
    preview.height = whole.height();
    preview.orientation = orientation;
    const int longer = std::max(whole.width(), whole.height());
    // Only a larger picture is scaled, so a small one is never enlarged. For example, 4000x3000
    // with maxEdge 800 gives a scale of 0.2 and a copy of 800x600.
    const double scale = longer > maxEdge ? double(maxEdge) / longer : 1.0;
    // Rounding to the nearest pixel, with a floor of 1, keeps a thin picture from collapsing to
    // zero. Since scale <= 1, the result never exceeds the source.
    const int width = std::max(1, int(whole.width() * scale + 0.5));
    const int height = std::max(1, int(whole.height() * scale + 0.5));
    preview.scaled = AveragedDown(whole, width, height);
    return preview;
}

}  // namespace

PreviewPicture PreviewOf(std::span<const uint8_t> file, int maxEdge, uint64_t maxPixels)
{
    const std::optional<PictureKind> kind = KindOfContent(file);
    // An empty file gets its own message.
    if (!kind) throw rtl::Exception(file.empty() ? "The file is empty" : "Not a JPEG or BMP picture");
    if (*kind == PictureKind::Bmp) {
        const picture::BmpSize size = picture::ReadBmpSize(file);
        // The BMP's size is read from its header, so an oversized picture is refused before
        // ReadBmp decodes it.
        CheckPixelCount(size.width, size.height, maxPixels);
        return Scaled(picture::ReadBmp(file), picture::Orientation::Normal, maxEdge);
    }
    picture::JpegDecoder decoder(file);
    // Segments are kept while the header is read, so that decoder.segments() holds the EXIF data
    // for OrientationOf. The pixels themselves are decoded separately by DecodeJpeg.
    decoder.keepSegments();
    const picture::JpegHeader& header = decoder.readHeader();
    CheckPixelCount(header.width, header.height, maxPixels);
    return Scaled(picture::DecodeJpeg(file), picture::OrientationOf(decoder.segments()), maxEdge);
}

PreviewPicture LoadPreview(const std::string& fileName, int maxEdge, uint64_t maxPixels)
{
    return PreviewOf(rtl::ReadFileBytes(fileName), maxEdge, maxPixels);
}

QImage DrawPreview(const PreviewPicture& picture, const MarkSettings& settings)
{
    // Ignoring the orientation affects both where the text is placed and how the result is turned.
    const picture::Orientation orientation =
        settings.ignoreOrientation ? picture::Orientation::Normal : picture.orientation;
    // The text is placed on the whole stored size, not the copy's, so that its margins and font
    // match what a run would draw.
    const TextPlace place = LocateText(picture.width, picture.height, orientation, settings);
    // Refused as the run refuses it, by the whole picture's text.
    CheckedText(place, settings);
    picture::Bitmap marked = picture.scaled;
    watermark::PlacedText text = ScaledText(place, settings, marked.width(), marked.height());
    // Automatic ink is judged from the copy's pixels under the text, not from the full picture.
    if (settings.autoColour) {
        const Contrast ink = ContrastingInk(text.luminanceUnder(marked));
        text.setColours(ink.ink, ink.outline);
    }
    // The offset is zero because ScaledText has already put the text's position in the copy's
    // pixels.
    text.draw(marked, 0, 0);
    return ShownImage(marked, orientation);
}

QImage ShownImage(const picture::Bitmap& stored, picture::Orientation orientation)
{
    // When SwapsAxes holds, the shown width is the stored height and the shown height is the
    // stored width.
    const bool swapped = picture::SwapsAxes(orientation);
    const int width = swapped ? stored.height() : stored.width();
    const int height = swapped ? stored.width() : stored.height();
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // For any orientation other than Normal, StoredPixelOf gives the stored pixel that
            // appears at each shown point.
            const picture::PixelPoint at =
                orientation == picture::Orientation::Normal
                    ? picture::PixelPoint{x, y}
                    : picture::StoredPixelOf(orientation, stored.width(), stored.height(), {x, y});
            // Three bytes are read per pixel, so the stored raster must be 24-bit, in BGR order.
            const uint8_t* p = stored.scanLine(at.y) + size_t(at.x) * 3;
            // qRgb takes red, green and blue, so the stored bytes are read in reverse.
            line[x] = qRgb(p[2], p[1], p[0]);
        }
    }
    return image;
}

}  // namespace cli
