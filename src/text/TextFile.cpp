/*
 * Turns a file's bytes into the box's text: the RTF document's text when ReadRtf gives one,
 * otherwise the bytes with their line breaks made CR LF.
 */
#include "TextFile.h"

#include "Rtf.h"
#include "Scan.h"
#include "rtl/Exceptions.h"

#include <string_view>

namespace text {

std::string ReadPlainText(std::span<const uint8_t> bytes)
{
    return rtl::TranslateOutOfMemory(
        [&] { return WithCrLf(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())); });
}

std::string ReadTextFile(std::span<const uint8_t> bytes, size_t maxLength)
{
    // When the RTF text is longer than maxLength, the bytes are read again as plain text, which
    // must then fit the same limit.
    if (auto text = ReadRtf(bytes); text && text->size() <= maxLength)
        return std::move(*text);
    std::string text = ReadPlainText(bytes);
    if (text.size() > maxLength)
        throw rtl::EReadError("Failed to Load Stream");
    return text;
}

}  // namespace text
