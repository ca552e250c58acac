// The RIFF container of a WebP file, walked by the batch command: the
// chunks it keeps around the pixels libwebp decodes and encodes again, and
// the container put together again around libwebp's new image chunks.
// Also the quality a lossy source was made at, read from its VP8 frame header.
#pragma once

#include "ByteSink.h"
#include "RasterFile.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace picture::webp {

inline constexpr const char* kPrematureEnd = "Premature end of WebP file";

struct Chunk {
    std::array<char, 4> fourcc{};
    std::span<const uint8_t> payload;
    bool is(std::string_view name) const { return std::string_view(fourcc.data(), 4) == name; }
};

// What the walk finds in a file.
struct Container {
    std::vector<Chunk> image;     // ALPH and VP8 , or VP8L: the image as libwebp wrote it
    std::vector<Chunk> metadata;  // ICCP, EXIF, XMP and chunks of other names, in file order
    bool animated = false;        // the VP8X flag, or ANIM and ANMF chunks
};

// Walks the container of `file`, which the spans point into. Throws
// EInvalidGraphic "Not a WebP file" for another RIFF form or none, and
// kPrematureEnd for a file shorter than its RIFF header says or a chunk that
// runs past the end.
Container WalkContainer(std::span<const uint8_t> file);

// The file of `image` chunks (taken from libwebp's output) with `metadata`:
// VP8X first when there is metadata, with the flags of what follows and the
// canvas's size, then ICCP, the image, EXIF, XMP and the other chunks.
void AssembleContainer(const std::vector<Chunk>& image, const std::vector<Chunk>& metadata, int width, int height,
                       bool alpha, const ByteSink& sink);

// The quality (1 to 100) libwebp's encoder would have been given to make a
// key frame with these quantizers: the segments' quantizers read from the
// VP8 frame header, mapped back through the encoder's curve (within a few
// points of the quality given). Nothing when the header cannot be read.
std::optional<int> EstimateQuality(std::span<const uint8_t> vp8);

// The four letters of the in-place tag's chunk.
inline constexpr std::string_view kTagChunk = "SYWM";

// Whether the file's last chunk is a kTagChunk chunk whose payload is `tag`,
// as AssembleContainer puts it when it is the last of the metadata.
bool HasTag(const RangeReader& file, std::string_view tag);

}  // namespace picture::webp
