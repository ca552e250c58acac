// Marking one picture, by the kind of file it is: a JPEG by the block writer
// (MarkJpegBlocks.h) or encoded anew (MarkJpeg.h), a BMP drawn whole, both
// with the window's drawing and writers; the other formats read and written
// by their own libraries, drawn by the same code. The result is written with
// the safe replace.
#pragma once

#include "Interruption.h"
#include "MarkJobs.h"
#include "MarkOptions.h"
#include "MarkSettings.h"
#include "Placing.h"
#include "picture/JpegCodec.h"
#include "picture/Orientation.h"
#include "picture/RasterFile.h"
#include "watermark/PlacedText.h"
#include "watermark/TextDraw.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace cli {

// The marked BMP file image of a BMP file image. Throws rtl::Exception when
// the text lies wholly outside the picture or the picture has more pixels
// than settings.maxPixels, and the BMP reader's failures.
std::vector<uint8_t> MarkBmp(std::span<const uint8_t> file, const MarkSettings& settings);

// The marked file of a picture in a format kept by its own library (see
// picture/RasterFile.h): the size checked against settings.maxPixels from the
// header before anything is decoded, the text drawn where it reads upright
// on the picture as shown by the drawing code of BMP and JPEG, and the file
// written in the source's format with what the format keeps. Throws the
// format's failures and what MarkBmp throws; nothing reaches the sink then.
// Returns the format's name.
std::string MarkRasterFile(std::span<const uint8_t> file, const picture::RasterFormat& format,
                           const MarkSettings& settings, const picture::ByteSink& sink);

// A result's folder that cannot be made or written: every other result that
// goes there would fail the same way.
class OutputFolderError : public rtl::Exception {
public:
    using Exception::Exception;
};

// The marked picture of a whole file image, of the kind given, handed to
// `sink` (the JPEG path as the settings choose; a JPEG whose ink is chosen
// automatically is decoded once more to look under the text). Returns how
// the picture was written, in a word or two: the block writer's path,
// "re-encoded", "bmp", or the name of the format whose own library wrote it.
// Throws what MarkJpeg, MarkBmp and MarkRasterFile throw, and rtl::Exception
// for an empty file.
std::string MarkFileImage(std::span<const uint8_t> file, PictureKind kind, const MarkSettings& settings, int threads,
                          const picture::ByteSink& sink);

// Reads the job's input, marks it and writes the result with the safe
// replace, so that a failure never leaves a partial file. Returns how it was
// written for --verbose: what MarkFileImage returns, and for a picture
// written by its format's own library (whose compression is not the
// source's) the result's size against the source's as well:
// "PNG 12.6 kB, the source 10.2 kB". Throws
// rtl::Exception (or std::bad_alloc) carrying the message for the user,
// OutputFolderError when the result's folder is at fault, and Abandoned
// when `stop` is requested before the result is complete.
std::string MarkPicture(const MarkJob& job, const MarkSettings& settings, int threads, const RunStop* stop = nullptr);

}  // namespace cli
