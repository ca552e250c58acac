// A logo drawn instead of text: a PNG (or any picture Qt's readers take)
// with its alpha, or an SVG drawing rendered at the size each picture needs.
#pragma once

#include "TextDraw.h"

#include <cstdint>
#include <string>
#include <vector>

namespace watermark {

// A logo rendered at one size, in the picture as shown: its alpha as
// coverage and its colours premultiplied by it, each a mask over the same
// rectangle (left and top 0).
struct LogoImage {
    TextMask alpha, red, green, blue;
    int width() const { return alpha.width; }
    int height() const { return alpha.height; }
};

class Logo {
public:
    // The logo held in `bytes`, read from `name` (for messages). Throws
    // rtl::Exception when the bytes are neither an SVG drawing nor a picture
    // that can be read, or when the drawing has no size.
    Logo(std::vector<uint8_t> bytes, const std::string& name);

    // Height over width.
    double aspect() const { return double(height_) / width_; }

    // The logo `width` pixels wide and as tall as its aspect gives (at
    // least one pixel each way): an SVG drawing rendered at that size, a
    // picture scaled smoothly. Needs a QGuiApplication; may be called from
    // any thread. Throws rtl::EOutOfMemory.
    LogoImage render(int width) const;

private:
    std::vector<uint8_t> bytes_;
    bool svg_ = false;
    int width_ = 1, height_ = 1;
};

// The largest side a logo is rendered at.
inline constexpr int kMaxLogoSide = 16384;

}  // namespace watermark
