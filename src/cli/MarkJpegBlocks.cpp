#include "MarkJpegBlocks.h"

#include "PhonePhoto.h"
#include "Placing.h"
#include "jpegblocks/ScanSurvey.h"
#include "jpegblocks/WatermarkJpeg.h"
#include "picture/JpegLayout.h"

#include <memory>
#include <optional>
#include <vector>

namespace cli {

std::string MarkJpegBlocks(std::span<const uint8_t> source, const MarkSettings& unfilled,
                           const picture::ByteSink& sink, int threads)
{
    // First of all: the survey finds the primary image's scan in the whole
    // file as well, and the sooner it starts the more of it is read.
    const std::unique_ptr<jpegblocks::ScanSurvey> survey = threads > 1 ? jpegblocks::ScanSurvey::Start(source) : nullptr;
    // The block writers get the primary image alone and the rest follows it
    // as it was: they take a file that goes on after its end marker for a
    // damaged one.
    const picture::JpegLayout layout = picture::ScanJpegLayout(source);
    const std::span<const uint8_t> primary = source.first(layout.primarySize);
    picture::JpegDecoder decoder(primary);
    decoder.keepSegments();
    const picture::JpegHeader header = decoder.readHeader();
    CheckPixelCount(header.width, header.height, unfilled.maxPixels);
    const JpegMark mark = MarkOnJpeg(header, decoder.segments(), unfilled);
    const std::vector<uint8_t> edited = WithEditedHead(primary, layout.head, SegmentEditor(mark.settings, mark.place));
    const std::optional<uint64_t> mpf = MpfHeaderOf(layout.head);
    PrimaryOutput output(sink, mpf.has_value(), mark.settings.tagInPlace);

    const picture::PixelRect ink = mark.text.inkBounds();
    jpegblocks::BlockReport report;
    jpegblocks::WatermarkJpeg(edited.empty() ? primary : std::span<const uint8_t>(edited),
                              {ink.left, ink.top, ink.left + ink.width, ink.top + ink.height},
                              [&](picture::Bitmap& tile, int x, int y) { mark.text.draw(tile, x, y); },
                              output.sink(), &report, survey.get());
    const std::optional<picture::MpfPlace> sourceMpf = SourceMpf(mpf, layout.primarySize);
    output.finish(sourceMpf);
    RestOutput rest(sink, mark.settings, decoder.segments(), sourceMpf);
    if (layout.primarySize < source.size()) rest.write(source.subspan(layout.primarySize));
    rest.finish();
    return jpegblocks::BlockPathName(report.path);
}

}  // namespace cli
