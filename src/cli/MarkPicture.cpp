#include "MarkPicture.h"

#include "FileTimes.h"
#include "InPlaceTag.h"
#include "PhonePhoto.h"
#include "jpegblocks/WatermarkJpeg.h"
#include "picture/BmpCodec.h"
#include "picture/JpegImage.h"
#include "rtl/Exceptions.h"
#include "rtl/FileIO.h"
#include "watermark/PlacedText.h"
#include "watermark/Placement.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

namespace cli {

namespace {

using picture::JpegSegment;

// The window takes an empty file for an empty picture; a batch run says so.
constexpr const char* kEmptyFile = "The file is empty";
constexpr uint8_t kApp2 = 0xE2;
constexpr uint8_t kApp14 = 0xEE;
// Bands in flight between the two threads: one being decoded, one being
// encoded, one waiting, so neither side waits for the other's every band.
constexpr int kBandsInFlight = 3;
// The character height at which a text is first measured to fit a width.
constexpr int kProbeHeight = 100;

bool StartsWith(const std::vector<uint8_t>& payload, const char* signature, size_t length)
{
    return payload.size() >= length && std::memcmp(payload.data(), signature, length) == 0;
}

// The text at its place. A text that would draw nothing is refused (a
// transparent one draws nothing anyway, and is written).
watermark::PlacedText CheckedText(const TextPlace& place, const MarkSettings& settings)
{
    watermark::PlacedText text = TextAt(place, settings);
    if (text.empty() && settings.opacity > 0)
        throw rtl::Exception("The text lies outside the picture; nothing would be drawn");
    return text;
}

// Where the text goes on a JPEG, turned as its EXIF orientation says unless told not to.
TextPlace PlaceOnJpeg(const picture::JpegHeader& header, const std::vector<JpegSegment>& segments,
                      const MarkSettings& settings)
{
    const picture::Orientation orientation =
        settings.ignoreOrientation ? picture::Orientation::Normal : picture::OrientationOf(segments);
    return LocateText(header.width, header.height, orientation, settings);
}

// Where the source's MPF header and primary end lay, when it has an index.
std::optional<picture::MpfPlace> SourceMpf(const std::optional<uint64_t>& header, uint64_t primaryEnd)
{
    if (!header) return std::nullopt;
    return picture::MpfPlace{*header, primaryEnd};
}

struct Contrast {
    rtl::TColor ink, outline;
};

// White or black, whichever has the higher contrast ratio with a relative
// luminance: black's (y + 0.05) / 0.05 passes white's 1.05 / (y + 0.05)
// where (y + 0.05)^2 passes 1.05 x 0.05.
Contrast ContrastingInk(double luminance)
{
    const bool light = (luminance + 0.05) * (luminance + 0.05) > 1.05 * 0.05;
    return light ? Contrast{rtl::clBlack, rtl::clWhite} : Contrast{rtl::clWhite, rtl::clBlack};
}

// The settings with the ink chosen for this JPEG, from its pixels under the text.
MarkSettings WithContrastingInk(std::span<const uint8_t> file, const MarkSettings& settings)
{
    picture::JpegDecoder decoder(file);
    decoder.keepSegments();
    const picture::JpegHeader header = decoder.readHeader();
    const watermark::PlacedText text = CheckedText(PlaceOnJpeg(header, decoder.segments(), settings), settings);
    const Contrast chosen = ContrastingInk(text.luminanceUnder(picture::DecodeJpeg(file)));
    MarkSettings resolved = settings;
    resolved.autoColour = false;
    resolved.font.color = chosen.ink;
    resolved.outlineColor = chosen.outline;
    return resolved;
}

// The bands of one picture travelling from the decoding thread to the
// encoding one and back. Either side may stop the other after a failure.
class BandRing {
public:
    struct Band {
        picture::Bitmap pixels;
        int rows = 0;
    };

    BandRing(int width, int rows, int bitsPerPixel, const std::vector<picture::RgbQuad>& palette)
    {
        for (int i = 0; i < kBandsInFlight; ++i) {
            bands_[i].pixels = picture::Bitmap(width, rows, bitsPerPixel);
            bands_[i].pixels.setPalette(palette);
            free_.push_back(&bands_[i]);
        }
    }

    Band* takeFree() { return take(free_); }
    Band* takeFull() { return take(full_); }
    void pushFull(Band* band) { put(full_, band); }
    void giveBack(Band* band) { put(free_, band); }

    // No more bands will be pushed; the encoder ends after the last.
    void close()
    {
        const std::lock_guard lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }

    void stop()
    {
        const std::lock_guard lock(mutex_);
        stopped_ = true;
        changed_.notify_all();
    }

private:
    Band* take(std::deque<Band*>& queue)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopped_ || !queue.empty() || (closed_ && &queue == &full_); });
        if (stopped_ || queue.empty()) return nullptr;
        Band* band = queue.front();
        queue.pop_front();
        return band;
    }

    void put(std::deque<Band*>& queue, Band* band)
    {
        const std::lock_guard lock(mutex_);
        queue.push_back(band);
        changed_.notify_all();
    }

    Band bands_[kBandsInFlight];
    std::deque<Band*> free_, full_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool closed_ = false, stopped_ = false;
};

// Decodes, draws and encodes a band at a time on the calling thread.
void StreamOnOneThread(picture::JpegDecoder& decoder, picture::JpegEncoder& encoder,
                       const watermark::PlacedText& text, int width, int height)
{
    picture::Bitmap band(width, decoder.rowsPerBand(), decoder.bitsPerPixel());
    band.setPalette(decoder.palette());
    while (decoder.nextRow() < height) {
        const int top = decoder.nextRow();
        const int rows = decoder.readRows(band, 0, std::min(band.height(), height - top));
        if (rows == 0) break;
        text.draw(band, 0, top);
        encoder.writeRows(band, 0, rows);
    }
}

// The same with the encoding on a second thread.
void StreamOnTwoThreads(picture::JpegDecoder& decoder, picture::JpegEncoder& encoder,
                        const watermark::PlacedText& text, int width, int height)
{
    BandRing ring(width, decoder.rowsPerBand(), decoder.bitsPerPixel(), decoder.palette());
    std::exception_ptr encodeFailure;
    std::thread encoding;
    try {
        encoding = std::thread([&] {
            try {
                while (BandRing::Band* band = ring.takeFull()) {
                    encoder.writeRows(band->pixels, 0, band->rows);
                    ring.giveBack(band);
                }
            } catch (...) {
                encodeFailure = std::current_exception();
                ring.stop();
            }
        });
    } catch (const std::system_error&) {
        // No thread to be had (a process limit): the picture is still marked, on one.
        StreamOnOneThread(decoder, encoder, text, width, height);
        return;
    }
    try {
        while (decoder.nextRow() < height) {
            BandRing::Band* band = ring.takeFree();
            if (band == nullptr) break;  // the encoder failed
            const int top = decoder.nextRow();
            band->rows = decoder.readRows(band->pixels, 0, std::min(band->pixels.height(), height - top));
            if (band->rows == 0) break;
            text.draw(band->pixels, 0, top);
            ring.pushFull(band);
        }
        ring.close();
    } catch (...) {
        ring.stop();
        encoding.join();
        throw;
    }
    encoding.join();
    if (encodeFailure) std::rethrow_exception(encodeFailure);
}

// The result, written with the safe replace as it is made. The file (and the
// folders of -o and of the rebuilt tree) is created when the first bytes
// arrive, so a picture refused before then leaves nothing behind; one that
// fails later, or whose run is stopped meanwhile, leaves no partial file.
class OutputFile {
public:
    OutputFile(std::string name, const RunStop* stop) : name_(std::move(name)), stop_(stop) {}

    void write(std::span<const uint8_t> bytes)
    {
        // Every piece of every path passes here: the one place a stop is
        // noticed while a picture is being marked.
        if (stop_ != nullptr && stop_->requested()) throw Abandoned();
        open();
        replacement_->write(bytes);
    }
    void commit()
    {
        open();
        replacement_->commit();
    }

private:
    void open()
    {
        if (replacement_) return;
        const std::filesystem::path folder = std::filesystem::path(name_).parent_path();
        std::error_code error;
        if (!folder.empty()) std::filesystem::create_directories(folder, error);
        if (error) throw folderFailed("Cannot create folder", folder, error.value());
        try {
            replacement_.emplace(name_);
        } catch (const rtl::EFCreateError&) {
            // A folder that takes no file fails every picture bound for it,
            // which the folder's own failure says once; a file that cannot
            // be replaced is this picture's failure.
            const std::string checked = folder.empty() ? "." : folder.string();
            if (::faccessat(AT_FDCWD, checked.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
                throw folderFailed("Cannot write to folder", checked, errno);
            throw;
        }
    }

    static OutputFolderError folderFailed(const char* what, const std::filesystem::path& folder, int error)
    {
        std::error_code ignored;
        const std::filesystem::path full = std::filesystem::absolute(folder, ignored).lexically_normal();
        return OutputFolderError(std::string(what) + " \"" + full.string() + "\". " + std::strerror(error));
    }

    std::string name_;
    const RunStop* stop_;
    std::optional<rtl::FileReplacement> replacement_;
};

// "600 million" and "1.5 million" for counts that are that exactly, the
// digits in groups of three otherwise ("42,177,408"): never a rounded
// figure that would make a picture look no bigger than the limit.
std::string PixelCountText(uint64_t count)
{
    if (count >= 1'000'000 && count % 100'000 == 0) {
        const uint64_t tenths = count / 100'000;
        return std::to_string(tenths / 10) + (tenths % 10 != 0 ? "." + std::to_string(tenths % 10) : "") +
               " million";
    }
    std::string digits = std::to_string(count);
    for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
}

}  // namespace

MarkSettings SettingsOf(const MarkOptions& options)
{
    MarkSettings settings{options.stamp.text,        options.font(),  options.opacity * options.colourAlpha,
                          options.placement,         options.quality, options.reencode,
                          options.ignoreOrientation, options.inPlace, options.maxPixels,
                          options.stripGps,          options.preserveTime};
    settings.size = options.size;
    // Lines stand against the side the gravity puts them on.
    static constexpr watermark::Align kColumns[] = {watermark::Align::Left, watermark::Align::Center,
                                                     watermark::Align::Right};
    const bool gravity = options.placement.kind == Placement::Kind::Gravity;
    settings.align = options.align.value_or(
        gravity ? kColumns[static_cast<int>(options.placement.gravity) % 3] : watermark::Align::Left);
    settings.outline = options.outline;
    settings.outlineColor = options.outlineColour;
    settings.outlineAlpha = options.outlineAlpha;
    settings.autoColour = options.autoColour;
    return settings;
}

void CheckPixelCount(int width, int height, uint64_t maxPixels)
{
    const uint64_t pixels = uint64_t(std::max(width, 0)) * uint64_t(std::max(height, 0));
    if (pixels <= maxPixels) return;
    throw rtl::Exception("The picture is " + std::to_string(width) + " x " + std::to_string(height) + " pixels (" +
                         PixelCountText(pixels) + "), more than --max-pixels allows (" + PixelCountText(maxPixels) +
                         ")");
}

picture::PixelPoint PlaceText(const Placement& placement, int shownWidth, int shownHeight,
                              const watermark::TextCell& cell)
{
    switch (placement.kind) {
    case Placement::Kind::PreviewAt:
        return {watermark::ScaleCoordinate(placement.x, shownWidth, watermark::kPictureAreaWidth),
                watermark::ScaleCoordinate(placement.y, shownHeight, watermark::kPictureAreaHeight)};
    case Placement::Kind::At:
        return {placement.x, placement.y};
    case Placement::Kind::Gravity:
        break;
    }
    // 0: against the left or top edge, 1: centred, 2: against the right or
    // bottom edge; the offset goes away from the edge, or right and down.
    const auto along = [&](int position, int size, int extent, const Length& margin, int offset) -> int {
        const int64_t inset = margin.pixelsOn(shownWidth, shownHeight) + offset;
        const int64_t value = position == 0 ? inset
                              : position == 1 ? (int64_t(size) - extent) / 2 + offset
                                              : int64_t(size) - extent - inset;
        return int(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
    };
    const int g = static_cast<int>(placement.gravity);
    return {along(g % 3, shownWidth, cell.width, placement.marginX, placement.x),
            along(g / 3, shownHeight, cell.height, placement.marginY, placement.y)};
}

namespace {

// A character height in whole pixels, as the font takes it.
int PixelHeight(double pixels)
{
    return int(std::clamp<double>(std::round(pixels), 1, watermark::kMaxPixelSize));
}

// The width of the ink the text leaves at a character height of `height`.
int InkWidth(const MarkSettings& settings, watermark::TextFont font, int height)
{
    font.height = -height;
    const watermark::TextCell cell = watermark::MeasureLines(settings.text, font);
    // Room on every side for ink that reaches beyond the cells: italics, accents.
    const int64_t pad = 2 * int64_t(height);
    const int64_t width = cell.width + 2 * pad, tall = cell.height + 2 * pad;
    if (width > INT32_MAX || tall > INT32_MAX) return 0;
    const watermark::PlacedText probe(settings.text, font, int(pad), int(pad), int(width), int(tall),
                                      picture::Orientation::Normal, watermark::TextLook{settings.align, 1});
    return probe.inkBounds().width;
}

// The character height at which the ink is `target` pixels wide. The width
// grows with the height (the glyphs are hinted only vertically), so the
// height measured at a probe size is corrected once at the size found.
int HeightForInkWidth(const MarkSettings& settings, const watermark::TextFont& font, double target)
{
    int height = kProbeHeight;
    for (int pass = 0; pass < 2; ++pass) {
        const int ink = InkWidth(settings, font, height);
        if (ink <= 0) break;
        const int next = PixelHeight(height * target / ink);
        if (next == height) break;
        height = next;
    }
    return height;
}

}  // namespace

watermark::TextFont FontOn(const MarkSettings& settings, int shownWidth, int shownHeight)
{
    watermark::TextFont font = settings.font;
    const double value = settings.size.value;
    switch (settings.size.unit) {
    case TextSize::Unit::Points: break;
    case TextSize::Unit::Pixels: font.height = -PixelHeight(value); break;
    case TextSize::Unit::ShorterEdge:
        font.height = -PixelHeight(value / 100 * std::min(shownWidth, shownHeight));
        break;
    case TextSize::Unit::FitWidth:
        font.height = -HeightForInkWidth(settings, font, value / 100 * shownWidth);
        break;
    }
    return font;
}

TextPlace LocateText(int storedWidth, int storedHeight, picture::Orientation orientation, const MarkSettings& settings)
{
    const bool swapped = picture::SwapsAxes(orientation);
    const int shownWidth = swapped ? storedHeight : storedWidth;
    const int shownHeight = swapped ? storedWidth : storedHeight;
    const watermark::TextFont font = FontOn(settings, shownWidth, shownHeight);
    const picture::PixelPoint at =
        PlaceText(settings.placement, shownWidth, shownHeight, watermark::MeasureLines(settings.text, font));
    return {at, storedWidth, storedHeight, orientation, font};
}

watermark::PlacedText PlaceOn(int storedWidth, int storedHeight, picture::Orientation orientation,
                              const MarkSettings& settings)
{
    return CheckedText(LocateText(storedWidth, storedHeight, orientation, settings), settings);
}

std::vector<JpegSegment> CarriedSegments(const std::vector<JpegSegment>& segments, int components)
{
    std::vector<JpegSegment> carried;
    for (const JpegSegment& segment : segments) {
        // "Adobe", version, two flag words, then the transform: 1 is YCbCr.
        if (segment.marker == kApp14 && StartsWith(segment.payload, "Adobe", 5) &&
            (segment.payload.size() < 12 || segment.payload[11] != 1))
            continue;
        if (segment.marker == kApp2 && components != 3 && StartsWith(segment.payload, "ICC_PROFILE", 12)) continue;
        carried.push_back(segment);
    }
    return carried;
}

void MarkJpeg(const picture::JpegByteSource& source, const MarkSettings& settings, int threads,
              const picture::ByteSink& sink)
{
    PrimaryReader primary(source);
    picture::JpegDecoder decoder([&](uint8_t* buffer, size_t size) { return primary.read(buffer, size); });
    // A photo that is cut short or damaged is refused rather than written
    // out with made-up grey rows.
    decoder.setStrict(true);
    decoder.keepSegments();
    const picture::JpegHeader header = decoder.readHeader();
    CheckPixelCount(header.width, header.height, settings.maxPixels);
    const TextPlace place = PlaceOnJpeg(header, decoder.segments(), settings);
    const watermark::PlacedText text = CheckedText(place, settings);
    const std::vector<JpegSegment> segments =
        EditSegments(CarriedSegments(decoder.segments(), header.components), SegmentEditor(settings, place));
    // The decoder has read the whole head: the index is known by now.
    const std::optional<uint64_t> mpf = MpfHeaderOf(primary.scanner().head());
    PrimaryOutput output(sink, mpf.has_value(), settings.tagInPlace);

    decoder.start();
    picture::JpegEncoder encoder(header.width, header.height, output.sink(), settings.quality, segments);
    if (threads >= 2)
        StreamOnTwoThreads(decoder, encoder, text, header.width, header.height);
    else
        StreamOnOneThread(decoder, encoder, text, header.width, header.height);
    encoder.finish();
    primary.finishPrimary();
    const std::optional<picture::MpfPlace> sourceMpf = SourceMpf(mpf, primary.scanner().primarySize());
    output.finish(sourceMpf);
    RestOutput rest(sink, settings, decoder.segments(), sourceMpf);
    primary.copyRest([&](std::span<const uint8_t> piece) { rest.write(piece); });
    rest.finish();
}

void MarkJpegBlocks(std::span<const uint8_t> source, const MarkSettings& settings, const picture::ByteSink& sink)
{
    // The block writers get the primary image alone and the rest follows it
    // as it was: they take a file that goes on after its end marker for a
    // damaged one.
    const picture::JpegLayout layout = picture::ScanJpegLayout(source);
    const std::span<const uint8_t> primary = source.first(layout.primarySize);
    picture::JpegDecoder decoder(primary);
    decoder.keepSegments();
    const picture::JpegHeader header = decoder.readHeader();
    CheckPixelCount(header.width, header.height, settings.maxPixels);
    const TextPlace place = PlaceOnJpeg(header, decoder.segments(), settings);
    const watermark::PlacedText text = CheckedText(place, settings);
    const std::vector<uint8_t> edited = WithEditedHead(primary, layout.head, SegmentEditor(settings, place));
    const std::optional<uint64_t> mpf = MpfHeaderOf(layout.head);
    PrimaryOutput output(sink, mpf.has_value(), settings.tagInPlace);

    const picture::PixelRect ink = text.inkBounds();
    jpegblocks::WatermarkJpeg(edited.empty() ? primary : std::span<const uint8_t>(edited),
                              {ink.left, ink.top, ink.left + ink.width, ink.top + ink.height},
                              [&](picture::Bitmap& tile, int x, int y) { text.draw(tile, x, y); }, output.sink());
    const std::optional<picture::MpfPlace> sourceMpf = SourceMpf(mpf, layout.primarySize);
    output.finish(sourceMpf);
    RestOutput rest(sink, settings, decoder.segments(), sourceMpf);
    if (layout.primarySize < source.size()) rest.write(source.subspan(layout.primarySize));
    rest.finish();
}

std::vector<uint8_t> MarkBmp(std::span<const uint8_t> file, const MarkSettings& settings)
{
    const picture::BmpSize size = picture::ReadBmpSize(file);
    CheckPixelCount(size.width, size.height, settings.maxPixels);
    picture::Bitmap bitmap = picture::ReadBmp(file);
    watermark::PlacedText text = PlaceOn(bitmap.width(), bitmap.height(), picture::Orientation::Normal, settings);
    if (settings.autoColour) {
        const Contrast ink = ContrastingInk(text.luminanceUnder(bitmap));
        text.setColours(ink.ink, ink.outline);
    }
    text.draw(bitmap, 0, 0);
    return picture::WriteBmp(bitmap);
}

void MarkFileImage(std::span<const uint8_t> file, PictureKind kind, const MarkSettings& settings, int threads,
                   const picture::ByteSink& sink)
{
    if (file.empty()) throw rtl::Exception(kEmptyFile);
    if (settings.autoColour && kind == PictureKind::Jpeg) {
        MarkFileImage(file, kind, WithContrastingInk(file, settings), threads, sink);
        return;
    }
    if (kind == PictureKind::Bmp) {
        std::vector<uint8_t> marked = MarkBmp(file, settings);
        if (settings.tagInPlace) TagBmp(marked);
        sink(marked);
    } else if (!settings.reencode) {
        MarkJpegBlocks(file, settings, sink);
    } else {
        size_t position = 0;
        MarkJpeg(
            [&](uint8_t* buffer, size_t size) {
                const size_t count = std::min(size, file.size() - position);
                std::memcpy(buffer, file.data() + position, count);
                position += count;
                return count;
            },
            settings, threads, sink);
    }
}

void MarkPicture(const MarkJob& job, const MarkSettings& settings, int threads, const RunStop* stop)
{
    // Read before the result may take the source's place.
    const std::optional<FileTimes> times = settings.preserveTime ? std::optional(TimesOf(job.input)) : std::nullopt;
    OutputFile output(job.output, stop);
    const picture::ByteSink sink = [&](std::span<const uint8_t> piece) { output.write(piece); };
    if (job.kind == PictureKind::Jpeg && settings.reencode && !settings.autoColour) {
        // Streamed from the file: a whole photo is never held twice.
        rtl::FileReader input(job.input);
        if (input.size() == 0u) throw rtl::Exception(kEmptyFile);
        MarkJpeg([&](uint8_t* buffer, size_t size) { return input.readUpTo(buffer, size); }, settings, threads, sink);
    } else {
        MarkFileImage(rtl::ReadFileBytes(job.input), job.kind, settings, threads, sink);
    }
    output.commit();
    if (times) SetTimes(job.output, *times);
}

}  // namespace cli
