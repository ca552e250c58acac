// Run-time conversions between numbers and text, and file-name helpers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace rtl {

// Text to a 32-bit integer: leading spaces, an optional sign, then decimal
// digits or a hexadecimal number introduced by "$", "x", "X", "0x" or "0X"
// (at most eight significant digits, read as a two's-complement pattern).
// Nothing may follow. Throws EConvertError "'<text>' is not a valid integer value".
int32_t StrToInt(std::string_view text);

std::string IntToStr(int64_t value);

// The value of a hexadecimal digit (0-9, A-F, a-f); -1 for any other character.
constexpr int HexDigitValue(unsigned char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The extension of the last path component, from its last "." to the end,
// dot included and case kept; empty when that component has no ".".
std::string ExtractFileExt(std::string_view fileName);

// A relative name joined to the current folder, as a file dialog would give
// it; "." and ".." and symbolic links are kept, since resolving them could
// name another file. Empty names, absolute names, and any name when the
// current folder cannot be learned, come back unchanged.
std::string ExpandFileName(const std::string& fileName);

// Lower-cases the ASCII letters only; other bytes (UTF-8 included) stay.
std::string LowerAscii(std::string_view text);

// The message with a closing full stop when its last character sorts after ".".
std::string WithFullStop(std::string message);

}  // namespace rtl
