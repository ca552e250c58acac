// Bytes <-> hexadecimal text. The text is two upper-case digits per byte,
// high half first, with nothing between them; reading it back follows the
// run time's lenient pairwise conversion so that any 8-bit text is accepted.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace text {

// Writes exactly 2 * bytes.size() characters to `out`.
void BytesToHex(std::span<const uint8_t> bytes, char* out);
// Throws EOutOfMemory when the text does not fit in memory.
std::string BytesToHex(std::span<const uint8_t> bytes);

// How often a dump hands control back to the event loop.
inline constexpr std::chrono::milliseconds kPumpInterval{12};

// The dump as the GUI runs it: converts in blocks and calls `pumpEvents`
// whenever kPumpInterval has passed since the start or the last call, so the
// window stays responsive without paying for an event pass per byte. The text
// is built in full before it is returned. Each call keeps its own state, so a
// command run from inside `pumpEvents` may start another dump; `bytes` must
// stay alive and unchanged until the call returns (take a copy of a picture's
// bytes first, since the picture may change meanwhile). An exception thrown
// by `pumpEvents` ends the dump and passes to the caller.
std::string DumpToHex(std::span<const uint8_t> bytes, const std::function<void()>& pumpEvents);

// The run time's conversion of hexadecimal text: floor(L / 2) bytes; pairs are
// read from the start until one holds a character outside '0'..'f'
// (0x30..0x66). Inside that range the digits and the letters A-F / a-f take
// their values and every other character counts as -1; each byte is
// (16 * first + second) mod 256. Bytes after the point where the reading
// stopped are zero.
std::vector<uint8_t> HexToBinary(std::string_view text);

// The same conversion into a buffer of `size` bytes: reads at most `size`
// pairs and returns how many bytes it wrote; the bytes after those are left
// as they were.
size_t HexToBin(std::string_view text, uint8_t* buffer, size_t size);

}  // namespace text
