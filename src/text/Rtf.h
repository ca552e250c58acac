// The hex box's text files: written as a rich-text (RTF) document, read back
// as RTF when the file is one and as plain 8-bit text otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace text {

// The hex box's font, written into the document's font table.
inline constexpr std::string_view kBoxFontName = "Tahoma";
inline constexpr int kBoxFontPoints = 8;

// The most text the box takes in from a file.
inline constexpr size_t kMaxTextLength = 2147483632;

// An RTF 1.x document holding `text` (UTF-8) in one font of the GB2312
// character set. Every line break (CR LF, LF or CR) becomes a paragraph mark;
// characters outside ASCII are written as \uN with a "?" fallback; bytes that
// are not valid UTF-8 are written as U+FFFD. No paragraph mark follows the
// last character, so reading the document gives back the text exactly
// (line breaks as CR LF).
std::string WriteRtf(std::string_view text, std::string_view fontName = kBoxFontName,
    int pointSize = kBoxFontPoints);

// The text of an RTF document as UTF-8, paragraph and line marks as CR LF;
// std::nullopt when the bytes do not start with "{\rtf" or the document is
// broken beyond reading (groups nested too deeply).
std::optional<std::string> ReadRtf(std::span<const uint8_t> bytes);

// The bytes unchanged except that every line break (CR LF, a lone LF or a
// lone CR) becomes CR LF.
std::string ReadPlainText(std::span<const uint8_t> bytes);

// A file's content as the hex box takes it: the RTF document's text, or,
// when the bytes are not a readable RTF document, the plain text. Throws
// EReadError "Failed to Load Stream" when the text would be longer than
// `maxLength` characters, EOutOfMemory when it does not fit in memory.
std::string ReadTextFile(std::span<const uint8_t> bytes, size_t maxLength = kMaxTextLength);

}  // namespace text
