/*
 * Reads a WebP still into a Raster through libwebp and writes it back, carrying the source's other
 * chunks across. The constructor first walks the container, copying every non-image chunk into
 * owned storage and noting whether the source is lossless or the quality it was estimated at, then
 * decodes pixels straight into the raster. write re-encodes with the same kind of compression and
 * takes the image chunks from libwebp's output. It then drops an old tag chunk equal to the new
 * tag, optionally strips GPS from EXIF and XMP, appends a non-empty tag last and reassembles the
 * file.
 */
#include "WebpFile.h"

#include "Exif.h"
#include "WebpChunks.h"
#include "Xmp.h"
#include "rtl/Exceptions.h"

#include <webp/decode.h>
#include <webp/encode.h>

#include <cstring>
#include <string>

namespace picture {

namespace {

using webp::Chunk;

// Encoder effort, traded for speed: libwebp's defaults are method 4 and
// lossless level 6.
constexpr int kLossyMethod = 3;
constexpr int kLosslessLevel = 2;

// Truncated data gets the same premature-end message the container walk uses; unknown statuses
// become a generic bitstream error.
[[noreturn]] void FailDecoding(VP8StatusCode status)
{
    switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY: throw rtl::EOutOfMemory(rtl::kOutOfMemory);
    case VP8_STATUS_NOT_ENOUGH_DATA: throw rtl::EInvalidGraphic(webp::kPrematureEnd);
    case VP8_STATUS_UNSUPPORTED_FEATURE: throw rtl::EInvalidGraphic("Unsupported WebP feature");
    default: throw rtl::EInvalidGraphic("WebP bitstream error");
    }
}

// Both of libwebp's out-of-memory codes become EOutOfMemory; any other error keeps its number in
// the message.
[[noreturn]] void FailEncoding(WebPEncodingError error)
{
    if (error == VP8_ENC_ERROR_OUT_OF_MEMORY || error == VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY)
        throw rtl::EOutOfMemory(rtl::kOutOfMemory);
    throw rtl::EInvalidGraphic("WebP encoding failed (libwebp error " + std::to_string(int(error)) + ")");
}

// A chunk of the source held by the picture, which outlives the source's bytes.
struct HeldChunk {
    std::array<char, 4> fourcc;
    std::vector<uint8_t> payload;
};

class WebpFile final : public RasterFile {
public:
    WebpFile(std::span<const uint8_t> file, uint64_t maxPixels);

    Raster& raster() override { return raster_; }
    Orientation orientation() const override;
    void write(const WriteChoices& choices, const ByteSink& sink) const override;

private:
    std::vector<uint8_t> encode(int quality) const;

    Raster raster_;
    // Every chunk the walk did not treat as image or VP8X, in file order; VP8X is rebuilt on
    // writing.
    std::vector<HeldChunk> metadata_;
    bool lossless_ = false;
    std::optional<int> quality_;  // a lossy source's, as estimated
};

WebpFile::WebpFile(std::span<const uint8_t> file, uint64_t maxPixels)
{
    const webp::Container container = webp::WalkContainer(file);
    // The container's own flags and chunks refuse an animation before libwebp is asked; libwebp's
    // features are checked again below.
    if (container.animated) throw rtl::Exception("An animated WebP: only still pictures are marked");
    for (const Chunk& chunk : container.metadata)
        metadata_.push_back({chunk.fourcc, {chunk.payload.begin(), chunk.payload.end()}});
    for (const Chunk& chunk : container.image) {
        if (chunk.is("VP8L")) lossless_ = true;
        // Stays empty when the frame header cannot be read, and for a VP8L source, so write falls
        // back to 75.
        if (chunk.is("VP8 ")) quality_ = webp::EstimateQuality(chunk.payload);
    }
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) throw rtl::EInvalidGraphic("WebP decoder version mismatch");
    const VP8StatusCode status = WebPGetFeatures(file.data(), file.size(), &config.input);
    if (status != VP8_STATUS_OK) FailDecoding(status);
    const WebPBitstreamFeatures& features = config.input;
    if (features.has_animation) throw rtl::Exception("An animated WebP: only still pictures are marked");
    // Checked before the raster is allocated, so an oversized file fails without the allocation.
    RefuseMorePixels(uint64_t(features.width), uint64_t(features.height), maxPixels);
    // Three or four 8-bit channels, matching the MODE_RGB or MODE_RGBA output chosen below.
    raster_ = Raster(features.width, features.height, features.has_alpha ? 4 : 3, 8);
    config.options.use_threads = 1;
    config.output.colorspace = features.has_alpha ? MODE_RGBA : MODE_RGB;
    // libwebp writes straight into the raster's rows at the raster's stride; the size covers every
    // row.
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = raster_.row(0);
    config.output.u.RGBA.stride = int(raster_.rowBytes());
    config.output.u.RGBA.size = raster_.rowBytes() * size_t(raster_.height());
    const VP8StatusCode decoded = WebPDecode(file.data(), file.size(), &config);
    // Called on both outcomes, before a failed status throws.
    WebPFreeDecBuffer(&config.output);
    if (decoded != VP8_STATUS_OK) FailDecoding(decoded);
}

Orientation WebpFile::orientation() const
{
    // The first EXIF chunk decides; a file with none reads as Normal.
    for (const HeldChunk& chunk : metadata_) {
        if (std::memcmp(chunk.fourcc.data(), "EXIF", 4) != 0) continue;
        // Some writers keep JPEG's "Exif\0\0" before the TIFF data, most do not.
        if (chunk.payload.size() >= 6 && std::memcmp(chunk.payload.data(), "Exif\0\0", 6) == 0)
            return ExifOrientation(chunk.payload);
        // ExifOrientation takes the JPEG form, so a bare TIFF payload such as "II*\0..." becomes
        // "Exif\0\0II*\0...".
        std::vector<uint8_t> payload = {'E', 'x', 'i', 'f', 0, 0};
        payload.insert(payload.end(), chunk.payload.begin(), chunk.payload.end());
        return ExifOrientation(payload);
    }
    return Orientation::Normal;
}

std::vector<uint8_t> WebpFile::encode(int quality) const
{
    WebPConfig config;
    if (!WebPConfigInit(&config)) FailEncoding(VP8_ENC_ERROR_INVALID_CONFIGURATION);
    if (lossless_) {
        WebPConfigLosslessPreset(&config, kLosslessLevel);
        // exact keeps the RGB values under fully transparent pixels, which lossless encoding would
        // otherwise be free to change.
        config.exact = 1;
    } else {
        config.quality = float(quality);
        config.method = kLossyMethod;
    }
    config.thread_level = 1;
    WebPPicture picture;
    if (!WebPPictureInit(&picture)) FailEncoding(VP8_ENC_ERROR_INVALID_CONFIGURATION);
    picture.use_argb = lossless_ ? 1 : 0;
    picture.width = raster_.width();
    picture.height = raster_.height();
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    const int stride = int(raster_.rowBytes());
    const int imported = raster_.hasAlpha() ? WebPPictureImportRGBA(&picture, raster_.row(0), stride)
                                            : WebPPictureImportRGB(&picture, raster_.row(0), stride);
    const bool encoded = imported != 0 && WebPEncode(&config, &picture) != 0;
    // A failed import is reported as out of memory, since picture.error_code is only read after an
    // import succeeds.
    const WebPEncodingError error = imported != 0 ? picture.error_code : VP8_ENC_ERROR_OUT_OF_MEMORY;
    WebPPictureFree(&picture);
    // The writer's buffer is cleared on every path: on failure, when the copy throws, and after
    // the copy.
    if (!encoded) {
        WebPMemoryWriterClear(&writer);
        FailEncoding(error);
    }
    std::vector<uint8_t> bytes;
    try {
        bytes.assign(writer.mem, writer.mem + writer.size);
    } catch (...) {
        WebPMemoryWriterClear(&writer);
        throw;
    }
    WebPMemoryWriterClear(&writer);
    return bytes;
}

// Example: a lossy source estimated at 82 with no quality chosen is written at 82; a choice always
// wins.
void WebpFile::write(const WriteChoices& choices, const ByteSink& sink) const
{
    // libwebp's own default quality where the source's cannot be read.
    const std::vector<uint8_t> encoded =
        rtl::TranslateOutOfMemory([&] { return encode(choices.quality.value_or(quality_.value_or(75))); });
    // The walk of libwebp's own output yields its ALPH, VP8 or VP8L chunks; any VP8X it made is
    // dropped.
    const webp::Container made = webp::WalkContainer(encoded);
    std::vector<std::vector<uint8_t>> edited;
    // Without the reserve a push_back could reallocate and leave earlier spans into edited
    // dangling.
    edited.reserve(metadata_.size());  // the spans below stay valid
    std::vector<Chunk> metadata;
    for (const HeldChunk& chunk : metadata_) {
        const std::string_view fourcc(chunk.fourcc.data(), 4);
        // Marking a file again with the same tag replaces its chunk instead of adding a second; a
        // different tag is kept.
        const bool oldTag = fourcc == webp::kTagChunk &&
                            std::string_view(reinterpret_cast<const char*>(chunk.payload.data()), chunk.payload.size()) ==
                                choices.tag;
        if (oldTag) continue;
        std::vector<uint8_t> payload = chunk.payload;
        // Stripping works on a copy; chunks left unchanged keep pointing at the held payload.
        const bool stripped = choices.stripGps && ((fourcc == "EXIF" && StripBareExifGps(payload)) ||
                                                   (fourcc == "XMP " && StripBareXmpGps(payload)));
        if (stripped) edited.push_back(std::move(payload));
        metadata.push_back({chunk.fourcc, stripped ? std::span<const uint8_t>(edited.back()) : chunk.payload});
    }
    // The tag goes last, where HasTag reads it with two small reads.
    if (!choices.tag.empty()) {
        Chunk tag{{}, {reinterpret_cast<const uint8_t*>(choices.tag.data()), choices.tag.size()}};
        std::memcpy(tag.fourcc.data(), webp::kTagChunk.data(), 4);
        metadata.push_back(tag);
    }
    webp::AssembleContainer(made.image, metadata, raster_.width(), raster_.height(), raster_.hasAlpha(), sink);
}

PictureSize ReadWebpSize(std::span<const uint8_t> file)
{
    // Walked first so a bad container fails as it would on a full read.
    webp::WalkContainer(file);
    int width = 0, height = 0;
    if (!WebPGetInfo(file.data(), file.size(), &width, &height)) throw rtl::EInvalidGraphic("WebP bitstream error");
    return {width, height};
}

std::unique_ptr<RasterFile> ReadWebp(std::span<const uint8_t> file, uint64_t maxPixels)
{
    // Running out of memory anywhere in construction surfaces as EOutOfMemory.
    return rtl::TranslateOutOfMemory([&] { return std::make_unique<WebpFile>(file, maxPixels); });
}

}  // namespace

const RasterFormat kWebpFormat = {"WebP", ReadWebpSize, ReadWebp, webp::HasTag};

}  // namespace picture
