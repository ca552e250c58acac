// The kinds of picture the batch command marks, and the format that reads
// and writes each kind kept by its own library. A format is added by its
// class in picture/ and its line in RasterFormatOf.
#pragma once

#include "picture/RasterFile.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace cli {

// Every kind is known by its content; those without a writer (see
// IsMarked) are passed over like any other file.
enum class PictureKind { Jpeg, Bmp, Png, Webp, Tiff, Heif };

// The kind a file name names, in any letter case: .jpg, .jpeg and .jpe are
// JPEG, .bmp BMP, .png PNG, .webp WebP, .tif and .tiff TIFF, .heic, .heif
// and .hif HEIF; nothing otherwise.
std::optional<PictureKind> KindOfName(const std::string& name);

// The bytes KindOfContent needs from the start of a file: enough for the
// brands of a HEIF file's first box.
constexpr size_t kHeadLength = 64;

// The kind the first bytes of a file show: JPEG's start-of-image marker
// followed by another marker; "BM" with a DIB header size a BMP reader
// knows; PNG's eight-byte signature; a RIFF file of form WEBP; a TIFF or
// BigTIFF header of either byte order; an ISO file whose "ftyp" box names a
// HEIF brand of still pictures or sequences as its major brand, or an HEVC
// one among the others. Nothing for anything else, a file cut shorter
// included.
std::optional<PictureKind> KindOfContent(std::span<const uint8_t> head);

// The format of a kind read and written through picture::RasterFile;
// nullptr for JPEG and BMP, which have paths of their own, and for a kind
// this build does not mark.
const picture::RasterFormat* RasterFormatOf(PictureKind kind);

// Whether pictures of the kind are marked; the others are passed over.
bool IsMarked(PictureKind kind);

// The failure line of a file named that is no picture of a kind marked:
// "Not a JPEG, BMP, PNG, WebP, TIFF or HEIF picture".
std::string NotMarkedMessage();

}  // namespace cli
