#include "ScanWalk.h"

#include <algorithm>
#include <cstring>

#include <jerror.h>

namespace jpegblocks {

// Finds every restart marker and the marker that ends the scan. Returns
// nullopt when that is not EOI (another scan follows) or when the markers
// are sound but unusual; throws when they break the interval structure.
std::optional<Stretches> FindStretches(std::span<const uint8_t> file, size_t dataBegin, int64_t intervals)
{
    Stretches s;
    s.begin.push_back(dataBegin);
    const uint8_t* data = file.data();
    const size_t size = file.size();
    size_t at = dataBegin;
    for (;;) {
        const void* hit = at < size ? std::memchr(data + at, 0xFF, size - at) : nullptr;
        if (hit == nullptr) throw rtl::JpegError(JWRN_JPEG_EOF);
        const size_t ff = static_cast<size_t>(static_cast<const uint8_t*>(hit) - data);
        size_t code = ff + 1;
        if (code < size && data[code] == 0) {
            at = code + 1;
            continue;
        }
        while (code < size && data[code] == 0xFF) ++code;  // fill bytes before a marker
        if (code >= size) throw rtl::JpegError(JWRN_JPEG_EOF);
        // FF FF 00 is a data FF to libjpeg, a marker's start to this reader.
        if (data[code] == 0) return std::nullopt;
        s.end.push_back(ff);
        const auto found = static_cast<int64_t>(s.end.size());
        if (jpegstream::IsRestart(data[code])) {
            if (data[code] != jpegstream::RestartMarker(found - 1)) throw rtl::JpegError(JWRN_MUST_RESYNC, {data[code], int((found - 1) & 7)});
            // A restart marker after the last interval: sound when EOI
            // follows at once, but not worth a path of its own.
            if (found >= intervals) return std::nullopt;
            s.begin.push_back(code + 1);
            at = code + 1;
            continue;
        }
        if (found < intervals) throw rtl::JpegError(JWRN_HIT_MARKER);
        if (data[code] != jpegstream::EOI) return std::nullopt;
        return s;
    }
}

namespace {

// A DHT segment's tables [begin, end) with those the scan uses replaced.
std::vector<uint8_t> RewriteTables(std::span<const uint8_t> file, size_t begin, size_t end, const SequentialScan& scan,
                                   const SequentialScan& tables)
{
    // The header reader has read this segment already and found it sound.
    std::vector<DhtTable> read;
    ReadDhtSegment(file.subspan(begin, end - begin), read);
    std::vector<const DhtTable*> entries;
    for (DhtTable& table : read) {
        const bool used = std::any_of(scan.components.begin(), scan.components.end(), [&](const ScanComponent& c) {
            return (table.tableClass == 0 ? c.dcTable : c.acTable) == table.slot;
        });
        if (used) table.codes = *(table.tableClass == 0 ? tables.dcTables : tables.acTables)[size_t(table.slot)];
        entries.push_back(&table);
    }
    std::vector<uint8_t> segment;
    AppendDhtSegment(entries, segment);
    // Grown tables may pass the 65535 bytes a segment's length can say:
    // then each table has a segment of its own.
    if (segment.size() - 2 > 0xFFFF) {
        segment.clear();
        for (const DhtTable* table : entries) AppendDhtSegment({table}, segment);
    }
    return segment;
}

}  // namespace

void WriteHeadersWithTables(std::span<const uint8_t> file, const SequentialScan& scan, const SequentialScan& tables,
                            EntropyWriter& out)
{
    size_t copied = 0;
    size_t at = 2;  // after SOI
    while (at < scan.dataBegin) {
        const size_t begin = at;
        while (file[at] == 0xFF && file[at + 1] == 0xFF) ++at;  // fill bytes
        const uint8_t marker = file[at + 1];
        at += 2;
        // TEM and stray restart markers have no length; the header
        // reader has checked every length against the file.
        if (marker == jpegstream::TEM || jpegstream::IsRestart(marker)) continue;
        const size_t length = size_t{file[at]} << 8 | file[at + 1];
        const size_t end = at + std::max<size_t>(length, 2);
        if (marker == jpegstream::DHT) {
            out.bytes(file.subspan(copied, begin - copied));
            out.bytes(RewriteTables(file, at + 2, end, scan, tables));
            copied = end;
        }
        at = end;
    }
    out.bytes(file.subspan(copied, scan.dataBegin - copied));
}

}  // namespace jpegblocks
