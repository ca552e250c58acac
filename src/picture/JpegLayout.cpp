/*
 * Finds where a JPEG's primary image ends and which marker segments come before its first scan,
 * using a byte-level state machine that keeps its state between feed calls, so a piece may end
 * anywhere. feed sends marker and length bytes to takeByte, segment bodies to passPayload, and
 * skips entropy-coded data with memchr; endSegment picks what follows a body, and position_ counts
 * every byte consumed.
 */
#include "JpegLayout.h"

#include <algorithm>
#include <cstring>

namespace picture {

namespace {

constexpr uint8_t kSOI = 0xD8, kEOI = 0xD9, kSOS = 0xDA, kTEM = 0x01, kRST0 = 0xD0, kRST7 = 0xD7;

// These markers have no length field, so the next byte after them is read as a new marker.
bool StandsAlone(uint8_t marker)
{
    return marker == kTEM || marker == kSOI || (marker >= kRST0 && marker <= kRST7);
}

}  // namespace

bool JpegHeadSegment::startsWith(const char (&signature)[5]) const
{
    // A size of eight is two marker bytes, two length bytes and four payload bytes, so start is
    // filled in full before it is compared.
    return size >= 4 + 4 && std::memcmp(start.data(), signature, 4) == 0;
}

size_t JpegLayoutScanner::feed(std::span<const uint8_t> bytes)
{
    size_t at = 0;
    while (at < bytes.size() && state_ != State::End) {
        const std::span<const uint8_t> rest = bytes.subspan(at);
        size_t used = 1;
        if (state_ == State::Whole) {
            used = rest.size();
        } else if (state_ == State::Payload) {
            used = passPayload(rest);
        } else if (state_ == State::Entropy) {
            // Entropy-coded data holds 0xFF only before a stuffed zero or a marker.
            const void* found = std::memchr(rest.data(), 0xFF, rest.size());
            // The 0xFF itself is consumed here; the byte after it is handled by takeByte in the
            // EntropyCode state.
            used = found == nullptr ? rest.size() : size_t(static_cast<const uint8_t*>(found) - rest.data()) + 1;
            if (found != nullptr) state_ = State::EntropyCode;
        } else {
            takeByte(rest[0]);
        }
        at += used;
        position_ += used;
    }
    return at;
}

size_t JpegLayoutScanner::passPayload(std::span<const uint8_t> bytes)
{
    const size_t run = std::min<size_t>(remaining_, bytes.size());
    if (recording_) {
        JpegHeadSegment& segment = head_.back();
        // Counts the payload bytes passed in earlier pieces: a segment of size 18 starts with
        // remaining_ 14, so done is 0. Only the first four payload bytes land in start.
        const size_t done = segment.size - 4 - remaining_;
        for (size_t i = 0; done + i < segment.start.size() && i < run; ++i) segment.start[done + i] = bytes[i];
    }
    remaining_ -= uint32_t(run);
    if (remaining_ == 0) endSegment();
    return run;
}

void JpegLayoutScanner::endSegment()
{
    recording_ = false;
    if (marker_ == kSOS) inScans_ = true;
    state_ = marker_ == kSOS ? State::Entropy : State::Marker;
}

// One byte of a marker or a length field; position_ is its offset.
void JpegLayoutScanner::takeByte(uint8_t byte)
{
    switch (state_) {
    case State::Start:
        state_ = byte == 0xFF ? State::StartMarker : State::Whole;
        break;
    case State::StartMarker:
        state_ = byte == kSOI ? State::Marker : State::Whole;
        break;
    case State::Marker:
        // Junk between segments is passed over, as libjpeg does with a warning.
        if (byte == 0xFF) state_ = State::Code;
        break;
    case State::Code:
    case State::EntropyCode:
        if (byte == 0xFF) break;  // fill bytes before a marker
        if (state_ == State::EntropyCode && (byte == 0 || (byte >= kRST0 && byte <= kRST7))) {
            state_ = State::Entropy;
        } else if (byte == kEOI) {
            state_ = State::End;
        } else if (byte == 0 || StandsAlone(byte)) {
            state_ = State::Marker;
        } else {
            marker_ = byte;
            state_ = State::LengthHigh;
        }
        break;
    case State::LengthHigh:
        remaining_ = uint32_t(byte) << 8;
        state_ = State::LengthLow;
        break;
    case State::LengthLow:
        remaining_ |= byte;
        if (remaining_ < 2) {
            state_ = State::Whole;
            break;
        }
        remaining_ -= 2;
        // Nothing from the SOS segment onwards is recorded.
        recording_ = !inScans_ && marker_ != kSOS && head_.size() < kMaxHeadSegments;
        // position_ is the low length byte, so the 0xFF lies three bytes earlier; the size adds
        // back the length and marker bytes.
        if (recording_) head_.push_back({position_ - 3, marker_, remaining_ + 4, {}});
        state_ = State::Payload;
        // An empty payload must end here, because in the Payload state passPayload would consume
        // nothing and feed would make no progress.
        if (remaining_ == 0) endSegment();
        break;
    default:
        break;
    }
}

JpegLayout ScanJpegLayout(std::span<const uint8_t> file)
{
    JpegLayoutScanner scanner;
    scanner.feed(file);
    // With no end marker found, position_ reaches the file's size.
    return {scanner.primarySize(), scanner.head()};
}

}  // namespace picture
