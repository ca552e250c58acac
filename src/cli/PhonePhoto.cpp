/*
 * Carries a phone photo's extras through marking. SegmentEditor rewrites APP1 payloads: it strips
 * GPS and redraws the EXIF thumbnail with the mark through ScaledText. EditSegments applies those
 * changes to a segment list, and WithEditedHead splices them into a primary image's bytes with new
 * length fields. PrimaryReader splits one streamed source into the primary image for the decoder
 * and the bytes after it. PrimaryOutput takes the new primary and, with an MPF index, holds it
 * until the index can be moved to its final size, while RestOutput passes the trailing bytes on
 * and holds them only to strip GPS from the images the index places there; both need the source's
 * MpfPlace built by MpfHeaderOf and SourceMpf.
 */
#include "PhonePhoto.h"

#include "picture/Exif.h"
#include "picture/JpegImage.h"
#include "picture/Xmp.h"
#include "rtl/Exceptions.h"

#include <algorithm>
#include <cmath>

namespace cli {

namespace {

// APP1 carries EXIF and XMP, and APP2 the MPF index; these are the only markers edited or searched
// here.
constexpr uint8_t kApp1 = 0xE1, kApp2 = 0xE2;
// A thumbnail of more pixels than this is no thumbnail; decoding what a
// damaged header claims would only cost memory.
constexpr uint64_t kMaxThumbnailPixels = uint64_t{1} << 22;
// Qualities tried, after the run's own, until the thumbnail fits its segment.
constexpr int kFallbackQualities[] = {75, 50, 25};
// Buffer size used when PrimaryReader drains the source by itself rather than through the decoder.
constexpr size_t kReadPiece = 64 * 1024;

// APP0 to APP15 and COM: the only head segments WithEditedHead offers the editor, so tables and
// frame headers are always copied untouched.
bool IsAppOrComment(uint8_t marker)
{
    return (marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE;
}

// Encodes the whole bitmap as a new JPEG at `quality`; called once per try at fitting a marked
// thumbnail back into its segment.
std::vector<uint8_t> EncodedAt(const picture::Bitmap& bitmap, int quality)
{
    std::vector<uint8_t> bytes;
    picture::JpegEncoder encoder(bitmap.width(), bitmap.height(), bytes, quality);
    encoder.writeRows(bitmap, 0, bitmap.height());
    encoder.finish();
    return bytes;
}

// The thumbnail decoded, or nothing when it is not a picture we can mark.
std::optional<picture::Bitmap> DecodedThumbnail(std::span<const uint8_t> jpeg)
{
    // The header is read before any full decode, and the product is taken in 64 bits so a huge
    // claimed size cannot wrap: 2048 by 2048 (exactly 1 << 22) still passes, 2049 by 2048 does
    // not.
    try {
        picture::JpegDecoder decoder(jpeg);
        const picture::JpegHeader& header = decoder.readHeader();
        if (uint64_t(header.width) * uint64_t(header.height) > kMaxThumbnailPixels) return std::nullopt;
        return picture::DecodeJpeg(jpeg);
    } catch (const rtl::Exception&) {
        return std::nullopt;
    }
}

// Removes the GPS data of a JPEG image's EXIF and XMP segments without
// changing a segment's size: the image may be one of several that an index
// finds by offset.
void StripGpsKeepingSizes(std::span<uint8_t> image)
{
    for (const picture::JpegHeadSegment& segment : picture::ScanJpegLayout(image).head) {
        if (segment.marker != kApp1 || segment.offset + segment.size > image.size()) continue;
        // segment.size counts the marker and length bytes, so the payload starts 4 bytes after the
        // offset and is 4 bytes shorter.
        const std::span<uint8_t> bytes = image.subspan(segment.offset + 4, segment.size - 4);
        std::vector<uint8_t> payload(bytes.begin(), bytes.end());
        // EXIF is tried first and XMP only when EXIF reports no change; when neither changes the
        // payload, nothing is written back.
        if (!picture::StripExifGps(payload) && !picture::StripXmpGps(payload)) continue;
        // XML may end in blanks: what XMP loses becomes spaces after it.
        payload.resize(bytes.size(), ' ');
        // Writing over the same span keeps every byte after this segment at its old offset.
        std::copy(payload.begin(), payload.end(), bytes.begin());
    }
}

// The first APP2 segment that holds an MPF index, as readers take it.
const picture::JpegHeadSegment* MpfSegmentOf(const std::vector<picture::JpegHeadSegment>& head)
{
    const auto found = std::find_if(head.begin(), head.end(), [](const picture::JpegHeadSegment& segment) {
        return segment.marker == kApp2 && segment.startsWith("MPF\0");
    });
    // The pointer is into `head`, so it is valid only while that vector lives unchanged.
    return found == head.end() ? nullptr : &*found;
}

}  // namespace

// Only APP1 payloads change. The payload is copied, so the caller's span is never written.
std::optional<std::vector<uint8_t>> SegmentEditor::edited(uint8_t marker, std::span<const uint8_t> payload) const
{
    if (marker != kApp1) return std::nullopt;
    std::vector<uint8_t> copy(payload.begin(), payload.end());
    bool changed = false;
    // An EXIF payload that has a thumbnail always counts as changed, even when marking ends in
    // dropping the thumbnail.
    if (picture::IsExifPayload(payload)) {
        if (settings_.stripGps) changed = picture::StripExifGps(copy);
        if (picture::FindExifThumbnail(copy)) {
            markThumbnail(copy);
            changed = true;
        }
    } else if (settings_.stripGps && picture::IsXmpPayload(payload)) {
        changed = picture::StripXmpGps(copy);
    }
    // nullopt tells callers to keep the original bytes as they are.
    if (!changed) return std::nullopt;
    return copy;
}

void SegmentEditor::markThumbnail(std::vector<uint8_t>& exif) const
{
    // edited() found a thumbnail in this same payload just before calling, so the optional holds a
    // value.
    const picture::ExifThumbnail found = *picture::FindExifThumbnail(exif);
    std::optional<picture::Bitmap> thumbnail =
        DecodedThumbnail(std::span<const uint8_t>(exif).subspan(found.offset, found.size));
    if (thumbnail) {
        try {
            // ScaledText shrinks the place and the pixel lengths to the thumbnail's size.
            // Replacement is tried at the run's quality, then at each fallback below it: a run at
            // quality 60 tries 60, 50 and then 25.
            ScaledText(place_, settings_, thumbnail->width(), thumbnail->height()).draw(*thumbnail, 0, 0);
            if (picture::ReplaceExifThumbnail(exif, EncodedAt(*thumbnail, settings_.quality))) return;
            for (const int quality : kFallbackQualities) {
                if (quality < settings_.quality && picture::ReplaceExifThumbnail(exif, EncodedAt(*thumbnail, quality)))
                    return;
            }
        } catch (const rtl::Exception&) {
            // A thumbnail that cannot be marked goes, as one that does not fit.
        }
    }
    // Reached when decoding, marking or every encoding fails: the thumbnail is removed rather than
    // left unmarked.
    picture::DropExifThumbnail(exif);
}

// Edits each payload in place; the segment order and the unchanged payloads stay as they were.
std::vector<picture::JpegSegment> EditSegments(std::vector<picture::JpegSegment> segments,
                                               const SegmentEditor& editor)
{
    for (picture::JpegSegment& segment : segments) {
        if (auto payload = editor.edited(segment.marker, segment.payload)) segment.payload = std::move(*payload);
    }
    return segments;
}

// `out` stays empty until the first changed segment, so an empty result tells callers nothing
// changed. copyUpTo copies the bytes from `copied` to `end` and advances `copied`.
std::vector<uint8_t> WithEditedHead(std::span<const uint8_t> primary,
                                    const std::vector<picture::JpegHeadSegment>& head, const SegmentEditor& editor)
{
    std::vector<uint8_t> out;
    size_t copied = 0;
    const auto copyUpTo = [&](size_t end) {
        out.insert(out.end(), primary.begin() + ptrdiff_t(copied), primary.begin() + ptrdiff_t(end));
        copied = end;
    };
    for (const picture::JpegHeadSegment& segment : head) {
        // A segment cut short by the end of the file is the decoder's to refuse.
        if (!IsAppOrComment(segment.marker) || segment.offset > primary.size() ||
            segment.size > primary.size() - segment.offset)
            continue;
        const auto payload = editor.edited(segment.marker, primary.subspan(segment.offset + 4, segment.size - 4));
        if (!payload) continue;
        // Reserves room for the whole primary plus some growth from re-encoded thumbnails, once,
        // on the first change.
        if (out.empty()) out.reserve(primary.size() + 64 * 1024);
        copyUpTo(segment.offset);
        // The length field counts its own 2 bytes and the payload but not the marker, so a
        // 1000-byte payload gets 1002, high byte first.
        const size_t length = payload->size() + 2;
        out.insert(out.end(), {0xFF, segment.marker, uint8_t(length >> 8), uint8_t(length)});
        out.insert(out.end(), payload->begin(), payload->end());
        // Skips the original segment, so the next copy starts after its old end.
        copied = segment.offset + segment.size;
    }
    // Copies the rest of the primary, scan data included.
    if (!out.empty()) copyUpTo(primary.size());
    return out;
}

std::optional<uint64_t> MpfHeaderOf(const std::vector<picture::JpegHeadSegment>& head)
{
    const picture::JpegHeadSegment* mpf = MpfSegmentOf(head);
    if (mpf == nullptr) return std::nullopt;
    // The MPF header lies past the segment's marker and length bytes and kMpfHeaderOffset further
    // on; RestOutput::finish counts the index's image offsets from this point.
    return mpf->offset + 4 + picture::kMpfHeaderOffset;
}

std::optional<picture::MpfPlace> SourceMpf(const std::optional<uint64_t>& header, uint64_t primaryEnd)
{
    if (!header) return std::nullopt;
    return picture::MpfPlace{*header, primaryEnd};
}

// Bytes flow from through_ into tagging_ and then into heldOrSink_, which either appends to held_
// or is the caller's sink itself. tagging_ is built on heldOrSink_, so the members must keep this
// declaration order, and the lambdas capture `this`.
PrimaryOutput::PrimaryOutput(const picture::ByteSink& sink, bool holdsMpf, bool tagInPlace)
    : sink_(sink),
      heldOrSink_(holdsMpf ? picture::ByteSink([this](std::span<const uint8_t> piece) {
          held_.insert(held_.end(), piece.begin(), piece.end());
      })
                             : sink),
      tagging_(heldOrSink_, tagInPlace),
      through_([this](std::span<const uint8_t> piece) { tagging_.put(piece); }),
      holding_(holdsMpf)
{
}

void PrimaryOutput::finish(const std::optional<picture::MpfPlace>& source)
{
    // Finishing the tagger first puts its last bytes into held_ before the layout is scanned.
    tagging_.finish();
    if (!holding_) return;
    const picture::JpegLayout layout = picture::ScanJpegLayout(held_);
    const picture::JpegHeadSegment* mpf = MpfSegmentOf(layout.head);
    // With a source place and a whole MPF segment in the new primary, the index is moved from the
    // source's header and primary end to the new ones, so images appended afterwards still
    // resolve. Otherwise the held bytes go out unchanged, in one call.
    if (source && mpf != nullptr && mpf->offset + mpf->size <= held_.size()) {
        const picture::MpfPlace now{mpf->offset + 4 + picture::kMpfHeaderOffset, held_.size()};
        picture::MoveMpfImages(std::span<uint8_t>(held_).subspan(mpf->offset + 4, mpf->size - 4), *source, now);
    }
    sink_(held_);
}

RestOutput::RestOutput(const picture::ByteSink& sink, const MarkSettings& settings,
                       const std::vector<picture::JpegSegment>& segments,
                       const std::optional<picture::MpfPlace>& source)
    : sink_(sink), source_(source)
{
    // images_ is filled only with --strip-gps and a source index; while it is empty, write()
    // passes pieces straight on and finish() does nothing.
    if (!settings.stripGps || !source) return;
    const auto mpf = std::find_if(segments.begin(), segments.end(), [](const picture::JpegSegment& segment) {
        return segment.marker == kApp2 && picture::IsMpfPayload(segment.payload);
    });
    if (mpf != segments.end()) images_ = picture::MpfImages(mpf->payload);
}

void RestOutput::write(std::span<const uint8_t> piece)
{
    if (images_.empty()) return sink_(piece);
    held_.insert(held_.end(), piece.begin(), piece.end());
}

void RestOutput::finish()
{
    if (images_.empty()) return;
    for (const picture::MpfImage& image : images_) {
        // An image's source position is the header plus its offset, and subtracting the primary's
        // end gives its place in held_: header 30, offset 5,000,000 and primary end 4,000,000 give
        // 1,000,030. Offset 0 and images placed before the primary's end are skipped, and an image
        // reaching past held_ is cut to what was held.
        const uint64_t at = source_->header + image.offset;
        if (image.offset == 0 || at < source_->primaryEnd) continue;
        const uint64_t start = at - source_->primaryEnd;
        if (start >= held_.size()) continue;
        const std::span<uint8_t> bytes = std::span<uint8_t>(held_).subspan(start, std::min<uint64_t>(image.size, held_.size() - start));
        StripGpsKeepingSizes(bytes);
    }
    sink_(held_);
}

size_t PrimaryReader::read(uint8_t* buffer, size_t size)
{
    // Once the scanner has seen the primary's end, 0 marks the end of the stream for the decoder.
    if (scanner_.ended()) return 0;
    const size_t got = source_(buffer, size);
    // The scanner reports how much of the chunk belongs to the primary; bytes past its end go to
    // after_ and are not returned, so the decoder sees the primary alone.
    const size_t primary = scanner_.feed({buffer, got});
    after_.assign(buffer + primary, buffer + got);
    return primary;
}

void PrimaryReader::finishPrimary()
{
    std::vector<uint8_t> piece(kReadPiece);
    while (!scanner_.ended()) {
        const size_t got = read(piece.data(), piece.size());
        // Also stops when the source runs dry before an end marker is found.
        if (got == 0 && after_.empty()) break;
    }
}

void PrimaryReader::copyRest(const picture::ByteSink& sink)
{
    // Does nothing unless the primary's end was found; after_ is sent first because it was read
    // together with the primary's last bytes.
    if (!scanner_.ended()) return;
    if (!after_.empty()) sink(after_);
    std::vector<uint8_t> piece(kReadPiece);
    while (const size_t got = source_(piece.data(), piece.size())) sink({piece.data(), got});
}

}  // namespace cli
