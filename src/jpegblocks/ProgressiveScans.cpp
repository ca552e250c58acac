#include "ProgressiveScans.h"

#include "FrameReader.h"
#include "ScanHeaders.h"
#include "rtl/LargeBuffer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace jpegblocks {

namespace {

using namespace jpegstream;

// The marker segments and scans, read from the file's own bytes. Every field
// is checked where it is read; anything unexpected ends the reading.
class Reader {
public:
    Reader(std::span<const uint8_t> source, ProgressiveFile& file) : source_(source), file_(file)
    {
        std::array<int, 64> unsent;
        unsent.fill(-1);
        progression_.assign(file.frame.components.size(), unsent);
    }

    bool read()
    {
        if (source_.size() < 4 || source_[0] != 0xFF || source_[1] != SOI) return false;
        size_t at = 2;
        bool sawFrame = false;
        std::array<std::array<int, 4>, 2> current;  // HuffmanDefinition per class and slot
        for (auto& slots : current) slots.fill(-1);
        int restartInterval = 0;
        for (;;) {
            // Exactly one 0xFF before each marker: fill bytes and stray data
            // are libjpeg's to judge.
            if (at + 2 > source_.size() || source_[at] != 0xFF) return false;
            const uint8_t marker = source_[at + 1];
            if (marker == EOI) return sawFrame && !file_.scans.empty();
            if (marker == SOI || IsRestart(marker) || marker == 0xFF || marker == 0x00 || marker == TEM) return false;
            if (at + 4 > source_.size()) return false;
            const size_t length = size_t(source_[at + 2]) << 8 | source_[at + 3];
            if (length < 2 || at + 2 + length > source_.size()) return false;
            file_.segments.push_back({marker, at, length + 2});
            const std::span<const uint8_t> body = source_.subspan(at + 4, length - 2);
            switch (marker) {
            case SOF2:
                if (sawFrame || !readFrame(body)) return false;
                sawFrame = true;
                break;
            case DHT:
                if (!readTables(body, current)) return false;
                break;
            case DQT:
                // Tables that change once the image has begun are latched
                // per component by libjpeg; leave such a file alone.
                if (!file_.scans.empty()) return false;
                break;
            case DRI:
                if (body.size() != 2) return false;
                restartInterval = body[0] << 8 | body[1];
                break;
            case SOS:
                if (!sawFrame || !readScan(body, current, restartInterval, at + 2 + length)) return false;
                at = file_.scans.back().dataEnd;
                continue;
            default:
                // APPn and COM pass through; any other frame type, arithmetic
                // conditioning, DNL or an unknown marker is not for this reader.
                if (!(IsApplication(marker) || marker == COM)) return false;
                break;
            }
            at += 2 + length;
        }
    }

private:
    bool readFrame(std::span<const uint8_t> body)
    {
        const FrameInfo& frame = file_.frame;
        if (body.size() < 6 || body[0] != 8) return false;
        const int height = body[1] << 8 | body[2], width = body[3] << 8 | body[4], count = body[5];
        if (width != frame.width || height != frame.height || count != int(frame.components.size()) ||
            body.size() != 6 + 3 * size_t(count))
            return false;
        for (int c = 0; c < count; ++c) {
            const ComponentInfo& info = frame.components[c];
            const uint8_t* entry = &body[6 + 3 * c];
            if (entry[0] != info.id || entry[1] >> 4 != info.h || (entry[1] & 15) != info.v || entry[2] != info.quantIndex)
                return false;
        }
        return true;
    }

    bool readTables(std::span<const uint8_t> body, std::array<std::array<int, 4>, 2>& current)
    {
        std::vector<DhtTable> tables;
        if (ReadDhtSegment(body, tables) != 0) return false;
        for (DhtTable& read : tables) {
            HuffmanDefinition table;
            static_cast<DhtTable&>(table) = std::move(read);
            table.segment = file_.segments.size() - 1;
            if (!IsValidCodeTable(table.codes)) return false;
            // libjpeg refuses a DC table with a difference of more than 15 bits.
            if (table.tableClass == 0 &&
                std::any_of(table.codes.symbols.begin(), table.codes.symbols.end(), [](uint8_t s) { return s > 15; }))
                return false;
            current[table.tableClass][table.slot] = int(file_.tables.size());
            file_.tables.push_back(std::move(table));
        }
        return true;
    }

    bool readScan(std::span<const uint8_t> body, const std::array<std::array<int, 4>, 2>& current, int restartInterval,
                  size_t dataBegin)
    {
        const FrameInfo& frame = file_.frame;
        if (body.empty()) return false;
        const size_t count = body[0];
        if (count < 1 || count > 4 || body.size() != 4 + 2 * count) return false;
        ProgressiveScan scan;
        scan.segment = file_.segments.size() - 1;
        scan.ss = body[1 + 2 * count];
        scan.se = body[2 + 2 * count];
        scan.ah = body[3 + 2 * count] >> 4;
        scan.al = body[3 + 2 * count] & 15;
        scan.restartInterval = restartInterval;
        const bool dc = scan.ss == 0;
        if (dc ? scan.se != 0 : (scan.se < scan.ss || scan.se > 63 || count != 1)) return false;
        if (scan.ah > 13 || scan.al > 13 || (scan.ah != 0 && scan.al != scan.ah - 1)) return false;
        for (size_t i = 0; i < count; ++i) {
            const uint8_t id = body[1 + 2 * i], selectors = body[2 + 2 * i];
            const auto found = std::find_if(frame.components.begin(), frame.components.end(),
                                            [&](const ComponentInfo& c) { return c.id == id; });
            if (found == frame.components.end()) return false;
            const int component = int(found - frame.components.begin());
            if (std::find(scan.components.begin(), scan.components.end(), component) != scan.components.end()) return false;
            scan.components.push_back(component);
            // Only a first DC scan and AC scans decode Huffman symbols.
            int table = -1;
            if (!dc) table = (selectors & 15) < 4 ? current[1][selectors & 15] : -1;
            else if (scan.ah == 0) table = (selectors >> 4) < 4 ? current[0][selectors >> 4] : -1;
            if (table < 0 && (!dc || scan.ah == 0)) return false;
            scan.tables.push_back(table);
            if (!followsProgression(component, scan)) return false;
        }
        const bool interleaved = count > 1;
        // libjpeg refuses an MCU of more than ten blocks.
        int mcuBlocks = 0;
        for (int component : scan.components) mcuBlocks += frame.components[size_t(component)].h * frame.components[size_t(component)].v;
        if (interleaved && mcuBlocks > 10) return false;
        scan.units = interleaved ? frame.mcusAcross * frame.mcusDown
                                 : CodedBlocksAcross(frame, scan.components[0]) * CodedBlocksDown(frame, scan.components[0]);
        scan.dataBegin = dataBegin;
        if (!readData(scan)) return false;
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
    // 0 to 7 over and over.
    bool readData(ProgressiveScan& scan)
    {
        const uint8_t* data = source_.data();
        size_t at = scan.dataBegin;
        ProgressiveScan::Interval interval;
        interval.rawBegin = at;
        for (;;) {
            const void* ff = std::memchr(data + at, 0xFF, source_.size() - at);
            if (ff == nullptr) return false;
            const size_t mark = size_t(static_cast<const uint8_t*>(ff) - data);
            if (mark + 1 >= source_.size()) return false;
            const uint8_t next = data[mark + 1];
            if (next == 0x00) {  // a stuffed zero
                at = mark + 2;
                continue;
            }
            interval.dataEnd = mark;
            interval.rawEnd = IsRestart(next) ? mark + 2 : mark;
            interval.firstUnit = scan.restartInterval * int(scan.intervals.size());
            scan.intervals.push_back(interval);
            if (!IsRestart(next)) {
                scan.dataEnd = mark;
                break;
            }
            if (next != RestartMarker(int64_t(scan.intervals.size()) - 1)) return false;
            at = mark + 2;
            interval = {};
            interval.rawBegin = at;
        }
        const size_t expected = scan.restartInterval == 0
                                    ? 1
                                    : (size_t(scan.units) + size_t(scan.restartInterval) - 1) / size_t(scan.restartInterval);
        return scan.intervals.size() == expected;
    }

    std::span<const uint8_t> source_;
    ProgressiveFile& file_;
    std::vector<std::array<int, 64>> progression_;  // lowest bit sent so far, -1 for none
};

// The next `count` bits (0 to 16) of the data.
uint32_t Bits(EntropyReader& reader, int count)
{
    if (count == 0) return 0;
    reader.ensure();
    return reader.take(count);
}

int Symbol(EntropyReader& reader, const HuffmanDecoder& table)
{
    reader.ensure();
    return reader.decode(table);
}

// A coefficient's extra bits after a symbol of size `size`, as a signed value.
int Received(EntropyReader& reader, int size)
{
    return size == 0 ? 0 : jpegstream::Extend(Bits(reader, size), size);
}

// Decodes one scan into the file's blocks and finds where to cut it.
class ScanDecoder {
public:
    ScanDecoder(std::span<const uint8_t> source, ProgressiveFile& file, ProgressiveScan& scan)
        : source_(source), file_(file), scan_(scan)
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
                if (!decodeUnit(reader, unit)) return false;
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

    bool decodeUnit(EntropyReader& reader, int unit)
    {
        if (scan_.components.size() == 1) {
            const int across = CodedBlocksAcross(file_.frame, scan_.components[0]);
            return decodeBlock(reader, blockAt({scan_.components[0], unit / across, unit % across}), 0);
        }
        UnitBlocks(file_.frame, scan_, unit, unitBlocks_);
        for (const UnitBlock& where : unitBlocks_) {
            const size_t slot =
                size_t(std::find(scan_.components.begin(), scan_.components.end(), where.component) - scan_.components.begin());
            if (!decodeBlock(reader, blockAt(where), slot)) return false;
        }
        return true;
    }

    Block& blockAt(const UnitBlock& where)
    {
        const ComponentInfo& info = file_.frame.components[where.component];
        return file_.blocks[where.component][size_t(where.row) * info.blocksAcross + where.col];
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

    bool decodeBlock(EntropyReader& reader, Block& block, size_t slot)
    {
        if (scan_.ss == 0) return scan_.ah == 0 ? dcFirst(reader, block, slot) : dcRefine(reader, block);
        return scan_.ah == 0 ? acFirst(reader, block) : acRefine(reader, block);
    }

    bool dcFirst(EntropyReader& reader, Block& block, size_t slot)
    {
        const int size = Symbol(reader, decoders_[slot]);
        if (size > 15) return false;
        const long value = long(predictions_[slot]) + Received(reader, size);
        const long shifted = value * (1L << scan_.al);
        // A value that does not fit libjpeg's 16 bits would be coded again
        // from its truncation: not the same differences.
        if (shifted < std::numeric_limits<int16_t>::min() || shifted > std::numeric_limits<int16_t>::max()) return false;
        predictions_[slot] = int(value);
        block[0] = Coefficient(shifted);
        return true;
    }

    bool dcRefine(EntropyReader& reader, Block& block)
    {
        if (Bits(reader, 1) != 0) block[0] = Coefficient(block[0] | (1 << scan_.al));
        return true;
    }

    bool acFirst(EntropyReader& reader, Block& block)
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
                block[kNaturalOrder[k]] = Coefficient(shifted);
            } else if (run == 15) {
                k += 15;
            } else {
                eobrun_ = (1 << run) + int(Bits(reader, run)) - 1;
                break;
            }
        }
        return true;
    }

    bool acRefine(EntropyReader& reader, Block& block)
    {
        const int plus = 1 << scan_.al, minus = -plus;
        const auto refine = [&](Coefficient& coefficient) {
            if (Bits(reader, 1) != 0 && (coefficient & plus) == 0)
                coefficient = Coefficient(coefficient + (coefficient >= 0 ? plus : minus));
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
                do {
                    Coefficient& coefficient = block[kNaturalOrder[k]];
                    if (coefficient != 0) {
                        refine(coefficient);
                    } else if (--run < 0) {
                        break;
                    }
                    ++k;
                } while (k <= scan_.se);
                if (value != 0) {
                    if (k > scan_.se) return false;
                    block[kNaturalOrder[k]] = Coefficient(value);
                }
            }
        }
        if (eobrun_ > 0) {
            for (; k <= scan_.se; ++k) {
                Coefficient& coefficient = block[kNaturalOrder[k]];
                if (coefficient != 0) refine(coefficient);
            }
            --eobrun_;
        }
        return true;
    }

    std::span<const uint8_t> source_;
    ProgressiveFile& file_;
    ProgressiveScan& scan_;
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

std::optional<ProgressiveFile> ReadProgressive(std::span<const uint8_t> source, const FrameInfo& frame, int firstRow,
                                               int endRow)
{
    ProgressiveFile file;
    file.frame = frame;
    if (!frame.progressive || frame.components.size() > 4) return std::nullopt;
    Reader reader(source, file);
    if (!reader.read()) return std::nullopt;
    // Tens of megabytes, touched for the first time: huge pages spare the
    // page faults that would cost more than the decoding.
    file.blocks.resize(frame.components.size());
    for (size_t c = 0; c < frame.components.size(); ++c) {
        const size_t count = size_t(frame.components[c].blocksAcross) * frame.components[c].blocksDown;
        rtl::ReserveLarge(file.blocks[c], count);
        file.blocks[c].resize(count);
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
        if (!ScanDecoder(source, file, scan).decode(bandBegin, bandEnd)) return std::nullopt;
        file.frame.scans.push_back({scan.components, scan.ss, scan.se, scan.ah, scan.al});
    }
    return file;
}

}  // namespace jpegblocks
