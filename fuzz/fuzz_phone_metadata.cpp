// The metadata a phone photo carries besides its picture, from hostile
// bytes. The first byte chooses what the rest is read as: 0 an EXIF segment
// (its thumbnail replaced, dropped, its GPS directory stripped), 1 an MPF
// segment (its images moved), 2 an XMP packet (its GPS properties removed);
// anything else is a JPEG file whose layout is walked whole and in pieces.
// Every edit stays inside its segment and within a segment's size, the walk
// ends, and it finds the same primary however the bytes arrive.
#include "picture/Exif.h"
#include "picture/JpegLayout.h"
#include "picture/Mpf.h"
#include "picture/Xmp.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace {

std::vector<uint8_t> Signed(const char* signature, size_t length, std::span<const uint8_t> rest)
{
    std::vector<uint8_t> payload(signature, signature + length);
    payload.insert(payload.end(), rest.begin(), rest.end());
    return payload;
}

void Exif(std::span<const uint8_t> rest)
{
    const std::vector<uint8_t> original = Signed("Exif\0\0", 6, rest);
    std::vector<uint8_t> payload = original;
    picture::StripExifGps(payload);
    if (payload.size() != original.size()) __builtin_trap();
    const auto thumbnail = picture::FindExifThumbnail(payload);
    if (thumbnail && (thumbnail->offset > payload.size() || thumbnail->size > payload.size() - thumbnail->offset))
        __builtin_trap();
    // A replacement a little larger than the old thumbnail, so that it moves.
    std::vector<uint8_t> replaced = payload;
    const std::vector<uint8_t> jpeg(thumbnail ? thumbnail->size + 3 : 10, 0xA5);
    if (picture::ReplaceExifThumbnail(replaced, jpeg)) {
        if (replaced.size() > picture::kMaxSegmentPayload) __builtin_trap();
        const auto moved = picture::FindExifThumbnail(replaced);
        if (!moved || moved->size != jpeg.size() ||
            !std::equal(jpeg.begin(), jpeg.end(), replaced.begin() + ptrdiff_t(moved->offset)))
            __builtin_trap();
    } else if (replaced != payload) {
        __builtin_trap();
    }
    if (picture::DropExifThumbnail(payload) && picture::FindExifThumbnail(payload)) __builtin_trap();
}

void Mpf(std::span<const uint8_t> rest)
{
    std::vector<uint8_t> payload = Signed("MPF\0", 4, rest);
    const size_t size = payload.size();
    const std::vector<picture::MpfImage> before = picture::MpfImages(payload);
    const int changed = picture::MoveMpfImages(payload, {100, 5000}, {140, 7000});
    if (payload.size() != size || changed < 0 || size_t(changed) > before.size()) __builtin_trap();
    if (picture::MpfImages(payload).size() != before.size()) __builtin_trap();
}

void Xmp(std::span<const uint8_t> rest)
{
    std::vector<uint8_t> payload = Signed("http://ns.adobe.com/xap/1.0/\0", 29, rest);
    const size_t size = payload.size();
    if (picture::StripXmpGps(payload) != (payload.size() < size) || payload.size() > size) __builtin_trap();
}

void Layout(std::span<const uint8_t> file)
{
    const picture::JpegLayout whole = picture::ScanJpegLayout(file);
    if (whole.primarySize > file.size()) __builtin_trap();
    picture::JpegLayoutScanner scanner;
    for (size_t at = 0; at < file.size() && !scanner.ended(); at += 7) scanner.feed(file.subspan(at, std::min<size_t>(7, file.size() - at)));
    if (scanner.primarySize() != whole.primarySize || scanner.head().size() != whole.head.size()) __builtin_trap();
    for (const picture::JpegHeadSegment& segment : whole.head)
        if (segment.offset + 4 > whole.primarySize) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const std::span<const uint8_t> rest(data + 1, size - 1);
    switch (data[0]) {
    case 0: Exif(rest); break;
    case 1: Mpf(rest); break;
    case 2: Xmp(rest); break;
    default: Layout({data, size}); break;
    }
    return 0;
}
