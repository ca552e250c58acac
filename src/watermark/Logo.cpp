/*
 * Reads a logo's bytes once to learn whether they are an SVG drawing or a raster picture and what
 * size the logo has, then keeps the bytes for every later render. The constructor checks the bytes
 * by parsing them. render parses them again, draws at the requested width into a premultiplied
 * ARGB image, and splits that image into four coverage planes: alpha, red, green and blue. Both
 * methods wrap bytes_ without copying, so bytes_ must stay unchanged for the Logo's whole life.
 */
#include "Logo.h"

#include "rtl/Exceptions.h"

#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>
#include <new>

namespace watermark {

namespace {

QByteArray Wrapped(const std::vector<uint8_t>& bytes)
{
    // Read only: the bytes outlive every use.
    return QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

// An SVG drawing is XML text (or gzip-compressed XML) whose root is <svg>;
// a picture's own signature is never that.
bool LooksLikeSvg(const std::vector<uint8_t>& bytes)
{
    // Two leading bytes that match the gzip signature count as a compressed SVG drawing.
    if (bytes.size() >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B) return true;
    // A PNG's text chunks may quote markup; its signature settles it first.
    if (bytes.size() >= 4 && bytes[0] == 0x89 && bytes[1] == 'P' && bytes[2] == 'N' && bytes[3] == 'G') return false;
    // Only the first 4096 bytes are searched for the root tag.
    const std::string head(bytes.begin(), bytes.begin() + ptrdiff_t(std::min<size_t>(bytes.size(), 4096)));
    return head.find("<svg") != std::string::npos;
}

TextMask Plane(int width, int height)
{
    return TextMask{0, 0, width, height, std::vector<uint8_t>(size_t(width) * size_t(height))};
}

}  // namespace

Logo::Logo(std::vector<uint8_t> bytes, const std::string& name) : bytes_(std::move(bytes))
{
    svg_ = LooksLikeSvg(bytes_);
    QSize size;
    if (svg_) {
        QSvgRenderer renderer(Wrapped(bytes_));
        if (!renderer.isValid()) throw rtl::Exception("'" + name + "' is no SVG drawing that can be read");
        const QSizeF box = renderer.viewBoxF().size();
        // The view box size is rounded up, so 100.2 x 50 gives 101 x 50. Without a view box, the
        // renderer's default size is used.
        size = box.isEmpty() ? renderer.defaultSize() : QSize(int(std::ceil(box.width())), int(std::ceil(box.height())));
    } else {
        const QImage image = QImage::fromData(Wrapped(bytes_));
        if (image.isNull()) throw rtl::Exception("'" + name + "' is no PNG or SVG picture that can be read");
        size = image.size();
    }
    // Rejecting a zero side keeps aspect() from ever dividing by zero.
    if (size.width() <= 0 || size.height() <= 0) throw rtl::Exception("'" + name + "' has no size to draw at");
    width_ = size.width();
    height_ = size.height();
}

LogoImage Logo::render(int width) const
{
    width = std::clamp(width, 1, kMaxLogoSide);
    // Height follows the aspect and is clamped like the width. For example, width 200 at aspect
    // 0.5 gives 100, and a width of 0 first becomes 1.
    const int height = int(std::clamp<double>(std::round(width * aspect()), 1, kMaxLogoSide));
    QImage image;
    if (svg_) {
        image = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
        if (image.isNull()) throw rtl::EOutOfMemory(rtl::kOutOfMemory);
        // The transparent fill leaves uncovered parts of the drawing at zero alpha.
        image.fill(Qt::transparent);
        // A drawing may hold text, drawn by the shared font engines.
        const std::lock_guard lock(GlyphLock());
        QSvgRenderer renderer(Wrapped(bytes_));
        QPainter painter(&image);
        renderer.render(&painter, QRectF(0, 0, width, height));
    } else {
        // The picture is decoded again on each call and scaled to the exact computed height. The
        // premultiplied format gives colour planes premultiplied by alpha, as LogoImage expects.
        image = QImage::fromData(Wrapped(bytes_))
                    .scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                    .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        // A null image after decoding, scaling or converting is reported as out of memory.
        if (image.isNull()) throw rtl::EOutOfMemory(rtl::kOutOfMemory);
    }
    try {
        LogoImage logo{Plane(width, height), Plane(width, height), Plane(width, height), Plane(width, height)};
        for (int y = 0; y < height; ++y) {
            // Each row of the premultiplied ARGB32 image is read as whole QRgb words.
            const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < width; ++x) {
                const size_t at = size_t(y) * size_t(width) + size_t(x);
                logo.alpha.coverage[at] = uint8_t(qAlpha(row[x]));
                logo.red.coverage[at] = uint8_t(qRed(row[x]));
                logo.green.coverage[at] = uint8_t(qGreen(row[x]));
                logo.blue.coverage[at] = uint8_t(qBlue(row[x]));
            }
        }
        return logo;
    } catch (const std::bad_alloc&) {
        // Failing to allocate the planes is reported the same way as failing to allocate the
        // image.
        throw rtl::EOutOfMemory(rtl::kOutOfMemory);
    }
}

}  // namespace watermark
