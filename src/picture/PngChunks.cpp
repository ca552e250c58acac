/*
 * Reads a PNG's signature and IHDR with libpng's checks and messages, walks the following chunks
 * to collect the ancillary ones worth carrying over, and splices them back among the chunks of a
 * newly encoded file. Each kept chunk records its place relative to PLTE and IDAT, which
 * SpliceChunks uses to restore it to the same span. ChunkAt is the one bounds check for both
 * walks. WithoutGps and MakeChunk rebuild edited chunks with fresh CRCs, and HasComment looks for
 * an exact comment chunk through a ranged reader.
 */
#include "PngChunks.h"

#include "Exif.h"
#include "Xmp.h"
#include "rtl/Exceptions.h"

#include <algorithm>
#include <cstring>
#include <zlib.h>

namespace picture::png {

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr size_t kChunkOverhead = 12;  // length, type and CRC
// PNG lengths are 31-bit: libpng refuses a chunk that claims more.
constexpr uint32_t kMaxLength = 0x7FFFFFFF;
// The tag stands among the first chunks; a file whose tag is not there is taken as untagged.
constexpr int kMostChunksBeforeTag = 64;

// Packs four characters big-endian, giving the number Big32 reads from a chunk's type field.
constexpr uint32_t Type(const char (&name)[5])
{
    return uint32_t(uint8_t(name[0])) << 24 | uint32_t(uint8_t(name[1])) << 16 | uint32_t(uint8_t(name[2])) << 8 |
           uint8_t(name[3]);
}

uint32_t Big32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

[[noreturn]] void Fail(const char* message)
{
    throw rtl::EInvalidGraphic(message);
}

bool IsLetters(uint32_t type)
{
    for (int shift = 0; shift < 32; shift += 8) {
        const uint8_t c = uint8_t(type >> shift);
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
    }
    return true;
}

// The type, data and CRC of a chunk that starts at `at`.
struct Chunk {
    size_t at = 0;
    uint32_t type = 0;
    std::span<const uint8_t> data;
    std::span<const uint8_t> whole;
    // The CRC covers type and data but not the length, and sits in the four bytes after the data.
    bool crcMatches() const
    {
        const uLong crc = crc32(0, whole.data() + 4, uInt(4 + data.size()));
        return crc == Big32(whole.data() + 8 + data.size());
    }
};

// The chunk at `at`; nothing when it does not fit in the file or is not named by letters.
std::optional<Chunk> ChunkAt(std::span<const uint8_t> file, size_t at)
{
    // Testing at first keeps file.size() - at from wrapping, and after both tests the subtraction
    // on the next line cannot wrap either.
    if (at > file.size() || file.size() - at < kChunkOverhead) return std::nullopt;
    const uint32_t length = Big32(file.data() + at);
    if (length > kMaxLength || length > file.size() - at - kChunkOverhead) return std::nullopt;
    Chunk chunk;
    chunk.at = at;
    chunk.type = Big32(file.data() + at + 4);
    if (!IsLetters(chunk.type)) return std::nullopt;
    chunk.data = file.subspan(at + 8, length);
    chunk.whole = file.subspan(at, kChunkOverhead + length);
    return chunk;
}

// PNG's safe-to-copy flag is bit 5 of the fourth name byte, the lowest byte of the packed type;
// bit 5 of the first byte marks an ancillary chunk.
bool SafeToCopy(uint32_t type)
{
    return (type & 0x20) != 0;  // the fourth letter in lower case
}

bool Ancillary(uint32_t type)
{
    return (type & 0x20000000) != 0;
}

// Ancillary chunks this program knows to stay true of pixels it has drawn on.
bool KnownToKeep(uint32_t type)
{
    static constexpr uint32_t kKept[] = {Type("gAMA"), Type("cHRM"), Type("sRGB"), Type("iCCP"), Type("cICP"),
                                         Type("mDCv"), Type("cLLi"), Type("pHYs"), Type("sCAL"), Type("oFFs"),
                                         Type("pCAL"), Type("sPLT"), Type("tEXt"), Type("zTXt"), Type("iTXt"),
                                         Type("eXIf"), Type("tIME")};
    return std::find(std::begin(kKept), std::end(kKept), type) != std::end(kKept);
}

bool DescribesPixels(uint32_t type)
{
    return type == Type("bKGD") || type == Type("sBIT") || type == Type("hIST");
}

}  // namespace

Header ReadHeader(std::span<const uint8_t> file)
{
    // Checking four bytes first lets a file that starts right but differs later get the ASCII
    // conversion message rather than Not a PNG file.
    if (file.size() < 4 || std::memcmp(file.data(), kSignature, 4) != 0) Fail("Not a PNG file");
    if (file.size() < 8) Fail(kPrematureEnd);
    // libpng tells a file whose line ends were rewritten from one that is no PNG at all.
    if (std::memcmp(file.data(), kSignature, 8) != 0) Fail("PNG file corrupted by ASCII conversion");
    const std::optional<Chunk> ihdr = ChunkAt(file, 8);
    if (!ihdr) Fail(kPrematureEnd);
    if (ihdr->type != Type("IHDR")) Fail("Missing IHDR before image data");
    if (ihdr->data.size() != 13) Fail("IHDR: invalid");
    if (!ihdr->crcMatches()) Fail("IHDR: CRC error");
    const uint8_t* d = ihdr->data.data();
    // Width, height, depth, colour type and interlace come from bytes 0-3, 4-7, 8, 9 and 12; bytes
    // 10 and 11 are only checked below.
    Header header{Big32(d), Big32(d + 4), d[8], d[9], d[12]};
    if (header.width == 0) Fail("Image width is zero in IHDR");
    if (header.width > kMaxLength) Fail("Invalid image width in IHDR");
    if (header.height == 0) Fail("Image height is zero in IHDR");
    if (header.height > kMaxLength) Fail("Invalid image height in IHDR");
    const uint8_t depth = header.depth, type = header.colourType;
    if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16) Fail("Invalid bit depth in IHDR");
    if (type == 1 || type == 5 || type > 6) Fail("Invalid color type in IHDR");
    // Allowed: grey at any depth, palette up to 8 bits, RGB, grey-alpha and RGBA at 8 or 16 bits
    // only.
    if ((type == 3 && depth > 8) || ((type == 2 || type == 4 || type == 6) && depth < 8))
        Fail("Invalid color type/bit depth combination in IHDR");
    if (header.interlace > 1) Fail("Unknown interlace method in IHDR");
    if (d[10] != 0) Fail("Unknown compression method in IHDR");
    if (d[11] != 0) Fail("Unknown filter method in IHDR");
    return header;
}

Chunks WalkChunks(std::span<const uint8_t> file)
{
    Chunks found;
    found.header = ReadHeader(file);
    Place place = Place::BeforePalette;
    // Offset 33: the 8 signature bytes plus the 25-byte IHDR whose 13-byte data ReadHeader has
    // insisted on.
    size_t at = 8 + kChunkOverhead + 13;
    while (const std::optional<Chunk> chunk = ChunkAt(file, at)) {
        at += chunk->whole.size();
        const uint32_t type = chunk->type;
        if (type == Type("IEND")) break;
        // Only the first PLTE moves the place on; any IDAT sets AfterData.
        if (type == Type("PLTE") && place == Place::BeforePalette) place = Place::BeforeData;
        if (type == Type("IDAT")) place = Place::AfterData;
        if (type == Type("acTL") && place != Place::AfterData) found.animated = true;
        // Critical chunks and tRNS are left out here, since libpng writes its own.
        if (!Ancillary(type) || type == Type("tRNS")) continue;
        if (!KnownToKeep(type) && !DescribesPixels(type) && !SafeToCopy(type)) continue;
        // libpng drops an ancillary chunk whose CRC fails; so does the copy.
        if (!chunk->crcMatches()) continue;
        if (type == Type("eXIf") && found.exif.empty()) found.exif.assign(chunk->data.begin(), chunk->data.end());
        // The whole chunk, CRC included, is stored so it can be written back unchanged.
        found.kept.push_back({place, DescribesPixels(type), {chunk->whole.begin(), chunk->whole.end()}});
    }
    return found;
}

void SpliceChunks(std::span<const uint8_t> encoded, std::span<const KeptChunk* const> kept,
                  std::span<const uint8_t> first, const ByteSink& sink)
{
    const auto put = [&](Place place) {
        for (const KeptChunk* chunk : kept)
            if (chunk->place == place) sink(chunk->bytes);
    };
    // encoded must begin with the signature and a 13-byte IHDR; those 33 bytes go out first.
    const size_t afterHeader = 8 + kChunkOverhead + 13;
    sink(encoded.first(afterHeader));
    if (!first.empty()) sink(first);
    put(Place::BeforePalette);
    size_t at = afterHeader;
    bool inData = false;
    // A place's chunks go out when its marker is met, BeforeData before the first IDAT and
    // AfterData before IEND, so a place whose marker never appears is not written; the loop runs
    // until ChunkAt fails, passing on anything after IEND that parses.
    while (const std::optional<Chunk> chunk = ChunkAt(encoded, at)) {
        if (chunk->type == Type("IDAT") && !inData) {
            put(Place::BeforeData);
            inData = true;
        }
        if (chunk->type == Type("IEND")) put(Place::AfterData);
        sink(chunk->whole);
        at += chunk->whole.size();
    }
}

std::optional<KeptChunk> WithoutGps(const KeptChunk& chunk)
{
    const std::span<const uint8_t> whole(chunk.bytes);
    const uint32_t type = Big32(whole.data() + 4);
    // The bytes between the 8-byte head and the 4-byte CRC; chunk.bytes must hold a whole chunk.
    std::vector<uint8_t> data(whole.begin() + 8, whole.end() - 4);
    if (type == Type("eXIf")) {
        // A false return yields nothing, and the caller keeps the chunk as it was.
        if (!StripBareExifGps(data)) return std::nullopt;
        return KeptChunk{chunk.place, chunk.describesPixels, MakeChunk("eXIf", data)};
    }
    // iTXt: keyword, NUL, compression flag and method, language tag, NUL,
    // translated keyword, NUL, then the text.
    static constexpr std::string_view kXmpKeyword{"XML:com.adobe.xmp\0", 18};
    // The keyword and its NUL must be followed by a compression flag of 0, and the size test
    // ensures the method byte exists too.
    if (type != Type("iTXt") || data.size() < kXmpKeyword.size() + 2 ||
        std::memcmp(data.data(), kXmpKeyword.data(), kXmpKeyword.size()) != 0 || data[kXmpKeyword.size()] != 0)
        return std::nullopt;
    // The language tag starts after the flag and method bytes; it and the translated keyword must
    // both end in a NUL, or the chunk is left alone.
    const auto language = std::find(data.begin() + ptrdiff_t(kXmpKeyword.size()) + 2, data.end(), uint8_t(0));
    const auto translated = language == data.end() ? data.end() : std::find(language + 1, data.end(), uint8_t(0));
    if (translated == data.end()) return std::nullopt;
    std::vector<uint8_t> text(translated + 1, data.end());
    if (!StripBareXmpGps(text)) return std::nullopt;
    data.erase(translated + 1, data.end());
    data.insert(data.end(), text.begin(), text.end());
    return KeptChunk{chunk.place, chunk.describesPixels, MakeChunk("iTXt", data)};
}

// Only type's first four characters are used; length and CRC are big-endian, and empty data gives
// a 12-byte chunk.
std::vector<uint8_t> MakeChunk(std::string_view type, std::span<const uint8_t> data)
{
    std::vector<uint8_t> chunk(kChunkOverhead + data.size());
    const uint32_t length = uint32_t(data.size());
    for (int i = 0; i < 4; ++i) chunk[size_t(i)] = uint8_t(length >> (24 - 8 * i));
    std::memcpy(chunk.data() + 4, type.data(), 4);
    if (!data.empty()) std::memcpy(chunk.data() + 8, data.data(), data.size());
    const uLong crc = crc32(0, chunk.data() + 4, uInt(4 + data.size()));
    for (int i = 0; i < 4; ++i) chunk[8 + data.size() + size_t(i)] = uint8_t(crc >> (24 - 8 * i));
    return chunk;
}

std::vector<uint8_t> CommentChunk(std::string_view text)
{
    std::vector<uint8_t> data = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0};
    data.insert(data.end(), text.begin(), text.end());
    return MakeChunk("tEXt", data);
}

// For tag abc the wanted chunk is 23 bytes: 8 of head, 11 of data, 4 of CRC. Heads are read from
// offset 8, IHDR included, and a read failure, an IDAT, an oversized length or 64 chunks ends the
// search with false.
bool HasComment(const RangeReader& file, std::string_view tag)
{
    const std::vector<uint8_t> wanted = CommentChunk(tag);
    uint64_t at = 8;
    for (int chunk = 0; chunk < kMostChunksBeforeTag; ++chunk) {
        uint8_t head[8];
        if (!file(at, head, sizeof head)) return false;
        const uint32_t length = Big32(head), type = Big32(head + 4);
        if (type == Type("IDAT") || length > kMaxLength) return false;
        // Length and type must match before the rest, CRC included, is read, so only a
        // byte-for-byte copy counts.
        if (length + kChunkOverhead == wanted.size() && std::memcmp(head, wanted.data(), 8) == 0) {
            std::vector<uint8_t> rest(wanted.size() - 8);
            if (file(at + 8, rest.data(), rest.size()) && std::equal(rest.begin(), rest.end(), wanted.begin() + 8))
                return true;
        }
        at += kChunkOverhead + length;
    }
    return false;
}

}  // namespace picture::png
