// A JPEG stream split into its marker segments, for tests that check what
// a writer put where.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <vector>

namespace jpegtest {

struct Segment {
    uint8_t marker;
    std::vector<uint8_t> payload;  // without the length field
    friend bool operator==(const Segment&, const Segment&) = default;
    friend void PrintTo(const Segment& segment, std::ostream* out)
    {
        *out << "FF" << std::hex << int(segment.marker) << std::dec << " (" << segment.payload.size() << " bytes)";
    }
};

// Splits a stream into its marker segments; entropy-coded data after SOS is
// skipped, and a restart marker inside it is reported as a segment of its own.
inline std::vector<Segment> Segments(const std::vector<uint8_t>& bytes)
{
    std::vector<Segment> segments;
    size_t at = 0;
    while (at + 1 < bytes.size()) {
        if (bytes[at] != 0xFF) {
            ADD_FAILURE() << "no marker at " << at;
            break;
        }
        const uint8_t marker = bytes[at + 1];
        at += 2;
        if (marker == 0xD8 || marker == 0xD9 || (marker >= 0xD0 && marker <= 0xD7)) {
            segments.push_back({marker, {}});
        } else {
            const size_t length = size_t(bytes.at(at)) << 8 | bytes.at(at + 1);
            segments.push_back({marker, {bytes.begin() + at + 2, bytes.begin() + at + length}});
            at += length;
        }
        if (marker == 0xDA || (marker >= 0xD0 && marker <= 0xD7)) {
            while (at + 1 < bytes.size() && !(bytes[at] == 0xFF && bytes[at + 1] != 0x00)) ++at;
        }
    }
    return segments;
}

}  // namespace jpegtest
