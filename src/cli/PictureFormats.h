// The kinds of picture the batch command marks, and the format that reads
// and writes each kind kept by its own library. A format is added by its
// class in picture/ and its line in RasterFormatOf.
#pragma once

#include "MarkJobs.h"
#include "picture/RasterFile.h"

#include <string>

namespace cli {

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
