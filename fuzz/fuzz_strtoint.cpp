// The position boxes' integer conversion on arbitrary text: it either gives a
// value, which must read back the same from its decimal form, or refuses
// with the conversion error.
#include "rtl/Exceptions.h"
#include "rtl/SysUtils.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    int32_t value = 0;
    try {
        value = rtl::StrToInt(text);
    } catch (const rtl::EConvertError&) {
        return 0;
    }
    if (rtl::StrToInt(rtl::IntToStr(value)) != value) std::abort();
    return 0;
}
