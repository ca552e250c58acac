// A Windows icon file, held as read and drawn through Qt's icon reader.
#pragma once

#include "Bitmap.h"

#include "HeldBytes.h"

#include <cstdint>
#include <span>
#include <vector>

namespace picture {

class Icon {
public:
    // Checks the icon directory against the file's real size; the size comes
    // from the first entry. Throws EInvalidGraphic "Icon image is not valid".
    void loadFromBytes(std::vector<uint8_t> bytes);

    int width() const { return width_; }
    int height() const { return height_; }
    std::span<const uint8_t> data() const { return data_.span(); }

    // The icon drawn as a 32-bit bitmap (empty when Qt cannot draw it).
    Bitmap toBitmap() const;

private:
    HeldBytes data_;
    int width_ = 0;
    int height_ = 0;
};

}  // namespace picture
