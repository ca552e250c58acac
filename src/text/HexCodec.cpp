#include "text/HexCodec.h"

#include "rtl/Exceptions.h"
#include "rtl/LargeBuffer.h"
#include "rtl/SysUtils.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace text {

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

constexpr std::array<std::array<char, 2>, 256> MakePairs()
{
    std::array<std::array<char, 2>, 256> pairs{};
    for (int b = 0; b < 256; ++b)
        pairs[b] = {kDigits[b >> 4], kDigits[b & 15]};
    return pairs;
}
constexpr auto kPairs = MakePairs();

// Characters outside '0'..'f' end the reading; inside it, anything that is not
// a hexadecimal digit counts as -1, as the run time's conversion does.
constexpr int8_t kStop = -2;

constexpr std::array<int8_t, 256> MakeValues()
{
    std::array<int8_t, 256> values{};
    for (int c = 0; c < 256; ++c) {
        const auto byte = static_cast<unsigned char>(c);
        values[c] = c < 0x30 || c > 0x66 ? kStop : static_cast<int8_t>(rtl::HexDigitValue(byte));
    }
    return values;
}
constexpr auto kValues = MakeValues();

void BytesToHexScalar(const uint8_t* src, size_t count, char* out)
{
    for (size_t i = 0; i < count; ++i)
        std::memcpy(out + 2 * i, kPairs[src[i]].data(), 2);
}

#if defined(__SSE2__)
inline __m128i NibblesToDigits(__m128i nibbles)
{
    const __m128i above9 = _mm_cmpgt_epi8(nibbles, _mm_set1_epi8(9));
    const __m128i base = _mm_add_epi8(nibbles, _mm_set1_epi8('0'));
    return _mm_add_epi8(base, _mm_and_si128(above9, _mm_set1_epi8('A' - '0' - 10)));
}
#endif

// Converts pairs from `text` into `out` until a pair holds a stop character.
// Returns how many pairs it converted.
size_t PairsScalar(const unsigned char* text, size_t pairs, uint8_t* out)
{
    for (size_t i = 0; i < pairs; ++i) {
        const int a = kValues[text[2 * i]];
        const int b = kValues[text[2 * i + 1]];
        if (a == kStop || b == kStop)
            return i;
        out[i] = static_cast<uint8_t>((16 * a + b) & 0xFF);
    }
    return pairs;
}

size_t HexToBinaryInto(const unsigned char* text, size_t pairs, uint8_t* out)
{
    size_t i = 0;
#if defined(__SSE2__)
    // 32 characters at a time while they are all plain hexadecimal digits;
    // a block with anything else goes through the exact scalar rules.
    const __m128i nine = _mm_set1_epi8(9);
    const __m128i five = _mm_set1_epi8(5);
    const __m128i lowByte = _mm_set1_epi16(0x00FF);
    auto decode = [&](__m128i chars, __m128i& valid) {
        const __m128i digit = _mm_sub_epi8(chars, _mm_set1_epi8('0'));
        const __m128i letter = _mm_sub_epi8(_mm_or_si128(chars, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
        const __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(digit, nine), digit);
        const __m128i isLetter = _mm_cmpeq_epi8(_mm_min_epu8(letter, five), letter);
        valid = _mm_or_si128(isDigit, isLetter);
        const __m128i values = _mm_or_si128(_mm_and_si128(isDigit, digit),
            _mm_and_si128(isLetter, _mm_add_epi8(letter, _mm_set1_epi8(10))));
        // Each 16-bit lane holds (first | second << 8); fold it to first * 16 + second.
        return _mm_or_si128(_mm_slli_epi16(_mm_and_si128(values, lowByte), 4), _mm_srli_epi16(values, 8));
    };
    for (; i + 16 <= pairs; i += 16) {
        __m128i validA;
        __m128i validB;
        const __m128i a = decode(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 2 * i)), validA);
        const __m128i b = decode(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 2 * i + 16)), validB);
        if (_mm_movemask_epi8(_mm_and_si128(validA, validB)) != 0xFFFF) {
            const size_t done = PairsScalar(text + 2 * i, 16, out + i);
            if (done < 16)
                return i + done;
            continue;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(a, b));
    }
#endif
    return i + PairsScalar(text + 2 * i, pairs - i, out + i);
}

}  // namespace

void BytesToHex(std::span<const uint8_t> bytes, char* out)
{
    const uint8_t* src = bytes.data();
    const size_t count = bytes.size();
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i lowNibble = _mm_set1_epi8(0x0F);
    for (; i + 16 <= count; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        const __m128i high = NibblesToDigits(_mm_and_si128(_mm_srli_epi16(v, 4), lowNibble));
        const __m128i low = NibblesToDigits(_mm_and_si128(v, lowNibble));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_unpacklo_epi8(high, low));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i + 16), _mm_unpackhi_epi8(high, low));
    }
#endif
    BytesToHexScalar(src + i, count - i, out + 2 * i);
}

std::string BytesToHex(std::span<const uint8_t> bytes)
{
    return DumpToHex(bytes, {});
}

std::string DumpToHex(std::span<const uint8_t> bytes, const std::function<void()>& pumpEvents)
{
    // Small enough that a block takes well under a millisecond, large enough
    // that reading the clock costs nothing.
    constexpr size_t kBlock = 256 * 1024;
    // The text is appended from a buffer that stays in the cache rather than
    // written into a zero-filled string, which would write every byte twice.
    constexpr size_t kStage = 4096;

    if (bytes.size() > std::numeric_limits<size_t>::max() / 4)
        throw rtl::EOutOfMemory(rtl::kOutOfMemory);
    return rtl::TranslateOutOfMemory([&] {
        std::string text;
        // Spare room at the end lets the first keystrokes in the box append
        // without moving the whole text.
        rtl::ReserveLarge(text, 2 * bytes.size() + 65536);
        char stage[2 * kStage];
        auto last = std::chrono::steady_clock::now();
        for (size_t start = 0; start < bytes.size(); start += kBlock) {
            const auto block = bytes.subspan(start, std::min(kBlock, bytes.size() - start));
            for (size_t at = 0; at < block.size(); at += kStage) {
                const auto piece = block.subspan(at, std::min(kStage, block.size() - at));
                BytesToHex(piece, stage);
                text.append(stage, 2 * piece.size());
            }
            if (pumpEvents) {
                const auto now = std::chrono::steady_clock::now();
                if (now - last >= kPumpInterval) {
                    pumpEvents();
                    last = std::chrono::steady_clock::now();
                }
            }
        }
        return text;
    });
}

size_t HexToBin(std::string_view text, uint8_t* buffer, size_t size)
{
    return HexToBinaryInto(reinterpret_cast<const unsigned char*>(text.data()), std::min(size, text.size() / 2), buffer);
}

std::vector<uint8_t> HexToBinary(std::string_view text)
{
    return rtl::TranslateOutOfMemory([&] {
        std::vector<uint8_t> bytes;
        rtl::ReserveLarge(bytes, text.size() / 2);
        bytes.resize(text.size() / 2);
        HexToBin(text, bytes.data(), bytes.size());
        return bytes;
    });
}

}  // namespace text
