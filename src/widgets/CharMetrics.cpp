/*
 * Measures the hex box's font once per font, with all widths in integer 1/64-pixel units. The
 * constructor fills tables for the bytes below 0x80 and the raw glyph indexes used to draw
 * printable ASCII. Other code points are measured on first use and cached.
 */
#include "CharMetrics.h"

#include "text/Scan.h"

#include <QFontMetrics>
#include <QString>

#include <algorithm>
#include <cmath>

namespace widgets {

namespace {

// Widths are kept in 1/64 pixel, the unit the font engine measures in, so that sums of
// advances are exact and wrapping never depends on rounding.
int toUnits(qreal pixels)
{
    // Rounds to the nearest unit and clamps at 0: 7.3 pixels gives 467.
    return std::max(0, int(std::lround(pixels * 64)));
}

}  // namespace

CharMetrics::CharMetrics(const QFont& font) : font_(font), metrics_(font)
{
    replacement_ = toUnits(metrics_.horizontalAdvance(QChar(text::kReplacementCharacter)));
    qreal widestDigit = 0;
    for (int b = 0; b < 128; ++b) {
        natural_[b] = metrics_.horizontalAdvance(QLatin1Char(char(b)));
        if (text::IsHexDigit(static_cast<unsigned char>(b)))
            widestDigit = std::max(widestDigit, natural_[b]);
    }
    // The widest hex digit, rounded to whole pixels and at least 1, becomes the cell that every
    // digit takes, so hex columns line up. A tab is four spaces wide, and other control bytes and
    // DEL take the replacement character's width.
    cellPixels_ = std::max<qreal>(1, std::round(widestDigit));
    cell_ = toUnits(cellPixels_);
    const int space = toUnits(natural_[' ']);
    for (int b = 0; b < 128; ++b) {
        const auto c = static_cast<unsigned char>(b);
        if (text::IsHexDigit(c))
            ascii_[b] = cell_;
        else if (c == '\t')
            ascii_[b] = 4 * space;
        else if (c < 0x20 || c == 0x7F)
            ascii_[b] = replacement_;
        else
            ascii_[b] = toUnits(natural_[b]);
    }

    glyphs_.fill(0);
    raw_ = QRawFont::fromFont(font);
    if (raw_.isValid()) {
        QString printable;
        for (int b = 0x21; b < 0x7F; ++b)
            printable += QLatin1Char(char(b));
        // Only 0x21 to 0x7E get indexes; blanks and control bytes keep 0.
        const QList<quint32> indexes = raw_.glyphIndexesForString(printable);
        for (qsizetype i = 0; i < indexes.size() && i < printable.size(); ++i)
            glyphs_[0x21 + i] = indexes[i];
    }

    const QFontMetrics whole(font);
    ascent_ = whole.ascent();
    // At least 1, because line counts and rows are found by dividing by it.
    lineHeight_ = std::max(1, whole.lineSpacing());
}

qreal CharMetrics::inset(unsigned char b) const
{
    // A 7-pixel digit in an 8-pixel cell is drawn 0.5 pixels in.
    return text::IsHexDigit(b) ? (cellPixels_ - natural_[b]) / 2 : 0;
}

int CharMetrics::advance(const text::Utf8Char& character) const
{
    if (character.code < 0x80)
        return ascii_[character.code];
    return character.valid ? width(character.code) : replacement_;
}

int CharMetrics::width(char32_t code) const
{
    if (code < 0x10000) {
        // The 65536-entry table is made for the first code point below 0x10000, and -1 marks an
        // entry not yet measured.
        if (basicPlane_.empty())
            basicPlane_.assign(0x10000, -1);
        int& w = basicPlane_[code];
        if (w < 0)
            w = measure(code);
        return w;
    }
    const auto found = otherPlanes_.find(code);
    if (found != otherPlanes_.end())
        return found->second;
    return otherPlanes_.emplace(code, measure(code)).first->second;
}

int CharMetrics::measure(char32_t code) const
{
    return toUnits(metrics_.horizontalAdvance(QString::fromUcs4(&code, 1)));
}

}  // namespace widgets
