// Fields in a watermark's text, filled from each picture: "© {Artist|Studio
// Lin} {DateTimeOriginal:%Y}" gives every photo its own artist and year.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace watermark {

// What a picture tells its fields.
struct PictureFacts {
    std::string name;                // the file name without its extension; empty when it has none
    int width = 0, height = 0;       // as shown
    std::span<const uint8_t> exif;   // the EXIF APP1 payload; empty when there is none
};

// True when the text has to be filled for each picture: it holds a brace.
bool HasFields(std::string_view text);

// Checks the fields of a text before any picture is read: "{Name}",
// "{Name|fallback}", "{DateTimeOriginal:FORMAT}" (strftime's conversions),
// "{{" for a brace. Throws rtl::Exception naming an unknown field, a format
// on a field that takes none, a conversion strftime does not have, or a
// brace left open.
void CheckFields(std::string_view text);

// The text with every field filled from `facts`: a field the picture lacks
// takes its fallback. Throws rtl::Exception "no Artist in its EXIF" for a
// field it lacks with no fallback, and the EXIF reader's failure for a
// damaged EXIF block. The text must have passed CheckFields.
std::string FillFields(std::string_view text, const PictureFacts& facts);

}  // namespace watermark
