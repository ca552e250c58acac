// A HEIC file marked and written again through libheif: the primary image
// is decoded with its rotation and mirroring (irot, imir) applied, which is
// how HEIF readers show it (libheif, ImageMagick, browsers: an EXIF
// orientation does not turn a HEIF picture), and the result is that raster
// coded with HEVC at a quality estimated from the source (or the one asked
// for), without transforms. A turned source's EXIF orientation, which
// describes the same turn, is set to 1, so that no reader that looks there
// turns the result again; any other stays as it was. Kept: the ICC profile
// and the colour description (nclx), EXIF, XMP and any other metadata item
// of the primary image. A source with a thumbnail gets one made from the
// marked picture; the source's own, unmarked, is never copied. Depth maps,
// auxiliary images and further images are not kept, and a picture of more
// than 8 bits per channel is written with 8.
#pragma once

#include "RasterFile.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct heif_image;
struct heif_image_handle;

namespace picture {

// True when the bytes start with an ISO file-type box whose brands say HEIF
// with HEVC pictures (heic, heix, heim, heis, or mif1 without AVIF's avif).
bool LooksLikeHeic(std::span<const uint8_t> head);

// HEIC for the batch command.
extern const RasterFormat kHeifFormat;

// The primary image's size as shown, read from the file's boxes without
// decoding. Throws EInvalidGraphic with libheif's words.
PictureSize ReadHeifSize(std::span<const uint8_t> file);

// Why this system cannot write HEIC (libheif without an HEVC encoder);
// nothing when it can.
std::optional<std::string> HeicEncodingUnavailable();

class HeifFile : public RasterFile {
public:
    // Decodes the primary image of `file` after checking its size against
    // maxPixels. Throws EInvalidGraphic for damage or a file that is not
    // HEVC-coded HEIF, in libheif's words where it gives them, rtl::Exception
    // past maxPixels, and EOutOfMemory.
    HeifFile(std::span<const uint8_t> file, uint64_t maxPixels);

    // The picture as shown: 8-bit RGB, or RGBA (not premultiplied).
    Raster& raster() override { return raster_; }
    // Normal: the raster is the picture as shown.
    Orientation orientation() const override { return Orientation::Normal; }
    // The EXIF item's TIFF structure behind "Exif\0\0".
    std::vector<uint8_t> exifPayload() const override;

    // The quality the source seems to be coded at, from its bits per pixel
    // on a scale measured with x265 on photographs: 30 to 95.
    int estimatedQuality() const { return quality_; }

    // The HEIC file of the raster at choices.quality (the estimate when not
    // given), with what the source kept. Throws EInvalidGraphic with the
    // encoder's words, and the reason of HeicEncodingUnavailable when there
    // is no encoder.
    void write(const WriteChoices& choices, const ByteSink& sink) const override;

private:
    void readPixels(heif_image* image, bool alpha);
    void readMetadata(heif_image_handle* handle, bool transformed);

    struct Metadata {
        std::string type, contentType;
        std::vector<uint8_t> data;
    };
    Raster raster_;
    int quality_ = 75;
    std::vector<Metadata> metadata_;
    uint32_t iccType_ = 0;
    std::vector<uint8_t> icc_;
    struct Nclx {
        int primaries = 0, transfer = 0, matrix = 0;
        bool fullRange = false;
    };
    std::optional<Nclx> nclx_;
    int thumbnailSize_ = 0;                     // the longer edge of the source's thumbnail; 0 without one
};

}  // namespace picture
