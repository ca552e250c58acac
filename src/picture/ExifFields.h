// What a camera writes into EXIF about a photo (its maker, its model, when
// it was taken, how it was exposed), read as text for the fields a
// watermark names. Every value is read through bounded TIFF access.
#pragma once

#include "JpegCodec.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace picture {

// The names of the tags that can be read: DateTimeOriginal, Make, Model,
// Artist, Copyright, LensModel, ISO, FNumber, ExposureTime.
bool IsExifFieldName(std::string_view name);

// The value of the tag `name` (one of the names above) in an EXIF APP1
// payload ("Exif\0\0" and TIFF-structured data), as text: a string up to its
// first NUL with blanks cut from its ends, ISO as a whole number, FNumber as
// "2.8", ExposureTime as "1/250" or "2", DateTimeOriginal as written
// ("2024:05:01 12:34:56"). nullopt when the tag is absent or holds no text.
// Throws rtl::Exception "Damaged EXIF: ..." when a directory that must be
// read, or the tag's value, lies outside the payload or has a type the tag
// never has, so that damage is never taken for a missing tag.
std::optional<std::string> ExifFieldText(std::span<const uint8_t> payload, std::string_view name);

// The payload of the first EXIF APP1 segment; empty when there is none.
std::span<const uint8_t> ExifPayloadOf(const std::vector<JpegSegment>& segments);

}  // namespace picture
