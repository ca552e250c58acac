// The WebP container walked and put together again, and the quality a lossy
// source was made at read back from its frame header.
#include "picture/WebpChunks.h"
#include "rtl/Exceptions.h"

#include <gtest/gtest.h>
#include <webp/encode.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using picture::webp::Chunk;

// A busy picture, so that the encoder's quantizers matter.
std::vector<uint8_t> Noise(int width, int height)
{
    // One byte for each of three channels, rows packed with no padding; the size_t casts do the
    // multiplication outside int.
    std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3);
    uint32_t state = 12345;
    for (size_t i = 0; i < rgb.size(); ++i) {
        // A linear congruential step from a fixed seed, so every run encodes the same picture and
        // the quality read back stays reproducible.
        state = state * 1103515245u + 12345u;
        // Bits from above bit 16 of the state feed the noise; i / 3 % width is the pixel's column,
        // so a slow left-to-right ramp is added before the sum wraps into a byte, e.g. column 159
        // adds 39.
        rgb[i] = uint8_t((state >> 16) / 2 + (i / 3 % size_t(width)) / 4);
    }
    return rgb;
}

std::vector<uint8_t> Lossy(int quality)
{
    const std::vector<uint8_t> rgb = Noise(160, 120);
    uint8_t* out = nullptr;
    // The stride 160 * 3 matches the packed rows. libwebp allocates out, so the bytes are copied
    // into a vector before WebPFree releases it.
    const size_t size = WebPEncodeRGB(rgb.data(), 160, 120, 160 * 3, float(quality), &out);
    std::vector<uint8_t> file(out, out + size);
    WebPFree(out);
    return file;
}

std::span<const uint8_t> Vp8Of(const std::vector<uint8_t>& file)
{
    // Gives the payload of the first "VP8 " chunk among the image chunks; a file without one gives
    // an empty span.
    for (const Chunk& chunk : picture::webp::WalkContainer(file).image)
        if (chunk.is("VP8 ")) return chunk.payload;
    return {};
}

TEST(WebpChunksTest, ReadsBackTheQualityALossyPictureWasMadeAt)
{
    // The estimate must land within 6 of the quality asked for, e.g. a file made at 75 passes for
    // any estimate from 69 to 81.
    for (const int quality : {10, 30, 50, 75, 90, 100}) {
        const std::vector<uint8_t> file = Lossy(quality);
        const std::optional<int> estimate = picture::webp::EstimateQuality(Vp8Of(file));
        ASSERT_TRUE(estimate) << quality;
        EXPECT_NEAR(*estimate, quality, 6) << "made at " << quality;
    }
    // Three bytes cannot hold a VP8 frame header, so no estimate comes back.
    EXPECT_FALSE(picture::webp::EstimateQuality(std::vector<uint8_t>{1, 2, 3})) << "too short for a frame header";
}

// Builds one RIFF chunk: the four-character code, the payload length as 4 little-endian bytes, the
// payload, and a pad byte after an odd length; "odd" gives 4 + 4 + 3 + 1 = 12 bytes.
std::vector<uint8_t> ChunkBytes(std::string_view fourcc, std::string_view payload)
{
    std::vector<uint8_t> bytes(fourcc.begin(), fourcc.end());
    for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(payload.size() >> (8 * i)));
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    if (payload.size() & 1) bytes.push_back(0);
    return bytes;
}

// Wraps the chunks in a RIFF "WEBP" form; a positive extraSize makes the size field claim more
// bytes than follow, as a cut-short file would.
std::vector<uint8_t> Riff(const std::vector<std::vector<uint8_t>>& chunks, int extraSize = 0)
{
    std::vector<uint8_t> body = {'W', 'E', 'B', 'P'};
    for (const auto& chunk : chunks) body.insert(body.end(), chunk.begin(), chunk.end());
    std::vector<uint8_t> file = {'R', 'I', 'F', 'F'};
    // The size covers "WEBP" and every chunk, little-endian; one "frame" chunk (8 header bytes, 5
    // payload, 1 pad) gives 4 + 14 = 18.
    for (int i = 0; i < 4; ++i) file.push_back(uint8_t((body.size() + size_t(extraSize)) >> (8 * i)));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

TEST(WebpChunksTest, SortsImageFromMetadataAndRefusesWhatIsCutShort)
{
    // One chunk of each sort: the VP8X header, ICCP and EXIF metadata, ALPH and VP8 image data,
    // and an unknown code last.
    const std::vector<uint8_t> file = Riff({ChunkBytes("VP8X", std::string(10, '\0')), ChunkBytes("ICCP", "icc"),
                                            ChunkBytes("ALPH", "a"), ChunkBytes("VP8 ", "frame"),
                                            ChunkBytes("EXIF", "exif"), ChunkBytes("abcd", "odd")});
    const picture::webp::Container walked = picture::webp::WalkContainer(file);
    // VP8X lands in neither list; image keeps ALPH before VP8 as in the file, and metadata keeps
    // ICCP, EXIF and the unknown chunk in file order.
    ASSERT_EQ(walked.image.size(), 2u);
    EXPECT_TRUE(walked.image[0].is("ALPH"));
    ASSERT_EQ(walked.metadata.size(), 3u);
    EXPECT_TRUE(walked.metadata[2].is("abcd"));
    EXPECT_FALSE(walked.animated);

    // The first payload byte of VP8X holds the flags; here only the bit that marks an animation is
    // set.
    std::vector<uint8_t> animated = Riff({ChunkBytes("VP8X", std::string("\x02", 1) + std::string(9, '\0'))});
    EXPECT_TRUE(picture::webp::WalkContainer(animated).animated);
    // An ANIM chunk alone, with no VP8X, also marks the file animated.
    EXPECT_TRUE(picture::webp::WalkContainer(Riff({ChunkBytes("ANIM", "123456")})).animated);

    const auto refused = [](const std::vector<uint8_t>& bytes) {
        try {
            picture::webp::WalkContainer(bytes);
        } catch (const rtl::EInvalidGraphic& e) {
            return e.message();
        }
        return std::string("taken");
    };
    // The RIFF size claims 10 bytes more than the file holds.
    EXPECT_EQ(refused(Riff({ChunkBytes("VP8 ", "frame")}, 10)), "Premature end of WebP file") << "RIFF size too big";
    std::vector<uint8_t> cut = Riff({ChunkBytes("VP8 ", "frame!")});
    // Byte 16 is the low byte of the first chunk's length, after 12 bytes of RIFF header and the
    // 4-byte code; 50 is far more than the 6 payload bytes that follow.
    cut[16] = 50;  // the chunk claims more than the file holds
    EXPECT_EQ(refused(cut), "Premature end of WebP file");
    // A RIFF file whose form type is WAVE, not WEBP.
    EXPECT_EQ(refused({'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}), "Not a WebP file");
}

TEST(WebpChunksTest, PutsMetadataWhereTheContainerWantsIt)
{
    const std::vector<uint8_t> file = Riff({ChunkBytes("VP8 ", "frame"), ChunkBytes("XMP ", "x"),
                                            ChunkBytes("EXIF", "e"), ChunkBytes("ICCP", "i"), ChunkBytes("zzzz", "z")});
    const picture::webp::Container walked = picture::webp::WalkContainer(file);
    std::vector<uint8_t> out;
    // Rebuilds for a 300 by 200 canvas without animation; each piece the callback receives is
    // appended in order, so out becomes the whole file.
    picture::webp::AssembleContainer(walked.image, walked.metadata, 300, 200, false,
                                     [&](std::span<const uint8_t> piece) { out.insert(out.end(), piece.begin(), piece.end()); });
    const picture::webp::Container again = picture::webp::WalkContainer(out);
    std::string order;
    for (const Chunk& chunk : again.metadata) order += std::string(chunk.fourcc.data(), 4) + ",";
    // ICCP comes first, then EXIF, then XMP, with unknown chunks last, whatever their order in the
    // input.
    EXPECT_EQ(order, "ICCP,EXIF,XMP ,zzzz,");
    ASSERT_EQ(std::memcmp(out.data() + 12, "VP8X", 4), 0) << "VP8X leads";
    // 12 bytes of RIFF header, then the VP8X code and its 4-byte size, so the VP8X payload starts
    // at byte 20.
    const uint8_t* vp8x = out.data() + 20;
    // 0x20 marks ICC, 0x08 EXIF and 0x04 XMP; the zchunk sets none, and the alpha and animation
    // bits stay clear.
    EXPECT_EQ(vp8x[0], 0x20 | 0x08 | 0x04) << "ICC, EXIF and XMP flags";
    // Width and height are stored less one, little-endian, from payload bytes 4 and 7; 300 becomes
    // 299 and 200 becomes 199.
    EXPECT_EQ(vp8x[4] | vp8x[5] << 8, 299);
    EXPECT_EQ(vp8x[7] | vp8x[8] << 8, 199);
    // The RIFF size excludes its own 8-byte "RIFF" and size header; for a file this small the two
    // low bytes hold the whole value.
    EXPECT_EQ(out.size() - 8, size_t(out[4] | out[5] << 8)) << "the RIFF size counts every chunk";
}

}  // namespace
