// The PNG chunks kept around the pixels: which are kept, where they go back
// in libpng's output, and the header checked as libpng checks it.
#include "picture/PngChunks.h"
#include "rtl/Exceptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace png = picture::png;
using namespace std::literals;

// Returns one whole chunk in the layout Types() walks: a 4-byte length, the 4-byte type, the data
// and a 4-byte CRC. Tests pass data through the sv literal, so embedded zero bytes stay in it.
std::vector<uint8_t> Chunk(std::string_view type, std::string_view data)
{
    return png::MakeChunk(type, {reinterpret_cast<const uint8_t*>(data.data()), data.size()});
}

std::vector<uint8_t> Header(uint8_t depth = 8, uint8_t colourType = 2, uint32_t width = 4)
{
    // The 13 IHDR bytes in PNG order: big-endian width, a height of 3, bit depth, colour type,
    // then zero compression, filter and interlace methods. The defaults give an 8-bit RGB picture
    // 4 pixels wide.
    const uint8_t ihdr[13] = {uint8_t(width >> 24), uint8_t(width >> 16), uint8_t(width >> 8), uint8_t(width),
                              0, 0, 0, 3, depth, colourType, 0, 0, 0};
    return png::MakeChunk("IHDR", ihdr);
}

std::vector<uint8_t> File(const std::vector<std::vector<uint8_t>>& chunks)
{
    // The 8-byte PNG signature; the chunks are appended after it unchanged.
    std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    for (const auto& chunk : chunks) file.insert(file.end(), chunk.begin(), chunk.end());
    return file;
}

// The chunk types of a file after its signature, in order.
std::string Types(const std::vector<uint8_t>& file)
{
    std::string types;
    // Each chunk takes 12 bytes plus its data, so a gAMA chunk of 4 data bytes at offset 8 puts
    // the next chunk at 24. The loop stops once fewer than 12 bytes remain.
    for (size_t at = 8; at + 12 <= file.size();) {
        const size_t length = size_t(file[at]) << 24 | size_t(file[at + 1]) << 16 | size_t(file[at + 2]) << 8 | file[at + 3];
        types += std::string(file.begin() + ptrdiff_t(at + 4), file.begin() + ptrdiff_t(at + 8)) + " ";
        at += 12 + length;
    }
    return types;
}

TEST(PngChunksTest, KeepsWhatStaysTrueOfMarkedPixelsAndPutsItBackInPlace)
{
    // Flipping the low bit of the last CRC byte leaves this text chunk with a CRC that no longer
    // matches, so it must not be kept.
    std::vector<uint8_t> badCrc = Chunk("tEXt", "Title\0broken"sv);
    badCrc.back() ^= 1;
    const std::vector<uint8_t> source = File({Header(), Chunk("gAMA", "abcd"sv), Chunk("iCCP", "p\0\0z"sv),
                                              Chunk("PLTE", "abc"sv), Chunk("bKGD", "\0\1"sv), Chunk("tRNS", "\0"sv),
                                              Chunk("vpAg", "safe to copy"sv), Chunk("xxXX", "unsafe to copy"sv), badCrc,
                                              Chunk("IDAT", "pixels"sv), Chunk("eXIf", "MM\0*"sv), Chunk("tEXt", "a\0b"sv),
                                              Chunk("IEND", ""sv)});
    const png::Chunks chunks = png::WalkChunks(source);
    std::string kept;
    for (const png::KeptChunk& chunk : chunks.kept)
        kept += std::string(chunk.bytes.begin() + 4, chunk.bytes.begin() + 8) + (chunk.describesPixels ? "* " : " ");
    // PLTE and tRNS are not kept, since the encoded output brings its own; neither are the
    // unsafe-to-copy xxXX (upper-case fourth letter), the bad-CRC text, IHDR, IDAT or IEND. Only
    // bKGD is marked as describing pixels.
    EXPECT_EQ(kept, "gAMA iCCP bKGD* vpAg eXIf tEXt ");
    // The eXIf data is also handed out on its own, besides staying among the kept chunks.
    EXPECT_EQ(chunks.exif, (std::vector<uint8_t>{'M', 'M', 0, '*'}));
    EXPECT_EQ(chunks.header.width, 4u);

    // libpng's output: IHDR, PLTE, tRNS, two IDAT, IEND.
    const std::vector<uint8_t> encoded = File({Header(), Chunk("PLTE", "abc"sv), Chunk("tRNS", "\0"sv),
                                               Chunk("IDAT", "new"sv), Chunk("IDAT", "more"sv), Chunk("IEND", ""sv)});
    // SpliceChunks takes pointers into chunks.kept, so chunks must outlive the call.
    std::vector<const png::KeptChunk*> pointers;
    for (const png::KeptChunk& chunk : chunks.kept) pointers.push_back(&chunk);
    std::vector<uint8_t> spliced;
    // Pieces arrive through the callback in file order and are appended one after another.
    png::SpliceChunks(encoded, pointers, png::CommentChunk("tag"),
                      [&](std::span<const uint8_t> piece) { spliced.insert(spliced.end(), piece.begin(), piece.end()); });
    // The comment chunk lands right after IHDR, chunks that stood before PLTE go back before it,
    // bKGD follows tRNS, vpAg precedes the first IDAT, and eXIf and the text follow the last IDAT.
    EXPECT_EQ(Types(spliced), "IHDR tEXt gAMA iCCP PLTE tRNS bKGD vpAg IDAT IDAT eXIf tEXt IEND ");
    EXPECT_TRUE(png::HasComment(
        [&](uint64_t at, uint8_t* into, size_t count) {
            if (at + count > spliced.size()) return false;
            std::copy_n(spliced.begin() + ptrdiff_t(at), count, into);
            return true;
        },
        "tag"));
}

TEST(PngChunksTest, ChecksTheHeaderInLibpngsWords)
{
    // Gives the EInvalidGraphic message, or "taken" when ReadHeader accepts the file.
    const auto refused = [](const std::vector<uint8_t>& file) {
        try {
            png::ReadHeader(file);
        } catch (const rtl::EInvalidGraphic& e) {
            return e.message();
        }
        return std::string("taken");
    };
    EXPECT_EQ(refused(File({Header()})), "taken");
    EXPECT_EQ(refused({'G', 'I', 'F', '8'}), "Not a PNG file");
    // The signature's CR is missing, as when line endings are rewritten.
    EXPECT_EQ(refused({0x89, 'P', 'N', 'G', '\n', 0x1A, '\n', 0}), "PNG file corrupted by ASCII conversion");
    // Only six bytes, shorter than the signature itself.
    EXPECT_EQ(refused({0x89, 'P', 'N', 'G', '\r', '\n'}), "Premature end of PNG file");
    std::vector<uint8_t> cut = File({Header()});
    // Cutting 5 bytes removes the 4-byte CRC and the last IHDR data byte.
    cut.resize(cut.size() - 5);
    EXPECT_EQ(refused(cut), "Premature end of PNG file");
    EXPECT_EQ(refused(File({Header(8, 2, 0)})), "Image width is zero in IHDR");
    // 2^31 is one past the largest width PNG allows.
    EXPECT_EQ(refused(File({Header(8, 2, 0x80000000u)})), "Invalid image width in IHDR");
    EXPECT_EQ(refused(File({Header(3)})), "Invalid bit depth in IHDR");
    EXPECT_EQ(refused(File({Header(8, 5)})), "Invalid color type in IHDR");
    // A palette picture cannot have 16-bit samples, nor can RGBA have 4-bit ones.
    EXPECT_EQ(refused(File({Header(16, 3)})), "Invalid color type/bit depth combination in IHDR");
    EXPECT_EQ(refused(File({Header(4, 6)})), "Invalid color type/bit depth combination in IHDR");
    // The first chunk after the signature is not IHDR.
    EXPECT_EQ(refused(File({Chunk("gAMA", "abcd"sv)})), "Missing IHDR before image data");
    std::vector<uint8_t> crc = File({Header()});
    crc.back() ^= 1;
    EXPECT_EQ(refused(crc), "IHDR: CRC error");
}

}  // namespace
