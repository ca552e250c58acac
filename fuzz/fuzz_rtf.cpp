// Text files from hostile bytes: importing either gives text or raises the
// program's own exceptions. Whatever text comes out must survive a save and
// an import unchanged once it has been through one round.
#include "text/Rtf.h"
#include "text/TextFile.h"
#include "rtl/Exceptions.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

std::span<const uint8_t> AsBytes(const std::string& text)
{
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        const std::string text = text::ReadTextFile({data, size});
        // One round makes line breaks CR LF and bad UTF-8 U+FFFD; from then
        // on saving and importing must change nothing.
        const std::string once = text::ReadTextFile(AsBytes(text::WriteRtf(text)));
        const std::string twice = text::ReadTextFile(AsBytes(text::WriteRtf(once)));
        if (once != twice)
            __builtin_trap();
    } catch (const rtl::Exception&) {
    }
    return 0;
}
