// A Windows metafile (enhanced, or placeable Windows metafile), held as read.
// Its extent comes from the header; nothing is drawn.
#pragma once

#include "HeldBytes.h"

#include <cstdint>
#include <span>
#include <vector>

namespace picture {

class Metafile {
public:
    // Throws EInvalidGraphic "Metafile is not valid".
    void loadFromBytes(std::vector<uint8_t> bytes);

    int width() const { return width_; }    // pixels at 96 per inch
    int height() const { return height_; }
    bool enhanced() const { return enhanced_; }
    std::span<const uint8_t> data() const { return data_.span(); }

private:
    HeldBytes data_;
    int width_ = 0;
    int height_ = 0;
    bool enhanced_ = false;
};

}  // namespace picture
