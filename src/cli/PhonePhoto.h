// What a phone photo holds besides its picture, kept whole when the picture
// is marked: the EXIF thumbnail (marked too, so that no unmarked copy of the
// picture stays in the file), the GPS position (removed when asked), and the
// data after the primary image's end-of-image marker (the secondary images
// of a Multi-Picture file, the video of a motion photo), kept byte for byte
// after the result's own end marker with the MPF index moved to match.
#pragma once

#include "InPlaceTag.h"
#include "MarkSettings.h"
#include "Placing.h"
#include "picture/ByteSink.h"
#include "picture/JpegCodec.h"
#include "picture/JpegLayout.h"
#include "picture/Mpf.h"
#include "watermark/PlacedText.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace cli {

// The changes a marked picture's APPn segments get: the EXIF thumbnail
// marked with the picture (or, when it cannot be decoded or its segment
// cannot hold it even at a low quality, removed), and with --strip-gps the
// GPS data of EXIF and XMP removed.
class SegmentEditor {
public:
    SegmentEditor(const MarkSettings& settings, const TextPlace& place) : settings_(settings), place_(place) {}

    // The payload to write in place of `payload`; nullopt when it stays as it was.
    std::optional<std::vector<uint8_t>> edited(uint8_t marker, std::span<const uint8_t> payload) const;

private:
    void markThumbnail(std::vector<uint8_t>& exif) const;

    const MarkSettings& settings_;
    TextPlace place_;
};

// The segments with the editor's changes.
std::vector<picture::JpegSegment> EditSegments(std::vector<picture::JpegSegment> segments,
                                               const SegmentEditor& editor);

// A primary image (SOI to EOI) with the editor's changes to the segments
// of its head; empty when none changed. `head` is the layout's.
std::vector<uint8_t> WithEditedHead(std::span<const uint8_t> primary,
                                    const std::vector<picture::JpegHeadSegment>& head, const SegmentEditor& editor);

// Where a file's MPF header lies, from its layout; nullopt without one.
std::optional<uint64_t> MpfHeaderOf(const std::vector<picture::JpegHeadSegment>& head);

// Where the source's MPF header (MpfHeaderOf's) and its primary's end lay;
// nullopt for a source without an index.
std::optional<picture::MpfPlace> SourceMpf(const std::optional<uint64_t>& header, uint64_t primaryEnd);

// The data after the primary as it goes to `sink`. It is kept byte for
// byte, but for --strip-gps in a file with an MPF index: the images the
// index places there lose their GPS data in place (EXIF's directory zeroed,
// XMP's properties blanked out), so that every offset stays right.
class RestOutput {
public:
    // `segments` are the source's, which hold its MPF index if it has one.
    RestOutput(const picture::ByteSink& sink, const MarkSettings& settings,
               const std::vector<picture::JpegSegment>& segments, const std::optional<picture::MpfPlace>& source);

    // Hands on the whole rest (the pieces it comes in, one after another).
    void write(std::span<const uint8_t> piece);
    void finish();

private:
    const picture::ByteSink& sink_;
    std::vector<picture::MpfImage> images_;  // empty when nothing is edited
    std::optional<picture::MpfPlace> source_;
    std::vector<uint8_t> held_;
};

// Takes the new primary image on its way to `sink`. Without an MPF index it
// passes the pieces on as they come; with one it holds the primary until
// finish(), since the index near its start can be set only once its size is
// known (phone photos are a few MB). With `tagInPlace` the in-place tag is
// put in on the way, before the index is set, so that the index counts it.
class PrimaryOutput {
public:
    PrimaryOutput(const picture::ByteSink& sink, bool holdsMpf, bool tagInPlace);
    PrimaryOutput(const PrimaryOutput&) = delete;  // sink() refers to this object
    PrimaryOutput& operator=(const PrimaryOutput&) = delete;

    const picture::ByteSink& sink() const { return through_; }
    // After the primary's last byte, with where the source's MPF header and
    // primary end lay.
    void finish(const std::optional<picture::MpfPlace>& source);

private:
    const picture::ByteSink& sink_;
    picture::ByteSink heldOrSink_;
    JpegTagging tagging_;
    picture::ByteSink through_;
    bool holding_;
    std::vector<uint8_t> held_;
};

// A streamed source read once, for the decoder and for what follows the
// primary: the decoder gets the primary image alone, and the rest is handed
// on afterwards.
class PrimaryReader {
public:
    explicit PrimaryReader(picture::JpegByteSource source) : source_(std::move(source)) {}

    // A JpegByteSource that ends at the primary's end-of-image marker.
    size_t read(uint8_t* buffer, size_t size);
    // Reads on to the primary's end, where the decoder stopped short of it.
    void finishPrimary();
    const picture::JpegLayoutScanner& scanner() const { return scanner_; }
    // After finishPrimary(): the bytes after the primary, to `sink`.
    void copyRest(const picture::ByteSink& sink);

private:
    picture::JpegByteSource source_;
    picture::JpegLayoutScanner scanner_;
    std::vector<uint8_t> after_;  // bytes after the primary read with its last ones
};

}  // namespace cli
