// The entropy-level writer for progressive files against the coefficient-
// level one: the same drawing gives the same coefficients in every block and
// the same scans; a drawing that changes nothing gives the file back byte
// for byte; files it does not read exactly are left to the other writer.
#include "JpegSegments.h"
#include "blocks_support.h"
#include "patch_support.h"

#include "jpegstream/Codestream.h"
#include "jpegstream/HuffmanTables.h"
#include "jpegblocks/FrameReader.h"
#include "jpegblocks/ProgressivePatch.h"
#include "jpegblocks/Transcoder.h"
#include "jpegblocks/WatermarkJpeg.h"

namespace {

using blocktest::SourceKind;
using blocktest::Space;
using jpegblocks::CoefficientBand;
using jpegblocks::FrameInfo;
using jpegblocks::McuRect;
using jpegblocks::ProgressiveCoding;

SourceKind Kind(std::string name, int width, int height, Space space, int h, int v, int restart = 0, int quality = 75)
{
    SourceKind kind = blocktest::Made(std::move(name), width, height, space, h, v);
    kind.progressive = true;
    kind.restart = restart;
    kind.quality = quality;
    return kind;
}

struct Source {
    std::string name;
    std::vector<uint8_t> bytes;
};

std::vector<Source> Sources()
{
    std::vector<Source> sources;
    for (const SourceKind& kind : {
             Kind("4:2:0", 227, 149, Space::YCbCr, 2, 2),
             Kind("4:2:2 with restarts every MCU", 203, 77, Space::YCbCr, 2, 1, 1),
             Kind("4:4:0 with restarts every 3 MCUs", 131, 90, Space::YCbCr, 1, 2, 3),
             Kind("4:4:4 at quality 97", 160, 96, Space::YCbCr, 1, 1, 0, 97),
             Kind("grey", 150, 101, Space::Grey, 1, 1),
             Kind("grey with restarts every 7 blocks", 150, 101, Space::Grey, 1, 1, 7),
             Kind("grey sampled 2 x 2", 75, 43, Space::Grey, 2, 2),
             Kind("RGB", 99, 64, Space::Rgb, 1, 1),
             Kind("CMYK", 97, 65, Space::Cmyk, 2, 2),
             Kind("YCCK", 80, 40, Space::Ycck, 1, 1, 5),
             Kind("large noisy 4:2:0 at quality 95", 640, 480, Space::YCbCr, 2, 2, 0, 95),
         })
        sources.push_back({kind.name, blocktest::Encode(kind)});
    sources.push_back({"successive approximation, own script", blocktest::CustomScript(false, 0)});
    for (const char* file : {"jpeg/valid/jpeg-decoder/progressive3.jpg", "jpeg/valid/jpeg-decoder/mozilla/jpg-progressive.jpg"})
        if (std::filesystem::exists(testing_support::CorpusDir() / file))
            sources.push_back({file, testing_support::ReadAll(testing_support::CorpusDir() / file)});
    return sources;
}

// Text at a place given in fractions of the picture's size.
jpegblocks::DrawTile TextAt(const FrameInfo& frame, double x, double y)
{
    return blocktest::TextAt(int(frame.width * x) - 3, int(frame.height * y) - 5, "水印 Ink", 22, rtl::clYellow);
}

// The progressive writer alone; nullopt where it declines the file.
std::optional<std::vector<uint8_t>> PatchScans(const std::vector<uint8_t>& source, McuRect touched,
                                               const jpegblocks::Redraw& redraw, ProgressiveCoding* coding = nullptr)
{
    std::vector<uint8_t> out;
    const jpegblocks::ByteSink sink = [&](std::span<const uint8_t> piece) { out.insert(out.end(), piece.begin(), piece.end()); };
    if (!jpegblocks::PatchProgressiveScansTo(source, jpegstream::ReadCodestream(source), jpegblocks::ReadFrameInfo(source),
                                             touched, redraw, sink, coding))
        return std::nullopt;
    return out;
}

std::vector<uint8_t> Patch(const std::vector<uint8_t>& source, McuRect touched, const jpegblocks::DrawTile& draw,
                           ProgressiveCoding* coding = nullptr)
{
    const std::optional<std::vector<uint8_t>> patched = PatchScans(
        source, touched,
        [&](const FrameInfo& frame, CoefficientBand& band) { return jpegblocks::RedrawMcus(frame, band, touched, draw); },
        coding);
    EXPECT_TRUE(patched.has_value());
    return patched.value_or(std::vector<uint8_t>());
}

// The MCUs a drawing changes on the source as the window shows it.
McuRect TouchedBy(const std::vector<uint8_t>& source, const FrameInfo& frame, const jpegblocks::DrawTile& draw)
{
    picture::Bitmap view = picture::DecodeJpeg(source);
    const picture::Bitmap before = view;
    draw(view, 0, 0);
    return jpegblocks::TouchedMcus(frame, blocktest::ChangedPixels(before, view));
}

// The same drawing through the coefficient-level writer.
std::vector<uint8_t> Transcoded(const std::vector<uint8_t>& source, McuRect touched, const jpegblocks::DrawTile& draw)
{
    return jpegblocks::TranscodeJpeg(source, touched, [&](const FrameInfo& f, CoefficientBand& band) {
        return jpegblocks::RedrawMcus(f, band, touched, draw);
    });
}

TEST(ProgressivePatch, GivesTheTranscodersCoefficientsAndScans)
{
    for (const Source& source : Sources()) {
        const FrameInfo frame = jpegblocks::ReadFrameInfo(source.bytes);
        for (const auto& [x, y] : {std::pair{0.0, 0.0}, {0.3, 0.4}, {0.7, 0.85}, {0.9, 0.05}}) {
            SCOPED_TRACE(source.name + " at " + std::to_string(x) + ", " + std::to_string(y));
            const jpegblocks::DrawTile draw = TextAt(frame, x, y);
            const McuRect touched = TouchedBy(source.bytes, frame, draw);
            const std::vector<uint8_t> patched = Patch(source.bytes, touched, draw);
            const std::vector<uint8_t> transcoded = Transcoded(source.bytes, touched, draw);
            const blocktest::Coefficients mine = blocktest::ReadCoefficients(patched);
            const blocktest::Coefficients theirs = blocktest::ReadCoefficients(transcoded);
            ASSERT_TRUE(blocktest::SameLayout(mine, theirs));
            const blocktest::BlockChanges differences = blocktest::CountChanges(mine, theirs, {});
            EXPECT_EQ(differences.outside, 0);
            EXPECT_EQ(blocktest::CompareBlocks(blocktest::ReadCoefficients(source.bytes), mine, touched),
                      blocktest::CompareBlocks(blocktest::ReadCoefficients(source.bytes), theirs, touched));
            EXPECT_EQ(jpegtest::ScansOf(patched), jpegtest::ScansOf(source.bytes));
        }
    }
}

size_t TableSegments(const std::vector<uint8_t>& bytes)
{
    const std::vector<jpegtest::Segment> segments = jpegtest::Segments(bytes);
    return size_t(std::count_if(segments.begin(), segments.end(), [](const auto& s) { return s.marker == 0xC4; }));
}

// The file's DHT segments.
std::vector<jpegtest::Segment> TableSegmentsOf(const std::vector<uint8_t>& bytes)
{
    std::vector<jpegtest::Segment> tables = jpegtest::Segments(bytes);
    std::erase_if(tables, [](const jpegtest::Segment& s) { return s.marker != 0xC4; });
    return tables;
}

// Big glyphs in strong colours need codes that the source's tables, made
// for the picture alone, lack and have no room for. A first AC scan alone in
// using its table has its rarest codes moved to make room, and the units
// that read them coded again: the same table segments, some rewritten, with
// the text above or below most of those units and restart markers among
// them. The blocks are the transcoder's, and the file decodes without a
// warning.
TEST(ProgressivePatch, ScansWhoseTablesAreFullHaveCodesMoved)
{
    struct Case {
        const char* name;
        int restart;
        int x, y;
    };
    for (const Case& c : {Case{"text at the top", 0, 30, 20}, Case{"text at the bottom", 0, 30, 520},
                          Case{"text in the middle, restarts every 5 MCUs", 5, 200, 280}}) {
        SCOPED_TRACE(c.name);
        SourceKind photo = Kind("photo", 800, 600, Space::YCbCr, 2, 2, c.restart, 90);
        photo.noise = 30;
        const std::vector<uint8_t> source = blocktest::Encode(photo);
        const FrameInfo frame = jpegblocks::ReadFrameInfo(source);
        const jpegblocks::DrawTile draw = blocktest::TextAt(c.x, c.y, "水印 Watermark 2024", 60, rtl::clRed);
        const McuRect touched = TouchedBy(source, frame, draw);
        ProgressiveCoding coding{};
        const std::vector<uint8_t> patched = Patch(source, touched, draw, &coding);
        EXPECT_EQ(coding, ProgressiveCoding::CodesMoved);
        const std::vector<jpegtest::Segment> had = TableSegmentsOf(source), has = TableSegmentsOf(patched);
        ASSERT_EQ(has.size(), had.size());
        EXPECT_NE(has, had);
        const std::vector<uint8_t> transcoded = Transcoded(source, touched, draw);
        EXPECT_EQ(blocktest::CountChanges(blocktest::ReadCoefficients(patched), blocktest::ReadCoefficients(transcoded), {}).outside, 0);
        EXPECT_EQ(blockstest::StrictDecodeWarnings(patched), 0);
    }
}

// The file with every table a refinement scan uses filled up to 256
// symbols with ones a refinement never codes: the same codes for the same
// data, and no room left for the runs and ends of block a redraw needs.
std::vector<uint8_t> FillRefinementTables(const std::vector<uint8_t>& source)
{
    const jpegstream::Codestream stream = jpegstream::ReadCodestream(source);
    std::vector<jpegstream::HuffmanDefinition> tables = stream.tables;
    for (const jpegstream::ScanHeader& scan : stream.scans) {
        if (scan.ss == 0 || scan.ah == 0) continue;
        jpegstream::HuffmanCodeTable& codes = tables[size_t(scan.tables[1][size_t(scan.selectors[0].acSlot)])].codes;
        std::vector<uint8_t> unused;
        for (int symbol = 0; symbol < 256; ++symbol) {
            const bool refinement = (symbol & 15) == 1 || ((symbol & 15) == 0 && symbol != 0xF0) || symbol == 0xF0;
            if (!refinement && std::find(codes.symbols.begin(), codes.symbols.end(), uint8_t(symbol)) == codes.symbols.end())
                unused.push_back(uint8_t(symbol));
        }
        unused.resize(std::min(unused.size(), size_t(jpegstream::ExtensionRoom(codes))));
        codes = *jpegstream::ExtendedCodeTable(codes, unused);
    }
    std::vector<uint8_t> out;
    size_t copied = 0;
    for (size_t i = 0; i < stream.segments.size(); ++i) {
        const jpegstream::Segment& segment = stream.segments[i];
        if (segment.marker != 0xC4) continue;
        out.insert(out.end(), source.begin() + long(copied), source.begin() + long(segment.offset));
        std::vector<const jpegstream::DhtTable*> defined;
        for (const jpegstream::HuffmanDefinition& table : tables)
            if (table.segment == i) defined.push_back(&table);
        jpegstream::AppendDhtSegment(defined, out);
        copied = segment.end();
    }
    out.insert(out.end(), source.begin() + long(copied), source.end());
    return out;
}

// A refinement scan whose table has no room has its rarest codes moved, and
// the blocks that read one coded again; where the move would pass 256
// symbols, it is coded again symbol for symbol with a table of its own
// outside the cut. Either way its correction bits are read by the positions
// each block had made nonzero before it: the same coefficients as the
// transcoder's, wherever the text is.
TEST(ProgressivePatch, RefinementsWithFullTablesAreCodedAgainSymbolForSymbol)
{
    size_t ownTables = 0, moved = 0;
    for (const Source& plain : Sources()) {
        const std::vector<uint8_t> source = FillRefinementTables(plain.bytes);
        const FrameInfo frame = jpegblocks::ReadFrameInfo(source);
        for (const auto& [x, y] : {std::pair{0.3, 0.4}, {0.7, 0.85}}) {
            SCOPED_TRACE(plain.name + " at " + std::to_string(x) + ", " + std::to_string(y));
            const jpegblocks::DrawTile draw = TextAt(frame, x, y);
            const McuRect touched = TouchedBy(source, frame, draw);
            ProgressiveCoding coding{};
            const std::vector<uint8_t> patched = Patch(source, touched, draw, &coding);
            // Tables of their own come with segments of their own.
            EXPECT_EQ(coding == ProgressiveCoding::OwnTables, TableSegments(patched) > TableSegments(source));
            ownTables += coding == ProgressiveCoding::OwnTables ? 1 : 0;
            moved += coding == ProgressiveCoding::CodesMoved ? 1 : 0;
            const std::vector<uint8_t> transcoded = Transcoded(source, touched, draw);
            EXPECT_EQ(blocktest::CountChanges(blocktest::ReadCoefficients(patched), blocktest::ReadCoefficients(transcoded), {})
                          .outside,
                      0);
            EXPECT_EQ(jpegtest::ScansOf(patched), jpegtest::ScansOf(source));
        }
    }
    EXPECT_GT(ownTables, 0u);
    EXPECT_GT(moved, 0u);
}

TEST(ProgressivePatch, ADrawingThatChangesNothingGivesTheFileBack)
{
    for (const Source& source : Sources()) {
        SCOPED_TRACE(source.name);
        const FrameInfo frame = jpegblocks::ReadFrameInfo(source.bytes);
        const McuRect middle{0, frame.mcusDown / 3, frame.mcusAcross, frame.mcusDown / 3 + 2};
        EXPECT_EQ(Patch(source.bytes, middle, [](picture::Bitmap&, int, int) {}), source.bytes);
    }
}

TEST(ProgressivePatch, TheTopLevelEntryTakesIt)
{
    const std::vector<uint8_t> source = blocktest::Encode(Kind("4:2:0", 227, 149, Space::YCbCr, 2, 2));
    jpegblocks::BlockReport report;
    jpegblocks::WatermarkJpeg(source, {10, 10, 40, 30}, blocktest::BoxAt({10, 10, 40, 30}, rtl::clRed), &report);
    EXPECT_EQ(report.path, jpegblocks::BlockPath::ProgressiveExtended);
    EXPECT_GT(report.blocksChanged, 0);
}

TEST(ProgressivePatch, LeavesOtherFilesToTheTranscoder)
{
    SourceKind arithmetic = Kind("arithmetic", 64, 48, Space::YCbCr, 2, 2);
    arithmetic.arithmetic = true;
    SourceKind sequential = Kind("sequential", 64, 48, Space::YCbCr, 2, 2);
    sequential.progressive = false;
    std::vector<uint8_t> cut = blocktest::Encode(Kind("cut", 64, 48, Space::YCbCr, 2, 2));
    cut.resize(cut.size() * 3 / 4);
    std::vector<uint8_t> stray = blocktest::Encode(Kind("stray", 64, 48, Space::YCbCr, 2, 2));
    stray.insert(stray.end() - 2, {0x12, 0x34});  // bytes before the end marker
    for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::vector<uint8_t>>>{
             {"arithmetic", blocktest::Encode(arithmetic)},
             {"sequential", blocktest::Encode(sequential)},
             {"truncated", cut},
             {"stray bytes after the last scan", stray}}) {
        SCOPED_TRACE(name);
        bool drew = false;
        const auto patched = PatchScans(bytes, {0, 0, 1, 1}, [&](const FrameInfo&, CoefficientBand&) {
            drew = true;
            return 0;
        });
        EXPECT_FALSE(patched.has_value());
        EXPECT_FALSE(drew);
    }
}

// Tables: codes added at the end of the code space keep every code a table
// had; optimal tables leave the all-ones code unused and hold every symbol.
TEST(HuffmanTables, TablesGrowWithoutChangingTheirCodes)
{
    std::array<uint32_t, 256> counts{};
    for (int symbol = 0; symbol < 162; ++symbol) counts[size_t(symbol)] = uint32_t(1 + (symbol * 7919) % 1000);
    jpegstream::HuffmanCodeTable codes = jpegstream::OptimalCodeTable(counts);
    ASSERT_TRUE(jpegstream::IsValidCodeTable(codes));
    ASSERT_EQ(codes.symbols.size(), 162u);
    const jpegstream::HuffmanEncoder before = jpegstream::BuildEncoder(codes);
    int longest = 16;
    while (codes.counts[size_t(longest)] == 0) --longest;
    for (int symbol = 0; symbol < 162; ++symbol) EXPECT_NE(before.code[symbol], (1 << before.length[symbol]) - 1);

    const size_t room = (size_t(1) << (16 - longest)) - 1;
    std::vector<uint8_t> added;
    for (size_t i = 0; i < room; ++i) added.push_back(uint8_t(200 + i % 56));
    added.resize(std::min<size_t>(room, 56));
    jpegstream::HuffmanCodeTable grown = codes;
    ASSERT_TRUE(jpegstream::ExtendCodeTable(grown, added));
    ASSERT_TRUE(jpegstream::IsValidCodeTable(grown));
    const jpegstream::HuffmanEncoder after = jpegstream::BuildEncoder(grown);
    for (int symbol = 0; symbol < 162; ++symbol) {
        EXPECT_EQ(after.code[symbol], before.code[symbol]);
        EXPECT_EQ(after.length[symbol], before.length[symbol]);
    }
    for (uint8_t symbol : added) EXPECT_NE(after.code[symbol], 0xFFFF);
    if (room < 56) {
        std::vector<uint8_t> tooMany(room + 1);
        for (size_t i = 0; i < tooMany.size(); ++i) tooMany[i] = uint8_t(200 + i);
        EXPECT_FALSE(jpegstream::ExtendCodeTable(codes, tooMany));
    }
}

}  // namespace
