/*
 * Text-to-number and number-to-text conversions plus file-name helpers, each a free function with
 * no shared state. StrToInt reads decimal or hexadecimal text into an int32_t and reports every
 * rejection through one EConvertError message. The file-name helpers split paths on "/" only.
 */
#include "SysUtils.h"

#include "Exceptions.h"

#include <charconv>
#include <filesystem>
#include <limits>

namespace rtl {

int32_t StrToInt(std::string_view text)
{
    // Every rejection throws this one exception, quoting the whole input with its spaces and sign.
    const auto fail = [&]() -> EConvertError {
        return EConvertError("'" + std::string(text) + "' is not a valid integer value");
    };
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    const std::string_view rest = text.substr(i);
    if (rest.empty()) throw fail();

    size_t hexStart = 0;
    if (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X')
        hexStart = 1;
    else if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X'))
        hexStart = 2;

    if (hexStart != 0) {
        const std::string_view digits = rest.substr(hexStart);
        if (digits.empty()) throw fail();
        uint32_t value = 0;
        int significant = 0;
        for (char c : digits) {
            const int d = HexDigitValue(c);
            if (d < 0) throw fail();
            // Leading zeros are not counted, so "$000000FF" passes while nine digits starting with
            // a non-zero one fail; the limit keeps the shift within 32 bits.
            if (significant > 0 || d != 0) ++significant;
            if (significant > 8) throw fail();
            value = (value << 4) | static_cast<uint32_t>(d);
        }
        // Unsigned negation wraps, so "-$1" becomes 0xFFFFFFFF and is returned as -1; "$80000000"
        // likewise gives INT32_MIN.
        if (negative) value = 0u - value;
        return static_cast<int32_t>(value);
    }

    int64_t value = 0;
    for (char c : rest) {
        if (c < '0' || c > '9') throw fail();
        value = value * 10 + (c - '0');
        // One above INT32_MAX is let through so that "-2147483648" can be read; "2147483648" then
        // fails at the check after the sign.
        if (value > int64_t{std::numeric_limits<int32_t>::max()} + 1) throw fail();
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<int32_t>::max()) throw fail();
    return static_cast<int32_t>(value);
}

std::string IntToStr(int64_t value)
{
    // 24 characters hold the longest int64_t, "-9223372036854775808", which has 20.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string ExtractFileExt(std::string_view fileName)
{
    const size_t slash = fileName.rfind('/');
    // Only the last component is searched, so "dir.d/file" has no extension and ".bashrc" gives
    // ".bashrc".
    const std::string_view last = slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
    const size_t dot = last.rfind('.');
    return dot == std::string_view::npos ? std::string() : std::string(last.substr(dot));
}

std::string ExpandFileName(const std::string& fileName)
{
    if (fileName.empty() || fileName.front() == '/') return fileName;
    std::error_code error;
    const std::filesystem::path here = std::filesystem::current_path(error);
    if (error) return fileName;
    return (here / fileName).string();
}

std::string LowerAscii(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string WithFullStop(std::string message)
{
    // Compared as unsigned bytes: "done" becomes "done.", while an ending ".", "!" or ")" is left
    // alone because each sorts at or below "."; a final UTF-8 byte, being above 0x7F, also gets a
    // stop.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') message += '.';
    return message;
}

}  // namespace rtl
