// The chunks a PNG or WebP keeps around its pixels, from hostile bytes: the
// walk of PNG chunks and their splice into libpng's output, the walk of the
// WebP container and its assembly, the quality read from a VP8 frame header,
// the in-place tag's search; and, for small pictures, the whole read, mark
// and write through the format. A file that starts with neither signature
// is tried as each, its first byte choosing. What is kept reads back the
// same, nothing is read outside the input, and every walk ends.
#include "picture/PngChunks.h"
#include "picture/PngFile.h"
#include "picture/WebpChunks.h"
#include "picture/WebpFile.h"
#include "rtl/Exceptions.h"

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace {

constexpr uint64_t kSmallPicture = 1 << 16;

std::vector<uint8_t> Joined(std::span<const uint8_t> head, std::span<const uint8_t> rest)
{
    std::vector<uint8_t> bytes(head.begin(), head.end());
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    return bytes;
}

// A one-pixel grey PNG as libpng writes one: IHDR, IDAT, IEND.
std::vector<uint8_t> TinyPng()
{
    std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const uint8_t header[13] = {0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0};
    const uint8_t row[2] = {0, 128};
    uint8_t packed[64];
    uLongf packedSize = sizeof packed;
    compress(packed, &packedSize, row, sizeof row);
    for (const auto& chunk : {picture::png::MakeChunk("IHDR", header),
                              picture::png::MakeChunk("IDAT", {packed, size_t(packedSize)}),
                              picture::png::MakeChunk("IEND", {})})
        file.insert(file.end(), chunk.begin(), chunk.end());
    return file;
}

bool ReadsFrom(std::span<const uint8_t> bytes, uint64_t offset, uint8_t* into, size_t count)
{
    if (offset > bytes.size() || count > bytes.size() - offset) return false;
    std::memcpy(into, bytes.data() + offset, count);
    return true;
}

// Reads, marks a corner and writes a small picture, the GPS position stripped; what is
// written reads again at the same size and carries the tag.
void RoundTrip(const picture::RasterFormat& format, std::span<const uint8_t> file)
{
    try {
        const picture::PictureSize size = format.readSize(file);
        if (uint64_t(size.width) * uint64_t(size.height) > kSmallPicture) return;
        const auto picture = format.read(file, kSmallPicture);
        picture::Raster& raster = picture->raster();
        picture::Bitmap black(1, 1, 24), white(1, 1, 24);
        std::memset(white.mutableBits(), 0xFF, white.imageSize());
        std::memset(black.mutableBits(), 0x00, black.imageSize());
        black.mutableScanLine(0)[2] = white.mutableScanLine(0)[2] = 0xFF;  // solid red
        raster.blendInk({0, 0, 1, 1}, black, white);
        std::vector<uint8_t> written;
        picture->write({std::nullopt, "tag", true},
                       [&](std::span<const uint8_t> piece) { written.insert(written.end(), piece.begin(), piece.end()); });
        const auto again = format.read(written, kSmallPicture);
        if (again->raster().width() != raster.width() || again->raster().height() != raster.height()) __builtin_trap();
        if (!format.isTagged([&](uint64_t at, uint8_t* into, size_t count) { return ReadsFrom(written, at, into, count); },
                             "tag"))
            __builtin_trap();
    } catch (const rtl::Exception&) {
    }
}

void Png(std::span<const uint8_t> file)
{
    picture::png::Chunks chunks;
    try {
        chunks = picture::png::WalkChunks(file);
    } catch (const rtl::EInvalidGraphic&) {
        return;
    }
    std::vector<const picture::png::KeptChunk*> kept;
    for (const auto& chunk : chunks.kept) kept.push_back(&chunk);
    const std::vector<uint8_t> tiny = TinyPng();
    std::vector<uint8_t> spliced;
    picture::png::SpliceChunks(tiny, kept, {},
                               [&](std::span<const uint8_t> piece) { spliced.insert(spliced.end(), piece.begin(), piece.end()); });
    const picture::png::Chunks again = picture::png::WalkChunks(spliced);
    if (again.kept.size() != chunks.kept.size()) __builtin_trap();
    for (size_t i = 0; i < kept.size(); ++i)
        if (again.kept[i].bytes != chunks.kept[i].bytes) __builtin_trap();
    if (again.exif != chunks.exif) __builtin_trap();
    picture::png::HasComment([&](uint64_t at, uint8_t* into, size_t count) { return ReadsFrom(file, at, into, count); },
                             "tag");
    RoundTrip(picture::kPngFormat, file);
}

void Webp(std::span<const uint8_t> file)
{
    picture::webp::Container container;
    try {
        container = picture::webp::WalkContainer(file);
    } catch (const rtl::EInvalidGraphic&) {
        return;
    }
    for (const auto& chunk : container.image)
        if (chunk.is("VP8 "))
            if (const auto quality = picture::webp::EstimateQuality(chunk.payload); quality && (*quality < 1 || *quality > 100))
                __builtin_trap();
    std::vector<uint8_t> assembled;
    picture::webp::AssembleContainer(container.image, container.metadata, 7, 5, false,
                                     [&](std::span<const uint8_t> piece) { assembled.insert(assembled.end(), piece.begin(), piece.end()); });
    const picture::webp::Container again = picture::webp::WalkContainer(assembled);
    if (again.image.size() != container.image.size() || again.metadata.size() != container.metadata.size())
        __builtin_trap();
    for (size_t i = 0; i < container.image.size(); ++i)
        if (!std::equal(again.image[i].payload.begin(), again.image[i].payload.end(), container.image[i].payload.begin(),
                        container.image[i].payload.end()))
            __builtin_trap();
    picture::webp::HasTag([&](uint64_t at, uint8_t* into, size_t count) { return ReadsFrom(file, at, into, count); },
                          "tag");
    if (!container.animated) RoundTrip(picture::kWebpFormat, file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> input(data, size);
    static constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    static constexpr uint8_t kRiff[12] = {'R', 'I', 'F', 'F', 0xFF, 0xFF, 0xFF, 0x7F, 'W', 'E', 'B', 'P'};
    if (size >= 8 && std::memcmp(data, kPngSignature, 8) == 0) {
        Png(input);
    } else if (size >= 4 && std::memcmp(data, "RIFF", 4) == 0) {
        Webp(input);
    } else if (size >= 1 && data[0] % 2 == 0) {
        Png(Joined(kPngSignature, input.subspan(1)));
    } else if (size >= 1) {
        // The RIFF size is set to what follows, so the chunks are reached.
        std::vector<uint8_t> file = Joined(kRiff, input.subspan(1));
        const uint32_t riff = uint32_t(file.size() - 8);
        for (int i = 0; i < 4; ++i) file[size_t(4 + i)] = uint8_t(riff >> (8 * i));
        Webp(file);
    }
    return 0;
}
