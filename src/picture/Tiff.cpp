/*
 * Gives bounded reading and writing of TIFF-structured bytes. Open checks the 8-byte header (II or
 * MM order, then 42 in that order, then the first directory's offset) and returns an accessor
 * bound to that order. Every read or write goes through contains, which compares the length with
 * what remains after the offset, so the sum cannot wrap. A directory is a 2-byte count, 12-byte
 * entries and a 4-byte link to the next one, and entry, find, nextLink and removeEntry all place
 * their reads by that layout. Only an accessor built on a mutable span can write.
 */
#include "Tiff.h"

#include <algorithm>
#include <cstring>

namespace picture {

namespace {

// The TIFF type codes for SHORT and LONG, the only types number and setNumber accept.
constexpr uint16_t kShort = 3, kLong = 4;

// The size of one value of each type TIFF 6 and EXIF define; 0 for others.
uint64_t TypeSize(uint16_t type)
{
    switch (type) {
    case 1: case 2: case 6: case 7: return 1;  // BYTE, ASCII, SBYTE, UNDEFINED
    case 3: case 8: return 2;                  // SHORT, SSHORT
    case 4: case 9: case 11: case 13: return 4;  // LONG, SLONG, FLOAT, IFD
    case 5: case 10: case 12: return 8;          // RATIONAL, SRATIONAL, DOUBLE
    default: return 0;
    }
}

}  // namespace

std::optional<TiffData> TiffData::Open(std::span<const uint8_t> tiff, uint32_t& firstIfd)
{
    // Fewer than 8 bytes cannot hold the order bytes, the 42 and the 4-byte offset.
    if (tiff.size() < 8) return std::nullopt;
    bool bigEndian = false;
    if (tiff[0] == 'M' && tiff[1] == 'M') {
        bigEndian = true;
    } else if (tiff[0] != 'I' || tiff[1] != 'I') {
        return std::nullopt;
    }
    // Built with the order just found, so that the magic number and the offset are read in that
    // order.
    const TiffData data(tiff, bigEndian);
    uint16_t magic = 0;
    if (!data.u16(2, magic) || magic != 42 || !data.u32(4, firstIfd)) return std::nullopt;
    return data;
}

std::optional<TiffData> TiffData::Open(std::span<uint8_t> tiff, uint32_t& firstIfd)
{
    // The header is checked through the read-only overload, then the accessor is rebuilt on the
    // mutable span so that puts reach the data.
    if (const auto data = Open(std::span<const uint8_t>(tiff), firstIfd)) return TiffData(tiff, data->bigEndian_);
    return std::nullopt;
}

bool TiffData::u16(uint64_t offset, uint16_t& value) const
{
    if (!contains(offset, 2)) return false;
    const uint8_t a = tiff_[offset], b = tiff_[offset + 1];
    // Example: bytes 12 34 read as 0x1234 under MM and as 0x3412 under II.
    value = bigEndian_ ? uint16_t(a << 8 | b) : uint16_t(b << 8 | a);
    return true;
}

bool TiffData::u32(uint64_t offset, uint32_t& value) const
{
    uint16_t first = 0, second = 0;
    if (!u16(offset, first) || !u16(offset + 2, second)) return false;
    // Each half is read in the data's order, so under MM the first half is the high one: 00 00 00
    // 08 gives 8.
    value = bigEndian_ ? uint32_t(first) << 16 | second : uint32_t(second) << 16 | first;
    return true;
}

bool TiffData::put16(uint64_t offset, uint16_t value)
{
    if (writable_ == nullptr || !contains(offset, 2)) return false;
    writable_[offset] = uint8_t(bigEndian_ ? value >> 8 : value);
    writable_[offset + 1] = uint8_t(bigEndian_ ? value : value >> 8);
    return true;
}

bool TiffData::put32(uint64_t offset, uint32_t value)
{
    // All four bytes are checked before the first put16, so a value running off the end writes
    // nothing instead of half.
    if (writable_ == nullptr || !contains(offset, 4)) return false;
    const uint16_t high = uint16_t(value >> 16), low = uint16_t(value);
    return put16(offset, bigEndian_ ? high : low) && put16(offset + 2, bigEndian_ ? low : high);
}

void TiffData::clear(uint64_t offset, uint64_t length)
{
    if (writable_ == nullptr || offset >= tiff_.size()) return;
    // Cut to the end of the data, so a range running past it zeroes only what exists.
    length = std::min<uint64_t>(length, tiff_.size() - offset);
    std::fill_n(writable_ + offset, length, uint8_t{0});
}

bool TiffData::setNumber(const TiffEntry& entry, uint32_t value)
{
    if (entry.count != 1) return false;
    if (entry.type == kLong) return put32(entry.at + 8, value);
    // Only a single value fits in the entry's own field. A SHORT must fit in 16 bits, and the
    // field's two unused bytes are zeroed.
    return entry.type == kShort && value <= 0xFFFF && put16(entry.at + 8, uint16_t(value)) && put16(entry.at + 10, 0);
}

bool TiffData::removeEntry(uint64_t ifd, const TiffEntry& entry)
{
    uint16_t count = 0;
    if (writable_ == nullptr || !entryCount(ifd, count) || count == 0) return false;
    // Example: three entries at offset 100 end at 100 + 2 + 36 + 4 = 142.
    const uint64_t end = ifd + 2 + uint64_t(count) * 12 + 4;  // after the link
    // The entry must be one of this directory's entries and lie wholly before the link.
    if (!contains(ifd, end - ifd) || entry.at < ifd + 2 || entry.at + 12 > end - 4) return false;
    // Moves the later entries and the link up twelve bytes; the last twelve, left as a stale copy,
    // are zeroed next.
    std::memmove(writable_ + entry.at, writable_ + entry.at + 12, end - entry.at - 12);
    clear(end - 12, 12);
    return put16(ifd, uint16_t(count - 1));
}

bool TiffData::entryCount(uint64_t ifd, uint16_t& count) const
{
    // A directory whose entries run past the data is read as far as it goes.
    return u16(ifd, count);
}

bool TiffData::entry(uint64_t ifd, uint32_t index, TiffEntry& entry) const
{
    // Entries start after the 2-byte count, 12 bytes each. Any field outside the data fails the
    // whole read.
    entry.at = ifd + 2 + uint64_t(index) * 12;
    return u16(entry.at, entry.tag) && u16(entry.at + 2, entry.type) && u32(entry.at + 4, entry.count) &&
           u32(entry.at + 8, entry.valueOrOffset);
}

std::optional<TiffEntry> TiffData::find(uint64_t ifd, uint16_t tag) const
{
    uint16_t count = 0;
    if (!entryCount(ifd, count)) return std::nullopt;
    TiffEntry found;
    // Stops at the first entry that cannot be read, so a count larger than the data allows goes no
    // further.
    for (uint32_t i = 0; i < count && entry(ifd, i, found); ++i)
        if (found.tag == tag) return found;
    return std::nullopt;
}

bool TiffData::nextLink(uint64_t ifd, uint64_t& at) const
{
    uint16_t count = 0;
    if (!entryCount(ifd, count)) return false;
    // The link follows the last entry; false when its four bytes lie outside the data.
    at = ifd + 2 + uint64_t(count) * 12;
    return contains(at, 4);
}

std::optional<uint32_t> TiffData::number(const TiffEntry& entry) const
{
    if (entry.count != 1) return std::nullopt;
    // A LONG's value is the four bytes already read in the data's order.
    if (entry.type == kLong) return entry.valueOrOffset;
    // A SHORT sits in the first two bytes of the field, in the data's order.
    uint16_t value = 0;
    if (entry.type == kShort && u16(entry.at + 8, value)) return value;
    return std::nullopt;
}

std::optional<uint64_t> TiffData::valueSize(const TiffEntry& entry)
{
    const uint64_t size = TypeSize(entry.type);
    // A type with no known size has no value size.
    if (size == 0) return std::nullopt;
    return size * entry.count;  // at most 8 * (2^32 - 1): no overflow
}

}  // namespace picture
