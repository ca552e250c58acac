/*
 * Reads a fixed set of camera tags from an EXIF APP1 payload and gives each back as text. kTags
 * records each tag's number, whether it sits in IFD0 or in the Exif directory that IFD0 links to,
 * and how its value is shown. ExifFieldText opens the TIFF data after the six-byte prefix and
 * follows that link when it is needed. It then bounds the entry's value bytes and hands them to
 * Text or Formatted. Anything unreadable goes through Damaged, which throws, so a broken segment
 * never reads as a missing tag.
 */
#include "ExifFields.h"

#include "Exif.h"
#include "Tiff.h"
#include "rtl/Exceptions.h"

#include <array>
#include <cmath>
#include <cstdio>

namespace picture {

namespace {

constexpr uint8_t kApp1 = 0xE1;
constexpr size_t kTiffStart = 6;  // after "Exif\0\0"
constexpr uint16_t kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kUndefined = 7;
constexpr uint16_t kExifIfdTag = 0x8769;

// How a value becomes text: Text for ASCII or UNDEFINED strings, Whole for a SHORT or LONG, and
// the other two for a RATIONAL shown as an aperture or a shutter time.
enum class Kind { Text, Whole, FNumber, ExposureTime };

struct Tag {
    std::string_view name;
    uint16_t tag;
    bool inExifIfd;  // else in IFD0
    Kind kind;
};

constexpr std::array<Tag, 9> kTags{{
    {"DateTimeOriginal", 0x9003, true, Kind::Text},
    {"Make", 0x010F, false, Kind::Text},
    {"Model", 0x0110, false, Kind::Text},
    {"Artist", 0x013B, false, Kind::Text},
    {"Copyright", 0x8298, false, Kind::Text},
    {"LensModel", 0xA434, true, Kind::Text},
    {"ISO", 0x8827, true, Kind::Whole},
    {"FNumber", 0x829D, true, Kind::FNumber},
    {"ExposureTime", 0x829A, true, Kind::ExposureTime},
}};

// A linear search with exact comparison, so the case of the name matters; nullptr for any name not
// in kTags.
const Tag* FindTag(std::string_view name)
{
    for (const Tag& tag : kTags)
        if (tag.name == name) return &tag;
    return nullptr;
}

[[noreturn]] void Damaged(const std::string& what)
{
    throw rtl::Exception("Damaged EXIF: " + what);
}

// The entry of `tag` in the directory at `ifd`, every entry of which must
// lie inside the data: a directory cut short is damage, not an absence.
std::optional<TiffEntry> FindEntry(const TiffData& tiff, uint64_t ifd, uint16_t tag, const char* directory)
{
    uint16_t count = 0;
    // Entries are 12 bytes each after the two-byte count, so a count of 5 needs the 60 bytes from
    // ifd+2 inside the data; the four-byte link after them is not checked here.
    if (!tiff.entryCount(ifd, count) || !tiff.contains(ifd + 2, uint64_t(count) * 12))
        Damaged(std::string("its ") + directory + " directory lies outside the segment");
    TiffEntry entry;
    for (uint32_t i = 0; i < count; ++i)
        if (tiff.entry(ifd, i, entry) && entry.tag == tag) return entry;
    return std::nullopt;
}

// The entry's value bytes: in the entry itself up to four bytes, else at its offset.
std::span<const uint8_t> ValueBytes(std::span<const uint8_t> data, const TiffData& tiff, const TiffEntry& entry,
                                    std::string_view name)
{
    const std::optional<uint64_t> size = TiffData::valueSize(entry);
    if (!size) Damaged(std::string(name) + " has a type no TIFF reader knows");
    // An inline value fills the entry's last four bytes, 8 past its start after the tag, type and
    // count; a larger value is read at the offset the entry holds.
    const uint64_t at = *size <= 4 ? entry.at + 8 : entry.valueOrOffset;
    if (!tiff.contains(at, *size)) Damaged(std::string(name) + " lies outside the segment");
    return data.subspan(size_t(at), size_t(*size));
}

// A string up to its first NUL, without the blanks that pad fixed-width fields.
std::optional<std::string> Text(std::span<const uint8_t> bytes)
{
    std::string text;
    for (const uint8_t byte : bytes) {
        if (byte == 0) break;
        text.push_back(char(byte));
    }
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::nullopt;
    // For example " Canon \0junk" gives "Canon"; a field of only blanks, or one that starts with
    // NUL, gives nullopt.
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// A number with at most one decimal, and none when it is whole.
std::string Short(double value)
{
    char buffer[32];
    // Rounds to tenths first, so 2.8 prints "2.8", both 4.0 and 3.96 print "4", and 0.04 prints
    // "0".
    const double tenths = std::round(value * 10);
    if (std::fmod(tenths, 10) == 0) std::snprintf(buffer, sizeof buffer, "%.0f", tenths / 10);
    else std::snprintf(buffer, sizeof buffer, "%.1f", tenths / 10);
    return buffer;
}

std::optional<std::string> Formatted(const TiffData& tiff, uint64_t at, const TiffEntry& entry, const Tag& tag)
{
    if (tag.kind == Kind::Whole) {
        uint16_t small = 0;
        uint32_t large = 0;
        if (entry.type == kShort && tiff.u16(at, small)) return std::to_string(small);
        if (entry.type == kLong && tiff.u32(at, large)) return std::to_string(large);
        Damaged(std::string(tag.name) + " is not a whole number");
    }
    uint32_t numerator = 0, denominator = 0;
    if (entry.type != kRational || !tiff.u32(at, numerator) || !tiff.u32(at + 4, denominator))
        Damaged(std::string(tag.name) + " is not a fraction");
    // A zero either way is how writers say "not known".
    if (numerator == 0 || denominator == 0) return std::nullopt;
    const double value = double(numerator) / denominator;
    // FNumber 28/10 gives "2.8"; ExposureTime 2/1 gives "2" and 13/10 gives "1.3".
    if (tag.kind == Kind::FNumber || value >= 1) return Short(value);
    // Times under a second are shown as a reciprocal: 10/2500 is 0.004, and 2500/10 = 250 gives
    // "1/250".
    return "1/" + Short(double(denominator) / numerator);
}

}  // namespace

bool IsExifFieldName(std::string_view name)
{
    return FindTag(name) != nullptr;
}

std::optional<std::string> ExifFieldText(std::span<const uint8_t> payload, std::string_view name)
{
    const Tag* tag = FindTag(name);
    if (tag == nullptr || !IsExifPayload(payload)) return std::nullopt;
    const std::span<const uint8_t> data = payload.subspan(kTiffStart);
    uint32_t ifd0 = 0;
    const std::optional<TiffData> tiff = TiffData::Open(data, ifd0);
    if (!tiff) Damaged("no TIFF header");
    // An IFD0 tag is read there directly; the others first need IFD0's Exif directory entry, and
    // when that entry is absent the tag counts as absent too.
    uint64_t ifd = ifd0;
    if (tag->inExifIfd) {
        const std::optional<TiffEntry> link = FindEntry(*tiff, ifd0, kExifIfdTag, "first");
        if (!link) return std::nullopt;
        const std::optional<uint32_t> offset = tiff->number(*link);
        if (!offset) Damaged("the link to its Exif directory is no offset");
        ifd = *offset;
    }
    const std::optional<TiffEntry> entry = FindEntry(*tiff, ifd, tag->tag, tag->inExifIfd ? "Exif" : "first");
    if (!entry || entry->count == 0) return std::nullopt;
    const std::span<const uint8_t> bytes = ValueBytes(data, *tiff, *entry, tag->name);
    if (tag->kind == Kind::Text) {
        if (entry->type != kAscii && entry->type != kUndefined) Damaged(std::string(tag->name) + " is not text");
        return Text(bytes);
    }
    // Formatted reads through TiffData, so the value's place in the span is turned back into an
    // offset from the TIFF header.
    return Formatted(*tiff, uint64_t(bytes.data() - data.data()), *entry, *tag);
}

std::span<const uint8_t> ExifPayloadOf(const std::vector<JpegSegment>& segments)
{
    // Only the first APP1 segment with the EXIF prefix counts; later ones and other APP1 segments
    // are passed over.
    for (const JpegSegment& segment : segments)
        if (segment.marker == kApp1 && IsExifPayload(segment.payload)) return segment.payload;
    return {};
}

}  // namespace picture
