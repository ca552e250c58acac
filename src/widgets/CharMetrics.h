// Advance widths of the hex box's font. Bytes below 0x80 come from a table;
// other code points are measured once, with the font's fallback, and
// remembered. Hexadecimal digits all take the widest digit's cell.
#pragma once

#include "WrapIndex.h"

#include <QFont>
#include <QFontMetricsF>
#include <QRawFont>

#include <array>
#include <unordered_map>
#include <vector>

namespace widgets {

class CharMetrics final : public CharWidths {
public:
    explicit CharMetrics(const QFont& font);

    int cell() const override { return cell_; }
    int advance(const text::Utf8Char& character) const override;

    const QFont& font() const { return font_; }
    int replacement() const { return replacement_; }
    int ascii(unsigned char b) const { return ascii_[b]; }
    int ascent() const { return ascent_; }
    int lineHeight() const { return lineHeight_; }
    const QRawFont& rawFont() const { return raw_; }
    // 0 when the byte is drawn as text (a blank, a control character, a glyph the raw font lacks).
    quint32 glyph(unsigned char b) const { return glyphs_[b]; }
    // How far a byte's glyph sits from the start of its advance: digits sit
    // in the middle of their cell.
    qreal inset(unsigned char b) const;

private:
    int width(char32_t code) const;
    int measure(char32_t code) const;

    QFont font_;
    QFontMetricsF metrics_;
    QRawFont raw_;
    std::array<qreal, 128> natural_{};
    std::array<int, 128> ascii_{};
    std::array<quint32, 128> glyphs_{};
    qreal cellPixels_ = 1;
    int cell_ = 64;
    int replacement_ = 64;
    int ascent_ = 0;
    int lineHeight_ = 1;
    // Widths measured so far: the basic multilingual plane in a table made on
    // first need, the other planes in a map.
    mutable std::vector<int> basicPlane_;
    mutable std::unordered_map<char32_t, int> otherPlanes_;
};

}  // namespace widgets
