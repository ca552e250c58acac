// The chunks of a PNG file that the batch command keeps around the pixels
// libpng decodes and encodes again: found by walking the source's chunks,
// and spliced into libpng's output at the places they held. Pixel data and
// what describes it (IHDR, PLTE, tRNS, IDAT) are libpng's; every other
// chunk a marked picture may still carry is copied byte for byte.
#pragma once

#include "ByteSink.h"
#include "RasterFile.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace picture::png {

// A file that stops before its IEND, or before a chunk it has begun is complete.
inline constexpr const char* kPrematureEnd = "Premature end of PNG file";

// Where a kept chunk stood: before PLTE (gamma and colour space chunks must),
// between PLTE and the first IDAT, or after the image data.
enum class Place : uint8_t { BeforePalette, BeforeData, AfterData };

struct KeptChunk {
    Place place = Place::BeforePalette;
    // bKGD, sBIT and hIST speak in the colour type, depth and palette of the
    // pixels: they are kept only when the result's pixels take the same form.
    bool describesPixels = false;
    std::vector<uint8_t> bytes;  // the whole chunk: length, type, data and CRC
};

struct Header {
    uint32_t width = 0, height = 0;
    uint8_t depth = 0, colourType = 0, interlace = 0;
};

// What the walk finds in a file.
struct Chunks {
    Header header;
    std::vector<KeptChunk> kept;
    std::vector<uint8_t> exif;  // the eXIf chunk's TIFF data; empty without one
    bool animated = false;      // an acTL chunk before the image data (APNG)
};

// The signature and IHDR, every field checked as libpng checks it. Throws
// EInvalidGraphic in libpng's words: "Not a PNG file", "PNG file corrupted
// by ASCII conversion", "Invalid image width in IHDR" and the like.
Header ReadHeader(std::span<const uint8_t> file);

// Walks the chunks after IHDR up to IEND. Chunks whose CRC is wrong, and
// unknown ones not marked safe to copy (which an editor must drop once it
// changes the pixels), are left out. The walk stops quietly at damage
// (a length reaching past the end, a name that is not four letters): libpng
// reads the same bytes and says what is wrong. Throws what ReadHeader throws.
Chunks WalkChunks(std::span<const uint8_t> file);

// Hands `encoded` (a PNG file of IHDR, maybe PLTE and tRNS, IDAT and IEND,
// as libpng writes it) to `sink` with `kept` put back in their places:
// BeforePalette ones after IHDR, BeforeData ones before the first IDAT,
// AfterData ones before IEND. `first` goes right after IHDR, ahead of them.
void SpliceChunks(std::span<const uint8_t> encoded, std::span<const KeptChunk* const> kept,
                  std::span<const uint8_t> first, const ByteSink& sink);

// The chunk with the GPS position taken out of the EXIF of an eXIf chunk or
// the XMP packet of an uncompressed iTXt "XML:com.adobe.xmp"; nothing when
// it holds none.
std::optional<KeptChunk> WithoutGps(const KeptChunk& chunk);

// A whole chunk of `type` holding `data`, its CRC computed.
std::vector<uint8_t> MakeChunk(std::string_view type, std::span<const uint8_t> data);

// The tEXt chunk "Comment" holding `text`.
std::vector<uint8_t> CommentChunk(std::string_view text);

// Whether one of the chunks before the image data is CommentChunk(tag).
bool HasComment(const RangeReader& file, std::string_view tag);

}  // namespace picture::png
