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

// A scan header: its components' ids, spectral band and bit positions.
struct ScanHeader {
    std::vector<uint8_t> componentIds;
    int ss, se, ah, al;
    friend bool operator==(const ScanHeader&, const ScanHeader&) = default;
    friend void PrintTo(const ScanHeader& scan, std::ostream* out)
    {
        *out << "{" << scan.componentIds.size() << " components, " << scan.ss << "-" << scan.se << ", " << scan.ah
             << "/" << scan.al << "}";
    }
};

inline std::vector<ScanHeader> ScansOf(const std::vector<uint8_t>& stream)
{
    std::vector<ScanHeader> scans;
    for (const Segment& s : Segments(stream)) {
        if (s.marker != 0xDA) continue;
        const size_t n = s.payload.at(0);
        ScanHeader scan{{}, s.payload.at(1 + 2 * n), s.payload.at(2 + 2 * n), s.payload.at(3 + 2 * n) >> 4,
                  s.payload.at(3 + 2 * n) & 15};
        for (size_t i = 0; i < n; ++i) scan.componentIds.push_back(s.payload.at(1 + 2 * i));
        scans.push_back(scan);
    }
    return scans;
}

}  // namespace jpegtest
