// Rich text (RTF) as the hex box's text files hold it: a writer of one
// simple document and a reader of what word processors write.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace text {

// The hex box's font, written into the document's font table.
inline constexpr std::string_view kBoxFontName = "Tahoma";
inline constexpr int kBoxFontPoints = 8;

// An RTF 1.x document holding `text` (UTF-8) in one font of the GB2312
// character set. Every line break (CR LF, LF or CR) becomes a paragraph mark;
// characters outside ASCII are written as \uN with a "?" fallback; bytes that
// are not valid UTF-8 are written as U+FFFD. No paragraph mark follows the
// last character, so reading the document gives back the text exactly
// (line breaks as CR LF). Throws EOutOfMemory.
std::string WriteRtf(std::string_view text, std::string_view fontName = kBoxFontName,
    int pointSize = kBoxFontPoints);

// The text of an RTF document as UTF-8, paragraph and line marks as CR LF;
// std::nullopt when the bytes do not start with "{\rtf" or the document is
// broken beyond reading (groups nested too deeply). Throws EOutOfMemory.
std::optional<std::string> ReadRtf(std::span<const uint8_t> bytes);

}  // namespace text
