// Damaged and truncated sources give the program's JPEG error and no output:
// the writers never fill in what is missing and pass it off as the picture.
#include "JpegSegments.h"
#include "blocks_support.h"

#include "jpegblocks/FrameReader.h"
#include "jpegblocks/SequentialPatch.h"
#include "jpegblocks/Transcoder.h"
#include "jpegblocks/WatermarkJpeg.h"
#include "rtl/Exceptions.h"

#include <gmock/gmock.h>

#include <filesystem>

namespace {

using blocktest::SourceKind;

const jpegblocks::PixelBounds kInk{10, 10, 30, 20};

std::vector<uint8_t> Watermark(const std::vector<uint8_t>& source)
{
    return jpegblocks::WatermarkJpeg(source, kInk, blocktest::BoxAt(kInk, rtl::clRed));
}

std::vector<uint8_t> Transcode(const std::vector<uint8_t>& source)
{
    const jpegblocks::McuRect touched = jpegblocks::TouchedMcus(jpegblocks::ReadFrameInfo(source), kInk);
    return jpegblocks::TranscodeJpeg(source, touched, [&](const jpegblocks::FrameInfo& frame, jpegblocks::CoefficientBand& band) {
        return jpegblocks::RedrawMcus(frame, band, touched, blocktest::BoxAt(kInk, rtl::clRed));
    });
}

// Where the entropy-coded data of the last scan begins.
size_t LastScanData(const std::vector<uint8_t>& bytes)
{
    size_t at = bytes.size();
    for (size_t i = 0; i + 3 < bytes.size(); ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA) at = i + 2 + (size_t(bytes[i + 2]) << 8 | bytes[i + 3]);
    return at;
}

bool IsArithmetic(const std::vector<uint8_t>& bytes)
{
    for (const jpegtest::Segment& segment : jpegtest::Segments(bytes))
        if (segment.marker >= 0xC9 && segment.marker <= 0xCF && segment.marker != 0xCC) return true;
    return false;
}

// Damage and how the writers' message begins: libjpeg's own words for
// damaged image data, as the window's decoder says them; the number of the
// message for a file libjpeg refuses outright, as the window has always
// shown it.
struct Damage {
    const char* what;
    std::vector<uint8_t> (*apply)(std::vector<uint8_t>);
    const char* message;
    // An arithmetic decoder reads zeros past a marker without a word (the
    // standard says so), so only Huffman data shows such a cut.
    bool huffmanOnly = false;
};

const char* const kEndsEarly = "Premature end of JPEG file";

const Damage kDamages[] = {
    {"no bytes", [](std::vector<uint8_t>) { return std::vector<uint8_t>(); }, "Empty input file"},
    {"not a JPEG file", [](std::vector<uint8_t>) { return std::vector<uint8_t>{'B', 'M', 0, 0, 0, 0}; },
     "Not a JPEG file: starts with 0x42 0x4d"},
    {"cut inside the headers", [](std::vector<uint8_t> b) { return b.resize(60), b; }, "JPEG datastream contains no image"},
    {"cut at an eighth", [](std::vector<uint8_t> b) { return b.resize(b.size() / 8), b; }, kEndsEarly},
    {"cut halfway", [](std::vector<uint8_t> b) { return b.resize(b.size() / 2), b; }, kEndsEarly},
    {"cut inside the last scan", [](std::vector<uint8_t> b) { return b.resize((LastScanData(b) + b.size()) / 2), b; },
     kEndsEarly},
    {"without its end marker", [](std::vector<uint8_t> b) { return b.resize(b.size() - 2), b; }, kEndsEarly},
    {"an end marker inside a scan",
     [](std::vector<uint8_t> b) {
         const size_t at = (LastScanData(b) + b.size()) / 2;
         b.insert(b.begin() + long(at), {0xFF, 0xD9});
         return b;
     },
     "Corrupt JPEG data: ", true},  // "premature end of data segment", or a restart marker missing
};

// The message of the EJPEG that `write` throws; empty when it throws none.
template <class Write>
std::string JpegFailure(const Write& write)
{
    try {
        write();
    } catch (const rtl::EJPEG& e) {
        return e.message();
    }
    return {};
}

SourceKind Kind(bool progressive, bool arithmetic, int restart)
{
    SourceKind kind;
    kind.progressive = progressive;
    kind.arithmetic = arithmetic;
    kind.restart = restart;
    return kind;
}

// Huffman tables made for the picture have no code to spare for a box, so
// such a file is coded again whole.
SourceKind Optimised(SourceKind kind)
{
    kind.optimize = true;
    return kind;
}

TEST(BrokenSources, GiveAJpegErrorAndNoOutput)
{
    const SourceKind kinds[] = {Kind(false, false, 0), Kind(false, false, 2), Optimised(Kind(false, false, 0)),
                                Optimised(Kind(false, false, 2)), Kind(true, false, 0), Kind(false, true, 0),
                                Kind(true, true, 3)};
    for (const SourceKind& kind : kinds) {
        const std::vector<uint8_t> source = blocktest::Encode(kind);
        for (const Damage& damage : kDamages) {
            if (damage.huffmanOnly && IsArithmetic(source)) continue;
            SCOPED_TRACE(std::string(damage.what) + (kind.progressive ? ", progressive" : "") +
                         (kind.optimize ? ", optimised" : "") +
                         (kind.arithmetic ? ", arithmetic" : "") + (kind.restart ? ", restarts" : ""));
            const std::vector<uint8_t> broken = damage.apply(source);
            EXPECT_THAT(JpegFailure([&] { Watermark(broken); }), testing::StartsWith(damage.message));
            EXPECT_THAT(JpegFailure([&] { Transcode(broken); }), testing::StartsWith(damage.message));
        }
    }
}

// A sink that fails (a full disk) stops the writer with its own error, once:
// no writer starts over and hands the sink a second file, not even when the
// error looks like a damaged source's.
TEST(BrokenSources, FailingSinkStopsTheWriter)
{
    const std::pair<const char*, SourceKind> kinds[] = {
        {"sequential", Kind(false, false, 0)}, {"sequential, optimised", Optimised(Kind(false, false, 2))},
        {"progressive", Kind(true, false, 0)}, {"arithmetic", Kind(false, true, 0)}};
    for (const auto& [name, kind] : kinds)
        for (const bool jpegError : {false, true}) {
            SCOPED_TRACE(std::string(name) + (jpegError ? ", EJPEG" : ", EWriteError"));
            const std::vector<uint8_t> source = blocktest::Encode(kind);
            if (kind.optimize) {
                jpegblocks::BlockReport report;
                jpegblocks::WatermarkJpeg(source, kInk, blocktest::BoxAt(kInk, rtl::clRed), &report);
                EXPECT_EQ(report.path, jpegblocks::BlockPath::SequentialExtended);
            }
            int pieces = 0;
            const jpegblocks::ByteSink full = [&](std::span<const uint8_t>) {
                ++pieces;
                if (jpegError) throw rtl::EJPEG("Corrupt JPEG data: bad Huffman code");
                throw rtl::EWriteError("No space left on device");
            };
            try {
                jpegblocks::WatermarkJpeg(source, kInk, blocktest::BoxAt(kInk, rtl::clRed), full);
                ADD_FAILURE() << "no error";
            } catch (const rtl::Exception& e) {
                EXPECT_EQ(e.message(), jpegError ? "Corrupt JPEG data: bad Huffman code" : "No space left on device");
            }
            EXPECT_EQ(pieces, 1);
        }
}

// Stray bytes between segments leave every coefficient as it was: such a file
// is written cleanly, without them.
TEST(BrokenSources, StrayBytesBetweenSegmentsAreDropped)
{
    std::vector<uint8_t> source = blocktest::Encode(Kind(true, false, 0));
    const size_t afterJfif = 2 + 2 + jpegtest::Segments(source).at(1).payload.size() + 2;
    source.insert(source.begin() + long(afterJfif), {0x00, 0x12, 0x34});
    const std::vector<uint8_t> output = Watermark(source);
    const std::vector<jpegtest::Segment> segments = jpegtest::Segments(output);  // fails on a stray byte
    EXPECT_EQ(segments.back().marker, 0xD9);
}

// A progressive file whose scans never finish some coefficients, and whose
// damaged data leaves a value past a scan's band, where no later scan sends
// it: libjpeg reads the value without a word, and writing the same scans
// would drop it from a block nobody drew on.
TEST(BrokenSources, ValuesNoScanCarriesAreRefused)
{
    const std::vector<uint8_t> source =
        testing_support::ReadAll(SHUIYIN_FUZZ_REGRESSIONS "/jpegblocks/progressive_run_past_its_band_of_an_unfinished_script.jpg");
    ASSERT_FALSE(source.empty());
    EXPECT_THROW(Watermark(source), rtl::EJPEG);
    EXPECT_THROW(Transcode(source), rtl::EJPEG);
    EXPECT_NO_THROW(picture::DecodeJpeg(source));
}

// An arithmetic file whose data runs out early: libjpeg's arithmetic decoder
// reads on through zeros without a word, into DC values so far apart that
// its encoder would write a difference its decoder takes for a bad code.
// The file is refused rather than written so; the window still shows it.
TEST(BrokenSources, DcValuesTooFarApartToCodeAreRefused)
{
    const std::vector<uint8_t> source =
        testing_support::ReadAll(SHUIYIN_FUZZ_REGRESSIONS "/jpegblocks/arithmetic_dc_values_too_far_apart_to_code.jpg");
    ASSERT_FALSE(source.empty());
    EXPECT_THAT([&] { Transcode(source); }, testing::ThrowsMessage<rtl::EJPEG>(testing::HasSubstr("DCT coefficient out of range")));
    EXPECT_THAT([&] { Watermark(source); }, testing::ThrowsMessage<rtl::EJPEG>(testing::HasSubstr("DCT coefficient out of range")));
    EXPECT_NO_THROW(picture::DecodeJpeg(source));
}

// Bits that are no code of the file's tables, in an MCU the text does not
// touch, which libjpeg's fast decoder reads as an end of block without a
// word. Codes given to new symbols would give those bits a meaning and
// change every block after them, so the patch will not grow the tables of
// such a file; the transcoder writes it as libjpeg reads it.
TEST(BrokenSources, BitsThatAreNoCodeGetNoMeaningFromGrownTables)
{
    const std::vector<uint8_t> source =
        testing_support::ReadAll(SHUIYIN_FUZZ_REGRESSIONS "/jpeg_patch/bad_code_where_an_extended_table_puts_new_ones.jpg");
    ASSERT_FALSE(source.empty());
    // Three values of a size the AC table has no code for, each after
    // another run of zeros: the third code the table would get is what
    // those bits spell.
    const jpegblocks::McuRect first{0, 0, 1, 1};
    const jpegblocks::Redraw redraw = [](const jpegblocks::FrameInfo&, jpegblocks::CoefficientBand& band) {
        for (auto& component : band.blocks)
            for (const size_t k : {1, 3, 6}) component[0][k] = 1000;
        return 1;
    };
    jpegblocks::PatchReport report;
    EXPECT_THAT([&] { jpegblocks::PatchSequentialScanTo(source, first, redraw, [](std::span<const uint8_t>) {}, &report); },
                testing::ThrowsMessage<rtl::EJPEG>(testing::HasSubstr("bad Huffman code")));

    const jpegtest::BlockChanges changes = jpegtest::CountChanges(
        blocktest::ReadCoefficients(source), blocktest::ReadCoefficients(Watermark(source)),
        jpegblocks::TouchedMcus(jpegblocks::ReadFrameInfo(source), kInk));
    EXPECT_EQ(changes.outside, 0);
    EXPECT_GT(changes.inside, 0);
}

// The shared corpus of damaged and hostile files: each one is refused with one
// of the program's errors, or, where libjpeg finds nothing wrong with it,
// written as a file that reads without a warning.
TEST(BrokenSources, CorpusOfDamagedFiles)
{
    SKIP_WITHOUT_CORPUS("jpeg/malformed");
    int refused = 0, written = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(testing_support::CorpusDir() / "jpeg/malformed")) {
        if (!entry.is_regular_file() || entry.path().extension() != ".jpg") continue;
        SCOPED_TRACE(entry.path().string());
        const std::vector<uint8_t> source = testing_support::ReadAll(entry.path());
        try {
            const std::vector<uint8_t> output = Watermark(source);
            ++written;
            EXPECT_NO_THROW(blocktest::ReadCoefficients(output));
        } catch (const rtl::Exception&) {
            ++refused;
        }
    }
    EXPECT_GT(refused, 0);
    RecordProperty("refused", refused);
    RecordProperty("written", written);
}

}  // namespace
