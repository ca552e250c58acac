// Where a writer hands its output as it makes it, so that a large file never
// has to be held whole: the pieces in order make the file, and each is valid
// only during the call. What the sink throws ends the writing.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

namespace picture {

using ByteSink = std::function<void(std::span<const uint8_t>)>;

}  // namespace picture
