/*
 * Turns bitmaps into RGB32 Qt images in two ways: StretchNearest by nearest-neighbour scaling, and
 * CropToImage by copying a clipped rectangle. Both read 24-bit rows in place. Rows of any other
 * depth are first converted into a scratch row of blue, green, red triples with RowToBgr24, then
 * packed into pixels.
 */
#include "Stretch.h"

#include <vector>

namespace widgets {

namespace {

// Pixel (x) of a row already converted to blue, green, red triples.
QRgb fromBgr(const uint8_t* bgr, int x)
{
    const uint8_t* p = bgr + size_t(x) * 3;
    return qRgb(p[2], p[1], p[0]);
}

}  // namespace

QImage StretchNearest(const picture::Bitmap& bitmap, int width, int height)
{
    if (bitmap.empty() || width <= 0 || height <= 0) return QImage();
    QImage image(width, height, QImage::Format_RGB32);

    std::vector<int> columns(static_cast<size_t>(width));
    for (int x = 0; x < width; ++x)
        columns[size_t(x)] = int((int64_t(2 * x + 1) * bitmap.width()) / (2 * int64_t(width)));

    std::vector<uint8_t> row(size_t(bitmap.width()) * 3);
    int convertedRow = -1;
    for (int y = 0; y < height; ++y) {
        const int sourceRow = int((int64_t(2 * y + 1) * bitmap.height()) / (2 * int64_t(height)));
        auto* target = reinterpret_cast<QRgb*>(image.scanLine(y));
        if (bitmap.bitsPerPixel() == 24) {
            const uint8_t* source = bitmap.scanLine(sourceRow);
            for (int x = 0; x < width; ++x) target[x] = fromBgr(source, columns[size_t(x)]);
            continue;
        }
        // When enlarging, neighbouring target rows pick the same source row, so a row is converted
        // only when the pick changes. convertedRow starts at -1 so that the first row is always
        // converted.
        if (sourceRow != convertedRow) {
            picture::RowToBgr24(bitmap, sourceRow, row.data());
            convertedRow = sourceRow;
        }
        for (int x = 0; x < width; ++x) target[x] = fromBgr(row.data(), columns[size_t(x)]);
    }
    return image;
}

QImage CropToImage(const picture::Bitmap& bitmap, const QRect& region)
{
    // A region that lies partly outside the bitmap is clipped to it; a region wholly outside gives
    // a null image.
    const QRect area = region.intersected(QRect(0, 0, bitmap.width(), bitmap.height()));
    if (area.isEmpty()) return QImage();
    QImage image(area.size(), QImage::Format_RGB32);
    std::vector<uint8_t> row(size_t(bitmap.width()) * 3);
    for (int y = 0; y < area.height(); ++y) {
        const int sourceRow = area.top() + y;
        const uint8_t* source = bitmap.scanLine(sourceRow);
        if (bitmap.bitsPerPixel() != 24) {
            picture::RowToBgr24(bitmap, sourceRow, row.data());
            source = row.data();
        }
        auto* target = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < area.width(); ++x) target[x] = fromBgr(source, area.left() + x);
    }
    return image;
}

}  // namespace widgets
