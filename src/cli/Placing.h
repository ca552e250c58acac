// Where and how large the mark is on each picture: sizes, margins and places
// counted in the picture as shown (after its EXIF orientation). The ink
// itself is Ink.h's.
#pragma once

#include "MarkSettings.h"
#include "picture/JpegCodec.h"
#include "picture/Orientation.h"
#include "watermark/PlacedText.h"

#include <memory>
#include <span>
#include <vector>

namespace cli {

// The top-left corner of the text's block of character cells in the picture
// as shown, margins in percent taken of its shorter edge.
picture::PixelPoint PlaceText(const Placement& placement, int shownWidth, int shownHeight,
                              const watermark::TextCell& cell);

// The settings' font at the size they ask for on a picture shown as
// shownWidth x shownHeight.
watermark::TextFont FontOn(const MarkSettings& settings, int shownWidth, int shownHeight);

// Where the text lies on a picture: the top-left of its block of character
// cells in the picture as shown, on a raster stored as storedWidth x
// storedHeight and shown after `orientation`, in the font sized for it.
struct TextPlace {
    picture::PixelPoint at;
    int storedWidth = 0, storedHeight = 0;
    picture::Orientation orientation = picture::Orientation::Normal;
    watermark::TextFont font;
    // The settings' logo rendered for this picture; none for text.
    std::shared_ptr<const watermark::LogoImage> logo;
};

// Where the settings put the text on such a raster; nothing is refused.
TextPlace LocateText(int storedWidth, int storedHeight, picture::Orientation orientation, const MarkSettings& settings);

// The text sized and placed as the settings ask on a raster stored as
// storedWidth x storedHeight and shown after `orientation`. Throws
// rtl::Exception when the text would draw nothing (a transparent one draws
// nothing anyway, and is taken).
watermark::PlacedText PlaceOn(int storedWidth, int storedHeight, picture::Orientation orientation,
                              const MarkSettings& settings);

// The settings' text drawn at `place`.
watermark::PlacedText TextAt(const TextPlace& place, const MarkSettings& settings);

// The same text on a copy of the picture stored as width x height in the
// same orientation (a thumbnail): the point and the font scaled by the
// copy's size over the picture's.
watermark::PlacedText ScaledText(const TextPlace& place, const MarkSettings& settings, int width, int height);

// The text at its place. Throws rtl::Exception when it would draw nothing
// (a transparent one draws nothing anyway, and is taken).
watermark::PlacedText CheckedText(const TextPlace& place, const MarkSettings& settings);

// Where the text goes on a JPEG, turned as its EXIF orientation says unless
// the settings say not to.
TextPlace PlaceOnJpeg(const picture::JpegHeader& header, const std::vector<picture::JpegSegment>& segments,
                      const MarkSettings& settings);

// The settings with the text's fields filled for one picture, shown as
// shownWidth x shownHeight with `exif` its EXIF payload (empty for none):
// the settings themselves when the text has no fields. Throws
// rtl::Exception for a field the picture cannot fill and for damaged EXIF.
MarkSettings WithFields(const MarkSettings& settings, std::span<const uint8_t> exif, int shownWidth,
                        int shownHeight);

// The same for a JPEG, its size as shown after its orientation.
MarkSettings WithFieldsOfJpeg(const picture::JpegHeader& header, const std::vector<picture::JpegSegment>& segments,
                              const MarkSettings& settings);

// A JPEG's mark, worked out from its header and segments before any pixel
// is decoded: the settings with the picture's fields filled, where the text
// goes and the text there.
struct JpegMark {
    MarkSettings settings;
    TextPlace place;
    watermark::PlacedText text;
};

// The mark that the settings put on a JPEG of that header and those
// segments. Throws what WithFieldsOfJpeg and CheckedText throw; the pixel
// count is the caller's to check.
JpegMark MarkOnJpeg(const picture::JpegHeader& header, const std::vector<picture::JpegSegment>& segments,
                    const MarkSettings& settings);

}  // namespace cli
