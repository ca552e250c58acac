// What phones store besides the picture: the layout of a file with more
// after its primary image, the EXIF thumbnail and GPS directory, the XMP
// GPS properties, and the MPF index; each read and edited within its bytes.
#include "phone_fixtures.h"
#include "picture/Exif.h"
#include "picture/JpegLayout.h"
#include "picture/Mpf.h"
#include "picture/Orientation.h"
#include "picture/Tiff.h"
#include "picture/Xmp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace phonetest;
using picture::JpegLayoutScanner;
using picture::ScanJpegLayout;

// The layout found when the file arrives `piece` bytes at a time.
uint64_t PrimarySizeInPieces(const std::vector<uint8_t>& file, size_t piece)
{
    // Each call gets the next slice of at most `piece` bytes and returns how many of them belong
    // to the primary image; the running total `taken` is compared with the scanner's own count
    // once it reports the end.
    JpegLayoutScanner scanner;
    uint64_t taken = 0;
    // The last slice is shorter: a 10-byte file in pieces of 4 arrives as 4, 4 and 2 bytes.
    for (size_t at = 0; at < file.size(); at += piece) {
        const size_t used = scanner.feed(std::span(file).subspan(at, std::min(piece, file.size() - at)));
        taken += used;
        // Once the end marker is seen, the slice that held it may be used only in part, so the sum
        // of used counts must equal primarySize exactly and feeding stops there.
        if (scanner.ended()) {
            EXPECT_EQ(taken, scanner.primarySize());
            break;
        }
        // Before the end, the scanner must not leave bytes unused, or the caller would have to
        // feed them again.
        EXPECT_EQ(used, std::min(piece, file.size() - at)) << "all of a piece before the end belongs to the primary";
    }
    // Files that never reach an end, such as cut or foreign ones, still leave the loop here, and
    // the scanner's count then decides the result.
    return scanner.primarySize();
}

TEST(JpegLayout, ThePrimaryEndsAtTheEndMarkerAfterItsLastScan)
{
    const std::vector<uint8_t> plain = SmallJpeg(40, 24);
    const std::vector<uint8_t> progressive = jpegtest::EncodeGrey(40, 24, true);
    const MultiPicture multi = MultiPictureFile(false);
    const MotionPhoto motion = MotionPhotoFile();
    // A whole JPEG appended after the progressive one: the primary must stop at the progressive
    // file's end marker and not run on into the second image.
    std::vector<uint8_t> progressiveWithMore = progressive;
    progressiveWithMore.insert(progressiveWithMore.end(), plain.begin(), plain.end());
    // Two FF fill bytes right after the start-of-image marker, where a marker may be preceded by
    // any number of them; the whole file stays the primary.
    std::vector<uint8_t> restartsAndFill = plain;  // fill bytes before a marker
    restartsAndFill.insert(restartsAndFill.begin() + 2, {0xFF, 0xFF});

    struct Case {
        const char* name;
        const std::vector<uint8_t>& file;
        size_t primary;
    } cases[] = {
        {"plain", plain, plain.size()},
        {"progressive, several scans", progressive, progressive.size()},
        {"progressive with a JPEG after it", progressiveWithMore, progressive.size()},
        {"MPF: the thumbnail's and the secondary's end markers", multi.file, multi.file.size() - multi.secondary.size()},
        {"motion photo", motion.file, motion.file.size() - motion.video.size()},
        {"fill bytes", restartsAndFill, restartsAndFill.size()},
    };
    // Each case is checked once on the whole buffer and again fed in pieces: 1 splits every marker
    // and length across calls, 3 splits them at odd points, and 4096 holds most of a small file at
    // once.
    for (const Case& c : cases) {
        EXPECT_EQ(ScanJpegLayout(c.file).primarySize, c.primary) << c.name;
        for (const size_t piece : {1, 3, 4096})
            EXPECT_EQ(PrimarySizeInPieces(c.file, piece), c.primary) << c.name << " in pieces of " << piece;
    }
}

// When the scanner cannot follow the structure it counts everything as primary, so nothing of the
// file is set aside as trailing data.
TEST(JpegLayout, DataItDoesNotUnderstandIsAllPrimary)
{
    const std::vector<uint8_t> plain = SmallJpeg(16, 16);
    // An APP1 whose length is 1, less than the two bytes the length field itself takes, so the
    // segment cannot be walked; the three bytes after the end marker must still count as primary.
    std::vector<uint8_t> shortLength = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x01, 0xFF, 0xD9, 1, 2, 3};
    // Half a JPEG: no end marker is ever found.
    std::vector<uint8_t> cut(plain.begin(), plain.begin() + ptrdiff_t(plain.size() / 2));
    for (const auto& file : {jpegtest::Bytes("BM not a jpeg"), shortLength, cut, std::vector<uint8_t>{}}) {
        EXPECT_EQ(ScanJpegLayout(file).primarySize, file.size());
    }
}

TEST(JpegLayout, RecordsTheHeadSegmentsWithTheirKinds)
{
    // Big-endian byte order; WithSegments puts the EXIF segment and then the MPF segment straight
    // after the start-of-image marker, which is why the first head segment sits at offset 2.
    const MultiPicture multi = MultiPictureFile(true);
    const picture::JpegLayout layout = ScanJpegLayout(multi.file);
    ASSERT_GE(layout.head.size(), 3u);
    EXPECT_EQ(layout.head[0].offset, 2u);
    EXPECT_EQ(layout.head[0].marker, 0xE1);
    EXPECT_TRUE(layout.head[0].startsWith("Exif"));
    EXPECT_EQ(layout.head[1].marker, 0xE2);
    EXPECT_TRUE(layout.head[1].startsWith("MPF\0"));
    // The two segments are adjacent in the file, so the second starts where the first one's offset
    // plus size ends.
    EXPECT_EQ(layout.head[1].offset, layout.head[0].offset + layout.head[0].size);
    for (const auto& segment : layout.head) EXPECT_NE(segment.marker, 0xDA) << "scans are not head segments";
}

// The parameter is the byte order given to ExifPayload, so every edit below runs on both II and MM
// data.
class ExifEdits : public ::testing::TestWithParam<bool> {};  // big-endian or not
INSTANTIATE_TEST_SUITE_P(ByteOrders, ExifEdits, ::testing::Bool());

TEST_P(ExifEdits, FindsAndReplacesTheThumbnailWithEveryLengthAndOffsetRight)
{
    const std::vector<uint8_t> thumbnail = SmallJpeg(32, 24, 1);
    const std::vector<uint8_t> tail = jpegtest::Bytes("after the thumbnail");
    // A payload with the GPS directory, a thumbnail followed by a tail, and orientation 6.
    const std::vector<uint8_t> original = ExifPayload({GetParam(), true, thumbnail, tail, 6});
    const auto found = picture::FindExifThumbnail(original);
    ASSERT_TRUE(found);
    // The found offset counts from the start of the payload, the "Exif\0\0" signature included, so
    // it indexes `original` directly.
    EXPECT_TRUE(std::equal(thumbnail.begin(), thumbnail.end(), original.begin() + ptrdiff_t(found->offset)));

    // Smaller: in its place, the rest of the old bytes zeroed.
    std::vector<uint8_t> smaller = original;
    const std::vector<uint8_t> small(100, 0xAB);
    ASSERT_TRUE(picture::ReplaceExifThumbnail(smaller, small));
    EXPECT_EQ(smaller.size(), original.size());
    const auto atSmall = picture::FindExifThumbnail(smaller);
    ASSERT_TRUE(atSmall);
    EXPECT_EQ(atSmall->offset, found->offset);
    EXPECT_EQ(atSmall->size, small.size());
    // Between the end of the new thumbnail and the end of the old one every byte must be zero.
    EXPECT_TRUE(std::all_of(smaller.begin() + ptrdiff_t(found->offset + small.size()),
                            smaller.begin() + ptrdiff_t(found->offset + found->size), [](uint8_t b) { return b == 0; }));
    // The bytes after the old thumbnail are left where they were.
    EXPECT_NE(Find(smaller, tail), std::string::npos);

    // Larger: moved to the end on an even offset, the old place zeroed.
    std::vector<uint8_t> larger = original;
    // 501 bytes longer than the old thumbnail, so it cannot stay in place.
    const std::vector<uint8_t> big(thumbnail.size() + 501, 0xCD);
    ASSERT_TRUE(picture::ReplaceExifThumbnail(larger, big));
    const auto atLarge = picture::FindExifThumbnail(larger);
    ASSERT_TRUE(atLarge);
    // The moved thumbnail ends exactly at the end of the payload.
    EXPECT_EQ(atLarge->offset + atLarge->size, larger.size());
    // Offsets inside TIFF data count from its header, which starts after the 6-byte signature;
    // subtracting 6 gives the TIFF offset, and that must be even.
    EXPECT_EQ((atLarge->offset - 6) % 2, 0u);
    EXPECT_TRUE(std::equal(big.begin(), big.end(), larger.begin() + ptrdiff_t(atLarge->offset)));
    // The first 32 bytes of the old thumbnail occur nowhere in the payload.
    EXPECT_EQ(Find(larger, std::vector<uint8_t>(thumbnail.begin(), thumbnail.begin() + 32)), std::string::npos)
        << "no copy of the old thumbnail is left";
    // Orientation 6 read back as Rotate90 shows that IFD0 survived the move.
    EXPECT_EQ(picture::ExifOrientation(larger), picture::Orientation::Rotate90);

    // Too large for a segment: refused, nothing changed.
    std::vector<uint8_t> refused = original;
    // A thumbnail of kMaxSegmentPayload bytes alone fills a segment before any header, so the edit
    // must fail and leave the payload byte for byte as it was.
    EXPECT_FALSE(picture::ReplaceExifThumbnail(refused, std::vector<uint8_t>(picture::kMaxSegmentPayload, 1)));
    EXPECT_EQ(refused, original);
}

TEST_P(ExifEdits, AThumbnailAtTheEndGrowsAndShrinksWhereItIs)
{
    // Without GPS, IFD1 follows IFD0 directly and the thumbnail is the last thing in the payload,
    // nothing after it.
    const std::vector<uint8_t> original = ExifPayload({GetParam(), false, SmallJpeg(32, 24, 2), {}, 1});
    const auto found = picture::FindExifThumbnail(original);
    ASSERT_TRUE(found);
    // One size far smaller and one 3000 bytes larger than the original: in both the payload is cut
    // or extended at the thumbnail's unchanged offset.
    for (const size_t size : {size_t{10}, found->size + 3000}) {
        std::vector<uint8_t> edited = original;
        ASSERT_TRUE(picture::ReplaceExifThumbnail(edited, std::vector<uint8_t>(size, 7)));
        EXPECT_EQ(edited.size(), found->offset + size);
        EXPECT_EQ(picture::FindExifThumbnail(edited)->offset, found->offset);
    }
}

TEST_P(ExifEdits, DropsTheThumbnail)
{
    const std::vector<uint8_t> thumbnail = SmallJpeg(32, 24, 3);
    std::vector<uint8_t> payload = ExifPayload({GetParam(), true, thumbnail, jpegtest::Bytes("tail"), 3});
    // Orientation 3 maps to Rotate180, checked below to show the rest of IFD0 is intact; a second
    // drop finds no thumbnail and returns false.
    ASSERT_TRUE(picture::DropExifThumbnail(payload));
    EXPECT_FALSE(picture::FindExifThumbnail(payload));
    EXPECT_EQ(Find(payload, std::vector<uint8_t>(thumbnail.begin(), thumbnail.begin() + 32)), std::string::npos);
    EXPECT_EQ(picture::ExifOrientation(payload), picture::Orientation::Rotate180);
    EXPECT_FALSE(picture::DropExifThumbnail(payload));
}

TEST_P(ExifEdits, StripsTheGpsDirectoryAndKeepsTheRest)
{
    const std::vector<uint8_t> thumbnail = SmallJpeg(32, 24, 4);
    std::vector<uint8_t> payload = ExifPayload({GetParam(), true, thumbnail, {}, 8});
    // Stripping works in place: the payload keeps its size.
    const size_t size = payload.size();
    ASSERT_TRUE(picture::StripExifGps(payload));
    EXPECT_EQ(payload.size(), size);
    uint32_t ifd0 = 0;
    // TiffData::Open reads from after the 6-byte signature and reports IFD0's offset through
    // `ifd0`.
    const auto tiff = picture::TiffData::Open(std::span<const uint8_t>(payload).subspan(6), ifd0);
    ASSERT_TRUE(tiff);
    EXPECT_FALSE(tiff->find(ifd0, 0x8825));
    uint16_t count = 0;
    ASSERT_TRUE(tiff->entryCount(ifd0, count));
    // IFD0 held orientation and the GPSInfo pointer; only orientation must remain.
    EXPECT_EQ(count, 1);
    // The latitude's RATIONALs are gone: no 48/1 51/1 30/1 left in the data.
    TiffBytes latitude(GetParam());
    for (const uint16_t part : kGpsLatitude) latitude.u32(part);
    EXPECT_EQ(Find(payload, latitude.bytes), std::string::npos);
    EXPECT_EQ(picture::ExifOrientation(payload), picture::Orientation::Rotate270);
    const auto found = picture::FindExifThumbnail(payload);
    ASSERT_TRUE(found);
    EXPECT_TRUE(std::equal(thumbnail.begin(), thumbnail.end(), payload.begin() + ptrdiff_t(found->offset)));
    // With no GPS directory left, a second strip changes nothing and returns false.
    EXPECT_FALSE(picture::StripExifGps(payload));
}

TEST(ExifEditsOfDamagedSegments, StayInsideTheSegment)
{
    // Every cut and every changed byte of a full segment: never a crash, a
    // read outside, or a loop (the sanitizers and the time limit watch).
    const std::vector<uint8_t> original = ExifPayload({false, true, SmallJpeg(16, 8, 5), jpegtest::Bytes("x"), 6});
    const auto edit = [](std::vector<uint8_t> payload) {
        picture::StripExifGps(payload);
        picture::FindExifThumbnail(payload);
        std::vector<uint8_t> other = payload;
        picture::ReplaceExifThumbnail(other, std::vector<uint8_t>(40, 1));
        // A replacement may grow the payload, but never past the larger of its old size and
        // kMaxSegmentPayload.
        EXPECT_LE(other.size(), std::max(payload.size(), picture::kMaxSegmentPayload));
        picture::DropExifThumbnail(payload);
    };
    // Every prefix of the segment, from empty to one byte short of whole.
    for (size_t cut = 0; cut < original.size(); ++cut) edit({original.begin(), original.begin() + ptrdiff_t(cut)});
    // Bytes 6 to 139 cover the TIFF header, IFD0, the GPS directory and the start of IFD1; each is
    // set in turn to four values that hit zero counts, small numbers and sign or overflow edges.
    for (size_t at = 6; at < 140 && at < original.size(); ++at) {
        for (const uint8_t value : {0x00, 0x01, 0x7F, 0xFF}) {
            std::vector<uint8_t> changed = original;
            changed[at] = value;
            edit(changed);
        }
    }
}

TEST(XmpEdits, RemovesGpsPropertiesAsAttributesAndElements)
{
    struct Case {
        const char* name;
        std::string xml, expected;
    } cases[] = {
        {"attributes", R"(<rdf:Description exif:GPSLatitude="48,51.5N" a:b="1" exif:GPSLongitude='2,17E'/>)",
         R"(<rdf:Description a:b="1"/>)"},
        {"elements", "<rdf:Description>\n  <exif:GPSLatitude>48,51.5N</exif:GPSLatitude>\n  "
                     "<exif:GPSTimeStamp rdf:parseType=\"Resource\"><x:y>1</x:y></exif:GPSTimeStamp>\n  "
                     "<exif:GPSVersionID/>\n  <a:b>2</a:b>\n</rdf:Description>",
         "<rdf:Description>\n  <a:b>2</a:b>\n</rdf:Description>"},
        {"another prefix bound to EXIF's namespace",
         R"(<rdf:Description xmlns:e="http://ns.adobe.com/exif/1.0/" e:GPSAltitude="10/1"><e:GPSAreaInformation>x</e:GPSAreaInformation></rdf:Description>)",
         R"(<rdf:Description xmlns:e="http://ns.adobe.com/exif/1.0/"></rdf:Description>)"},
        {"blanks around the equals sign", "<a exif:GPSLatitude = \"1\"\n exif:GPSAltitude=\n'2' b=\"3\"/>",
         "<a b=\"3\"/>"},
        {"names that only look alike are kept", R"(<a exifx:GPSLatitude="1" myexif:GPSLatitude="2">exif:GPS</a>)",
         R"(<a exifx:GPSLatitude="1" myexif:GPSLatitude="2">exif:GPS</a>)"},
        {"unclosed properties are left", R"(<a exif:GPSLatitude="1><exif:GPSAltitude>2)",
         R"(<a exif:GPSLatitude="1><exif:GPSAltitude>2)"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> payload = XmpPayload(c.xml);
        const bool changed = picture::StripXmpGps(payload);
        // The strip must report a change exactly when the expected text differs from the input.
        EXPECT_EQ(changed, c.xml != c.expected) << c.name;
        EXPECT_EQ(payload, XmpPayload(c.expected)) << c.name;
    }
    // The signature here ends in a space instead of the NUL that XmpPayload writes, so the text is
    // not taken as an XMP packet and nothing is removed.
    std::vector<uint8_t> notXmp = jpegtest::Bytes("http://ns.adobe.com/xap/1.0/ exif:GPSLatitude=\"1\"");
    EXPECT_FALSE(picture::StripXmpGps(notXmp));
}

TEST(MpfIndex, MovesTheImagesAfterThePrimaryToWhereTheyNowLie)
{
    for (const bool bigEndian : {false, true}) {
        std::vector<uint8_t> payload =
            MpfPayload(bigEndian, {{0x20030000, 5000, 0}, {0x00010002, 700, 5000}, {0x00020000, 10, 30}});
        // The header at 40, the primary ending at 5040; now at 60 and 6000.
        const int changed = picture::MoveMpfImages(payload, {40, 5040}, {60, 6000});
        EXPECT_EQ(changed, 2);
        const std::vector<picture::MpfImage> images = picture::MpfImages(payload);
        ASSERT_EQ(images.size(), 3u);
        EXPECT_EQ(images[0].size, 6000u);
        EXPECT_EQ(images[0].offset, 0u);
        EXPECT_EQ(images[1].size, 700u);
        EXPECT_EQ(images[1].offset, 6000u - 60u) << "the secondary still lies right after the primary";
        EXPECT_EQ(images[2].offset, 30u) << "an entry inside the old primary is left as it was";
    }
    std::vector<uint8_t> damaged = MpfPayload(false, {{0, 1, 0}, {0, 1, 99}});
    // Every prefix of a two-image index: moving and listing must stay within the bytes, and the
    // listing may never report more images than were written.
    for (size_t cut = 0; cut < damaged.size(); ++cut) {
        std::vector<uint8_t> part(damaged.begin(), damaged.begin() + ptrdiff_t(cut));
        picture::MoveMpfImages(part, {0, 0}, {0, 0});
        EXPECT_LE(picture::MpfImages(part).size(), 2u);
    }
}

}  // namespace
