// Previews of a run's result: a picture decoded once and held scaled down,
// and the mark drawn on it by the code that marks EXIF thumbnails (the point
// and the font the settings give the whole picture, scaled by the copy's size
// over the picture's), so that a change of the settings is drawn again at
// once without reading the file.
#pragma once

#include "MarkJobs.h"
#include "MarkSettings.h"
#include "picture/Bitmap.h"
#include "picture/Orientation.h"

#include <QImage>

#include <cstdint>
#include <span>
#include <string>

namespace cli {

struct PreviewPicture {
    int width = 0, height = 0;  // the whole raster as stored
    picture::Orientation orientation = picture::Orientation::Normal;  // as its EXIF says
    picture::Bitmap scaled;  // 24 bits per pixel, as stored, its longer edge at most the size asked for
};

// The picture of a file image, its kind known by its first bytes, scaled by
// averaging so that its longer edge is at most maxEdge pixels (never
// enlarged). Throws the readers' failures, rtl::Exception for a file that is
// neither JPEG nor BMP, and what CheckPixelCount throws past maxPixels.
PreviewPicture PreviewOf(std::span<const uint8_t> file, int maxEdge, uint64_t maxPixels);

// The same for a file by name.
PreviewPicture LoadPreview(const std::string& fileName, int maxEdge, uint64_t maxPixels);

// The scaled copy with the mark drawn as the settings put it on the whole
// picture, turned as the picture is shown (unless the settings ignore the
// orientation). Automatic ink is chosen from the copy's pixels under the
// text. Throws rtl::Exception when the text lies outside the picture, as a
// run would for it.
QImage DrawPreview(const PreviewPicture& picture, const MarkSettings& settings);

// A 24-bit raster as an image, turned and mirrored as `orientation` shows it.
QImage ShownImage(const picture::Bitmap& stored, picture::Orientation orientation);

}  // namespace cli
