#include "ProgressiveFile.h"

#include "FrameReader.h"
#include "jpegstream/HuffmanTables.h"
#include "jpegstream/Markers.h"

#include <algorithm>
#include <array>

namespace jpegblocks {

namespace {

using namespace jpegstream;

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

}  // namespace

bool ReadScanHeaders(const Codestream& stream, ProgressiveFile& file)
{
    return ScanReader(file).read(stream);
}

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

bool ProgressiveFile::keeps(const ProgressiveScan& scan, int begin, int end) const
{
    if (begin >= end) return true;
    std::vector<UnitBlock> first, last;
    UnitBlocks(frame, scan, begin, first);
    UnitBlocks(frame, scan, end - 1, last);
    return kept(first.front().component, first.front().row, first.front().col) != nullptr &&
           kept(last.back().component, last.back().row, last.back().col) != nullptr;
}

}  // namespace jpegblocks
