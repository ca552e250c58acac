// A TIFF file marked in place: the first page is read through libtiff into a
// raster to draw on, and written back by coding again only the strips whose
// pixels the drawing changed. Every other byte of the file stays where it
// was: the tags of the first page (EXIF and GPS directories, ICC profile,
// XMP, IPTC, resolution, maker notes with their offsets), its untouched
// strips, and every later page. The strips coded again keep the source's
// compression (none, PackBits, LZW, Deflate, or JPEG at a quality read from
// the source's tables), predictor, byte order and strip layout.
//
// Handled: strips (not tiles) of 8 or 16-bit unsigned samples, one plane
// interleaved, RGB or greyscale (black or white as zero), with or without
// one alpha sample, and JPEG-compressed YCbCr. Everything else (CMYK, Lab,
// palette, 1-bit, tiles, separate planes, floating point, old-style JPEG,
// BigTIFF) is refused with a message that says what the file holds.
#pragma once

#include "RasterFile.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace picture {

// TIFF for the batch command. A result written with a tag carries it as the
// ASCII value of the private tag 65000 in a copy of the first directory.
extern const RasterFormat kTiffFormat;

// The first page's size, read from its directory alone, without decoding
// any strip. Throws EInvalidGraphic for a file libtiff cannot open, in
// libtiff's words.
PictureSize ReadTiffSize(std::span<const uint8_t> file);

class TiffFile : public RasterFile {
public:
    // Reads the first page of `file`, which must outlive this object, after
    // checking its size against maxPixels. Throws EInvalidGraphic for damage
    // (in libtiff's words) and for a form that is not handled, rtl::Exception
    // past maxPixels, EOutOfMemory past kMaxBitmapBytes.
    TiffFile(std::span<const uint8_t> file, uint64_t maxPixels);
    ~TiffFile() override;

    // The first page as stored: grey or RGB, with the alpha sample when
    // there is one (not premultiplied), at the page's depth; an extra sample
    // that is not alpha stays in the file, not here. Black is 0.
    Raster& raster() override { return raster_; }
    // The page's Orientation tag.
    Orientation orientation() const override { return orientation_; }
    // The whole file behind "Exif\0\0": a TIFF file is the structure EXIF
    // borrows, its own IFD0 tags (Artist, Make) and EXIF directory included.
    std::vector<uint8_t> exifPayload() const override;

    // The file with the first page's pixels taken from the raster: only
    // strips holding rows of raster().changed() are looked at, and of those
    // only the ones whose pixels differ from the source are coded again. A
    // pixel left alone keeps its samples bit for bit; a greyscale page stays
    // greyscale, coloured ink taking its luminance. JPEG strips are coded at
    // choices.quality, or at the quality read from the source's tables
    // (jpegQuality()). Throws EInvalidGraphic when libtiff cannot code a
    // strip, or when the file would outgrow the 4 GB classic TIFF reaches.
    void write(const WriteChoices& choices, const ByteSink& sink) const override;

    int jpegQuality() const { return estimatedQuality_; }

private:
    struct Reader;
    std::span<const uint8_t> file_;
    Orientation orientation_ = Orientation::Normal;
    Raster raster_;
    int estimatedQuality_ = 75;
    std::unique_ptr<Reader> reader_;
};

}  // namespace picture
