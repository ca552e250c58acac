// Colours as the command line takes them: the SVG and CSS colour names and
// notations.
#pragma once

#include "rtl/Graphics.h"

#include <optional>
#include <string_view>

namespace cli {

// A colour as typed: the ink, and how opaque it asks to be (0 to 1).
struct Colour {
    rtl::TColor color = rtl::clBlack;
    double alpha = 1;
    friend bool operator==(const Colour&, const Colour&) = default;
};

// Reads one of, in any case and with spaces around:
// - a name of the SVG colour list, the 147 names CSS also knows (the
//   window's 16 standard colours among them, with the same values);
// - #rgb, #rrggbb or #rrggbbaa;
// - rgb(R, G, B) or rgba(R, G, B, A), or with spaces between the channels
//   and "/ A" before the alpha; a channel is 0 to 255 or a percentage, the
//   alpha 0 to 1 or a percentage.
// nullopt for anything else, out-of-range values included.
std::optional<Colour> ParseColour(std::string_view text);

// The number of names ParseColour knows, and the one at `index` (lower case).
size_t ColourNameCount();
std::string_view ColourName(size_t index);

}  // namespace cli
