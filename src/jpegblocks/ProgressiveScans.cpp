#include "ProgressiveScans.h"

#include "BlockRedraw.h"
#include "FrameReader.h"
#include "rtl/LargeBuffer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace jpegblocks {

namespace {

using namespace jpegstream;
using jpegstream::Codestream;

// Whether this reader takes the codestream's segments and tables as they
// are: exactly one 0xFF before each marker (fill bytes and stray data are
// libjpeg's to judge), APPn and COM beside the tables and scans, no
// quantisation table that changes once the image has begun (libjpeg
// latches those per component), tables libjpeg would build.
bool PlainSegments(const Codestream& stream)
{
    bool scanned = false;
    for (const jpegstream::Segment& segment : stream.segments) {
        if (segment.fill != 0) return false;
        switch (segment.marker) {
        case SOI: case EOI: continue;
        case SOF2: case DHT: case DRI: break;
        case DQT:
            if (scanned) return false;
            break;
        case SOS:
            scanned = true;
            break;
        default:
            // Any other frame type, arithmetic conditioning, DNL, TEM or a
            // stray restart marker is not for this reader.
            if (!(IsApplication(segment.marker) || segment.marker == COM)) return false;
        }
        if (segment.lengthField < 2) return false;
    }
    return std::all_of(stream.tables.begin(), stream.tables.end(), [](const HuffmanDefinition& table) {
        // libjpeg refuses a DC table with a difference of more than 15 bits.
        return IsValidCodeTable(table.codes) &&
               (table.tableClass != 0 || std::none_of(table.codes.symbols.begin(), table.codes.symbols.end(),
                                                      [](uint8_t s) { return s > 15; }));
    });
}

// Whether the frame is progressive Huffman with components of their own ids
// (libjpeg, which read the same header for FrameInfo, gives a scan's
// selector the first unused component of its id).
bool PlainFrame(const jpegstream::FrameHeader& header)
{
    for (size_t c = 0; c < header.components.size(); ++c)
        for (size_t other = 0; other < c; ++other)
            if (header.components[other].id == header.components[c].id) return false;
    return header.marker == SOF2;
}

// The scans of a clean progressive Huffman codestream, every field checked
// against what this reader decodes exactly as libjpeg does.
class ScanReader {
public:
    explicit ScanReader(ProgressiveFile& file) : file_(file)
    {
        std::array<int, 64> unsent;
        unsent.fill(-1);
        progression_.assign(file.frame.components.size(), unsent);
    }

    bool read(const Codestream& stream)
    {
        if (stream.fault || !PlainFrame(*stream.frame) || !PlainSegments(stream)) return false;
        for (const jpegstream::ScanHeader& header : stream.scans)
            if (!readScan(header)) return false;
        return true;
    }

private:
    bool readScan(const jpegstream::ScanHeader& header)
    {
        const FrameInfo& frame = file_.frame;
        ProgressiveScan scan;
        scan.ss = header.ss;
        scan.se = header.se;
        scan.ah = header.ah;
        scan.al = header.al;
        scan.restartInterval = header.restartInterval;
        if (scan.ah > 13) return false;
        const bool dc = scan.ss == 0;
        for (const jpegstream::ScanSelector& selector : header.selectors) {
            scan.components.push_back(selector.component);
            // Only a first DC scan and AC scans decode Huffman symbols.
            int table = -1;
            if (!dc) table = selector.acSlot < 4 ? header.tables[1][size_t(selector.acSlot)] : -1;
            else if (scan.ah == 0) table = selector.dcSlot < 4 ? header.tables[0][size_t(selector.dcSlot)] : -1;
            if (table < 0 && (!dc || scan.ah == 0)) return false;
            scan.tables.push_back(table);
            if (!followsProgression(selector.component, scan)) return false;
        }
        const bool interleaved = scan.components.size() > 1;
        // libjpeg refuses an MCU of more than ten blocks.
        int mcuBlocks = 0;
        for (int component : scan.components) mcuBlocks += frame.components[size_t(component)].h * frame.components[size_t(component)].v;
        if (interleaved && mcuBlocks > 10) return false;
        scan.units = interleaved ? frame.mcusAcross * frame.mcusDown
                                 : CodedBlocksAcross(frame, scan.components[0]) * CodedBlocksDown(frame, scan.components[0]);
        scan.dataBegin = header.dataBegin;
        if (!readData(header, scan)) return false;
        file_.scans.push_back(std::move(scan));
        return true;
    }

    // Each coefficient's bits arrive first from the top down to some bit,
    // then one bit per scan; an AC scan needs the DC scan before it. libjpeg
    // warns otherwise, and decodes on as best it can.
    bool followsProgression(int component, const ProgressiveScan& scan)
    {
        auto& bits = progression_[size_t(component)];
        if (scan.ss > 0 && bits[0] < 0) return false;
        for (int k = scan.ss; k <= scan.se; ++k) {
            if (scan.ah != (bits[k] < 0 ? 0 : bits[k]) || (scan.ah == 0 && bits[k] >= 0)) return false;
            bits[k] = scan.al;
        }
        return true;
    }

    // Splits the scan's coded bytes at its restart markers, which must count
    // 0 to 7 over and over, each right after its FF.
    bool readData(const jpegstream::ScanHeader& header, ProgressiveScan& scan)
    {
        if (header.oddStuffing != SIZE_MAX) return false;
        size_t begin = scan.dataBegin;
        for (const jpegstream::DataMarker& marker : header.markers) {
            if (marker.filled()) return false;
            ProgressiveScan::Interval interval;
            interval.rawBegin = begin;
            interval.dataEnd = marker.at;
            interval.rawEnd = IsRestart(marker.code) ? marker.after : marker.at;
            interval.firstUnit = scan.restartInterval * int(scan.intervals.size());
            scan.intervals.push_back(interval);
            if (!IsRestart(marker.code)) {
                scan.dataEnd = marker.at;
                break;
            }
            if (marker.code != RestartMarker(int64_t(scan.intervals.size()) - 1)) return false;
            begin = marker.after;
        }
        const size_t expected = scan.restartInterval == 0
                                    ? 1
                                    : (size_t(scan.units) + size_t(scan.restartInterval) - 1) / size_t(scan.restartInterval);
        return scan.intervals.size() == expected;
    }

    ProgressiveFile& file_;
    std::vector<std::array<int, 64>> progression_;  // lowest bit sent so far, -1 for none
};

// The next `count` bits (0 to 16) of the data. These and the decoder's
// block methods are inlined into its loop over the units, where the
// reader's state stays in registers.
[[gnu::always_inline]] inline uint32_t Bits(EntropyReader& reader, int count)
{
    if (count == 0) return 0;
    reader.ensure();
    return reader.take(count);
}

[[gnu::always_inline]] inline int Symbol(EntropyReader& reader, const HuffmanDecoder& table)
{
    reader.ensure();
    return reader.decode(table);
}

// A coefficient's extra bits after a symbol of size `size`, as a signed value.
[[gnu::always_inline]] inline int Received(EntropyReader& reader, int size)
{
    return size == 0 ? 0 : jpegstream::Extend(Bits(reader, size), size);
}

// Decodes one scan into the file's blocks and finds where to cut it.
class ScanDecoder {
public:
    ScanDecoder(std::span<const uint8_t> source, ProgressiveFile& file, ProgressiveScan& scan)
        : source_(source), file_(file), scan_(scan),
          across_(scan.components.size() == 1 ? CodedBlocksAcross(file.frame, scan.components[0]) : 0)
    {
        for (int table : scan.tables)
            decoders_.push_back(table < 0 ? HuffmanDecoder{}
                                          : BuildDecoder(file.tables[size_t(table)].codes,
                                                         file.tables[size_t(table)].tableClass == 0));
    }

    // False for a code no table has, as for anything else libjpeg would
    // read otherwise than this decoder.
    bool decode(int bandBegin, int bandEnd)
    {
        try {
            return decodeIntervals(bandBegin, bandEnd);
        } catch (const rtl::EJPEG&) {
            return false;
        }
    }

private:
    bool decodeIntervals(int bandBegin, int bandEnd)
    {
        const int ri = scan_.restartInterval;
        int endTarget = std::min(bandEnd, scan_.units);
        // A first DC scan codes differences: the unit after the band is coded
        // again too, unless a restart starts it afresh.
        const bool dcFirst = scan_.ss == 0 && scan_.ah == 0;
        if (dcFirst && endTarget < scan_.units && (ri == 0 || endTarget % ri != 0)) ++endTarget;
        bool endFound = false;
        EntropyReader reader(source_);
        // The reader as it stood at the cut before the band; its position is
        // worked out once, not at every unit that might be the cut.
        EntropyReader atBegin = reader;
        for (size_t i = 0; i < scan_.intervals.size(); ++i) {
            ProgressiveScan::Interval& interval = scan_.intervals[i];
            reader.seek({interval.rawBegin, 0}, interval.rawBegin, interval.dataEnd);
            eobrun_ = 0;
            predictions_.fill(0);
            const int last = ri == 0 ? scan_.units : std::min(scan_.units, interval.firstUnit + ri);
            // A one-component scan's units run along its rows of blocks.
            int row = across_ > 0 ? interval.firstUnit / across_ : 0;
            int col = across_ > 0 ? interval.firstUnit % across_ : 0;
            for (int unit = interval.firstUnit; unit < last; ++unit) {
                const bool clean = scan_.ss == 0 || eobrun_ == 0;
                if (clean && unit <= bandBegin) {
                    scan_.cutBegin = {unit, int(i), {}};
                    atBegin = reader;
                }
                if (clean && !endFound && unit >= endTarget) {
                    scan_.cutEnd = {unit, int(i), reader.position()};
                    endFound = true;
                }
                if (!decodeUnit(reader, unit, row, col)) return false;
                if (across_ > 0 && ++col == across_) {
                    col = 0;
                    ++row;
                }
            }
            if (reader.overrun()) return false;
            interval.codedEnd = reader.position();
            if (!paddedWithOnes(interval)) return false;
        }
        scan_.cutBegin.at = atBegin.position();
        if (!endFound) {
            const int lastInterval = int(scan_.intervals.size()) - 1;
            scan_.cutEnd = {scan_.units, lastInterval, scan_.intervals.back().codedEnd};
        }
        return true;
    }

    // `row` and `col` place a one-component scan's unit.
    [[gnu::always_inline]] bool decodeUnit(EntropyReader& reader, int unit, int row, int col)
    {
        if (across_ > 0) {
            // Most blocks of a first AC scan lie in runs of empty blocks,
            // which read nothing and change nothing.
            if (scan_.ah == 0 && eobrun_ > 0) {
                --eobrun_;
                return true;
            }
            return decodeAt(reader, {scan_.components[0], row, col}, 0);
        }
        UnitBlocks(file_.frame, scan_, unit, unitBlocks_);
        for (const UnitBlock& where : unitBlocks_) {
            const size_t slot =
                size_t(std::find(scan_.components.begin(), scan_.components.end(), where.component) - scan_.components.begin());
            if (!decodeAt(reader, where, slot)) return false;
        }
        return true;
    }

    // A block's coefficients where its row is kept, and always the
    // positions the scans made nonzero.
    [[gnu::always_inline]] bool decodeAt(EntropyReader& reader, const UnitBlock& where, size_t slot)
    {
        const ComponentInfo& info = file_.frame.components[size_t(where.component)];
        const size_t at = size_t(where.row) * size_t(info.blocksAcross) + size_t(where.col);
        uint64_t& nonzero = file_.nonzero[size_t(where.component)][at];
        return decodeBlock(reader, file_.kept(where.component, where.row, where.col), nonzero, slot);
    }

    // What follows the last unit's bits up to the restart marker or the
    // scan's end: fewer than eight one bits.
    bool paddedWithOnes(const ProgressiveScan::Interval& interval) const
    {
        const SourcePos end = interval.codedEnd;
        if (end.byte == interval.dataEnd) return end.bit == 0;
        if (end.bit == 0 || end.byte != EntropyReader::LastDataByte(source_.data(), interval.rawBegin, interval.dataEnd))
            return false;
        const uint8_t mask = uint8_t((1 << (8 - end.bit)) - 1);
        return (source_[end.byte] & mask) == mask;
    }

    [[gnu::always_inline]] bool decodeBlock(EntropyReader& reader, Block* block, uint64_t& nonzero, size_t slot)
    {
        if (scan_.ss == 0) return scan_.ah == 0 ? dcFirst(reader, block, slot) : dcRefine(reader, block);
        return scan_.ah == 0 ? acFirst(reader, block, nonzero) : acRefine(reader, block, nonzero);
    }

    [[gnu::always_inline]] bool dcFirst(EntropyReader& reader, Block* block, size_t slot)
    {
        const int size = Symbol(reader, decoders_[slot]);
        if (size > 15) return false;
        const long value = long(predictions_[slot]) + Received(reader, size);
        const long shifted = value * (1L << scan_.al);
        // A value that does not fit libjpeg's 16 bits would be coded again
        // from its truncation: not the same differences.
        if (shifted < std::numeric_limits<int16_t>::min() || shifted > std::numeric_limits<int16_t>::max()) return false;
        predictions_[slot] = int(value);
        if (block != nullptr) (*block)[0] = Coefficient(shifted);
        return true;
    }

    [[gnu::always_inline]] bool dcRefine(EntropyReader& reader, Block* block)
    {
        if (Bits(reader, 1) != 0 && block != nullptr) (*block)[0] = Coefficient((*block)[0] | (1 << scan_.al));
        return true;
    }

    [[gnu::always_inline]] bool acFirst(EntropyReader& reader, Block* block, uint64_t& nonzero)
    {
        if (eobrun_ > 0) {
            --eobrun_;
            return true;
        }
        const HuffmanDecoder& table = decoders_[0];
        for (int k = scan_.ss; k <= scan_.se; ++k) {
            const int rs = Symbol(reader, table);
            const int run = rs >> 4, size = rs & 15;
            if (size != 0) {
                k += run;
                // A run past the band would leave a value where this scan
                // does not send one.
                if (k > scan_.se) return false;
                const long shifted = long(Received(reader, size)) * (1L << scan_.al);
                if (shifted < std::numeric_limits<int16_t>::min() || shifted > std::numeric_limits<int16_t>::max())
                    return false;
                if (shifted != 0) nonzero |= uint64_t{1} << k;
                if (block != nullptr) (*block)[kNaturalOrder[k]] = Coefficient(shifted);
            } else if (run == 15) {
                k += 15;
            } else {
                eobrun_ = (1 << run) + int(Bits(reader, run)) - 1;
                break;
            }
        }
        return true;
    }

    // A refinement reads a coefficient already nonzero by its bit in
    // `nonzero`, and sends a correction bit for it.
    [[gnu::always_inline]] bool acRefine(EntropyReader& reader, Block* block, uint64_t& nonzero)
    {
        const int plus = 1 << scan_.al, minus = -plus;
        const auto refine = [&](int k) {
            if (Bits(reader, 1) == 0 || block == nullptr) return;
            Coefficient& coefficient = (*block)[kNaturalOrder[k]];
            if ((coefficient & plus) == 0) coefficient = Coefficient(coefficient + (coefficient >= 0 ? plus : minus));
        };
        // The coefficients nonzero before in [from, se], found by their bits
        // in the mask rather than by a look at every place.
        const auto refineFrom = [&](int from) {
            const uint64_t upTo = scan_.se == 63 ? ~uint64_t{0} : (uint64_t{1} << (scan_.se + 1)) - 1;
            for (uint64_t left = nonzero & upTo & (~uint64_t{0} << from); left != 0; left &= left - 1)
                refine(__builtin_ctzll(left));
        };
        int k = scan_.ss;
        if (eobrun_ == 0) {
            const HuffmanDecoder& table = decoders_[0];
            for (; k <= scan_.se; ++k) {
                const int rs = Symbol(reader, table);
                int run = rs >> 4;
                int value = 0;
                if ((rs & 15) != 0) {
                    // A newly nonzero coefficient is always +-1 at this bit.
                    if ((rs & 15) != 1) return false;
                    value = Bits(reader, 1) != 0 ? plus : minus;
                } else if (run != 15) {
                    eobrun_ = (1 << run) + int(Bits(reader, run));
                    break;
                }
                // The run counts the places zero before; the nonzero ones it
                // passes get a correction bit.
                do {
                    if (((nonzero >> k) & 1) != 0) {
                        refine(k);
                    } else if (--run < 0) {
                        break;
                    }
                    ++k;
                } while (k <= scan_.se);
                if (value != 0) {
                    if (k > scan_.se) return false;
                    nonzero |= uint64_t{1} << k;
                    if (block != nullptr) (*block)[kNaturalOrder[k]] = Coefficient(value);
                }
            }
        }
        if (eobrun_ > 0) {
            if (k <= scan_.se) refineFrom(k);
            --eobrun_;
        }
        return true;
    }

    std::span<const uint8_t> source_;
    ProgressiveFile& file_;
    ProgressiveScan& scan_;
    int across_;   // a one-component scan's blocks in a row
    std::vector<HuffmanDecoder> decoders_;
    std::vector<UnitBlock> unitBlocks_;
    int eobrun_ = 0;
    std::array<int, 4> predictions_{};
};

}  // namespace

void UnitBlocks(const FrameInfo& frame, const ProgressiveScan& scan, int unit, std::vector<UnitBlock>& out)
{
    out.clear();
    if (scan.components.size() == 1) {
        const int across = CodedBlocksAcross(frame, scan.components[0]);
        out.push_back({scan.components[0], unit / across, unit % across});
        return;
    }
    const int mcuX = unit % frame.mcusAcross, mcuY = unit / frame.mcusAcross;
    for (int component : scan.components) {
        const ComponentInfo& info = frame.components[component];
        for (int y = 0; y < info.v; ++y)
            for (int x = 0; x < info.h; ++x) out.push_back({component, mcuY * info.v + y, mcuX * info.h + x});
    }
}

namespace {

// Whether a refinement's table may lack room for codes a redraw needs: it
// codes runs of zeros with a newly nonzero value, runs of empty blocks, and
// sixteen zeros, 32 symbols in all.
bool MayLackRoom(const ProgressiveFile& file, const ProgressiveScan& scan)
{
    if (scan.ss == 0 || scan.ah == 0) return false;
    std::array<uint32_t, 256> refinementSymbols{};
    refinementSymbols[0xF0] = 1;
    for (int run = 0; run < 16; ++run) {
        refinementSymbols[size_t(run << 4 | 1)] = 1;
        if (run < 15) refinementSymbols[size_t(run << 4)] = 1;
    }
    const HuffmanCodeTable& codes = file.tables[size_t(scan.tables[0])].codes;
    return LackingSymbols(codes, refinementSymbols).size() > size_t(ExtensionRoom(codes));
}

}  // namespace

bool ProgressiveFile::keeps(const ProgressiveScan& scan, int begin, int end) const
{
    if (begin >= end) return true;
    std::vector<UnitBlock> first, last;
    UnitBlocks(frame, scan, begin, first);
    UnitBlocks(frame, scan, end - 1, last);
    return kept(first.front().component, first.front().row, first.front().col) != nullptr &&
           kept(last.back().component, last.back().row, last.back().col) != nullptr;
}

std::optional<ProgressiveFile> ReadProgressive(std::span<const uint8_t> source, const Codestream& stream,
                                               const FrameInfo& frame, int firstRow, int endRow, bool everyRow)
{
    ProgressiveFile file;
    file.frame = frame;
    if (!frame.progressive || frame.components.size() > 4) return std::nullopt;
    if (!ScanReader(file).read(stream)) return std::nullopt;
    file.segments = &stream.segments;
    file.tables = stream.tables;
    // The redraw's band with its context rows, and a row either side for
    // cuts that a run of empty blocks moves past the band.
    file.keptFirstRow = everyRow ? 0 : std::max(0, firstRow - kSmoothingContextRows - 1);
    file.keptEndRow = everyRow ? frame.mcusDown : std::min(frame.mcusDown, endRow + kSmoothingContextRows + 1);
    // Up to tens of megabytes, touched for the first time: huge pages spare
    // the page faults that would cost more than the decoding.
    file.blocks.resize(frame.components.size());
    file.nonzero.resize(frame.components.size());
    for (size_t c = 0; c < frame.components.size(); ++c) {
        const ComponentInfo& info = frame.components[c];
        const int rows = std::min(info.blocksDown, file.keptEndRow * info.v) - file.keptFirstRow * info.v;
        const size_t count = size_t(std::max(rows, 0)) * size_t(info.blocksAcross);
        rtl::ReserveLarge(file.blocks[c], count);
        file.blocks[c].resize(count);
        const size_t all = size_t(info.blocksAcross) * size_t(info.blocksDown);
        rtl::ReserveLarge(file.nonzero[c], all);
        file.nonzero[c].resize(all);
    }
    for (ProgressiveScan& scan : file.scans) {
        int bandBegin, bandEnd;
        if (scan.components.size() > 1) {
            bandBegin = firstRow * frame.mcusAcross;
            bandEnd = endRow * frame.mcusAcross;
        } else {
            const int c = scan.components[0], v = frame.components[c].v;
            const int across = CodedBlocksAcross(frame, c), down = CodedBlocksDown(frame, c);
            bandBegin = std::min(firstRow * v, down) * across;
            bandEnd = std::min(endRow * v, down) * across;
        }
        if (MayLackRoom(file, scan)) scan.history = file.nonzero[size_t(scan.components[0])];
        if (!ScanDecoder(source, file, scan).decode(bandBegin, bandEnd)) return std::nullopt;
        file.frame.scans.push_back({scan.components, scan.ss, scan.se, scan.ah, scan.al});
    }
    return file;
}

}  // namespace jpegblocks
