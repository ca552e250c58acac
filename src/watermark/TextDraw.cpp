#include "TextDraw.h"

#include "rtl/Exceptions.h"

#include <QFont>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QString>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>
#include <new>

namespace watermark {

namespace {

// A height of 0 asks for the default: 8 points at 96 pixels per inch.
constexpr int kDefaultPixelSize = 11;
// Antialiased edges and hinting may reach past the glyphs' outlines.
constexpr double kInkMargin = 2;
// Reference size at which a cell height is turned into a character height.
constexpr int kProbePixelSize = 1000;

// Metrics are taken for the same kind of device the glyphs are drawn on, so
// the screen's resolution or scaling never changes where they land.
const QPaintDevice& MaskDevice()
{
    static const QImage device(1, 1, QImage::Format_Alpha8);
    return device;
}

QFont MakeFont(const TextFont& textFont)
{
    QFont font(QString::fromUtf8(textFont.face.data(), qsizetype(textFont.face.size())));
    font.setWeight(textFont.bold ? QFont::Bold : QFont::Normal);
    font.setItalic(textFont.italic);
    font.setUnderline(textFont.underline);
    font.setStrikeOut(textFont.strikeOut);
    font.setStyleStrategy(QFont::PreferAntialias);
    // Fixed here rather than taken from the desktop's font settings, so a
    // picture gets the same pixels on every machine with the same fonts.
    font.setHintingPreference(QFont::PreferVerticalHinting);

    const int64_t height = textFont.height;
    int64_t pixelSize = kDefaultPixelSize;
    if (height < 0) {
        pixelSize = -height;
    } else if (height > 0) {
        // A positive height is the whole cell; the character height is found
        // from the face's own proportion of cell to em.
        QFont probe(font);
        probe.setPixelSize(kProbePixelSize);
        const QFontMetricsF metrics(probe, &MaskDevice());
        const double cell = metrics.ascent() + metrics.descent();
        pixelSize = cell > 0 ? std::llround(double(height) * kProbePixelSize / cell) : height;
    }
    font.setPixelSize(int(std::clamp<int64_t>(pixelSize, 1, kMaxPixelSize)));
    return font;
}

uint8_t Mix(uint32_t picture, uint32_t ink, uint32_t coverage)
{
    return uint8_t((picture * (255 - coverage) + ink * coverage + 127) / 255);
}

// 16 and 32-bit pixels: each colour channel found by its mask and blended at
// its own precision; bits outside the masks (alpha, padding) are kept.
class MaskedPixels {
public:
    MaskedPixels(const picture::Bitmap& bitmap, rtl::Rgb color) : bytes_(bitmap.bitsPerPixel() / 8)
    {
        uint32_t red = 0x7C00, green = 0x03E0, blue = 0x001F;
        if (bitmap.fileInfo().bitFields) {
            red = bitmap.fileInfo().redMask;
            green = bitmap.fileInfo().greenMask;
            blue = bitmap.fileInfo().blueMask;
        } else if (bytes_ == 4) {
            red = 0xFF0000, green = 0x00FF00, blue = 0x0000FF;
        }
        channels_[0] = channel(red, color.r);
        channels_[1] = channel(green, color.g);
        channels_[2] = channel(blue, color.b);
        used_ = red | green | blue;
    }

    void blend(uint8_t* line, int x, const uint8_t* coverage, int count) const
    {
        uint8_t* p = line + size_t(x) * size_t(bytes_);
        for (int i = 0; i < count; ++i, p += bytes_) {
            const uint64_t a = coverage[i];
            if (a == 0) continue;
            uint32_t value = p[0] | uint32_t(p[1]) << 8;
            if (bytes_ == 4) value |= uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
            uint32_t result = value & ~used_;
            for (const Channel& c : channels_) {
                if (c.mask == 0) continue;
                const uint64_t old = (value & c.mask) >> c.shift;
                const uint64_t mixed = (old * (255 - a) + c.target * a + 127) / 255;
                result |= uint32_t(mixed << c.shift) & c.mask;
            }
            p[0] = uint8_t(result);
            p[1] = uint8_t(result >> 8);
            if (bytes_ == 4) {
                p[2] = uint8_t(result >> 16);
                p[3] = uint8_t(result >> 24);
            }
        }
    }

private:
    struct Channel {
        uint32_t mask = 0;
        int shift = 0;
        uint64_t target = 0;  // the ink at the channel's precision
    };

    static Channel channel(uint32_t mask, uint8_t ink)
    {
        if (mask == 0) return {};
        const int shift = std::countr_zero(mask);
        const uint64_t maximum = mask >> shift;
        return Channel{mask, shift, (uint64_t{ink} * maximum + 127) / 255};
    }

    int bytes_;
    Channel channels_[3];
    uint32_t used_ = 0;
};

void Blend24(uint8_t* line, int x, const uint8_t* coverage, int count, rtl::Rgb color)
{
    uint8_t* p = line + size_t(x) * 3;
    for (int i = 0; i < count; ++i, p += 3) {
        const uint32_t a = coverage[i];
        if (a == 0) continue;
        p[0] = Mix(p[0], color.b, a);
        p[1] = Mix(p[1], color.g, a);
        p[2] = Mix(p[2], color.r, a);
    }
}

// A palette cannot be relied on to hold the colours between ink and picture,
// so a pixel takes the ink's entry once the glyph covers half of it.
constexpr uint8_t kIndexedThreshold = 128;

void SetIndexed(uint8_t* line, int bitsPerPixel, int x, const uint8_t* coverage, int count, uint8_t index)
{
    for (int i = 0; i < count; ++i) {
        if (coverage[i] < kIndexedThreshold) continue;
        const size_t px = size_t(x) + size_t(i);
        switch (bitsPerPixel) {
        case 1: {
            const uint8_t bit = uint8_t(0x80 >> (px & 7));
            line[px / 8] = index ? line[px / 8] | bit : line[px / 8] & ~bit;
            break;
        }
        case 4: {
            const bool high = (px & 1) == 0;
            uint8_t& b = line[px / 2];
            b = high ? uint8_t((b & 0x0F) | (index << 4)) : uint8_t((b & 0xF0) | (index & 0x0F));
            break;
        }
        default: line[px] = index; break;
        }
    }
}

// One line of a text, its cell's left edge at x and its baseline at baseline.
struct Run {
    QString text;
    double x = 0, baseline = 0;
};

// The lines rasterised together into one mask, over the part of their ink
// box inside `clip`. Called with the glyph lock held.
TextMask RenderRuns(const std::vector<Run>& runs, const QFont& font, const TextFont& textFont,
                    const picture::PixelRect& clip)
{
    const QFontMetricsF metrics(font, &MaskDevice());
    // Everything is placed in doubles: the point may be anywhere in the
    // 32-bit range and only the part inside the clip becomes integers.
    double left = HUGE_VAL, right = -HUGE_VAL, top = HUGE_VAL, bottom = -HUGE_VAL;
    for (const Run& run : runs) {
        const double advance = metrics.horizontalAdvance(run.text);
        QRectF ink = metrics.boundingRect(run.text).united(
            QRectF(0, -metrics.ascent(), advance, metrics.ascent() + metrics.descent()));
        if (textFont.underline || textFont.strikeOut) {
            // The lines are drawn below the cell's bottom in small faces.
            ink = ink.united(QRectF(0, 0, advance, metrics.underlinePos() + 2 * metrics.lineWidth()));
        }
        ink.adjust(-kInkMargin, -kInkMargin, kInkMargin, kInkMargin);
        left = std::min(left, std::floor(run.x + ink.left()));
        right = std::max(right, std::ceil(run.x + ink.right()));
        top = std::min(top, std::floor(run.baseline + ink.top()));
        bottom = std::max(bottom, std::ceil(run.baseline + ink.bottom()));
    }
    left = std::max(double(clip.left), left);
    right = std::min(double(clip.left) + clip.width, right);
    top = std::max(double(clip.top), top);
    bottom = std::min(double(clip.top) + clip.height, bottom);
    if (!(left < right && top < bottom)) return {};

    TextMask mask;
    mask.left = int(left);
    mask.top = int(top);
    mask.width = int(right - left);
    mask.height = int(bottom - top);
    QImage image(mask.width, mask.height, QImage::Format_Alpha8);
    if (image.isNull()) throw rtl::EOutOfMemory(rtl::kOutOfMemory);
    image.fill(0);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::TextAntialiasing, true);
        painter.setFont(font);
        painter.setPen(QColor(0, 0, 0, 255));
        for (const Run& run : runs) painter.drawText(QPointF(run.x - left, run.baseline - top), run.text);
    }
    try {
        mask.coverage.resize(size_t(mask.width) * size_t(mask.height));
    } catch (const std::bad_alloc&) {
        throw rtl::EOutOfMemory(rtl::kOutOfMemory);
    }
    for (int row = 0; row < mask.height; ++row)
        std::memcpy(mask.coverage.data() + size_t(row) * size_t(mask.width), image.constScanLine(row),
                    size_t(mask.width));
    return mask;
}

// The text's lines: a line feed ends a line, and a carriage return just
// before it goes with it.
std::vector<QString> SplitLines(std::string_view text)
{
    std::vector<QString> lines;
    size_t start = 0;
    while (true) {
        const size_t feed = text.find('\n', start);
        std::string_view line = text.substr(start, feed == std::string_view::npos ? text.npos : feed - start);
        if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(QString::fromUtf8(line.data(), qsizetype(line.size())));
        if (feed == std::string_view::npos) return lines;
        start = feed + 1;
    }
}

// Each line's advance, the widest, and the distance between baselines.
struct LineLayout {
    std::vector<QString> lines;
    std::vector<int> advances;
    int widest = 0, spacing = 0, ascent = 0, cellHeight = 0;
};

LineLayout LayOut(std::string_view text, const QFont& font)
{
    const QFontMetrics metrics(font, &MaskDevice());
    LineLayout layout;
    layout.lines = SplitLines(text);
    for (const QString& line : layout.lines) {
        layout.advances.push_back(metrics.horizontalAdvance(line));
        layout.widest = std::max(layout.widest, layout.advances.back());
    }
    layout.spacing = metrics.lineSpacing();
    layout.ascent = metrics.ascent();
    layout.cellHeight = metrics.ascent() + metrics.descent();
    return layout;
}

}  // namespace

TextMask RenderText(int x, int y, std::string_view text, const TextFont& textFont, const picture::PixelRect& clip)
{
    if (text.empty() || clip.empty()) return {};

    const std::lock_guard lock(GlyphLock());
    const QFont font = MakeFont(textFont);
    // The baseline sits a whole number of pixels below the cell's top, as
    // the font's rounded ascent puts it, so glyphs are not smeared across rows.
    const double ascent = QFontMetrics(font, &MaskDevice()).ascent();
    return RenderRuns({Run{QString::fromUtf8(text.data(), qsizetype(text.size())), double(x), double(y) + ascent}},
                      font, textFont, clip);
}

std::mutex& GlyphLock()
{
    static std::mutex lock;
    return lock;
}

TextMask RenderLines(int x, int y, std::string_view text, const TextFont& textFont, const picture::PixelRect& clip,
                     Align align)
{
    if (text.empty() || clip.empty()) return {};

    const std::lock_guard lock(GlyphLock());
    const QFont font = MakeFont(textFont);
    const LineLayout layout = LayOut(text, font);
    std::vector<Run> runs;
    for (size_t i = 0; i < layout.lines.size(); ++i) {
        if (layout.lines[i].isEmpty()) continue;
        const int spare = layout.widest - layout.advances[i];
        const int indent = align == Align::Left ? 0 : align == Align::Center ? spare / 2 : spare;
        runs.push_back(Run{layout.lines[i], double(x) + indent,
                           double(y) + layout.ascent + double(layout.spacing) * double(i)});
    }
    if (runs.empty()) return {};
    return RenderRuns(runs, font, textFont, clip);
}

TextCell MeasureLines(std::string_view text, const TextFont& textFont)
{
    const std::lock_guard lock(GlyphLock());
    const LineLayout layout = LayOut(text, MakeFont(textFont));
    const int64_t height = int64_t(layout.spacing) * int64_t(layout.lines.size() - 1) + layout.cellHeight;
    return TextCell{layout.widest, int(std::min<int64_t>(height, INT32_MAX))};
}

TextCell MeasureText(std::string_view text, const TextFont& textFont)
{
    const std::lock_guard lock(GlyphLock());
    const QFont font = MakeFont(textFont);
    const QFontMetrics metrics(font, &MaskDevice());
    const QString string = QString::fromUtf8(text.data(), qsizetype(text.size()));
    return TextCell{metrics.horizontalAdvance(string), metrics.ascent() + metrics.descent()};
}

void BlendMask(picture::Bitmap& bitmap, int originX, int originY, const TextMask& mask, rtl::TColor textColor)
{
    // The part of the mask that lies on the bitmap, in the mask's own coordinates.
    const int64_t firstColumn = std::max<int64_t>(0, int64_t(originX) - mask.left);
    const int64_t endColumn = std::min<int64_t>(mask.width, int64_t(originX) + bitmap.width() - mask.left);
    const int64_t firstRow = std::max<int64_t>(0, int64_t(originY) - mask.top);
    const int64_t endRow = std::min<int64_t>(mask.height, int64_t(originY) + bitmap.height() - mask.top);
    if (firstColumn >= endColumn || firstRow >= endRow) return;

    const rtl::Rgb color = rtl::ResolveColor(textColor);
    const int bitsPerPixel = bitmap.bitsPerPixel();
    const bool indexed = bitsPerPixel <= 8;
    uint8_t index = 0;
    if (indexed) {
        const size_t entries = size_t{1} << bitsPerPixel;
        const auto& palette = bitmap.palette();
        index = uint8_t(palette.size() > entries
                            ? picture::NearestPaletteIndex({palette.begin(), palette.begin() + ptrdiff_t(entries)},
                                                           color.r, color.g, color.b)
                            : picture::NearestPaletteIndex(palette, color.r, color.g, color.b));
    }
    const MaskedPixels masked(bitmap, color);
    const uint8_t threshold = indexed ? kIndexedThreshold : 1;

    for (int64_t row = firstRow; row < endRow; ++row) {
        const uint8_t* coverage = mask.coverage.data() + size_t(row) * size_t(mask.width);
        int64_t first = firstColumn, last = endColumn - 1;
        while (first <= last && coverage[first] < threshold) ++first;
        if (first > last) continue;
        while (coverage[last] < threshold) --last;
        const int count = int(last - first + 1);

        // Only rows that really change are written, so a text that leaves no
        // ink on the bitmap never detaches pixels shared with a copy.
        uint8_t* line = bitmap.mutableScanLine(int(mask.top + row - originY));
        const int px = int(mask.left + first - originX);
        if (indexed) {
            SetIndexed(line, bitsPerPixel, px, coverage + first, count, index);
        } else if (bitsPerPixel == 24) {
            Blend24(line, px, coverage + first, count, color);
        } else {
            masked.blend(line, px, coverage + first, count);
        }
    }
}

void DrawText(picture::Bitmap& bitmap, int x, int y, std::string_view text, const TextFont& font)
{
    if (text.empty() || bitmap.empty()) return;
    const TextMask mask = RenderText(x, y, text, font, picture::PixelRect{0, 0, bitmap.width(), bitmap.height()});
    BlendMask(bitmap, 0, 0, mask, font.color);
}

}  // namespace watermark
