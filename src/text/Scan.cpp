/*
 * Scans 8-bit text buffers: the hex-digit search checks 16 bytes at a time with SSE2 where the
 * processor has it and then goes byte by byte, and WithCrLf copies the text between the breaks
 * that FindLineBreak finds, writing CR LF for each break.
 */
#include "Scan.h"

#include "rtl/LargeBuffer.h"

namespace text {

// The vector loop only finds the first 16-byte block that holds a non-hex byte; the byte loop then
// finds its exact position and covers a tail shorter than 16. For 'G' (0x47), 0x47 - '0' is 23,
// not below 10, and 0x67 - 'a' is 6, not below 6, so 'G' ends the run.
size_t FindNonHexDigit(const uint8_t* p, size_t from, size_t to)
{
    size_t i = from;
#if defined(__SSE2__)
    // Biased signed compares test both ranges, digits and letters of either case, at once.
    const __m128i bias = _mm_set1_epi8(char(0x80));
    const __m128i zero = _mm_set1_epi8('0');
    const __m128i lowerA = _mm_set1_epi8('a');
    const __m128i caseBit = _mm_set1_epi8(0x20);
    const __m128i ten = _mm_set1_epi8(char(0x80 + 10));
    const __m128i six = _mm_set1_epi8(char(0x80 + 6));
    for (; to - i >= 16; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i digit = _mm_cmplt_epi8(_mm_xor_si128(_mm_sub_epi8(v, zero), bias), ten);
        const __m128i letter =
            _mm_cmplt_epi8(_mm_xor_si128(_mm_sub_epi8(_mm_or_si128(v, caseBit), lowerA), bias), six);
        if (_mm_movemask_epi8(_mm_or_si128(digit, letter)) != 0xFFFF)
            break;
    }
#endif
    for (; i < to; ++i) {
        if (!IsHexDigit(p[i]))
            return i;
    }
    return to;
}

std::string WithCrLf(std::string_view bytes)
{
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t n = bytes.size();
    std::string out;
    // A little room for breaks that grow from one byte to two.
    rtl::ReserveLarge(out, n + 64);
    size_t i = 0;
    while (i < n) {
        const size_t end = FindLineBreak(p, i, n);
        out.append(bytes.data() + i, end - i);
        if (end == n)
            break;
        out += "\r\n";
        // A CR LF pair counts as one break and is skipped as two bytes; a lone CR or LF is skipped
        // as one. So "a\rb\n" becomes "a\r\nb\r\n".
        i = end + ((p[end] == '\r' && end + 1 < n && p[end + 1] == '\n') ? 2 : 1);
    }
    return out;
}

}  // namespace text
