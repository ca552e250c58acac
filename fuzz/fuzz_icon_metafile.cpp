// Icons and metafiles from hostile bytes. The first byte picks the kind (even:
// icon, odd: metafile) so that one target covers both headers; the rest is the file.
#include "picture/Icon.h"
#include "picture/Metafile.h"
#include "rtl/Exceptions.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    std::vector<uint8_t> file(data + 1, data + size);
    try {
        if ((data[0] & 1) == 0) {
            picture::Icon icon;
            icon.loadFromBytes(std::move(file));
            if (icon.data().size() != size - 1 || icon.width() < 1 || icon.height() < 1) __builtin_trap();
            const picture::Bitmap bitmap = icon.toBitmap();
            if (!bitmap.empty() && bitmap.bitsPerPixel() != 32) __builtin_trap();
        } else {
            picture::Metafile metafile;
            metafile.loadFromBytes(std::move(file));
            if (metafile.data().size() != size - 1 || metafile.width() < 0 || metafile.height() < 0)
                __builtin_trap();
        }
    } catch (const rtl::Exception&) {
    }
    return 0;
}
