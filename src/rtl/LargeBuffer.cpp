#include "rtl/LargeBuffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace rtl {

void AdviseHugePages(const void* data, size_t size)
{
#if defined(MADV_HUGEPAGE)
    // Below one huge page there is nothing to gain.
    constexpr size_t kWorthIt = size_t{2} << 20;
    if (size < kWorthIt)
        return;
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(page - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);  // a refusal costs nothing
#else
    (void)data;
    (void)size;
#endif
}

}  // namespace rtl
