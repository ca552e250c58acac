// Where the parts of a JPEG file lie: the marker segments before its first
// scan, and the end of its primary image. Phone cameras write more after
// the primary's end-of-image marker (the secondary images of a Multi-Picture
// file, the video of a motion photo), and those images hold end markers of
// their own, as an EXIF thumbnail does inside a segment; the primary ends at
// the first end marker that follows its last scan, found by walking its
// segments by their lengths and its entropy-coded data by its markers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace picture {

// A marker segment before the first scan: where its 0xFF lies, its marker,
// its whole size (marker and length field included) and the first bytes of
// its payload, enough to tell the kind of an APPn segment.
struct JpegHeadSegment {
    uint64_t offset = 0;
    uint8_t marker = 0;
    uint32_t size = 0;
    std::array<uint8_t, 4> start{};
    bool startsWith(const char (&signature)[5]) const;  // the four characters of a literal
};

// Walks a JPEG stream handed over in pieces, as it is read, so that a
// streamed decoder and the walk read the file once.
class JpegLayoutScanner {
public:
    // Takes the next piece and returns how many of its bytes belong to the
    // primary image: all of them before its end marker, then those up to
    // and including the marker, then none. Data that is no JPEG stream, or
    // a segment too short to hold its own length, makes the rest of the
    // file the primary's: there is nothing after it to keep.
    size_t feed(std::span<const uint8_t> bytes);

    bool ended() const { return state_ == State::End; }
    // The bytes of the primary so far; its size once ended().
    uint64_t primarySize() const { return position_; }
    // The segments before the first scan; at most kMaxHeadSegments are kept.
    const std::vector<JpegHeadSegment>& head() const { return head_; }

    static constexpr size_t kMaxHeadSegments = 4096;

private:
    enum class State {
        Start, StartMarker,  // the start-of-image marker
        Marker, Code,        // between segments: 0xFF, then the marker's code
        LengthHigh, LengthLow, Payload,
        Entropy, EntropyCode,  // entropy-coded data, and the byte after a 0xFF in it
        Whole,                 // not a stream this walk understands: all of it is the primary
        End,
    };

    void takeByte(uint8_t byte);
    size_t passPayload(std::span<const uint8_t> bytes);
    void endSegment();

    State state_ = State::Start;
    uint64_t position_ = 0;
    uint8_t marker_ = 0;
    uint32_t remaining_ = 0;  // payload bytes of the current segment still to pass
    bool inScans_ = false;
    bool recording_ = false;  // the current segment is the last of head_
    std::vector<JpegHeadSegment> head_;
};

// The layout of a file held whole.
struct JpegLayout {
    uint64_t primarySize = 0;  // the whole file when its primary has no end marker
    std::vector<JpegHeadSegment> head;
};
JpegLayout ScanJpegLayout(std::span<const uint8_t> file);

}  // namespace picture
