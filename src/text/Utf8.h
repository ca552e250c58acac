// UTF-8, the program's 8-bit code page, one character at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace text {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Decodes the sequence at p[0..available) into `code`; returns its length,
// or 0 when the bytes are not a well-formed, shortest-form sequence of a
// scalar value (the caller decides what a stray byte stands for).
inline size_t DecodeUtf8(const uint8_t* p, size_t available, char32_t& code)
{
    const uint8_t lead = p[0];
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    size_t length;
    char32_t least;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        least = 0x10000;
    } else {
        return 0;
    }
    if (length > available) return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((p[k] & 0xC0) != 0x80) return 0;
        code = (code << 6) | (p[k] & 0x3F);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

// One character of 8-bit text: a well-formed UTF-8 sequence, or a byte that
// does not start one, which stands for itself and shows as U+FFFD.
struct Utf8Char {
    char32_t code;
    unsigned length;
    bool valid;
};

inline Utf8Char NextChar(const uint8_t* p, size_t available)
{
    char32_t code = 0;
    const size_t length = DecodeUtf8(p, available, code);
    if (length == 0) return {kReplacementCharacter, 1, false};
    return {code, unsigned(length), true};
}

inline void AppendUtf8(std::string& out, char32_t code)
{
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        const char s[2] = {static_cast<char>(0xC0 | (code >> 6)), static_cast<char>(0x80 | (code & 0x3F))};
        out.append(s, 2);
    } else if (code < 0x10000) {
        const char s[3] = {static_cast<char>(0xE0 | (code >> 12)), static_cast<char>(0x80 | ((code >> 6) & 0x3F)),
                           static_cast<char>(0x80 | (code & 0x3F))};
        out.append(s, 3);
    } else {
        const char s[4] = {static_cast<char>(0xF0 | (code >> 18)), static_cast<char>(0x80 | ((code >> 12) & 0x3F)),
                           static_cast<char>(0x80 | ((code >> 6) & 0x3F)), static_cast<char>(0x80 | (code & 0x3F))};
        out.append(s, 4);
    }
}

}  // namespace text
