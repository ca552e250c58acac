#include "ProgressivePatch.h"

#include "BlockRedraw.h"
#include "FrameReader.h"
#include "ProgressiveScans.h"
#include "ScanTranslator.h"
#include "jpegstream/EntropyWriter.h"
#include "jpegstream/HuffmanTables.h"
#include "jpegstream/ProgressiveCoder.h"
#include "jpegstream/Markers.h"
#include "rtl/LargeBuffer.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace jpegblocks {

namespace {

using namespace jpegstream;

// Counts the symbols each of a scan's components codes.
struct SymbolCounter {
    std::vector<std::array<uint32_t, 256>>& counts;
    void symbol(size_t slot, int value) { ++counts[slot][size_t(value)]; }
    void bits(uint32_t, int) {}
    void restart(int) {}
};

// Codes a run of units of one scan from the file's blocks, as libjpeg's
// progressive encoder does.
template <class Sink>
class UnitCoder {
public:
    UnitCoder(const ProgressiveFile& file, const ProgressiveScan& scan, Sink& sink)
        : file_(file), scan_(scan), encoder_(scan.ss, scan.se, scan.ah, scan.al, sink)
    {
    }

    bool code(int begin, int end)
    {
        const int ri = scan_.restartInterval;
        startState(begin);
        std::vector<UnitBlock> blocks;
        // A one-component scan runs along its component's rows of blocks.
        const bool alone = scan_.components.size() == 1;
        const int across = alone ? CodedBlocksAcross(file_.frame, scan_.components[0]) : 0;
        int row = alone ? begin / across : 0, col = alone ? begin % across : 0;
        for (int unit = begin; unit < end; ++unit) {
            if (ri != 0 && unit != begin && unit % ri == 0) encoder_.restart(unit / ri - 1);
            if (alone) {
                if (!encoder_.code(blockAt({scan_.components[0], row, col}), 0)) return false;
                if (++col == across) {
                    col = 0;
                    ++row;
                }
                continue;
            }
            UnitBlocks(file_.frame, scan_, unit, blocks);
            for (const UnitBlock& where : blocks)
                if (!encoder_.code(blockAt(where), slotOf(where.component))) return false;
        }
        encoder_.finish();
        return true;
    }

private:
    // The units coded again lie in the kept rows (see CutsInKeptRows).
    const Block& blockAt(const UnitBlock& where) const { return *file_.kept(where.component, where.row, where.col); }

    size_t slotOf(int component) const
    {
        return size_t(std::find(scan_.components.begin(), scan_.components.end(), component) - scan_.components.begin());
    }

    // The DC prediction the source's coding had reached at `begin`: the
    // last value of each component in the unit before, unless a restart
    // starts the unit afresh.
    void startState(int begin)
    {
        const int ri = scan_.restartInterval;
        if (scan_.ss != 0 || begin == 0 || (ri != 0 && begin % ri == 0)) return;
        std::vector<UnitBlock> blocks;
        UnitBlocks(file_.frame, scan_, begin - 1, blocks);
        for (const UnitBlock& where : blocks) encoder_.predict(slotOf(where.component), blockAt(where)[0] >> scan_.al);
    }

    const ProgressiveFile& file_;
    const ProgressiveScan& scan_;
    ProgressiveEncoder<Sink> encoder_;
};

// How a scan is written: its cut coded again with the tables it has (some
// of them given codes they lack, at the end of their code space or in room
// made by moving their rarest codes), or all of it with tables of its own,
// put before it, when a table has no room left (the tables it had are put
// back after it for the scans that use them).
struct ScanPlan {
    struct Own {
        int replaces = 0;  // the HuffmanDefinition it stands in for
        HuffmanDefinition table;
    };
    bool ownTables = false;
    std::vector<Own> own;            // per table the scan uses
    // For an AC scan whose table had codes moved: the table its data was
    // coded with. The units that read long codes are coded again.
    std::optional<HuffmanCodeTable> codedWith;
    std::vector<HuffmanCodeTable> codeTables;  // per component of the scan
};

// The source's coded data of the scan's units [from.unit, to) as it is,
// from the cut `from` up to the cut `stop` (whose unit is `to`) or, without
// one, to the scan's end; with a translator, each of those units that read
// a long code coded again by it. Intervals copied whole go as their bytes,
// restart marker included.
void CopyUnits(std::span<const uint8_t> source, const ProgressiveScan& scan, const ScanCut& from, int to,
               const ScanCut* stop, UnitTranslator* translator, EntropyWriter& writer)
{
    std::vector<ProgressiveScan::LongCodeUnit> retold;
    if (translator != nullptr)
        std::copy_if(scan.longCodeUnits.begin(), scan.longCodeUnits.end(), std::back_inserter(retold),
                     [&](const auto& u) { return u.unit >= from.unit && u.unit < to; });
    auto next = retold.begin();
    SourcePos at = from.at;
    const int last = stop != nullptr ? stop->interval : int(scan.intervals.size()) - 1;
    for (int i = from.interval;; ++i) {
        const ProgressiveScan::Interval& interval = scan.intervals[size_t(i)];
        const bool whole = at == SourcePos{interval.rawBegin, 0} && (stop == nullptr || i < last) &&
                           (next == retold.end() || next->interval != i);
        if (whole) {
            writer.bytes(source.subspan(interval.rawBegin, interval.rawEnd - interval.rawBegin));
        } else {
            for (; next != retold.end() && next->interval == i; ++next) {
                writer.copyBits(source, at, next->begin);
                translator->translateUnit(next->unit, i, next->begin, next->nonzeroBefore);
                at = next->end;
            }
            if (stop != nullptr && i == last) {
                writer.copyBits(source, at, stop->at);
                return;
            }
            writer.copyBits(source, at, interval.codedEnd);
            writer.padToByte();
            // The restart marker that ends this interval, when one does.
            if (i < last) writer.bytes(source.subspan(interval.rawEnd - 2, 2));
        }
        if (i == last) return;
        at = {scan.intervals[size_t(i) + 1].rawBegin, 0};
    }
}

// The scan's coded bytes: the source's up to the cut, the units in between
// coded again, the source's from the other cut on; with tables of its own,
// the source's symbols outside the cut coded again with them.
bool writeScan(std::span<const uint8_t> source, const ProgressiveFile& file, const ProgressiveScan& scan,
               const ScanPlan& plan, EntropyWriter& writer)
{
    std::vector<HuffmanEncoder> encoders;
    for (const HuffmanCodeTable& codes : plan.codeTables) encoders.push_back(BuildEncoder(codes));
    const ScanCut& begin = scan.cutBegin;
    const ScanCut& end = scan.cutEnd;
    SymbolWriter sink{writer, encoders};
    std::optional<UnitTranslator> translator;
    if (plan.ownTables || plan.codedWith) translator.emplace(source, file, scan, sink, plan.codedWith ? &*plan.codedWith : nullptr);
    if (plan.ownTables)
        translator->translate(0, 0, {scan.intervals.front().rawBegin, 0}, begin.unit);
    else
        CopyUnits(source, scan, {0, 0, {scan.intervals.front().rawBegin, 0}}, begin.unit, &begin,
                  translator ? &*translator : nullptr, writer);
    if (!UnitCoder<SymbolWriter>(file, scan, sink).code(begin.unit, end.unit) || sink.lacking) return false;
    const ProgressiveScan::Interval& last = scan.intervals[size_t(end.interval)];
    const bool atRestart = end.unit == last.firstUnit && end.unit > begin.unit && end.interval > begin.interval;
    if (atRestart) sink.restart(end.interval - 1);
    if (plan.ownTables) {
        translator->translate(end.unit, end.interval, end.at, scan.units);
        writer.padToByte();
    } else {
        CopyUnits(source, scan, end, scan.units, nullptr, translator ? &*translator : nullptr, writer);
    }
    return !sink.lacking;
}

// Lets `redraw` change the touched MCU rows of the file's blocks, with rows
// of context around them for the decoder's smoothing; the context rows keep
// what they had.
void RedrawRows(ProgressiveFile& file, McuRect touched, const Redraw& redraw)
{
    const FrameInfo& frame = file.frame;
    CoefficientBand band = BandAround(frame, touched, kSmoothingContextRows);
    for (size_t c = 0; c < frame.components.size(); ++c) {
        const int v = frame.components[c].v;
        if (!band.blocks[c].empty())
            std::copy_n(file.kept(int(c), band.firstMcuRow * v, 0), band.blocks[c].size(), band.blocks[c].begin());
    }
    redraw(frame, band);
    for (size_t c = 0; c < frame.components.size(); ++c) {
        const int v = frame.components[c].v;
        const size_t across = size_t(frame.components[c].blocksAcross);
        const size_t skip = size_t((touched.y0 - band.firstMcuRow) * v) * across;
        const size_t rows = size_t(BandBlockRows(frame, int(c), touched.y0, touched.y1 - touched.y0));
        if (rows > 0)
            std::copy(band.blocks[c].begin() + long(skip), band.blocks[c].begin() + long(skip + rows * across),
                      file.kept(int(c), touched.y0 * v, 0));
    }
}

// Whether every unit the scans' cuts code again lies in the kept rows, and
// the unit before each, whose DC value a first DC scan's coding starts from.
bool CutsInKeptRows(const ProgressiveFile& file)
{
    return std::all_of(file.scans.begin(), file.scans.end(), [&](const ProgressiveScan& scan) {
        return scan.cutBegin.unit >= scan.cutEnd.unit ||
               file.keeps(scan, std::max(0, scan.cutBegin.unit - 1), scan.cutEnd.unit);
    });
}

// Whether a scan may have codes of its table moved: an AC scan whose read
// noted every unit that reads a long code, the only scan to use it.
bool MayMoveCodes(const ProgressiveFile& file, const ProgressiveScan& scan, int table)
{
    return scan.longCodesKept && std::count_if(file.scans.begin(), file.scans.end(), [&](const ProgressiveScan& other) {
                                     return std::find(other.tables.begin(), other.tables.end(), table) != other.tables.end();
                                 }) == 1;
}

// Gives the tables a scan uses the codes its cut needs and they lack, at the
// end of their code space or in room made by moving codes (marking each
// table so grown in `extended`); where a table has no room left, the plan
// takes the whole scan, with tables of its own. False when a value cannot be
// coded at all.
bool PlanScan(ProgressiveFile& file, ProgressiveScan& scan, ScanPlan& plan, std::vector<bool>& extended)
{
    std::vector<std::array<uint32_t, 256>> counts(scan.components.size(), std::array<uint32_t, 256>{});
    SymbolCounter counter{counts};
    if (!UnitCoder<SymbolCounter>(file, scan, counter).code(scan.cutBegin.unit, scan.cutEnd.unit)) return false;
    std::vector<std::pair<int, HuffmanCodeTable>> grown;  // tables with the codes they lack
    for (size_t slot = 0; slot < scan.tables.size() && !plan.ownTables; ++slot) {
        const int table = scan.tables[slot];
        if (table < 0) continue;
        auto done = std::find_if(grown.begin(), grown.end(), [&](const auto& g) { return g.first == table; });
        if (done == grown.end()) done = grown.insert(grown.end(), {table, file.tables[size_t(table)].codes});
        const std::vector<uint8_t> lacking = LackingSymbols(done->second, counts[slot]);
        if (ExtendCodeTable(done->second, lacking)) continue;
        // No room at the end of the code space: an AC scan alone in using
        // the table makes room by moving its rarest codes, all longer than
        // the decoder's lookup, so that the read noted the units that use
        // them; those are coded again.
        std::optional<TableWithRoom> room;
        if (MayMoveCodes(file, scan, table)) room = MakeRoom(done->second, lacking, HuffmanDecoder::kLookBits + 1);
        if (!room) {
            plan.ownTables = true;
            break;
        }
        plan.codedWith = done->second;
        done->second = std::move(room->table);
    }
    if (!plan.ownTables) {
        for (auto& [table, codes] : grown) {
            const HuffmanCodeTable& had = file.tables[size_t(table)].codes;
            extended[size_t(table)] = extended[size_t(table)] || codes.symbols != had.symbols || codes.counts != had.counts;
            file.tables[size_t(table)].codes = std::move(codes);
        }
        return true;
    }
    // Tables made for the scan: each code the table had keeps about its
    // length (which says how often the scan uses it), and every other symbol
    // gets a code among the rarest, since blocks coded again need not be
    // coded as the source's encoder did. The scan's symbols outside the cut
    // are coded again one for one with them; a refinement's are read by its
    // blocks' nonzero positions before it, its history, which the caller
    // has the file read again for where it was not kept.
    for (size_t slot = 0; slot < scan.tables.size(); ++slot) {
        const int table = scan.tables[slot];
        if (table < 0 || std::any_of(plan.own.begin(), plan.own.end(), [&](const auto& o) { return o.replaces == table; }))
            continue;
        HuffmanDefinition own = file.tables[size_t(table)];
        own.codes = TableWithEverySymbol(own.codes, own.tableClass == 0);
        plan.own.push_back({table, std::move(own)});
    }
    return true;
}

// Per component of the scan, the tables its coding uses once every scan is
// planned (a later scan may grow a table an earlier one uses).
void ChooseCodeTables(const ProgressiveFile& file, const ProgressiveScan& scan, ScanPlan& plan)
{
    for (const int table : scan.tables) {
        if (table < 0) {
            plan.codeTables.emplace_back();
        } else if (plan.ownTables) {
            const auto own = std::find_if(plan.own.begin(), plan.own.end(), [&](const auto& o) { return o.replaces == table; });
            plan.codeTables.push_back(own->table.codes);
        } else {
            plan.codeTables.push_back(file.tables[size_t(table)].codes);
        }
    }
}

// The tables of a DHT segment when one of them has grown.
std::vector<const DhtTable*> GrownTables(const ProgressiveFile& file, size_t segment, const std::vector<bool>& extended)
{
    std::vector<const DhtTable*> tables;
    bool grown = false;
    for (size_t t = 0; t < file.tables.size(); ++t) {
        if (file.tables[t].segment != segment) continue;
        tables.push_back(&file.tables[t]);
        grown = grown || extended[t];
    }
    return grown ? tables : std::vector<const DhtTable*>{};
}

// The tables a scan's own stood in for, where scans after it use them.
std::vector<const DhtTable*> RestoredTables(const ProgressiveFile& file, size_t s, const ScanPlan& plan)
{
    std::vector<const DhtTable*> restored;
    for (const auto& o : plan.own) {
        const bool usedLater = std::any_of(file.scans.begin() + long(s) + 1, file.scans.end(), [&](const ProgressiveScan& later) {
            return std::find(later.tables.begin(), later.tables.end(), o.replaces) != later.tables.end();
        });
        if (usedLater) restored.push_back(&file.tables[size_t(o.replaces)]);
    }
    return restored;
}

// The source with every scan's cut coded again and the tables as planned,
// handed to `sink` in pieces. The plan gave every symbol written a code.
void WriteFile(std::span<const uint8_t> source, const ProgressiveFile& file, const std::vector<ScanPlan>& plans,
               const std::vector<bool>& extended, const ByteSink& sink)
{
    EntropyWriter out(sink);
    size_t copied = 0;
    const auto copyUpTo = [&](size_t offset) {
        out.bytes(source.subspan(copied, offset - copied));
        copied = offset;
    };
    const auto writeTables = [&](const std::vector<const DhtTable*>& tables) {
        std::vector<uint8_t> segment;
        AppendDhtSegment(tables, segment);
        out.bytes(segment);
    };
    size_t nextScan = 0;
    for (size_t segmentIndex = 0; segmentIndex < file.segments->size(); ++segmentIndex) {
        const jpegstream::Segment& segment = (*file.segments)[segmentIndex];
        if (segment.marker == jpegstream::DHT) {
            const std::vector<const DhtTable*> tables = GrownTables(file, segmentIndex, extended);
            if (!tables.empty()) {
                copyUpTo(segment.offset);
                writeTables(tables);
                copied = segment.offset + segment.size;
            }
        }
        if (segment.marker != jpegstream::SOS) continue;
        const size_t s = nextScan++;
        const ProgressiveScan& scan = file.scans[s];
        const ScanPlan& plan = plans[s];
        copyUpTo(segment.offset);
        std::vector<const DhtTable*> own;
        for (const auto& o : plan.own) own.push_back(&o.table);
        if (!own.empty()) writeTables(own);
        copyUpTo(scan.dataBegin);
        if (!writeScan(source, file, scan, plan, out)) throw std::logic_error("a scan was planned with a code missing");
        copied = scan.dataEnd;
        const std::vector<const DhtTable*> restored = RestoredTables(file, s, plan);
        if (!restored.empty()) writeTables(restored);
    }
    copyUpTo(source.size());
    out.finish();
}

// The furthest step any scan's plan took.
ProgressiveCoding CodingOf(const std::vector<ScanPlan>& plans, const std::vector<bool>& extended)
{
    const auto any = [&](const auto& test) { return std::any_of(plans.begin(), plans.end(), test); };
    if (any([](const ScanPlan& p) { return p.ownTables; })) return ProgressiveCoding::OwnTables;
    if (any([](const ScanPlan& p) { return p.codedWith.has_value(); })) return ProgressiveCoding::CodesMoved;
    if (std::find(extended.begin(), extended.end(), true) != extended.end()) return ProgressiveCoding::TablesExtended;
    return ProgressiveCoding::TablesAsTheyWere;
}

}  // namespace

bool PatchProgressiveScansTo(std::span<const uint8_t> source, const jpegstream::Codestream& stream,
                             const FrameInfo& header, McuRect touched, const Redraw& redraw, const ByteSink& sink,
                             ProgressiveCoding* coding)
{
    if (!header.progressive) return false;
    touched = Clip(touched, header);
    if (touched.empty()) touched = {};
    // Only the rows around the text are kept; a file whose cuts reach past
    // them is read again whole, and one with a refinement to be coded with
    // tables of its own again with that scan's history.
    ReadRequest request{touched.y0, touched.y1, false, {}};
    for (;;) {
        std::optional<ProgressiveFile> read = ReadProgressive(source, stream, header, request);
        if (!read) return false;
        ProgressiveFile& file = *read;
        if (!request.everyRow && !CutsInKeptRows(file)) {
            request.everyRow = true;
            continue;
        }
        if (!touched.empty()) RedrawRows(file, touched, redraw);
        std::vector<ScanPlan> plans(file.scans.size());
        std::vector<bool> extended(file.tables.size(), false);
        std::vector<size_t> history;
        for (size_t s = 0; s < file.scans.size(); ++s) {
            if (!PlanScan(file, file.scans[s], plans[s], extended)) return false;
            if (plans[s].ownTables && file.scans[s].ah != 0 && file.scans[s].history.empty()) history.push_back(s);
        }
        if (!history.empty()) {
            // The same redraw asks for the same tables the second time.
            if (!request.history.empty()) throw std::logic_error("a refinement was read again without its history");
            request.history = std::move(history);
            continue;
        }
        for (size_t s = 0; s < file.scans.size(); ++s) ChooseCodeTables(file, file.scans[s], plans[s]);
        WriteFile(source, file, plans, extended, sink);
        if (coding != nullptr) *coding = CodingOf(plans, extended);
        return true;
    }
}

}  // namespace jpegblocks
