#include "WebpChunks.h"

#include "rtl/Exceptions.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace picture::webp {

namespace {

constexpr size_t kChunkHeader = 8;  // fourcc and little-endian size
constexpr uint8_t kAnimationFlag = 0x02, kXmpFlag = 0x04, kExifFlag = 0x08, kAlphaFlag = 0x10, kIccFlag = 0x20;

uint32_t Little32(const uint8_t* p)
{
    return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void PutLittle(std::vector<uint8_t>& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

size_t Padded(size_t size)
{
    return size + (size & 1);
}

// The boolean entropy decoder of a VP8 frame header (RFC 6386, section 7),
// reading zeros past the partition's end as libvpx does.
class BoolReader {
public:
    explicit BoolReader(std::span<const uint8_t> data) : data_(data)
    {
        value_ = uint32_t(next()) << 8;
        value_ |= next();
    }

    bool bit(uint8_t probability = 128)
    {
        const uint32_t split = 1 + (((range_ - 1) * probability) >> 8);
        const uint32_t bigSplit = split << 8;
        bool one = value_ >= bigSplit;
        if (one) {
            range_ -= split;
            value_ -= bigSplit;
        } else {
            range_ = split;
        }
        while (range_ < 128) {
            value_ <<= 1;
            range_ <<= 1;
            if (++bits_ == 8) {
                bits_ = 0;
                value_ |= next();
            }
        }
        return one;
    }

    int literal(int bits)
    {
        int value = 0;
        while (bits-- > 0) value = value << 1 | int(bit());
        return value;
    }
    // A flag, then a magnitude and its sign when the flag is set.
    int signedIfPresent(int bits)
    {
        if (!bit()) return 0;
        const int magnitude = literal(bits);
        return bit() ? -magnitude : magnitude;
    }

private:
    uint8_t next() { return position_ < data_.size() ? data_[position_++] : 0; }

    std::span<const uint8_t> data_;
    size_t position_ = 0;
    uint32_t value_ = 0, range_ = 255;
    int bits_ = 0;
};

// The quantizer index of the quality the frame was made at, from the first partition.
int QualityQuantizer(BoolReader& header)
{
    header.literal(2);  // colour space, clamping
    int segments[4] = {};
    bool absolute = false, segmented = header.bit();
    if (segmented) {
        const bool updateMap = header.bit();
        if (header.bit()) {
            absolute = header.bit();
            for (int& q : segments) q = header.signedIfPresent(7);
            for (int i = 0; i < 4; ++i) header.signedIfPresent(6);  // loop filter levels
        }
        if (updateMap)
            for (int i = 0; i < 3; ++i)
                if (header.bit()) header.literal(8);
    }
    header.literal(1 + 6 + 3);  // filter type, level, sharpness
    if (header.bit() && header.bit())
        for (int i = 0; i < 8; ++i) header.signedIfPresent(6);  // reference and mode deltas
    header.literal(2);  // partitions
    const int base = header.literal(7);
    if (!segmented) return base;
    int coarsest = 0, finest = 127;
    for (const int q : segments) {
        const int index = std::clamp(absolute ? q : base + q, 0, 127);
        coarsest = std::max(coarsest, index);
        finest = std::min(finest, index);
    }
    // libwebp gives each segment the quality's quantizer raised to a power
    // around 1 (busier parts coarser): the coarsest segment lies nearest the
    // quality's own, a little beyond it.
    return (3 * coarsest + finest + 2) / 4;
}

}  // namespace

Container WalkContainer(std::span<const uint8_t> file)
{
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(file.data() + 8, "WEBP", 4) != 0)
        throw rtl::EInvalidGraphic(file.size() < 12 && file.size() >= 4 && std::memcmp(file.data(), "RIFF", 4) == 0
                                       ? kPrematureEnd
                                       : "Not a WebP file");
    const uint32_t riffSize = Little32(file.data() + 4);
    if (riffSize < 4 || riffSize > file.size() - 8) throw rtl::EInvalidGraphic(kPrematureEnd);
    const size_t end = 8 + size_t(riffSize);
    Container found;
    size_t at = 12;
    while (at < end) {
        if (end - at < kChunkHeader) throw rtl::EInvalidGraphic(kPrematureEnd);
        Chunk chunk;
        std::memcpy(chunk.fourcc.data(), file.data() + at, 4);
        const uint32_t size = Little32(file.data() + at + 4);
        if (size > end - at - kChunkHeader) throw rtl::EInvalidGraphic(kPrematureEnd);
        chunk.payload = file.subspan(at + kChunkHeader, size);
        // The pad byte of the last chunk may be missing: libwebp takes such files.
        at = std::min(end, at + kChunkHeader + Padded(size));
        if (chunk.is("VP8X"))
            found.animated = found.animated || (size >= 1 && (chunk.payload[0] & kAnimationFlag) != 0);
        else if (chunk.is("ANIM") || chunk.is("ANMF"))
            found.animated = true;
        else if (chunk.is("ALPH") || chunk.is("VP8 ") || chunk.is("VP8L"))
            found.image.push_back(chunk);
        else
            found.metadata.push_back(chunk);
    }
    return found;
}

void AssembleContainer(const std::vector<Chunk>& image, const std::vector<Chunk>& metadata, int width, int height,
                       bool alpha, const ByteSink& sink)
{
    const auto named = [&](std::string_view name) {
        return std::any_of(metadata.begin(), metadata.end(), [&](const Chunk& c) { return c.is(name); });
    };
    const bool extended = !metadata.empty() || alpha;
    std::vector<Chunk> ordered;
    const auto take = [&](const std::vector<Chunk>& from, auto&& wanted) {
        for (const Chunk& chunk : from)
            if (wanted(chunk)) ordered.push_back(chunk);
    };
    take(metadata, [](const Chunk& c) { return c.is("ICCP"); });
    take(image, [](const Chunk&) { return true; });
    take(metadata, [](const Chunk& c) { return c.is("EXIF"); });
    take(metadata, [](const Chunk& c) { return c.is("XMP "); });
    take(metadata, [](const Chunk& c) { return !c.is("ICCP") && !c.is("EXIF") && !c.is("XMP "); });

    std::vector<uint8_t> head = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'};
    if (extended) {
        head.insert(head.end(), {'V', 'P', '8', 'X', 10, 0, 0, 0});
        head.push_back(uint8_t((named("ICCP") ? kIccFlag : 0) | (alpha ? kAlphaFlag : 0) |
                               (named("EXIF") ? kExifFlag : 0) | (named("XMP ") ? kXmpFlag : 0)));
        head.insert(head.end(), {0, 0, 0});
        PutLittle(head, uint32_t(width - 1), 3);
        PutLittle(head, uint32_t(height - 1), 3);
    }
    uint64_t riffSize = head.size() - 8;
    for (const Chunk& chunk : ordered) riffSize += kChunkHeader + Padded(chunk.payload.size());
    if (riffSize > 0xFFFFFFFEu) throw rtl::EInvalidGraphic("The WebP file would be larger than 4 GB");
    std::vector<uint8_t> size;
    PutLittle(size, uint32_t(riffSize), 4);
    std::copy(size.begin(), size.end(), head.begin() + 4);
    sink(head);
    static constexpr uint8_t kPad[1] = {0};
    for (const Chunk& chunk : ordered) {
        std::vector<uint8_t> header(chunk.fourcc.begin(), chunk.fourcc.end());
        PutLittle(header, uint32_t(chunk.payload.size()), 4);
        sink(header);
        sink(chunk.payload);
        if (chunk.payload.size() & 1) sink(kPad);
    }
}

std::optional<int> EstimateQuality(std::span<const uint8_t> vp8)
{
    // The frame tag, the key frame's start code, width and height.
    if (vp8.size() < 10 || (vp8[0] & 1) != 0 || vp8[3] != 0x9D || vp8[4] != 0x01 || vp8[5] != 0x2A)
        return std::nullopt;
    const size_t partition = (vp8[0] | size_t(vp8[1]) << 8 | size_t(vp8[2]) << 16) >> 5;
    BoolReader header(vp8.subspan(10, std::min(partition, vp8.size() - 10)));
    const int q = QualityQuantizer(header);
    // libwebp's encoder: q = 127 (1 - cbrt(c)), where c is 2/3 of the
    // quality (as a fraction) below 0.75 and twice it less one above.
    const double c = std::pow(1 - q / 127.0, 3);
    const double quality = c < 0.5 ? c * 1.5 : (c + 1) / 2;
    return std::clamp(int(std::lround(quality * 100)), 1, 100);
}

bool HasTag(const RangeReader& file, std::string_view tag)
{
    // The tag is written as the last chunk, where two small reads find it
    // however many chunks come before.
    uint8_t head[12];
    if (!file(0, head, sizeof head) || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WEBP", 4) != 0)
        return false;
    const uint64_t end = 8 + uint64_t(Little32(head + 4));
    const uint64_t chunk = kChunkHeader + Padded(tag.size());
    if (end < 12 + chunk) return false;
    std::vector<uint8_t> last(chunk);
    if (!file(end - chunk, last.data(), last.size())) return false;
    return std::memcmp(last.data(), kTagChunk.data(), 4) == 0 && Little32(last.data() + 4) == tag.size() &&
           std::equal(tag.begin(), tag.end(), last.begin() + kChunkHeader);
}

}  // namespace picture::webp
