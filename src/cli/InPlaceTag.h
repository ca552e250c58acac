// The tag an --in-place result carries, so that a run started again over
// the same files (after an interruption, say) passes over the pictures it
// has marked already instead of marking them twice. Results written
// elsewhere carry no tag: they are what the window writes, byte for byte.
//
// A JPEG carries a comment (COM) segment holding kInPlaceComment, placed
// after the leading APP0 and APP1 segments (JFIF, EXIF, XMP): those must
// stay first, and everything after the tag (an MPF APP2 and the images it
// points at) keeps its offsets from it. A BMP carries "SYWM" in the file
// header's two reserved words, which readers ignore. The formats kept by
// their own libraries carry kInPlaceComment where their files say.
#pragma once

#include "picture/ByteSink.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace cli {

inline constexpr char kInPlaceComment[] = "Watermarked in place by shuiyin mark";

// Passes a JPEG file on to `next` piece by piece, with the tag segment put
// in when `tagging`; unchanged otherwise. It holds the file's start until it
// knows where the tag goes. A stream that is no JPEG, or that ends before
// the tag's place, passes on untagged.
class JpegTagging {
public:
    JpegTagging(const picture::ByteSink& next, bool tagging) : next_(next), placed_(!tagging) {}

    void put(std::span<const uint8_t> piece);
    // Passes on what is still held, at the file's end.
    void finish();

private:
    void pass(bool tagged);

    const picture::ByteSink& next_;
    std::vector<uint8_t> held_;
    size_t segment_ = 2;  // where the next segment starts in held_, past SOI
    bool placed_;
};

// Tags a BMP file image.
void TagBmp(std::vector<uint8_t>& file);

// Whether the file is a tagged result, from its first segments only (a few
// small reads, never the whole file). A file that cannot be read is not.
bool IsTaggedInPlace(const std::string& path);

}  // namespace cli
