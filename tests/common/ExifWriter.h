// EXIF payloads for tests: "Exif\0\0", then TIFF data with IFD0 and, when
// it has entries, an Exif directory linked from IFD0; each value of more
// than four bytes after the directories.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

// One directory entry. `value` holds the raw bytes already in the payload's byte order, and a
// count of 0 is worked out as the value's size divided by the type's size.
struct ExifEntry {
    uint16_t tag = 0;
    uint16_t type = 2;          // ASCII; 3 SHORT, 4 LONG, 5 RATIONAL
    std::vector<uint8_t> value; // in the payload's byte order
    uint32_t count = 0;         // 0: worked out from the value and the type
};

class ExifWriter {
public:
    // big_ selects big-endian "MM" data; otherwise the data is little-endian "II".
    explicit ExifWriter(bool bigEndian = false) : big_(bigEndian) {}

    // An ASCII value with a trailing zero byte appended: "ab" gives 3 bytes and a count of 3. Text
    // goes to IFD0 by default, while shortValue and rational default to the Exif directory.
    ExifWriter& text(uint16_t tag, const std::string& text, bool exifIfd = false)
    {
        std::vector<uint8_t> value(text.begin(), text.end());
        value.push_back(0);
        return add({tag, 2, value, 0}, exifIfd);
    }
    ExifWriter& shortValue(uint16_t tag, uint16_t number, bool exifIfd = true)
    {
        std::vector<uint8_t> value;
        put16(value, number);
        return add({tag, 3, value, 1}, exifIfd);
    }
    ExifWriter& rational(uint16_t tag, uint32_t numerator, uint32_t denominator, bool exifIfd = true)
    {
        std::vector<uint8_t> value;
        put32(value, numerator);
        put32(value, denominator);
        return add({tag, 5, value, 1}, exifIfd);
    }
    // Entries are appended in the order given and are not sorted by tag.
    ExifWriter& add(ExifEntry entry, bool exifIfd)
    {
        (exifIfd ? exif_ : ifd0_).push_back(std::move(entry));
        return *this;
    }

    // The TIFF header takes 8 bytes and IFD0 starts at offset 8. The Exif directory follows IFD0,
    // then the shared data area. Every offset counts from the TIFF header, after the 6-byte
    // "Exif\0\0" prefix.
    std::vector<uint8_t> payload() const
    {
        std::vector<uint8_t> tiff;
        tiff.push_back(big_ ? 'M' : 'I');
        tiff.push_back(big_ ? 'M' : 'I');
        put16(tiff, 42);
        put32(tiff, 8);
        std::vector<ExifEntry> first = ifd0_;
        // The 0x8769 pointer goes last in IFD0 with a zero value. Its real value, the Exif
        // directory's offset, is only known once IFD0's size, pointer included, is known.
        if (!exif_.empty()) first.push_back({0x8769, 4, {0, 0, 0, 0}, 1});
        // For example, two IFD0 entries plus the pointer give 8 + 2 + 36 + 4 = 50.
        const uint32_t exifAt = uint32_t(8 + DirectorySize(first));
        const uint32_t dataAt = exifAt + uint32_t(exif_.empty() ? 0 : DirectorySize(exif_));
        std::vector<uint8_t> data;
        if (!exif_.empty()) {
            first.back().value.clear();
            put32(first.back().value, exifAt);
        }
        // Both directories append to one data area from the same start, so the Exif directory's
        // long values follow IFD0's.
        writeDirectory(tiff, first, dataAt, data);
        if (!exif_.empty()) writeDirectory(tiff, exif_, dataAt, data);
        tiff.insert(tiff.end(), data.begin(), data.end());
        std::vector<uint8_t> payload{'E', 'x', 'i', 'f', 0, 0};
        payload.insert(payload.end(), tiff.begin(), tiff.end());
        return payload;
    }

private:
    // A 2-byte entry count, 12 bytes for each entry, and a 4-byte offset to the next directory.
    static size_t DirectorySize(const std::vector<ExifEntry>& entries) { return 2 + 12 * entries.size() + 4; }
    // SHORT is 2 bytes, LONG 4 and RATIONAL 8; any other type counts as 1 byte.
    static uint32_t TypeSize(uint16_t type) { return type == 3 ? 2 : type == 4 ? 4 : type == 5 ? 8 : 1; }

    void writeDirectory(std::vector<uint8_t>& tiff, const std::vector<ExifEntry>& entries, uint32_t dataAt,
                        std::vector<uint8_t>& data) const
    {
        put16(tiff, uint16_t(entries.size()));
        for (const ExifEntry& entry : entries) {
            put16(tiff, entry.tag);
            put16(tiff, entry.type);
            put32(tiff, entry.count != 0 ? entry.count : uint32_t(entry.value.size() / TypeSize(entry.type)));
            // A value of up to four bytes sits in the entry itself, padded with zeros at its end.
            // A longer one, such as an 8-byte RATIONAL, is stored in the data area, and the entry
            // holds its offset.
            if (entry.value.size() <= 4) {
                std::vector<uint8_t> field = entry.value;
                field.resize(4, 0);
                tiff.insert(tiff.end(), field.begin(), field.end());
            } else {
                put32(tiff, dataAt + uint32_t(data.size()));
                data.insert(data.end(), entry.value.begin(), entry.value.end());
            }
        }
        // A next-directory offset of zero: no directory follows.
        put32(tiff, 0);
    }
    void put16(std::vector<uint8_t>& out, uint16_t v) const
    {
        // Writes the high byte first when big-endian, the low byte first otherwise.
        out.push_back(uint8_t(big_ ? v >> 8 : v));
        out.push_back(uint8_t(big_ ? v : v >> 8));
    }
    void put32(std::vector<uint8_t>& out, uint32_t v) const
    {
        // Writes the two halves through put16, the high half first when big-endian.
        put16(out, uint16_t(big_ ? v >> 16 : v));
        put16(out, uint16_t(big_ ? v : v >> 16));
    }

    bool big_;
    std::vector<ExifEntry> ifd0_, exif_;
};

}  // namespace testing_support
