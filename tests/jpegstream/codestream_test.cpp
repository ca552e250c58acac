// The walk of a file's markers: real files walk to their end with segments
// that tile the file around the scans' data; small made-up files show each
// fault where libjpeg meets it, and what the walk keeps before it.
#include "jpegstream/Codestream.h"

#include <gtest/gtest.h>

#include <cstdio>  // jpeglib.h uses FILE without declaring it
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

namespace {

using jpegstream::Codestream;
using jpegstream::ReadCodestream;
using Bytes = std::vector<uint8_t>;

// Every byte but each scan's data belongs to exactly one segment, in order.
void ExpectTiled(const Codestream& stream, size_t walked)
{
    // at is the offset where the next segment must start, and scan picks the scan header that
    // belongs to the next SOS. Each segment has to begin exactly where the previous segment, or
    // the previous scan's data, ended.
    size_t at = 0, scan = 0;
    for (const jpegstream::Segment& segment : stream.segments) {
        ASSERT_EQ(segment.offset, at) << "segment " << int(segment.marker);
        at = segment.end();
        // An SOS left without a scan header is checked as an ordinary segment. Otherwise its data
        // must begin right after the SOS segment. Only an ended scan moves at past its data, so an
        // unended scan's bytes are never counted.
        if (segment.marker == jpegstream::SOS && scan < stream.scans.size()) {
            const jpegstream::ScanHeader& s = stream.scans[scan++];
            ASSERT_EQ(s.dataBegin, at);
            if (s.ended()) at = s.dataEnd();
        }
    }
    // walked is the file size for corpus files and the last segment's end for made files, so bytes
    // after the last segment are not held to the tiling.
    EXPECT_EQ(at, walked);
}

// frame is the SOF marker the file is expected to use, scans the number of scan headers, and fault
// a libjpeg message code.
struct CorpusCase {
    const char* path;       // under the shared corpus's jpeg/valid
    uint8_t frame;
    size_t scans;
    int fault;              // 0 for none
};

class CorpusWalk : public ::testing::TestWithParam<CorpusCase> {};

TEST_P(CorpusWalk, ReadsEveryScanToTheEnd)
{
    const CorpusCase& c = GetParam();
    const std::filesystem::path path = std::filesystem::path(SHUIYIN_CORPUS_DIR) / "jpeg/valid" / c.path;
    std::ifstream in(path, std::ios::binary);
    // A file missing from the corpus skips the case instead of failing it.
    if (!in) GTEST_SKIP() << "test file not present: " << path;
    const Bytes file{std::istreambuf_iterator<char>(in), {}};
    const Codestream stream = ReadCodestream(file);
    ASSERT_TRUE(stream.frame.has_value());
    EXPECT_EQ(stream.frame->marker, c.frame);
    // When a fault is expected, only the frame marker and the fault code are checked. Scans and
    // tiling are left alone.
    if (c.fault != 0) {
        ASSERT_TRUE(stream.fault.has_value());
        EXPECT_EQ(stream.fault->code, c.fault);
        return;
    }
    // The streamed message is only evaluated when the assertion fails, that is, when fault holds a
    // value, so the dereference never sees an empty optional.
    ASSERT_FALSE(stream.fault.has_value()) << stream.fault->code;
    EXPECT_EQ(stream.scans.size(), c.scans);
    EXPECT_TRUE(stream.endsAtItsOnlyEndMarker);
    EXPECT_EQ(stream.segments.back().marker, jpegstream::EOI);
    ExpectTiled(stream, file.size());
    // Each table comes from a DHT segment.
    for (const jpegstream::HuffmanDefinition& table : stream.tables)
        EXPECT_EQ(stream.segments[table.segment].marker, jpegstream::DHT);
}

// The progressive files (SOF2) give one scan header per SOS, 11 and 10 here, while the sequential
// and arithmetic ones give a single scan.
INSTANTIATE_TEST_SUITE_P(Files, CorpusWalk,
                         ::testing::Values(CorpusCase{"libjpeg-turbo/testorig.jpg", jpegstream::SOF0, 1, 0},
                                           CorpusCase{"libjpeg-turbo/testimgari.jpg", jpegstream::SOF9, 1, 0},
                                           CorpusCase{"jpeg-decoder/restarts.jpg", jpegstream::SOF0, 1, 0},
                                           CorpusCase{"jpeg-decoder/16bit-qtables.jpg", jpegstream::SOF1, 1, 0},
                                           CorpusCase{"jpeg-decoder/progressive3.jpg", jpegstream::SOF2, 11, 0},
                                           CorpusCase{"jpeg-decoder/non-interleaved-mcu.jpg", jpegstream::SOF2, 10, 0},
                                           CorpusCase{"jpeg-decoder/mozilla/jpg-srgb-icc.jpg", jpegstream::SOF0, 1, 0},
                                           CorpusCase{"jpeg-decoder/ycck.jpg", jpegstream::SOF0, 1, 0},
                                           // 12-bit samples, which this libjpeg does not decode.
                                           CorpusCase{"libjpeg-turbo/monkey12.jpg", jpegstream::SOF1, 0, JERR_BAD_PRECISION}));

// a is taken by value, so the result is a fresh vector. It is used to prefix a DQT body's index
// byte to its 64 entries.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Small files made segment by segment.
struct Builder {
    // Every built file begins with SOI, which has no length field.
    Bytes bytes{0xFF, 0xD8};
    Builder& segment(uint8_t marker, const Bytes& body)
    {
        // The length counts its own two bytes but not the marker. A 9-byte SOF body, for example,
        // gives 11, written big-endian as 00 0B.
        const size_t length = body.size() + 2;
        bytes.insert(bytes.end(), {0xFF, marker, uint8_t(length >> 8), uint8_t(length)});
        bytes.insert(bytes.end(), body.begin(), body.end());
        return *this;
    }
    // Appends bytes with no length prefix, for entropy data, stray bytes and lone markers.
    Builder& raw(const Bytes& more)
    {
        bytes.insert(bytes.end(), more.begin(), more.end());
        return *this;
    }
    // An 8 x 8 grey frame with its quantisation and Huffman tables.
    Builder& frame(uint8_t sof = jpegstream::SOF0)
    {
        // Index byte 0x00 makes this an 8-bit table 0, filled with 64 ones.
        segment(jpegstream::DQT, Bytes{0x00} + Bytes(64, 1));
        // Class/index 0x00 (DC table 0), sixteen code-length counts of which only the 1-bit count
        // is 1, then the single symbol 0.
        Bytes dht{0x00, 1};
        dht.resize(17, 0);
        dht.push_back(0);
        segment(jpegstream::DHT, dht);
        // Precision 8, height 8, width 8, one component with id 1, sampling 1x1 and quantisation
        // table 0.
        return segment(sof, {8, 0, 8, 0, 8, 1, 1, 0x11, 0});
    }
    Builder& scan(const Bytes& data, uint8_t ss = 0, uint8_t se = 63)
    {
        // One component, id 1, DC and AC table 0, band Ss..Se, successive approximation 0.
        segment(jpegstream::SOS, {1, 1, 0x00, ss, se, 0});
        return raw(data);
    }
    Builder& end() { return raw({0xFF, 0xD9}); }
};

// An APP1 body that contains SOI, DQT and EOI bytes. The walk has to pass over them by the
// segment's length rather than take them as markers.
const Bytes kThumbnail{'E', 'x', 'i', 'f', 0, 0, 0xFF, 0xD8, 0xFF, 0xDB, 0xFF, 0xD9};

struct MadeCase {
    const char* name;
    Bytes file;
    int fault;                  // 0 for none
    bool endsAtItsOnlyEndMarker;
};

std::vector<MadeCase> MadeCases()
{
    // Fault 0 with false means the walk reads the file but does not count it as ending cleanly at
    // a single EOI: trailing bytes, a second EOI, a temporary marker, or a length below two. The
    // other cases name the libjpeg code met first. For instance 0x51 asks for horizontal sampling
    // 5, DQT index 4 exceeds table 3, DHT class 2 is neither DC nor AC, and a 3-byte DRI body
    // gives length 5 where 4 is required.
    return {
        {"plain", Builder().frame().scan({0x12, 0x34}).end().bytes, 0, true},
        {"thumbnail_with_end_markers", Builder().segment(0xE1, kThumbnail).frame().scan({0x12}).end().bytes, 0, true},
        {"fill_bytes", Builder().raw({0xFF, 0xFF}).frame().scan({0x12, 0xFF, 0xFF}).end().bytes, 0, true},
        {"bytes_after_the_end", Builder().frame().scan({0x12}).end().raw({0, 0}).bytes, 0, false},
        {"second_end_marker", Builder().frame().scan({0x12}).end().end().bytes, 0, false},
        {"restart_markers", Builder().frame().scan({0x12, 0xFF, 0xD0, 0x34, 0xFF, 0xD1, 0x56}).end().bytes, 0, true},
        {"temporary_marker_in_the_headers", Builder().raw({0xFF, 0x01}).frame().scan({0x12}).end().bytes, 0, false},
        {"short_length", Builder().raw({0xFF, 0xFE, 0, 0}).frame().scan({0x12}).end().bytes, 0, false},
        {"no_start_marker", {0xFF, 0xD9, 0xFF, 0xD8}, JERR_NO_SOI, false},
        {"empty", {}, JERR_NO_SOI, false},
        {"truncated_segment", Builder().raw({0xFF, 0xE0, 0x00, 0x10, 1, 2, 3}).bytes, JWRN_JPEG_EOF, false},
        {"truncated_length", Builder().raw({0xFF, 0xE0, 0x00}).bytes, JWRN_JPEG_EOF, false},
        {"junk_between_segments", Builder().raw({0x55}).frame().scan({0x12}).end().bytes, JWRN_EXTRANEOUS_DATA, false},
        {"stuffed_zero_between_segments", Builder().raw({0xFF, 0x00}).frame().bytes, JWRN_EXTRANEOUS_DATA, false},
        {"data_without_end", Builder().frame().scan({0x12, 0x34, 0xFF, 0x00}).bytes, JWRN_JPEG_EOF, false},
        {"end_before_a_scan", Builder().frame().end().bytes, JERR_NO_IMAGE, false},
        {"scan_before_the_frame", Builder().scan({0x12}).end().bytes, JERR_SOS_NO_SOF, false},
        {"second_frame", Builder().frame().frame().scan({0x12}).end().bytes, JERR_SOF_DUPLICATE, false},
        {"second_start_marker", Builder().raw({0xFF, 0xD8}).bytes, JERR_SOI_DUPLICATE, false},
        {"unsupported_frame", Builder().frame(jpegstream::SOF5).bytes, JERR_SOF_UNSUPPORTED, false},
        {"unknown_marker", Builder().raw({0xFF, 0x02}).bytes, JERR_UNKNOWN_MARKER, false},
        {"frame_without_size", Builder().segment(jpegstream::SOF0, {8, 0, 0, 0, 8, 1, 1, 0x11, 0}).bytes, JERR_EMPTY_IMAGE, false},
        {"frame_of_bad_sampling", Builder().segment(jpegstream::SOF0, {8, 0, 8, 0, 8, 1, 1, 0x51, 0}).bytes, JERR_BAD_SAMPLING, false},
        {"table_index", Builder().segment(jpegstream::DQT, Bytes{0x04} + Bytes(64, 1)).bytes, JERR_DQT_INDEX, false},
        {"table_cut_short", Builder().segment(jpegstream::DQT, Bytes(30, 0)).bytes, JERR_BAD_LENGTH, false},
        {"huffman_class", Builder().segment(jpegstream::DHT, Bytes{0x20} + Bytes(16, 0)).bytes, JERR_DHT_INDEX, false},
        {"restart_interval_length", Builder().segment(jpegstream::DRI, {0, 1, 2}).bytes, JERR_BAD_LENGTH, false},
        {"scan_of_an_unknown_component",
         Builder().frame().segment(jpegstream::SOS, {1, 7, 0x00, 0, 63, 0}).bytes, JERR_BAD_COMPONENT_ID, false},
        {"sequential_scan_of_a_band", Builder().frame().scan({0x12}, 1, 5).end().bytes, JWRN_NOT_SEQUENTIAL, false},
        {"progressive_scan_of_a_bad_band", Builder().frame(jpegstream::SOF2).scan({0x12}, 0, 5).end().bytes,
         JERR_BAD_PROGRESSION, false},
    };
}

class MadeWalk : public ::testing::TestWithParam<MadeCase> {};

TEST_P(MadeWalk, StopsAtTheFirstFault)
{
    const MadeCase& c = GetParam();
    const Codestream stream = ReadCodestream(c.file);
    if (c.fault == 0) {
        ASSERT_FALSE(stream.fault.has_value()) << stream.fault->code;
        // Each clean made file builds exactly one scan.
        ASSERT_EQ(stream.scans.size(), 1u);
        // The end is the last segment's, so the trailing zeros of bytes_after_the_end take no part
        // in the tiling.
        ExpectTiled(stream, stream.segments.back().end());
    } else {
        ASSERT_TRUE(stream.fault.has_value());
        EXPECT_EQ(stream.fault->code, c.fault);
    }
    // The flag is checked whether or not a fault was expected.
    EXPECT_EQ(stream.endsAtItsOnlyEndMarker, c.endsAtItsOnlyEndMarker);
}

// Each case's name becomes the test's name.
INSTANTIATE_TEST_SUITE_P(Files, MadeWalk, ::testing::ValuesIn(MadeCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// What the walk keeps of a scan's data: its restart markers, where it
// ends, and a fault in it told apart from one before it.
TEST(CodestreamData, KeepsTheMarkersInAScan)
{
    // Data offsets: FF 00 stuffing at 1, RST0 at 3, FF FF 00 at 6, and FF FF D1 at 9, a marker
    // with a fill byte. The EOI that follows closes the data.
    const Bytes file = Builder().frame().scan({0x12, 0xFF, 0x00, 0xFF, 0xD0, 0x34, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xD1, 0x56}).end().bytes;
    const Codestream stream = ReadCodestream(file);
    ASSERT_FALSE(stream.fault.has_value());
    const jpegstream::ScanHeader& scan = stream.scans.at(0);
    ASSERT_EQ(scan.markers.size(), 3u);
    EXPECT_EQ(scan.markers[0].code, jpegstream::RST0);
    // The marker's position is its FF byte, three bytes into the data.
    EXPECT_EQ(scan.markers[0].at, scan.dataBegin + 3);
    EXPECT_FALSE(scan.markers[0].filled());
    EXPECT_EQ(scan.markers[1].code, 0xD1);
    EXPECT_TRUE(scan.markers[1].filled());
    EXPECT_EQ(scan.markers[2].code, jpegstream::EOI);
    // The FF at offset 6 comes before a stuffed FF 00 rather than a marker, and it is recorded
    // here.
    EXPECT_EQ(scan.oddStuffing, scan.dataBegin + 6);
    EXPECT_EQ(scan.tables[0][0], 0);
    // The builder defines only DC table 0, so this entry stays -1.
    EXPECT_EQ(scan.tables[1][0], -1);
    EXPECT_TRUE(scan.quantDefined[0]);

    // Without EOI the data runs out after RST0, so the fault lies inside the scan's data. It is
    // not reported before scan 0, and the scan is kept unended.
    const Codestream cut = ReadCodestream(Builder().frame().scan({0x12, 0xFF, 0xD0, 0x34}).bytes);
    ASSERT_TRUE(cut.fault.has_value());
    EXPECT_TRUE(cut.fault->inData);
    EXPECT_EQ(cut.faultBefore(0), nullptr);
    ASSERT_EQ(cut.scans.at(0).markers.size(), 1u);
    EXPECT_FALSE(cut.scans[0].ended());

    // The SOS names component 7, which the frame lacks. The fault comes before any scan is
    // recorded, so faultBefore(0) reports it and scans stays empty.
    const Codestream early = ReadCodestream(Builder().frame().segment(jpegstream::SOS, {1, 7, 0x00, 0, 63, 0}).bytes);
    ASSERT_NE(early.faultBefore(0), nullptr);
    EXPECT_TRUE(early.scans.empty());
}

}  // namespace
