// The hex box's text files as it reads them: the text of an RTF document,
// or, when the file is not one, its bytes as plain 8-bit text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace text {

// The most text the box takes in from a file.
inline constexpr size_t kMaxTextLength = 2147483632;

// The bytes unchanged except that every line break (CR LF, a lone LF or a
// lone CR) becomes CR LF. Throws EOutOfMemory.
std::string ReadPlainText(std::span<const uint8_t> bytes);

// A file's content as the hex box takes it: the RTF document's text, or,
// when the bytes are not a readable RTF document, the plain text. Throws
// EReadError "Failed to Load Stream" when the text would be longer than
// `maxLength` characters, EOutOfMemory when it does not fit in memory.
std::string ReadTextFile(std::span<const uint8_t> bytes, size_t maxLength = kMaxTextLength);

}  // namespace text
