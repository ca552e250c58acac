// The registry of picture kinds by file extension.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace picture {

enum class Kind { Bitmap, Jpeg, Icon, Metafile };

struct FileFormat {
    std::string extension;  // lower case, without the dot
    std::string description;
    Kind kind;
};

// The registered kinds, in the order they were registered: the built-in
// "wmf", "emf", "ico", "bmp", then "jpeg" and "jpg" added by the JPEG kind.
const std::vector<FileFormat>& RegisteredFormats();

// The kind for an extension given without its dot, matched case-insensitively
// (ASCII) from the last registered entry to the first.
std::optional<Kind> KindForExtension(std::string_view extensionWithoutDot);

}  // namespace picture
