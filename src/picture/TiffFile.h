// A TIFF file marked in place: the first page is read through libtiff into a
// bitmap to draw on, and written back by coding again only the strips whose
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

#include "Bitmap.h"
#include "Orientation.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace picture {

// True when the bytes start as a classic or big TIFF file does.
bool LooksLikeTiff(std::span<const uint8_t> head);

// The first page's size and how it is to be shown (its Orientation tag),
// read from its directory alone, without decoding any strip. Throws
// EInvalidGraphic for a file libtiff cannot open, in libtiff's words.
struct TiffPage {
    int width = 0, height = 0;
    Orientation orientation = Orientation::Normal;
};
TiffPage ReadTiffPage(std::span<const uint8_t> file);

class TiffFile {
public:
    // Reads the first page of `file`, which must outlive this object.
    // Throws EInvalidGraphic for damage (in libtiff's words) and for a form
    // that is not handled, EOutOfMemory past kMaxBitmapBytes.
    explicit TiffFile(std::span<const uint8_t> file);
    ~TiffFile();
    TiffFile(const TiffFile&) = delete;
    TiffFile& operator=(const TiffFile&) = delete;

    // The first page as stored, top row first in the bitmap's usual order:
    // 24-bit blue, green, red, or 32-bit with the alpha sample in the fourth
    // byte (not premultiplied). A greyscale page gives equal channels.
    const Bitmap& raster() const { return raster_; }
    Orientation orientation() const { return page_.orientation; }

    // The file with the first page's pixels taken from `drawn` (the raster,
    // drawn on). Only strips holding rows in [firstRow, endRow) are looked
    // at, and of those only the ones whose pixels differ are coded again:
    // a sample the drawing left alone keeps its full 16-bit value, and a
    // changed greyscale pixel takes the luminance of its colour. `jpegQuality`
    // (1 to 100) replaces the one estimated from the source for JPEG strips.
    // Throws EInvalidGraphic when libtiff cannot code a strip, or when the
    // file would outgrow the 4 GB that classic TIFF offsets reach.
    std::vector<uint8_t> write(const Bitmap& drawn, int firstRow, int endRow,
                               std::optional<int> jpegQuality = std::nullopt) const;

    // The quality JPEG strips are coded at: from the source's quantisation
    // tables, 75 (libtiff's default) when they cannot be read.
    int jpegQuality() const { return estimatedQuality_; }

private:
    struct Reader;
    std::span<const uint8_t> file_;
    TiffPage page_;
    Bitmap raster_;
    int estimatedQuality_ = 75;
    std::unique_ptr<Reader> reader_;
};

}  // namespace picture
