#include "ScanWalk.h"

#include <algorithm>
#include <cstring>

#include <jerror.h>

namespace jpegblocks {

// The restart markers the walk met in the scan's data, and the marker that
// ends it, read as the interval structure needs them.
std::optional<Stretches> FindStretches(const SequentialScan& scan, int64_t intervals)
{
    const jpegstream::ScanHeader& coded = scan.stream->scans.front();
    Stretches s;
    s.begin.push_back(scan.dataBegin);
    for (const jpegstream::DataMarker& marker : coded.markers) {
        // FF FF 00 is a data FF to libjpeg, a marker's start to this reader.
        if (coded.oddStuffing < marker.at) return std::nullopt;
        s.end.push_back(marker.at);
        const auto found = static_cast<int64_t>(s.end.size());
        if (jpegstream::IsRestart(marker.code)) {
            if (marker.code != jpegstream::RestartMarker(found - 1))
                throw rtl::JpegError(JWRN_MUST_RESYNC, {marker.code, int((found - 1) & 7)});
            // A restart marker after the last interval: sound when EOI
            // follows at once, but not worth a path of its own.
            if (found >= intervals) return std::nullopt;
            s.begin.push_back(marker.after);
            continue;
        }
        if (found < intervals) throw rtl::JpegError(JWRN_HIT_MARKER);
        if (marker.code != jpegstream::EOI) return std::nullopt;
        return s;
    }
    // The file ends inside the data.
    if (coded.oddStuffing != SIZE_MAX) return std::nullopt;
    throw rtl::JpegError(JWRN_JPEG_EOF);
}

namespace {

// The tables a DHT segment defines, with those the scan uses replaced.
std::vector<uint8_t> RewriteTables(size_t segment, const SequentialScan& scan, const SequentialScan& tables)
{
    std::vector<DhtTable> rewritten;
    for (const jpegstream::HuffmanDefinition& table : scan.stream->tables) {
        if (table.segment != segment) continue;
        rewritten.push_back(table);
        const bool used = std::any_of(scan.components.begin(), scan.components.end(), [&](const ScanComponent& c) {
            return (table.tableClass == 0 ? c.dcTable : c.acTable) == table.slot;
        });
        if (used) rewritten.back().codes = *(table.tableClass == 0 ? tables.dcTables : tables.acTables)[size_t(table.slot)];
    }
    std::vector<const DhtTable*> entries;
    for (const DhtTable& table : rewritten) entries.push_back(&table);
    std::vector<uint8_t> bytes;
    AppendDhtSegment(entries, bytes);
    // Grown tables may pass the 65535 bytes a segment's length can say:
    // then each table has a segment of its own.
    if (bytes.size() - 2 > 0xFFFF) {
        bytes.clear();
        for (const DhtTable* table : entries) AppendDhtSegment({table}, bytes);
    }
    return bytes;
}

}  // namespace

void WriteHeadersWithTables(std::span<const uint8_t> file, const SequentialScan& scan, const SequentialScan& tables,
                            EntropyWriter& out)
{
    size_t copied = 0;
    const std::vector<jpegstream::Segment>& segments = scan.stream->segments;
    for (size_t i = 0; i < segments.size() && segments[i].offset < scan.dataBegin; ++i) {
        if (segments[i].marker != jpegstream::DHT) continue;
        out.bytes(file.subspan(copied, segments[i].offset - copied));
        out.bytes(RewriteTables(i, scan, tables));
        copied = segments[i].end();
    }
    out.bytes(file.subspan(copied, scan.dataBegin - copied));
}

}  // namespace jpegblocks
