// Scanning 8-bit text for the bytes that matter. The hex box and the text
// files can hold hundreds of megabytes, so the searches look at 16 bytes at a
// time where the processor allows.
#pragma once

#include "rtl/SysUtils.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace text {

constexpr bool IsHexDigit(unsigned char c)
{
    return rtl::HexDigitValue(c) >= 0;
}

constexpr bool IsLineBreak(unsigned char c)
{
    return c == '\r' || c == '\n';
}

// Position of the first byte in [from, to) that is one of Bytes; `to` when there is none.
template <char... Bytes>
size_t FindFirstOf(const uint8_t* p, size_t from, size_t to)
{
    size_t i = from;
#if defined(__SSE2__)
    for (; to - i >= 16; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        __m128i hits = _mm_setzero_si128();
        ((hits = _mm_or_si128(hits, _mm_cmpeq_epi8(v, _mm_set1_epi8(Bytes)))), ...);
        if (const int mask = _mm_movemask_epi8(hits); mask != 0)
            return i + static_cast<size_t>(std::countr_zero(static_cast<unsigned>(mask)));
    }
#endif
    for (; i < to; ++i) {
        if (((p[i] == static_cast<uint8_t>(Bytes)) || ...))
            return i;
    }
    return to;
}

// Position of the first CR or LF in [from, to), or `to`.
inline size_t FindLineBreak(const uint8_t* p, size_t from, size_t to)
{
    return FindFirstOf<'\r', '\n'>(p, from, to);
}

// Position of the first byte in [from, to) that is not a hexadecimal digit, or `to`.
size_t FindNonHexDigit(const uint8_t* p, size_t from, size_t to);

// Length of the run at p of ASCII bytes that are none of Bytes and, with
// Controls, no control character or DEL either; a byte above 0x7F ends it too.
template <bool Controls, char... Bytes>
size_t AsciiRunWithout(const uint8_t* p, size_t n)
{
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        // The sign bit marks the bytes above 0x7F.
        __m128i ends = v;
        ((ends = _mm_or_si128(ends, _mm_cmpeq_epi8(v, _mm_set1_epi8(Bytes)))), ...);
        if constexpr (Controls) {
            ends = _mm_or_si128(ends, _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
            ends = _mm_or_si128(ends, _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F)));
        }
        if (const int mask = _mm_movemask_epi8(ends); mask != 0)
            return i + static_cast<size_t>(std::countr_zero(static_cast<unsigned>(mask)));
    }
#endif
    for (; i < n; ++i) {
        const uint8_t c = p[i];
        if (c >= 0x80 || ((c == static_cast<uint8_t>(Bytes)) || ...) || (Controls && (c < 0x20 || c == 0x7F)))
            return i;
    }
    return n;
}

// The bytes with every line break (CR LF, a lone LF or a lone CR) made CR LF.
std::string WithCrLf(std::string_view bytes);

}  // namespace text
