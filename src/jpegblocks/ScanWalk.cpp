#include "ScanWalk.h"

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

}  // namespace jpegblocks
