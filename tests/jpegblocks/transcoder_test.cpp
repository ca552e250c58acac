// What the coefficient-level writer keeps of the source's stream: every APPn
// and COM segment once and in order, the scans with their parameters, the
// coding (Huffman or arithmetic, sequential or progressive) and the restart
// interval.
#include "JpegSegments.h"
#include "blocks_support.h"

#include "jpegblocks/FrameReader.h"
#include "jpegblocks/Transcoder.h"

#include <string>

namespace {

using blocktest::SourceKind;
using blocktest::Space;
using jpegtest::Segment;
using jpegtest::Segments;
using jpegtest::ScansOf;

// APP0 to APP15 (0xE0 to 0xEF) and COM (0xFE), the segments the transcoder must carry over
// untouched.
bool IsAppOrComment(uint8_t marker)
{
    return (marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE;
}

// The payload is the string's bytes as they are, so embedded NULs survive when the string is built
// with an explicit length, as the Exif and ICC_PROFILE test payloads are.
Segment Marker(uint8_t marker, const std::string& text)
{
    return {marker, std::vector<uint8_t>(text.begin(), text.end())};
}

std::vector<uint8_t> Bytes(const Segment& segment)
{
    // The JPEG length field counts its own two bytes but not the marker. For example, a 13-byte
    // payload gives length 15, written big-endian as 0x00 0x0F.
    const size_t length = segment.payload.size() + 2;
    std::vector<uint8_t> bytes = {0xFF, segment.marker, uint8_t(length >> 8), uint8_t(length)};
    bytes.insert(bytes.end(), segment.payload.begin(), segment.payload.end());
    return bytes;
}

// The stream with `segments` after the segment at `index` (0 is SOI).
std::vector<uint8_t> InsertAfter(const std::vector<uint8_t>& stream, size_t index, const std::vector<Segment>& segments)
{
    const std::vector<Segment> parts = Segments(stream);
    size_t at = 0;
    // SOI is a bare 2-byte marker, and every other segment takes its payload plus 4 bytes for
    // marker and length. With SOI and a 16-byte JFIF payload, index 1 gives at = 2 + 20 = 22. The
    // segments up to `index` must all lie before any entropy-coded data.
    for (size_t i = 0; i <= index; ++i) at += parts[i].marker == 0xD8 ? 2 : parts[i].payload.size() + 4;
    std::vector<uint8_t> result(stream.begin(), stream.begin() + long(at));
    for (const Segment& segment : segments) {
        const std::vector<uint8_t> bytes = Bytes(segment);
        result.insert(result.end(), bytes.begin(), bytes.end());
    }
    result.insert(result.end(), stream.begin() + long(at), stream.end());
    return result;
}

std::vector<Segment> AppsAndComments(const std::vector<uint8_t>& stream)
{
    std::vector<Segment> kept;
    // Keeps the stream's order and any duplicates, so comparing two results checks count and order
    // together.
    for (Segment& segment : Segments(stream))
        if (IsAppOrComment(segment.marker)) kept.push_back(std::move(segment));
    return kept;
}

// The drawing every test here makes: a box over the picture's middle.
std::vector<uint8_t> Transcode(const std::vector<uint8_t>& source)
{
    const jpegblocks::FrameInfo frame = jpegblocks::ReadFrameInfo(source);
    // Spans a third to a half of each dimension. A 227x149 frame gives {75, 49, 113, 74}, always
    // inside the picture.
    const jpegblocks::PixelBounds box{frame.width / 3, frame.height / 3, frame.width / 2, frame.height / 2};
    const jpegblocks::McuRect touched = jpegblocks::TouchedMcus(frame, box);
    // The callback returns RedrawMcus's count of changed blocks, which TranscodeJpeg receives.
    return jpegblocks::TranscodeJpeg(source, touched, [&](const jpegblocks::FrameInfo& f, jpegblocks::CoefficientBand& band) {
        return jpegblocks::RedrawMcus(f, band, touched, blocktest::BoxAt(box, rtl::clYellow));
    });
}

SourceKind Kind(Space space, int h, int v)
{
    // All other fields keep SourceKind's defaults.
    SourceKind kind;
    kind.space = space;
    kind.h = h;
    kind.v = v;
    return kind;
}

TEST(Transcoder, KeepsEveryApplicationSegmentAndCommentOnceInOrder)
{
    const std::vector<Segment> extra = {
        Marker(0xE1, std::string("Exif\0\0MM\0*", 10) + std::string(300, 'e')),
        Marker(0xE2, std::string("ICC_PROFILE\0\1\1", 14) + std::string(500, 'i')),
        Marker(0xFE, "first comment"),
        Marker(0xED, "Photoshop 3.0"),
        Marker(0xFE, std::string(65533 - 2, 'c')),  // the longest a segment can be
    };
    for (const SourceKind& kind : {Kind(Space::YCbCr, 2, 2), Kind(Space::Cmyk, 1, 1), Kind(Space::Grey, 1, 1)}) {
        // After SOI and the encoder's JFIF or Adobe segment, and a comment
        // between the tables, which comes out before them.
        std::vector<uint8_t> source = InsertAfter(blocktest::Encode(kind), 1, extra);
        // Index 1 + 5 + 1 = 7 is the segment right after the five inserted ones: SOI is 0, the
        // encoder's segment is 1 and the extras are 2 to 6.
        source = InsertAfter(source, 1 + extra.size() + 1, {Marker(0xFE, "after the first table")});
        const std::vector<Segment> expected = AppsAndComments(source);
        // The 5 extras, the later comment and the encoder's own JFIF or Adobe segment. The size
        // check also proves the encoder wrote only that one APP or COM segment.
        ASSERT_EQ(expected.size(), extra.size() + 2);
        EXPECT_EQ(AppsAndComments(Transcode(source)), expected);
    }
}

TEST(Transcoder, KeepsASourceWithoutJfifOrAdobeSegmentWithout)
{
    const std::vector<uint8_t> source = blocktest::Encode(Kind(Space::YCbCr, 2, 1));
    std::vector<uint8_t> bare = {0xFF, 0xD8};
    const std::vector<Segment> parts = Segments(source);
    // Dropping parts[1] only removes the JFIF segment if it is really APP0, so this is checked
    // first.
    ASSERT_EQ(parts[1].marker, 0xE0);
    bare.insert(bare.end(), source.begin() + 2 + long(parts[1].payload.size()) + 4, source.end());
    EXPECT_TRUE(AppsAndComments(Transcode(bare)).empty());
    // Without a JFIF segment, the transcoded file must still read back as YCbCr.
    EXPECT_EQ(blocktest::ReadCoefficients(Transcode(bare)).space, JCS_YCbCr);
}

// SOFn: which coding, and the count of restart markers and the DRI value.
struct Coding {
    bool progressive = false, arithmetic = false;
    int restartInterval = 0, restartMarkers = 0;
    friend bool operator==(const Coding&, const Coding&) = default;
    friend void PrintTo(const Coding& c, std::ostream* out)
    {
        *out << (c.progressive ? "progressive" : "sequential") << (c.arithmetic ? " arithmetic" : " Huffman")
             << ", DRI " << c.restartInterval << ", " << c.restartMarkers << " RST";
    }
};

Coding CodingOf(const std::vector<uint8_t>& stream)
{
    Coding coding;
    for (const Segment& s : Segments(stream)) {
        // C4 (DHT), C8 and CC (DAC) share the SOF range but are not frame headers. If several SOF
        // segments appear, the last one wins.
        if (s.marker >= 0xC0 && s.marker <= 0xCF && s.marker != 0xC4 && s.marker != 0xC8 && s.marker != 0xCC) {
            // The low two bits equal 2 only for C2, C6, CA and CE, the progressive SOF markers.
            // Arithmetic coding starts at C9, since C8 is excluded above.
            coding.progressive = (s.marker & 3) == 2;
            coding.arithmetic = s.marker >= 0xC8;
        }
        // DRI's payload is the 16-bit big-endian restart interval.
        if (s.marker == 0xDD) coding.restartInterval = s.payload.at(0) << 8 | s.payload.at(1);
        // Counts each RST marker that Segments lists, so restart placement inside the scans is
        // compared, not just the DRI value.
        if (s.marker >= 0xD0 && s.marker <= 0xD7) ++coding.restartMarkers;
    }
    return coding;
}

TEST(Transcoder, KeepsTheScansTheCodingAndTheRestartInterval)
{
    // Only these four coding options vary; size and sampling stay those of the base kind.
    const auto with = [](SourceKind kind, bool progressive, bool arithmetic, int restart, bool nonInterleaved) {
        kind.progressive = progressive;
        kind.arithmetic = arithmetic;
        kind.restart = restart;
        kind.nonInterleaved = nonInterleaved;
        return blocktest::Encode(kind);
    };
    const SourceKind ycc = Kind(Space::YCbCr, 2, 2);
    const SourceKind grey = Kind(Space::Grey, 1, 1);
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> sources = {
        {"baseline", with(ycc, false, false, 0, false)},
        {"baseline with restarts", with(ycc, false, false, 2, false)},
        {"one scan per component", with(ycc, false, false, 0, true)},
        {"arithmetic", with(ycc, false, true, 5, false)},
        {"progressive", with(ycc, true, false, 0, false)},
        {"progressive with restarts", with(ycc, true, false, 3, false)},
        {"progressive arithmetic", with(ycc, true, true, 0, false)},
        {"progressive grey", with(grey, true, false, 1, false)},
        {"progressive, own script", blocktest::CustomScript(false, 0)},
        {"progressive arithmetic, own script, restarts", blocktest::CustomScript(true, 7)},
    };
    for (const auto& [name, source] : sources) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> output = Transcode(source);
        // The same scan list in the same order, with each scan's parameters, so the progressive
        // script and any non-interleaved split come out unchanged.
        EXPECT_EQ(ScansOf(output), ScansOf(source));
        EXPECT_EQ(CodingOf(output), CodingOf(source));
    }
}

TEST(Transcoder, WithNothingTouchedWritesTheSameCoefficientsAndNeverRedraws)
{
    SourceKind kind = Kind(Space::YCbCr, 2, 1);
    kind.progressive = true;
    const std::vector<uint8_t> source = blocktest::Encode(kind);
    bool called = false;
    const std::vector<uint8_t> output =
        jpegblocks::TranscodeJpeg(source, {}, [&](const jpegblocks::FrameInfo&, jpegblocks::CoefficientBand&) {
            called = true;
            return 0;
        });
    EXPECT_FALSE(called);
    // Zero differing blocks means the decode and re-encode round trip kept every coefficient
    // exactly.
    EXPECT_EQ(blocktest::CompareBlocks(blocktest::ReadCoefficients(source), blocktest::ReadCoefficients(output), {}), 0);
}

// A progressive file whose scans never send some coefficients: they stay
// unsent for every block, redrawn or not, and the decoder smooths the same
// blocks as before.
TEST(Transcoder, KeepsAScriptThatLeavesCoefficientsUnsent)
{
    SKIP_WITHOUT_CORPUS("jpeg/valid/jpeg-decoder/progressive-missing-ac.jpg");
    const std::vector<uint8_t> source =
        testing_support::ReadAll(testing_support::CorpusDir() / "jpeg/valid/jpeg-decoder/progressive-missing-ac.jpg");
    const std::vector<uint8_t> output = Transcode(source);
    EXPECT_EQ(ScansOf(output), ScansOf(source));
    const blocktest::Coefficients after = blocktest::ReadCoefficients(output);
    // Every block of the first component, redrawn ones included, must keep AC positions 1 to 63 at
    // zero, so the redraw never fills in what the script leaves unsent.
    for (const jpegblocks::Block& block : after.components[0].blocks)
        for (int k = 1; k < 64; ++k) EXPECT_EQ(block[k], 0);
}

}  // namespace
