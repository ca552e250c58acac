// Phone photos built in the tests: EXIF segments with a thumbnail and a GPS
// directory, MPF indexes, XMP packets, and files with images or a video
// after the primary picture.
#pragma once

#include "jpeg_support.h"
#include "picture/JpegImage.h"

#include <cstdint>
#include <string>
#include <vector>

namespace phonetest {

// TIFF data written in either byte order.
class TiffBytes {
public:
    explicit TiffBytes(bool bigEndian) : big_(bigEndian) {}

    void u8(uint8_t v) { bytes.push_back(v); }
    void u16(uint16_t v) { big_ ? (u8(uint8_t(v >> 8)), u8(uint8_t(v))) : (u8(uint8_t(v)), u8(uint8_t(v >> 8))); }
    void u32(uint32_t v)
    {
        big_ ? (u16(uint16_t(v >> 16)), u16(uint16_t(v))) : (u16(uint16_t(v)), u16(uint16_t(v >> 16)));
    }
    void header(uint32_t firstIfd)
    {
        u8(big_ ? 'M' : 'I');
        u8(big_ ? 'M' : 'I');
        u16(42);
        u32(firstIfd);
    }
    void entry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value)
    {
        u16(tag);
        u16(type);
        u32(count);
        if (type == 3 && count == 1) {  // a SHORT in the field's first two bytes
            u16(uint16_t(value));
            u16(0);
        } else {
            u32(value);
        }
    }
    void append(const std::vector<uint8_t>& more) { bytes.insert(bytes.end(), more.begin(), more.end()); }

    std::vector<uint8_t> bytes;

private:
    bool big_;
};

constexpr uint16_t kGpsLatitude[6] = {48, 1, 51, 1, 30, 1};

struct ExifParts {
    bool bigEndian = false;
    bool gps = true;
    std::vector<uint8_t> thumbnail;     // none when empty
    std::vector<uint8_t> afterThumbnail;  // bytes that follow the thumbnail in the segment
    uint16_t orientation = 1;
};

// "Exif\0\0", then IFD0 (orientation and GPSInfo), the GPS directory
// (version, latitude reference, and the latitude as three RATIONALs out of
// line), IFD1 (the thumbnail's offset and length), the thumbnail, and what
// follows it.
inline std::vector<uint8_t> ExifPayload(const ExifParts& parts)
{
    const uint32_t ifd0 = 8, ifd0Entries = parts.gps ? 2 : 1;
    const uint32_t gpsIfd = ifd0 + 2 + 12 * ifd0Entries + 4;
    const uint32_t latitude = gpsIfd + 2 + 12 * 3 + 4;
    const uint32_t ifd1 = parts.gps ? latitude + 24 : gpsIfd;
    const uint32_t thumbnail = ifd1 + 2 + 12 * 3 + 4;
    TiffBytes t(parts.bigEndian);
    t.header(ifd0);
    t.u16(uint16_t(ifd0Entries));
    t.entry(0x0112, 3, 1, parts.orientation);
    if (parts.gps) t.entry(0x8825, 4, 1, gpsIfd);
    t.u32(parts.thumbnail.empty() ? 0 : ifd1);
    if (parts.gps) {
        t.u16(3);
        t.entry(0x0000, 1, 4, 0x02020000);
        t.entry(0x0001, 2, 2, 0);
        t.bytes[t.bytes.size() - 4] = 'N';
        t.entry(0x0002, 5, 3, latitude);
        t.u32(0);
        for (const uint16_t part : kGpsLatitude) t.u32(part);
    }
    if (!parts.thumbnail.empty()) {
        t.u16(3);
        t.entry(0x0103, 3, 1, 6);
        t.entry(0x0201, 4, 1, thumbnail);
        t.entry(0x0202, 4, 1, uint32_t(parts.thumbnail.size()));
        t.u32(0);
        t.append(parts.thumbnail);
        t.append(parts.afterThumbnail);
    }
    std::vector<uint8_t> payload = jpegtest::Bytes(std::string("Exif\0\0", 6));
    payload.insert(payload.end(), t.bytes.begin(), t.bytes.end());
    return payload;
}

struct MpfEntry {
    uint32_t attribute, size, offset;
};

// "MPF\0" and an index of the given images.
inline std::vector<uint8_t> MpfPayload(bool bigEndian, const std::vector<MpfEntry>& images)
{
    TiffBytes t(bigEndian);
    t.header(8);
    t.u16(3);
    t.entry(0xB000, 7, 4, 0);
    std::copy_n("0100", 4, t.bytes.end() - 4);
    t.entry(0xB001, 4, 1, uint32_t(images.size()));
    t.entry(0xB002, 7, uint32_t(16 * images.size()), 8 + 2 + 3 * 12 + 4);
    t.u32(0);
    for (const MpfEntry& image : images) {
        t.u32(image.attribute);
        t.u32(image.size);
        t.u32(image.offset);
        t.u32(0);
    }
    std::vector<uint8_t> payload = jpegtest::Bytes(std::string("MPF\0", 4));
    payload.insert(payload.end(), t.bytes.begin(), t.bytes.end());
    return payload;
}

inline std::vector<uint8_t> XmpPayload(const std::string& xml)
{
    std::vector<uint8_t> payload = jpegtest::Bytes(std::string("http://ns.adobe.com/xap/1.0/\0", 29));
    payload.insert(payload.end(), xml.begin(), xml.end());
    return payload;
}

inline std::vector<uint8_t> SmallJpeg(int width, int height, int seed = 0)
{
    picture::Bitmap bitmap = jpegtest::Gradient(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * 3; ++x) bitmap.mutableScanLine(y)[x] ^= uint8_t(seed);
    return picture::EncodeJpeg(bitmap);
}

inline size_t Find(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& part, size_t from = 0)
{
    const auto at = std::search(bytes.begin() + ptrdiff_t(from), bytes.end(), part.begin(), part.end());
    return at == bytes.end() ? std::string::npos : size_t(at - bytes.begin());
}

// A photo with a second JPEG after it, found through its MPF index (APP2,
// after an EXIF segment with a thumbnail), as phone cameras write previews,
// depth and gain maps.
struct MultiPicture {
    std::vector<uint8_t> file;
    std::vector<uint8_t> secondary;
};
// With `secondaryGps` the second image carries a position of its own, in
// EXIF and in XMP, as some cameras' previews do; `picture` is the primary
// image's JPEG, a 96 x 64 one when not given.
inline MultiPicture MultiPictureFile(bool bigEndian, bool secondaryGps = false, std::vector<uint8_t> picture = {})
{
    const std::vector<uint8_t> primary = picture.empty() ? SmallJpeg(96, 64) : std::move(picture);
    std::vector<uint8_t> secondary = SmallJpeg(48, 32, 0x55);
    if (secondaryGps) {
        const std::string xmp = "<rdf:Description xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" "
                                "exif:GPSLatitude=\"48,51.5N\"/>";
        secondary = jpegtest::WithSegments(
            secondary, {{0xE1, ExifPayload({bigEndian, true, {}, {}, 1})}, {0xE1, XmpPayload(xmp)}});
    }
    const std::vector<uint8_t> exif = ExifPayload({bigEndian, true, SmallJpeg(24, 16, 0x0F), {}, 1});
    std::vector<uint8_t> file;
    // Twice: the index's size does not depend on its values.
    for (int pass = 0; pass < 2; ++pass) {
        const uint32_t header = uint32_t(2 + 4 + exif.size() + 4 + 4);
        const uint32_t primarySize = uint32_t(file.empty() ? 0 : file.size() - secondary.size());
        const std::vector<uint8_t> mpf = MpfPayload(
            bigEndian, {{0x20030000, primarySize, 0}, {0x00010002, uint32_t(secondary.size()), primarySize - header}});
        file = jpegtest::WithSegments(primary, {{0xE1, exif}, {0xE2, mpf}});
        file.insert(file.end(), secondary.begin(), secondary.end());
    }
    return {file, secondary};
}

// A motion photo: the video after the picture, found by its offset from the
// end of the file in the XMP packet.
struct MotionPhoto {
    std::vector<uint8_t> file;
    std::vector<uint8_t> video;
};
inline MotionPhoto MotionPhotoFile()
{
    std::vector<uint8_t> video = jpegtest::Bytes(std::string("\0\0\0\x18" "ftypmp42\0\0\0\0mp42isom", 24));
    for (int i = 0; i < 5000; ++i) video.push_back(uint8_t(i * 7 ^ (i >> 3)));
    video.insert(video.end(), {0xFF, 0xD9, 0xFF, 0xD8});  // a video may hold any bytes
    const std::string xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                            "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
                            "xmlns:GCamera=\"http://ns.google.com/photos/1.0/camera/\" "
                            "xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" GCamera:MicroVideo=\"1\" "
                            "GCamera:MicroVideoVersion=\"1\" GCamera:MicroVideoOffset=\"" +
                            std::to_string(video.size()) +
                            "\" exif:GPSLatitude=\"48,51.5N\" exif:GPSLongitude=\"2,17.67E\"/></rdf:RDF></x:xmpmeta>";
    std::vector<uint8_t> file = jpegtest::WithSegments(SmallJpeg(96, 64), {{0xE1, XmpPayload(xmp)}});
    file.insert(file.end(), video.begin(), video.end());
    return {file, video};
}

}  // namespace phonetest
