// What the batch command needs of a picture format kept by its own library:
// the size from the header alone, the picture read whole with everything
// around its pixels that it keeps, and the file written again in the same
// format once the mark is on the raster. A format is one RasterFormat value
// and the class behind it; the formats' own files say what each keeps.
#pragma once

#include "ByteSink.h"
#include "Orientation.h"
#include "Raster.h"
#include "rtl/Exceptions.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace picture {

struct PictureSize {
    int width = 0, height = 0;
};

// A reader's guard of its limit, after the header it decodes by: the
// caller has refused such a picture already, with its own words.
inline void RefuseMorePixels(uint64_t width, uint64_t height, uint64_t maxPixels)
{
    if (width * height > maxPixels) throw rtl::Exception("The picture has more pixels than allowed");
}

// How a marked picture is written.
struct WriteChoices {
    // A lossy format's quality (1 to 100); nothing: an estimate of the source's.
    std::optional<int> quality;
    // Text the result carries so that it is known again by isTagged; empty: none.
    std::string_view tag;
    // The GPS position removed from the EXIF and XMP kept.
    bool stripGps = false;
};

// A picture read by its format: its raster, to be drawn on, and the metadata
// it writes back with it.
class RasterFile {
public:
    virtual ~RasterFile() = default;

    virtual Raster& raster() = 0;
    // How the stored raster is shown, from the metadata kept (EXIF and the
    // format's own); Normal when nothing says otherwise.
    virtual Orientation orientation() const = 0;
    // The file in the source's format with the raster as it is now, handed to
    // `sink` (nothing reaches it when encoding fails before the end). Throws
    // the encoder's failures and the sink's.
    virtual void write(const WriteChoices& choices, const ByteSink& sink) const = 0;
};

// Copies `count` bytes at `offset` of a file; false when it holds fewer.
using RangeReader = std::function<bool(uint64_t offset, uint8_t* into, size_t count)>;

struct RasterFormat {
    const char* name;  // as a message names the format: "PNG"
    // The size the header gives, each field checked, without decoding a
    // pixel. Throws EInvalidGraphic with the library's message for a file
    // that is not one, or is cut short before the size.
    PictureSize (*readSize)(std::span<const uint8_t> file);
    // The picture, decoded under the limit of maxPixels (checked against the
    // header before anything is allocated). Throws EInvalidGraphic with the
    // library's words for a damaged or truncated file, rtl::Exception for
    // one the format refuses (an animation), EOutOfMemory.
    std::unique_ptr<RasterFile> (*read)(std::span<const uint8_t> file, uint64_t maxPixels);
    // Whether a file carries `tag` as write puts it, from a few small reads.
    bool (*isTagged)(const RangeReader& file, std::string_view tag);
};

}  // namespace picture
