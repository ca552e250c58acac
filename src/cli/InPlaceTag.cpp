#include "InPlaceTag.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace cli {

namespace {

constexpr uint8_t kMarker = 0xFF, kSoi = 0xD8, kApp0 = 0xE0, kApp1 = 0xE1, kApp15 = 0xEF, kCom = 0xFE;
constexpr size_t kCommentLength = sizeof kInPlaceComment - 1;
constexpr std::array<uint8_t, 4> kBmpTag = {'S', 'Y', 'W', 'M'};
constexpr size_t kBmpTagAt = 6;  // bfReserved1, bfReserved2
// A file whose tag is not among its first segments is taken as untagged;
// the walk never costs more than this many reads.
constexpr int kMostSegments = 32;

std::vector<uint8_t> CommentSegment()
{
    const size_t length = 2 + kCommentLength;
    std::vector<uint8_t> segment = {kMarker, kCom, uint8_t(length >> 8), uint8_t(length & 0xFF)};
    segment.insert(segment.end(), kInPlaceComment, kInPlaceComment + kCommentLength);
    return segment;
}

// Reads `count` bytes at `offset`; false when the file holds fewer.
bool ReadAt(int fd, uint64_t offset, uint8_t* into, size_t count)
{
    size_t got = 0;
    while (got < count) {
        const ssize_t more = ::pread(fd, into + got, count - got, off_t(offset + got));
        if (more < 0 && errno == EINTR) continue;
        if (more <= 0) return false;
        got += size_t(more);
    }
    return true;
}

// The JPEG walk of IsTaggedInPlace: segments read by their headers, payloads skipped.
bool JpegTagged(int fd)
{
    uint64_t at = 2;
    for (int segment = 0; segment < kMostSegments; ++segment) {
        uint8_t header[4];
        if (!ReadAt(fd, at, header, sizeof header) || header[0] != kMarker) return false;
        const uint8_t marker = header[1];
        if (marker == kMarker) {  // a fill byte before the marker
            ++at;
            continue;
        }
        const size_t length = size_t(header[2]) << 8 | header[3];
        if (marker == kCom && length == 2 + kCommentLength) {
            char text[kCommentLength];
            if (ReadAt(fd, at + 4, reinterpret_cast<uint8_t*>(text), kCommentLength) &&
                std::memcmp(text, kInPlaceComment, kCommentLength) == 0)
                return true;
        }
        // The tag comes before every table and frame header.
        if (marker != kCom && (marker < kApp0 || marker > kApp15)) return false;
        at += 2 + length;
    }
    return false;
}

}  // namespace

void JpegTagging::put(std::span<const uint8_t> piece)
{
    if (placed_) {
        next_(piece);
        return;
    }
    held_.insert(held_.end(), piece.begin(), piece.end());
    if (held_.size() >= 2 && (held_[0] != kMarker || held_[1] != kSoi)) return pass(false);
    while (segment_ + 4 <= held_.size()) {
        if (held_[segment_] != kMarker) return pass(false);  // not a file to tag
        const uint8_t marker = held_[segment_ + 1];
        if (marker == kMarker) {
            ++segment_;
        } else if (marker == kApp0 || marker == kApp1) {
            segment_ += 2 + (size_t(held_[segment_ + 2]) << 8 | held_[segment_ + 3]);
        } else if (marker != kCom) {
            return pass(true);
        } else {
            // A source marked in place already (marked again with --force)
            // keeps its one tag.
            const std::vector<uint8_t> tag = CommentSegment();
            if (held_.size() < segment_ + tag.size()) return;
            return pass(!std::equal(tag.begin(), tag.end(), held_.begin() + ptrdiff_t(segment_)));
        }
    }
}

void JpegTagging::finish()
{
    if (!placed_) pass(false);
}

void JpegTagging::pass(bool tagged)
{
    placed_ = true;
    if (!tagged) {
        next_(held_);
    } else {
        const std::span<const uint8_t> held(held_);
        next_(held.first(segment_));
        next_(CommentSegment());
        next_(held.subspan(segment_));
    }
    held_ = {};
}

void TagBmp(std::vector<uint8_t>& file)
{
    if (file.size() >= kBmpTagAt + kBmpTag.size()) std::memcpy(file.data() + kBmpTagAt, kBmpTag.data(), kBmpTag.size());
}

bool IsTaggedInPlace(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    uint8_t start[kBmpTagAt + kBmpTag.size()] = {};
    bool tagged = false;
    if (ReadAt(fd, 0, start, 2) && start[0] == kMarker && start[1] == kSoi)
        tagged = JpegTagged(fd);
    else if (ReadAt(fd, 0, start, sizeof start) && start[0] == 'B' && start[1] == 'M')
        tagged = std::memcmp(start + kBmpTagAt, kBmpTag.data(), kBmpTag.size()) == 0;
    ::close(fd);
    return tagged;
}

}  // namespace cli
