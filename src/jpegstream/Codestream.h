// A JPEG file's codestream, walked once: its segments in order, the Huffman
// tables its DHT segments define, the frame's header, every scan with its
// header and the markers inside its entropy-coded data, and how the file
// ends. The walk reads markers as libjpeg does and checks every field where
// it reads it; it decodes nothing. At the first fault libjpeg would stop or
// warn at, it stops and keeps the fault (libjpeg's message code) with all it
// had read before it, so that each writer can judge the file by what it
// needs: a writer that only copies a scan's data cares where it ends, one
// that decodes it cares about every table.
#pragma once

#include "HuffmanTables.h"
#include "Markers.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace jpegstream {

// A marker and what belongs to it: the fill bytes (extra FFs) before it,
// the marker, and its length field and body where it has them. Segments
// tile the file from SOI on, but for each scan's entropy-coded data, which
// lies between its SOS segment and the next one.
struct Segment {
    uint8_t marker = 0;
    size_t offset = 0;      // of the first FF, fill bytes included
    size_t size = 0;        // fill bytes, marker, length field and body
    int fill = 0;           // FFs before the marker's own
    int lengthField = -1;   // as the file gives it; -1 for a marker without one
    size_t end() const { return offset + size; }
};

// A Huffman table a DHT segment defines, and that segment's index.
struct HuffmanDefinition : DhtTable {
    size_t segment = 0;
};

struct FrameComponent {
    int id = 0;
    int h = 1, v = 1;       // sampling factors, 1 to 4
    int quantSlot = 0;      // as the file says: not checked against the DQT segments
};

struct FrameHeader {
    uint8_t marker = 0;     // SOF0 to SOF15: the coding
    size_t segment = 0;
    int precision = 0;
    int width = 0, height = 0;
    std::vector<FrameComponent> components;  // empty when the header's fields were damaged
    bool sequentialHuffman() const { return marker == SOF0 || marker == SOF1; }
    bool progressive() const { return marker == SOF2 || marker == SOF10; }
    bool lossless() const { return marker == SOF3 || marker == SOF11; }
};

// A marker met inside a scan's entropy-coded data: a restart marker, or the
// marker that ends the data.
struct DataMarker {
    size_t at = 0;          // the first FF, fill bytes included: where the data before it ends
    uint8_t code = 0;
    size_t after = 0;       // the first byte after the marker code
    bool filled() const { return after != at + 2; }
};

struct ScanSelector {
    int component = 0;      // index into FrameHeader::components
    int dcSlot = 0, acSlot = 0;
};

struct ScanHeader {
    size_t segment = 0;                 // its SOS segment
    std::vector<ScanSelector> selectors;  // in the scan's order
    int ss = 0, se = 0, ah = 0, al = 0;
    int restartInterval = 0;            // the last DRI before the scan; 0 for none
    // The definitions in force at the scan, per class (DC, AC) and slot:
    // indices into Codestream::tables, -1 where none was made.
    std::array<std::array<int, 4>, 2> tables{};
    std::array<bool, 4> quantDefined{};  // the DQT slots defined before the scan
    size_t dataBegin = 0;               // just after the SOS segment
    // The restart markers in the data and the marker that ends it (the last
    // one, unless the file ends first: see Codestream::fault).
    std::vector<DataMarker> markers;
    // FF, fill bytes, then a zero: a data byte FF to libjpeg, a marker's
    // start to a reader that copies the data. Where it first comes, or SIZE_MAX.
    size_t oddStuffing = SIZE_MAX;
    // Whether the data ends at a marker; where it does.
    bool ended() const { return !markers.empty() && !IsRestart(markers.back().code); }
    size_t dataEnd() const { return markers.back().at; }
};

// The first fault the walk met, in libjpeg's words.
struct CodestreamFault {
    int code = 0;
    std::vector<int> parameters;
    // Where it was met: before the data of scan number `scan`, or in it.
    size_t scan = 0;
    bool inData = false;
    [[noreturn]] void raise() const;
};

struct Codestream {
    std::vector<Segment> segments;
    std::vector<HuffmanDefinition> tables;
    std::optional<FrameHeader> frame;
    // Every frame marker met before the first scan, the one the walk may
    // have stopped at included.
    std::vector<uint8_t> frameMarkers;
    std::vector<ScanHeader> scans;
    std::optional<CodestreamFault> fault;  // the walk stopped there
    // Markers libjpeg takes but a copy by segment lengths would misread
    // before the first scan: TEM, stray restart markers, lengths below 2.
    bool oddHeaders = false;
    // The walk reached EOI, the file's last two bytes: a scan cut short by
    // an early end marker, or bytes after the picture, rule that out.
    // (Segments are skipped by their lengths: an EXIF thumbnail holds end
    // markers of its own.)
    bool endsAtItsOnlyEndMarker = false;

    // The fault when it came before the entropy-coded data of scan `scan`
    // (every header up to that scan's read), else nothing.
    const CodestreamFault* faultBefore(size_t scan) const;
};

// Walks `file` from SOI to its first EOI, or to the first fault, which it
// keeps: JERR_NO_SOI and the other JERR_/JWRN_ codes libjpeg gives for the
// same markers, JWRN_JPEG_EOF for a file that ends first. Never throws but
// EOutOfMemory.
Codestream ReadCodestream(std::span<const uint8_t> file);

}  // namespace jpegstream
