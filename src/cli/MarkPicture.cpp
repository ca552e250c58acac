#include "MarkPicture.h"

#include "FileTimes.h"
#include "InPlaceTag.h"
#include "Ink.h"
#include "MarkJpeg.h"
#include "MarkJpegBlocks.h"
#include "PictureFormats.h"
#include "picture/BmpCodec.h"
#include "rtl/Exceptions.h"
#include "rtl/FileIO.h"
#include "watermark/PlacedText.h"
#include "watermark/TextFields.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace cli {

namespace {

// The window takes an empty file for an empty picture; a batch run says so.
constexpr const char* kEmptyFile = "The file is empty";
// A JPEG decoded whole and encoded again, as --reencode asks.
constexpr const char* kReencoded = "re-encoded";

// The result, written with the safe replace as it is made. The file (and the
// folders of -o and of the rebuilt tree) is created when the first bytes
// arrive, so a picture refused before then leaves nothing behind; one that
// fails later, or whose run is stopped meanwhile, leaves no partial file.
class OutputFile {
public:
    OutputFile(std::string name, const RunStop* stop) : name_(std::move(name)), stop_(stop) {}

    uint64_t written() const { return written_; }

    void write(std::span<const uint8_t> bytes)
    {
        // Every piece of every path passes here: the one place a stop is
        // noticed while a picture is being marked.
        if (stop_ != nullptr && stop_->requested()) throw Abandoned();
        open();
        replacement_->write(bytes);
        written_ += bytes.size();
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
    uint64_t written_ = 0;
};

// A size as people read it: "980 bytes", "12.6 kB", "3.4 MB".
std::string ReadableSize(uint64_t bytes)
{
    char text[32];
    if (bytes < 1000)
        std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
    else if (bytes < 1000 * 1000)
        std::snprintf(text, sizeof text, "%.1f kB", double(bytes) / 1e3);
    else
        std::snprintf(text, sizeof text, "%.1f MB", double(bytes) / 1e6);
    return text;
}

}  // namespace

std::vector<uint8_t> MarkBmp(std::span<const uint8_t> file, const MarkSettings& unfilled)
{
    const picture::BmpSize size = picture::ReadBmpSize(file);
    CheckPixelCount(size.width, size.height, unfilled.maxPixels);
    picture::Bitmap bitmap = picture::ReadBmp(file);
    const MarkSettings settings = WithFields(unfilled, {}, bitmap.width(), bitmap.height());
    watermark::PlacedText text = PlaceOn(bitmap.width(), bitmap.height(), picture::Orientation::Normal, settings);
    if (settings.autoColour) {
        const Contrast ink = ContrastingInk(text.luminanceUnder(bitmap));
        text.setColours(ink.ink, ink.outline);
    }
    text.draw(bitmap, 0, 0);
    return picture::WriteBmp(bitmap);
}

std::string MarkRasterFile(std::span<const uint8_t> file, const picture::RasterFormat& format,
                           const MarkSettings& unfilled, const picture::ByteSink& sink)
{
    const picture::PictureSize size = format.readSize(file);
    CheckPixelCount(size.width, size.height, unfilled.maxPixels);
    const std::unique_ptr<picture::RasterFile> source = format.read(file, unfilled.maxPixels);
    picture::Raster& raster = source->raster();
    const picture::Orientation orientation =
        unfilled.ignoreOrientation ? picture::Orientation::Normal : source->orientation();
    const bool swapped = picture::SwapsAxes(orientation);
    // Only a text with fields needs the EXIF, which a TIFF gives as a copy of the whole file.
    const std::vector<uint8_t> exif = watermark::HasFields(unfilled.text) ? source->exifPayload() : std::vector<uint8_t>{};
    const MarkSettings settings = WithFields(unfilled, exif, swapped ? raster.height() : raster.width(),
                                             swapped ? raster.width() : raster.height());
    watermark::PlacedText text = PlaceOn(raster.width(), raster.height(), orientation, settings);
    const picture::PixelRect ink = InkArea(text, raster.width(), raster.height());
    if (settings.autoColour && !ink.empty()) {
        const Contrast chosen = ContrastingInk(text.luminanceUnder(raster.bgr24(ink), ink.left, ink.top));
        text.setColours(chosen.ink, chosen.outline);
    }
    if (!ink.empty()) raster.blendInk(ink, InkOver(text, ink, 0), InkOver(text, ink, 255));
    picture::WriteChoices choices;
    if (settings.qualityGiven) choices.quality = settings.quality;
    if (settings.tagInPlace) choices.tag = kInPlaceComment;
    choices.stripGps = settings.stripGps;
    source->write(choices, sink);
    return std::string(format.name);
}

std::string MarkFileImage(std::span<const uint8_t> file, PictureKind kind, const MarkSettings& settings, int threads,
                          const picture::ByteSink& sink)
{
    if (file.empty()) throw rtl::Exception(kEmptyFile);
    if (const picture::RasterFormat* format = RasterFormatOf(kind)) return MarkRasterFile(file, *format, settings, sink);
    if (settings.autoColour && kind == PictureKind::Jpeg)
        return MarkFileImage(file, kind, WithContrastingInk(file, settings), threads, sink);
    if (kind == PictureKind::Bmp) {
        std::vector<uint8_t> marked = MarkBmp(file, settings);
        if (settings.tagInPlace) TagBmp(marked);
        sink(marked);
        return "bmp";
    }
    if (!settings.reencode && !settings.tile) return MarkJpegBlocks(file, settings, sink, threads);
    size_t position = 0;
    MarkJpeg(
        [&](uint8_t* buffer, size_t size) {
            const size_t count = std::min(size, file.size() - position);
            std::memcpy(buffer, file.data() + position, count);
            position += count;
            return count;
        },
        settings, threads, sink);
    return kReencoded;
}

std::string MarkPicture(const MarkJob& job, const MarkSettings& run, int threads, const RunStop* stop)
{
    MarkSettings settings = run;
    settings.pictureName = std::filesystem::path(job.input).stem().string();
    // Read before the result may take the source's place.
    const std::optional<FileTimes> times = settings.preserveTime ? std::optional(TimesOf(job.input)) : std::nullopt;
    OutputFile output(job.output, stop);
    const picture::ByteSink sink = [&](std::span<const uint8_t> piece) { output.write(piece); };
    std::string way = kReencoded;
    if (job.kind == PictureKind::Jpeg && (settings.reencode || settings.tile) && !settings.autoColour) {
        // Streamed from the file: a whole photo is never held twice.
        rtl::FileReader input(job.input);
        if (input.size() == 0u) throw rtl::Exception(kEmptyFile);
        MarkJpeg([&](uint8_t* buffer, size_t size) { return input.readUpTo(buffer, size); }, settings, threads, sink);
    } else {
        const std::vector<uint8_t> file = rtl::ReadFileBytes(job.input);
        way = MarkFileImage(file, job.kind, settings, threads, sink);
        // A format's own library chose the compression, so the size against
        // the source's is worth telling.
        if (RasterFormatOf(job.kind))
            way += " " + ReadableSize(output.written()) + ", the source " + ReadableSize(file.size());
    }
    output.commit();
    if (times) SetTimes(job.output, *times);
    return way;
}

}  // namespace cli
