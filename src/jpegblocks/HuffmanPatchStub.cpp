// Until the entropy-level writer is built in, every source takes the
// coefficient-level path.
#include "HuffmanPatch.h"

namespace jpegblocks {

std::optional<std::vector<uint8_t>> PatchHuffmanScan(std::span<const uint8_t>, McuRect,
                                                     const std::function<int(const FrameInfo&, CoefficientBand&)>&)
{
    return std::nullopt;
}

}  // namespace jpegblocks
