// Helpers for the formats kept by their own libraries (picture/RasterFile.h),
// shared by their tests and fuzz targets: a file held in memory read as the
// in-place check reads it, a result gathered whole, and a command's output.
#pragma once

#include "picture/RasterFile.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace testing_support {

// Reads `file`, which must outlive the reader.
inline picture::RangeReader MemoryReader(std::span<const uint8_t> file)
{
    return [file](uint64_t offset, uint8_t* into, size_t count) {
        if (offset > file.size() || count > file.size() - offset) return false;
        std::memcpy(into, file.data() + offset, count);
        return true;
    };
}

inline std::vector<uint8_t> WrittenFile(const picture::RasterFile& file, const picture::WriteChoices& choices = {})
{
    std::vector<uint8_t> out;
    file.write(choices, [&](std::span<const uint8_t> piece) { out.insert(out.end(), piece.begin(), piece.end()); });
    return out;
}

// What a shell command prints on standard output, its last line ends cut.
inline std::string CommandOutput(const std::string& command)
{
    std::string out;
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    pclose(pipe);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

}  // namespace testing_support
