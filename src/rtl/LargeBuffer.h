// Buffers for texts of hundreds of megabytes. Fresh memory reaches a process
// one 4 KiB page at a time, and on virtual machines each page can cost
// microseconds, more than the conversion that fills it; such buffers ask for
// huge pages, which the kernel grants where it can.
#pragma once

#include <cstddef>

namespace rtl {

// Advisory only: nothing changes in the memory's content or ownership.
void AdviseHugePages(const void* data, size_t size);

// Reserves room for `count` elements and advises the reserved memory.
template <class Container>
void ReserveLarge(Container& container, size_t count)
{
    container.reserve(count);
    AdviseHugePages(container.data(), container.capacity() * sizeof(*container.data()));
}

}  // namespace rtl
