// The walk of a JPEG file's markers (jpegstream::ReadCodestream) from
// hostile bytes. It ends and never throws; its segments tile the file from
// the start, each scan's data lying between its SOS segment and the next
// one, inside the file; every table comes from a DHT segment and every scan
// from an SOS one; a kept fault raises libjpeg's message as the program's
// own exception; and the walk reads the same from the file cut just after
// the end marker it stopped at.
#include "jpegstream/Codestream.h"
#include "rtl/Exceptions.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

namespace {

using jpegstream::Codestream;

void Check(bool holds)
{
    if (!holds) std::abort();
}

// Where the walk stopped: after the last segment, or inside the last
// scan's data.
size_t CheckTiled(const Codestream& stream, size_t size)
{
    size_t at = 0, scan = 0;
    for (size_t i = 0; i < stream.segments.size(); ++i) {
        const jpegstream::Segment& segment = stream.segments[i];
        Check(segment.offset == at && segment.size >= size_t(segment.fill) + 2 && segment.end() <= size);
        at = segment.end();
        if (segment.marker != jpegstream::SOS || scan == stream.scans.size()) continue;
        const jpegstream::ScanHeader& s = stream.scans[scan++];
        Check(s.segment == i && s.dataBegin == at);
        size_t previous = at;
        for (const jpegstream::DataMarker& marker : s.markers) {
            Check(marker.at >= previous && marker.after <= size && marker.after >= marker.at + 2);
            previous = marker.after;
        }
        if (!s.ended()) {
            Check(stream.fault && stream.fault->inData && i + 1 == stream.segments.size());
            return at;
        }
        at = s.dataEnd();
    }
    Check(scan == stream.scans.size());
    return at;
}

bool SameWalk(const Codestream& a, const Codestream& b)
{
    if (a.segments.size() != b.segments.size() || a.scans.size() != b.scans.size() ||
        a.tables.size() != b.tables.size() || a.fault.has_value() != b.fault.has_value())
        return false;
    for (size_t i = 0; i < a.segments.size(); ++i)
        if (a.segments[i].marker != b.segments[i].marker || a.segments[i].offset != b.segments[i].offset ||
            a.segments[i].size != b.segments[i].size)
            return false;
    for (size_t i = 0; i < a.scans.size(); ++i)
        if (a.scans[i].markers.size() != b.scans[i].markers.size()) return false;
    return !a.fault || a.fault->code == b.fault->code;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> file(data, size);
    const Codestream stream = jpegstream::ReadCodestream(file);
    CheckTiled(stream, size);
    for (const jpegstream::HuffmanDefinition& table : stream.tables)
        Check(table.segment < stream.segments.size() && stream.segments[table.segment].marker == jpegstream::DHT);
    if (stream.fault) {
        Check(!stream.endsAtItsOnlyEndMarker);
        try {
            stream.fault->raise();
        } catch (const rtl::EJPEG&) {
        }
        return 0;
    }
    // Without a fault the walk ends at EOI, after a frame and a scan.
    Check(stream.frame && !stream.scans.empty() && stream.segments.back().marker == jpegstream::EOI);
    const size_t end = stream.segments.back().end();
    Check(stream.endsAtItsOnlyEndMarker == (end == size && !stream.oddHeaders));
    const Codestream cut = jpegstream::ReadCodestream(file.first(end));
    Check(SameWalk(stream, cut) && cut.endsAtItsOnlyEndMarker == !stream.oddHeaders);
    return 0;
}
