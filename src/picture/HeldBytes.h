// A file's bytes as read, held unchanged and shared by every copy of the
// picture that holds them: copying a picture never copies its file.
#pragma once

#include "rtl/Exceptions.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace picture {

class HeldBytes {
public:
    HeldBytes() = default;
    // Takes the bytes over. Throws EOutOfMemory.
    explicit HeldBytes(std::vector<uint8_t> bytes)
        : bytes_(rtl::TranslateOutOfMemory(
              [&] { return std::make_shared<const std::vector<uint8_t>>(std::move(bytes)); }))
    {
    }

    // Whether bytes are held, even none (a file of zero bytes).
    explicit operator bool() const { return bytes_ != nullptr; }
    std::span<const uint8_t> span() const
    {
        if (!bytes_) return {};
        return *bytes_;
    }

private:
    std::shared_ptr<const std::vector<uint8_t>> bytes_;
};

}  // namespace picture
