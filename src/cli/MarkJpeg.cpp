#include "MarkJpeg.h"

#include "BandStream.h"
#include "CarriedSegments.h"
#include "PhonePhoto.h"
#include "Placing.h"

#include <optional>
#include <vector>

namespace cli {

void MarkJpeg(const picture::JpegByteSource& source, const MarkSettings& unfilled, int threads,
              const picture::ByteSink& sink)
{
    PrimaryReader primary(source);
    picture::JpegDecoder decoder([&](uint8_t* buffer, size_t size) { return primary.read(buffer, size); });
    // A photo that is cut short or damaged is refused rather than written
    // out with made-up grey rows.
    decoder.setStrict(true);
    decoder.keepSegments();
    const picture::JpegHeader header = decoder.readHeader();
    CheckPixelCount(header.width, header.height, unfilled.maxPixels);
    const JpegMark mark = MarkOnJpeg(header, decoder.segments(), unfilled);
    const std::vector<picture::JpegSegment> segments =
        EditSegments(CarriedSegments(decoder.segments(), header.components), SegmentEditor(mark.settings, mark.place));
    // The decoder has read the whole head: the index is known by now.
    const std::optional<uint64_t> mpf = MpfHeaderOf(primary.scanner().head());
    PrimaryOutput output(sink, mpf.has_value(), mark.settings.tagInPlace);

    decoder.start();
    picture::JpegEncoder encoder(header.width, header.height, output.sink(), mark.settings.quality, segments);
    StreamBands(decoder, encoder, mark.text, header.width, header.height, threads);
    encoder.finish();
    primary.finishPrimary();
    const std::optional<picture::MpfPlace> sourceMpf = SourceMpf(mpf, primary.scanner().primarySize());
    output.finish(sourceMpf);
    RestOutput rest(sink, mark.settings, decoder.segments(), sourceMpf);
    primary.copyRest([&](std::span<const uint8_t> piece) { rest.write(piece); });
    rest.finish();
}

}  // namespace cli
