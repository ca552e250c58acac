// A watermark's fields filled from hostile EXIF. The input up to its first
// NUL is the text, the rest the EXIF payload after "Exif\0\0". Every field
// of a photo is read; a text that passes the check fills, or fails with the
// program's own exception; a field gives the EXIF's value when it holds one
// and its fallback only when it holds none.
#include "picture/ExifFields.h"
#include "rtl/Exceptions.h"
#include "watermark/TextFields.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

constexpr const char* kNames[] = {"DateTimeOriginal", "Make", "Model", "Artist", "Copyright",
                                  "LensModel", "ISO", "FNumber", "ExposureTime"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> input(data, size);
    const auto nul = std::find(input.begin(), input.end(), uint8_t{0});
    const std::string text(input.begin(), nul);
    std::vector<uint8_t> exif{'E', 'x', 'i', 'f', 0, 0};
    if (nul != input.end()) exif.insert(exif.end(), nul + 1, input.end());

    for (const char* name : kNames) {
        try {
            const std::optional<std::string> value = picture::ExifFieldText(exif, name);
            if (value && value->empty()) __builtin_trap();
            // A value the EXIF holds is what the field gives; the fallback only stands in for none.
            const std::string filled = watermark::FillFields(std::string("{") + name + "|\x01}", {"n", 1, 1, exif});
            const bool date = std::string(name) == "DateTimeOriginal";
            if (value && !date && filled != *value) __builtin_trap();
            if (!value && filled != "\x01") __builtin_trap();
        } catch (const rtl::Exception&) {
        }
    }
    try {
        watermark::CheckFields(text);
    } catch (const rtl::Exception&) {
        return 0;
    }
    try {
        const std::string filled = watermark::FillFields(text, {"name", 4032, 3024, exif});
        if (!watermark::HasFields(text) && filled != text) __builtin_trap();
    } catch (const rtl::Exception&) {
    }
    return 0;
}
