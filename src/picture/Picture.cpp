/*
 * Holds the document's single graphic in a variant and answers each question about it by visiting
 * with a set of lambdas joined by Overloaded. Loading picks a reader from the file extension, and
 * every replacement passes through setGraphic so that changed() bumps the generation and calls the
 * listener. Saving writes the held bytes of a JPEG image, icon or metafile as they are and encodes
 * only a bitmap, while saveAsJpeg always encodes what asShown gives.
 */
#include "Picture.h"

#include "BmpCodec.h"
#include "rtl/Exceptions.h"
#include "rtl/FileIO.h"
#include "rtl/SysUtils.h"

namespace picture {

namespace {

// Joins several lambdas into one visitor whose call operator picks the matching overload; the
// guide below lets Overloaded{...} deduce its types.
template <class... Ts> struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

std::vector<uint8_t> toVector(std::span<const uint8_t> bytes)
{
    return {bytes.begin(), bytes.end()};
}

// The one refusal of a save with nothing to write.
void refuseUnless(bool somethingToSave)
{
    if (!somethingToSave) throw rtl::EInvalidGraphic("There is no picture to save");
}

}  // namespace

namespace {

// Each reader throws on failure before anything is returned, so the caller's picture stays as it
// was.
Picture::Graphic readGraphic(Kind kind, const std::string& name)
{
    switch (kind) {
    case Kind::Bitmap:
        return ReadBmpFile(name);
    case Kind::Jpeg: {
        JpegImage image;
        image.loadFromFile(name);
        return image;
    }
    case Kind::Icon: {
        Icon icon;
        icon.loadFromBytes(rtl::ReadFileBytes(name));
        return icon;
    }
    case Kind::Metafile: {
        Metafile metafile;
        metafile.loadFromBytes(rtl::ReadFileBytes(name));
        return metafile;
    }
    }
    return {};
}

}  // namespace

void Picture::loadFromFile(const std::string& name)
{
    std::string extension = rtl::ExtractFileExt(name);
    // The leading dot is dropped so KindForExtension and the error message see the bare extension.
    if (!extension.empty()) extension.erase(0, 1);
    const auto kind = KindForExtension(extension);
    if (!kind) throw rtl::EInvalidGraphic("Unknown picture file extension (." + extension + ")");
    setGraphic(readGraphic(*kind, name));
}

void Picture::setGraphic(Graphic graphic)
{
    // The graphic is replaced before notifying, so the listener already sees the new one.
    graphic_ = std::move(graphic);
    changed();
}

int Picture::width() const
{
    // The generic lambda serves the four graphic alternatives, each of which must provide width().
    return std::visit(Overloaded{[](std::monostate) { return 0; }, [](const auto& g) { return g.width(); }},
                      graphic_);
}

int Picture::height() const
{
    return std::visit(Overloaded{[](std::monostate) { return 0; }, [](const auto& g) { return g.height(); }},
                      graphic_);
}

void Picture::assignBitmap(const Bitmap& bitmap)
{
    setGraphic(bitmap);
}

Bitmap& Picture::bitmapForDrawing()
{
    // A held bitmap is handed out in place and nothing is notified; the caller calls changed()
    // after drawing.
    if (auto* bitmap = std::get_if<Bitmap>(&graphic_)) return *bitmap;
    // Decode before replacing: a failure leaves the picture as it was.
    Bitmap drawn = asShown();
    // A metafile or no graphic gives an empty bitmap, and the replacement notifies even before
    // anything is drawn.
    setGraphic(std::move(drawn));
    return std::get<Bitmap>(graphic_);
}

Bitmap Picture::asShown() const
{
    return std::visit(Overloaded{[](std::monostate) { return Bitmap(); },
                                 [](const Bitmap& b) { return b; },
                                 [](const JpegImage& j) { return j.bitmap(); },
                                 [](const Icon& i) { return i.toBitmap(); },
                                 [](const Metafile&) { return Bitmap(); }},
                      graphic_);
}

std::vector<uint8_t> Picture::saveToBytes() const
{
    return std::visit(Overloaded{[](std::monostate) { return std::vector<uint8_t>(); },
                                 [](const Bitmap& b) { return WriteBmp(b); },
                                 [](const JpegImage& j) { return toVector(j.data()); },
                                 [](const Icon& i) { return toVector(i.data()); },
                                 [](const Metafile& m) { return toVector(m.data()); }},
                      graphic_);
}

bool Picture::hasPictureToSave() const
{
    const auto* bitmap = std::get_if<Bitmap>(&graphic_);
    // No graphic or a bitmap without pixels has nothing to save; any other graphic does.
    return hasGraphic() && !(bitmap != nullptr && bitmap->empty());
}

void Picture::saveToFile(const std::string& name) const
{
    refuseUnless(hasPictureToSave());
    // Held bytes are written straight from where they live; only a bitmap needs encoding.
    if (const auto* jpeg = std::get_if<JpegImage>(&graphic_)) {
        rtl::WriteFileBytes(name, jpeg->data());
        return;
    }
    rtl::WriteFileBytes(name, saveToBytes());
}

void Picture::saveAsJpeg(const std::string& name) const
{
    // A held JPEG image is decoded here and encoded again, not written as held.
    const Bitmap shown = asShown();
    refuseUnless(!shown.empty());
    rtl::WriteFileBytes(name, EncodeJpeg(shown));
}

void Picture::changed()
{
    // The generation rises even without a listener, so a reader can tell a change by comparing
    // numbers.
    ++generation_;
    if (onChange_) onChange_();
}

}  // namespace picture
