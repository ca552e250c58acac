#include "InPlaceTag.h"

#include "PictureFormats.h"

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
    std::vector<uint8_t> segment(2 + length);
    segment[0] = kMarker;
    segment[1] = kCom;
    segment[2] = uint8_t(length >> 8);
    segment[3] = uint8_t(length & 0xFF);
    std::memcpy(segment.data() + 4, kInPlaceComment, kCommentLength);
    return segment;
}

// A file read from its start: one read of its first few KB, where a tag
// mostly is, and small reads further on for a tag behind big segments.
class FileStart {
public:
    explicit FileStart(int fd) : fd_(fd)
    {
        for (;;) {
            const ssize_t got = ::pread(fd_, start_, sizeof start_, 0);
            if (got >= 0 || errno != EINTR) {
                size_ = got > 0 ? size_t(got) : 0;
                return;
            }
        }
    }

    // Copies `count` bytes at `offset`; false when the file holds fewer.
    bool read(uint64_t offset, uint8_t* into, size_t count) const
    {
        if (offset + count <= size_) {
            std::memcpy(into, start_ + offset, count);
            return true;
        }
        if (size_ < sizeof start_) return false;  // the whole file is held
        size_t got = 0;
        while (got < count) {
            const ssize_t more = ::pread(fd_, into + got, count - got, off_t(offset + got));
            if (more < 0 && errno == EINTR) continue;
            if (more <= 0) return false;
            got += size_t(more);
        }
        return true;
    }

private:
    int fd_;
    uint8_t start_[4096];
    size_t size_ = 0;
};

// The JPEG walk of IsTaggedInPlace: segments read by their headers, payloads skipped.
bool JpegTagged(const FileStart& file)
{
    uint64_t at = 2;
    for (int segment = 0; segment < kMostSegments; ++segment) {
        uint8_t header[4];
        if (!file.read(at, header, sizeof header) || header[0] != kMarker) return false;
        const uint8_t marker = header[1];
        if (marker == kMarker) {  // a fill byte before the marker
            ++at;
            continue;
        }
        const size_t length = size_t(header[2]) << 8 | header[3];
        if (marker == kCom && length == 2 + kCommentLength) {
            uint8_t text[kCommentLength];
            if (file.read(at + 4, text, kCommentLength) && std::memcmp(text, kInPlaceComment, kCommentLength) == 0)
                return true;
        }
        // The tag comes before every table and frame header.
        if (marker != kCom && (marker < kApp0 || marker > kApp15)) return false;
        at += 2 + length;
    }
    return false;
}

// The walk of a format kept by its own library, which puts the comment where it reads it back.
bool RasterTagged(const FileStart& file)
{
    uint8_t head[kHeadLength] = {};
    size_t got = 0;
    while (got < sizeof head && file.read(got, head + got, 1)) ++got;
    const std::optional<PictureKind> kind = KindOfContent({head, got});
    const picture::RasterFormat* format = kind ? RasterFormatOf(*kind) : nullptr;
    if (format == nullptr) return false;
    return format->isTagged([&](uint64_t offset, uint8_t* into, size_t count) { return file.read(offset, into, count); },
                            std::string_view(kInPlaceComment, kCommentLength));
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
    const FileStart file(fd);
    uint8_t start[kBmpTagAt + kBmpTag.size()] = {};
    bool tagged = false;
    if (file.read(0, start, 2) && start[0] == kMarker && start[1] == kSoi)
        tagged = JpegTagged(file);
    else if (file.read(0, start, sizeof start) && start[0] == 'B' && start[1] == 'M')
        tagged = std::memcmp(start + kBmpTagAt, kBmpTag.data(), kBmpTag.size()) == 0;
    else
        tagged = RasterTagged(file);
    ::close(fd);
    return tagged;
}

}  // namespace cli
