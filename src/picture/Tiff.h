// Bounded access to TIFF-structured data (the inside of an EXIF or MPF
// segment): numbers in the byte order the header names, and the 12-byte
// entries of an image file directory. Every read or write outside the data
// fails and touches nothing, so a damaged or hostile header never throws,
// crashes or reaches beyond the segment.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace picture {

// One directory entry: its tag, type and count, and the four bytes that hold
// either the value itself or the offset of the value.
struct TiffEntry {
    uint64_t at = 0;  // where the entry starts
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    uint32_t valueOrOffset = 0;
};

class TiffData {
public:
    // Data that is only read: every put fails.
    TiffData(std::span<const uint8_t> tiff, bool bigEndian) : tiff_(tiff), bigEndian_(bigEndian) {}
    TiffData(std::span<uint8_t> tiff, bool bigEndian) : tiff_(tiff), writable_(tiff.data()), bigEndian_(bigEndian) {}

    // The data's byte order and its first directory's offset, read from the
    // 8-byte header at its start; nullopt when it has none.
    static std::optional<TiffData> Open(std::span<const uint8_t> tiff, uint32_t& firstIfd);
    static std::optional<TiffData> Open(std::span<uint8_t> tiff, uint32_t& firstIfd);

    uint64_t size() const { return tiff_.size(); }
    bool contains(uint64_t offset, uint64_t length) const
    {
        return offset <= tiff_.size() && length <= tiff_.size() - offset;
    }

    bool u16(uint64_t offset, uint16_t& value) const;
    bool u32(uint64_t offset, uint32_t& value) const;
    bool put16(uint64_t offset, uint16_t value);
    bool put32(uint64_t offset, uint32_t value);
    // Writes zeros over [offset, offset + length), cut to the data.
    void clear(uint64_t offset, uint64_t length);
    // Sets the value of a SHORT or LONG entry holding one number.
    bool setNumber(const TiffEntry& entry, uint32_t value);
    // Takes an entry out of its directory: the entries after it and the
    // link move up, the count drops by one, and the freed bytes are zeroed.
    bool removeEntry(uint64_t ifd, const TiffEntry& entry);

    // Entry `index` of the directory at `ifd`, and the number of entries.
    bool entryCount(uint64_t ifd, uint16_t& count) const;
    bool entry(uint64_t ifd, uint32_t index, TiffEntry& entry) const;
    // The first entry with `tag` in the directory at `ifd`.
    std::optional<TiffEntry> find(uint64_t ifd, uint16_t tag) const;
    // Where the offset of the next directory is kept.
    bool nextLink(uint64_t ifd, uint64_t& at) const;
    // The value of a SHORT or LONG entry holding one number.
    std::optional<uint32_t> number(const TiffEntry& entry) const;
    // The bytes of an entry's value; values of up to four bytes sit in the entry.
    static std::optional<uint64_t> valueSize(const TiffEntry& entry);

private:
    std::span<const uint8_t> tiff_;
    uint8_t* writable_ = nullptr;
    bool bigEndian_;
};

}  // namespace picture
