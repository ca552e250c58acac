// The code pages an RTF document may name for its 8-bit text, converted to
// UTF-8 through the system's iconv.
#pragma once

#include <iconv.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace text {

// The code page of an RTF font's character set (\fcharsetN); 0 when the set
// names none, so that the document's own code page applies.
int CodePageOfCharset(int charset);

// Converts text of any code page to UTF-8. Converters are opened on first
// use and kept until the object goes.
class CodePageConverter {
public:
    CodePageConverter() = default;
    CodePageConverter(const CodePageConverter&) = delete;
    CodePageConverter& operator=(const CodePageConverter&) = delete;
    ~CodePageConverter();

    // Appends `bytes` of `codePage` to `out` as UTF-8; a byte the code page
    // does not define becomes U+FFFD. A code page the system cannot convert
    // is read as 1252; when even that is missing, ASCII is kept and the rest
    // replaced. Unless `final`, an incomplete character at the end is left
    // for the next call: the result is how many bytes that left.
    size_t convert(int codePage, std::string_view bytes, std::string& out, bool final);

private:
    iconv_t converterFor(int codePage);

    std::vector<std::pair<int, iconv_t>> open_;
};

}  // namespace text
