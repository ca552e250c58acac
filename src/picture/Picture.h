// The document: at most one graphic (a bitmap, a JPEG image, an icon or a
// metafile), chosen by file extension when loaded, and the three ways the
// commands use it as a bitmap.
#pragma once

#include "Bitmap.h"
#include "FileFormats.h"
#include "Icon.h"
#include "JpegImage.h"
#include "Metafile.h"

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace picture {

class Picture {
public:
    using Graphic = std::variant<std::monostate, Bitmap, JpegImage, Icon, Metafile>;

    const Graphic& graphic() const { return graphic_; }
    bool hasGraphic() const { return !std::holds_alternative<std::monostate>(graphic_); }
    template <class T> bool holds() const { return std::holds_alternative<T>(graphic_); }

    // Loads a file as the kind its extension names. The held graphic is
    // replaced only when reading succeeded. Throws EInvalidGraphic
    // "Unknown picture file extension (.<ext>)", EFOpenError and the readers' errors.
    void loadFromFile(const std::string& name);

    // Replaces the graphic (notifies).
    void setGraphic(Graphic graphic);

    // The held graphic's size; 0 x 0 when there is none.
    int width() const;
    int height() const;

    // Puts a bitmap into the picture: whatever was held is discarded without
    // conversion, and the picture holds a copy of `bitmap` (sharing its pixels).
    void assignBitmap(const Bitmap& bitmap);

    // The bitmap to draw on in place: the held bitmap; a held JPEG image (or
    // icon) is first replaced by a bitmap of its decoded pixels; with nothing
    // (or a metafile) an empty bitmap takes its place. Call changed() after drawing.
    Bitmap& bitmapForDrawing();

    // The picture as shown, without changing it: the held bitmap, a JPEG
    // image's decoded bitmap, an icon's drawing, or an empty bitmap.
    Bitmap asShown() const;

    // The bytes the held graphic writes of itself: a BMP file image, the
    // JPEG data, the icon or metafile as read; nothing without a graphic.
    std::vector<uint8_t> saveToBytes() const;

    // Whether a save has anything to write: a graphic other than a bitmap
    // without pixels.
    bool hasPictureToSave() const;

    // Writes the held graphic to a file in its own format (safely replacing
    // any file there). Throws EInvalidGraphic "There is no picture to save",
    // writing nothing, when hasPictureToSave() is false.
    void saveToFile(const std::string& name) const;

    // Writes the picture as shown, encoded as JPEG (safely replacing any file
    // there). Throws the same EInvalidGraphic, writing nothing, when nothing
    // is shown (no graphic, a bitmap without pixels, a metafile).
    void saveAsJpeg(const std::string& name) const;

    // Every change of the picture bumps the generation and calls the listener,
    // which the picture area uses to repaint.
    void changed();
    uint64_t generation() const { return generation_; }
    void setOnChange(std::function<void()> listener) { onChange_ = std::move(listener); }

private:
    Graphic graphic_;
    uint64_t generation_ = 0;
    std::function<void()> onChange_;
};

}  // namespace picture
