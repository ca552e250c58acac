#include "PngFile.h"

#include "PngChunks.h"
#include "rtl/Exceptions.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstring>
#include <exception>
#include <map>
#include <new>
#include <optional>

namespace picture {

namespace {

using png::Chunks;

constexpr int kPalette = PNG_COLOR_TYPE_PALETTE, kGrey = PNG_COLOR_TYPE_GRAY;
constexpr int kCompressionLevel = 1;
constexpr int kPhotoFilter = PNG_FILTER_SUB;

// What libpng's callbacks share with the guarded frame: plain data only.
struct PngState {
    std::span<const uint8_t> input;
    size_t position = 0;
    std::vector<uint8_t>* output = nullptr;
    bool outOfMemory = false;
    char message[200] = {};
};

PngState& StateOf(png_structp png)
{
    return *static_cast<PngState*>(png_get_error_ptr(png));
}

[[noreturn]] void OnError(png_structp png, png_const_charp message)
{
    PngState& state = StateOf(png);
    std::snprintf(state.message, sizeof state.message, "%s", message);
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

void ReadBytes(png_structp png, png_bytep into, size_t count)
{
    PngState& state = StateOf(png);
    if (count > state.input.size() - state.position) png_error(png, png::kPrematureEnd);
    std::memcpy(into, state.input.data() + state.position, count);
    state.position += count;
}

// Appending may run out of memory, which must not unwind through libpng.
void WriteBytes(png_structp png, png_bytep bytes, size_t count)
{
    PngState& state = StateOf(png);
    try {
        state.output->insert(state.output->end(), bytes, bytes + count);
    } catch (const std::bad_alloc&) {
        state.outOfMemory = true;
    }
    if (state.outOfMemory) png_error(png, "Out of memory");
}

void Flush(png_structp) {}

// Runs libpng calls; a failure jumps back here. This frame and the step hold
// no object with a destructor (the step only captures references).
template <class Step>
[[gnu::noinline]] bool Guarded(png_structp png, const Step& step)
{
    if (setjmp(png_jmpbuf(png)) != 0) return false;
    step();
    return true;
}

[[noreturn]] void Raise(const PngState& state)
{
    if (state.outOfMemory || std::strcmp(state.message, "Out of memory") == 0 ||
        std::strcmp(state.message, "Insufficient memory") == 0)
        throw rtl::EOutOfMemory(rtl::kOutOfMemory);
    throw rtl::EInvalidGraphic(state.message);
}

// A libpng read or write struct with its info, destroyed once.
class PngSession {
public:
    explicit PngSession(bool reading) : reading_(reading)
    {
        png_ = reading ? png_create_read_struct(PNG_LIBPNG_VER_STRING, &state_, OnError, OnWarning)
                       : png_create_write_struct(PNG_LIBPNG_VER_STRING, &state_, OnError, OnWarning);
        if (png_ != nullptr) info_ = png_create_info_struct(png_);
        if (png_ == nullptr || info_ == nullptr) {
            destroy();
            throw rtl::EOutOfMemory(rtl::kOutOfMemory);
        }
    }
    ~PngSession() { destroy(); }
    PngSession(const PngSession&) = delete;
    PngSession& operator=(const PngSession&) = delete;

    png_structp png() { return png_; }
    png_infop info() { return info_; }
    PngState& state() { return state_; }

    template <class Step>
    void run(const Step& step)
    {
        if (Guarded(png_, step)) return;
        destroy();
        Raise(state_);
    }

private:
    void destroy()
    {
        if (png_ == nullptr) return;
        if (reading_)
            png_destroy_read_struct(&png_, info_ != nullptr ? &info_ : nullptr, nullptr);
        else
            png_destroy_write_struct(&png_, info_ != nullptr ? &info_ : nullptr);
        png_ = nullptr;
        info_ = nullptr;
    }

    bool reading_;
    PngState state_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
};

// Chunks the copy carries are passed over by libpng: no time spent on them,
// and no second reader of their contents.
constexpr png_byte kIgnored[] = "gAMA\0cHRM\0sRGB\0iCCP\0tEXt\0zTXt\0iTXt\0eXIf\0pHYs\0tIME\0sPLT\0bKGD\0sBIT\0hIST\0"
                                "sCAL\0oFFs\0pCAL\0";

// An RGBA colour packed into one number, for the palette's lookup.
uint32_t Packed(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    return uint32_t(r) << 24 | uint32_t(g) << 16 | uint32_t(b) << 8 | a;
}


// The pixels as the file will hold them: colour type, depth, and the rows.
struct Form {
    int colourType = 0, depth = 8;
    std::vector<png_color> palette;
    std::vector<uint8_t> paletteAlpha;  // tRNS of a palette picture, up to the last entry not opaque
    std::vector<uint8_t> samples;       // one byte a pixel (indices, or low-depth grey); empty: the raster's rows
    bool sameAsSource = false;          // colour type, depth and palette as the source's
};

class PngFile final : public RasterFile {
public:
    PngFile(std::span<const uint8_t> file, uint64_t maxPixels);

    Raster& raster() override { return raster_; }
    Orientation orientation() const override;
    void write(const WriteChoices& choices, const ByteSink& sink) const override;

private:
    void decode(std::span<const uint8_t> file);
    void expandPalette();
    Form form() const;
    std::optional<Form> paletteForm() const;
    std::optional<Form> lowGreyForm() const;
    std::vector<uint8_t> encode(const Form& form) const;
    void describe(png_structp png, png_infop info, const Form& form) const;

    Chunks chunks_;
    Raster raster_;
    std::vector<png_color> palette_;
    std::vector<uint8_t> paletteAlpha_;
    std::vector<uint8_t> indices_;  // a palette picture's, one byte a pixel
    std::optional<png_color_16> key_;  // the transparent colour of a grey or RGB picture, at the source's depth
};

PngFile::PngFile(std::span<const uint8_t> file, uint64_t maxPixels) : chunks_(png::WalkChunks(file))
{
    if (chunks_.animated) throw rtl::Exception("An animated PNG (APNG): only still pictures are marked");
    RefuseMorePixels(chunks_.header.width, chunks_.header.height, maxPixels);
    rtl::TranslateOutOfMemory([&] { decode(file); });
}

void PngFile::decode(std::span<const uint8_t> file)
{
    PngSession session(true);
    png_structp png = session.png();
    png_infop info = session.info();
    session.state().input = file;
    session.run([&] {
        png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kIgnored, int(sizeof kIgnored / 5));
        png_set_read_fn(png, nullptr, ReadBytes);
        // The caller's --max-pixels is the limit; libpng's own would refuse a long strip.
        png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
        png_read_info(png, info);
    });
    const png::Header& header = chunks_.header;
    const int type = header.colourType;
    // The header libpng read is the one the walk checked.
    if (png_get_image_width(png, info) != header.width || png_get_image_height(png, info) != header.height)
        throw rtl::EInvalidGraphic("IHDR: invalid");
    png_colorp palette = nullptr;
    int entries = 0;
    if (type == kPalette && png_get_PLTE(png, info, &palette, &entries) != 0) palette_.assign(palette, palette + entries);
    png_bytep alpha = nullptr;
    int transparent = 0;
    png_color_16p key = nullptr;
    if (png_get_tRNS(png, info, &alpha, &transparent, &key) != 0) {
        if (type == kPalette && alpha != nullptr) paletteAlpha_.assign(alpha, alpha + std::min(transparent, entries));
        if (type != kPalette && key != nullptr) key_ = *key;
    }
    static constexpr int kChannels[] = {1, 0, 3, 1, 2, 0, 4};
    const int width = int(header.width), height = int(header.height);
    Raster stored(width, type == kPalette ? 0 : height, kChannels[type], header.depth == 16 ? 16 : 8);
    if (type == kPalette) indices_.resize(size_t(width) * size_t(height));
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    for (int y = 0; y < height; ++y)
        rows[size_t(y)] = type == kPalette ? indices_.data() + size_t(y) * size_t(width) : stored.row(y);
    session.run([&] {
        if (header.depth < 8) type == kPalette ? png_set_packing(png) : png_set_expand_gray_1_2_4_to_8(png);
        if (header.depth == 16 && std::endian::native == std::endian::little) png_set_swap(png);
        png_set_interlace_handling(png);
        png_read_update_info(png, info);
        png_read_image(png, rows.data());
        png_read_end(png, nullptr);
    });
    raster_ = std::move(stored);
    if (type == kPalette) expandPalette();
}

void PngFile::expandPalette()
{
    const int width = int(chunks_.header.width), height = int(chunks_.header.height);
    const bool alpha = !paletteAlpha_.empty();
    Raster expanded(width, height, alpha ? 4 : 3, 8);
    for (int y = 0; y < height; ++y) {
        const uint8_t* in = indices_.data() + size_t(y) * size_t(width);
        uint8_t* out = expanded.row(y);
        for (int x = 0; x < width; ++x) {
            const size_t index = in[x];
            // An index past the palette's end shows as opaque black, as libpng expands it.
            const png_color colour = index < palette_.size() ? palette_[index] : png_color{0, 0, 0};
            *out++ = colour.red;
            *out++ = colour.green;
            *out++ = colour.blue;
            if (alpha) *out++ = index < paletteAlpha_.size() ? paletteAlpha_[index] : 255;
        }
    }
    raster_ = std::move(expanded);
}

Orientation PngFile::orientation() const
{
    if (chunks_.exif.empty()) return Orientation::Normal;
    std::vector<uint8_t> payload = {'E', 'x', 'i', 'f', 0, 0};
    payload.insert(payload.end(), chunks_.exif.begin(), chunks_.exif.end());
    return ExifOrientation(payload);
}

Form PngFile::form() const
{
    const int type = chunks_.header.colourType;
    if (type == kPalette)
        if (std::optional<Form> palette = paletteForm()) return std::move(*palette);
    if (type == kGrey && chunks_.header.depth < 8 && raster_.grey())
        if (std::optional<Form> grey = lowGreyForm()) return std::move(*grey);
    Form form;
    static constexpr int kTypes[] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                     PNG_COLOR_TYPE_RGBA};
    form.colourType = kTypes[raster_.channels()];
    form.depth = raster_.depth();
    form.sameAsSource = form.colourType == type && form.depth == chunks_.header.depth;
    return form;
}

// The palette picture with the marked pixels looked up in its palette, new
// colours added while there is room; nothing when they do not fit.
std::optional<Form> PngFile::paletteForm() const
{
    Form form;
    form.colourType = kPalette;
    form.palette = palette_;
    form.paletteAlpha = paletteAlpha_;
    form.samples = indices_;
    const PixelRect& changed = raster_.changed();
    if (!changed.empty()) {
        std::map<uint32_t, uint8_t> lookup;
        for (size_t i = palette_.size(); i-- > 0;) {
            const uint8_t alpha = i < paletteAlpha_.size() ? paletteAlpha_[i] : 255;
            lookup[Packed(palette_[i].red, palette_[i].green, palette_[i].blue, alpha)] = uint8_t(i);
        }
        const int channels = raster_.channels();
        for (int y = changed.top; y < changed.top + changed.height; ++y) {
            const uint8_t* p = raster_.row(y) + size_t(changed.left) * size_t(channels);
            uint8_t* index = form.samples.data() + size_t(y) * size_t(raster_.width()) + size_t(changed.left);
            for (int x = 0; x < changed.width; ++x, p += channels) {
                const uint32_t colour = Packed(p[0], p[1], p[2], channels == 4 ? p[3] : 255);
                auto [entry, added] = lookup.try_emplace(colour, uint8_t(form.palette.size()));
                if (added) {
                    if (form.palette.size() == 256) return std::nullopt;
                    form.palette.push_back({p[0], p[1], p[2]});
                    if (channels == 4) form.paletteAlpha.resize(form.palette.size(), 255);
                    if (channels == 4) form.paletteAlpha.back() = p[3];
                }
                index[x] = entry->second;
            }
        }
    }
    while (!form.paletteAlpha.empty() && form.paletteAlpha.back() == 255) form.paletteAlpha.pop_back();
    form.depth = chunks_.header.depth;
    while (form.palette.size() > (size_t{1} << form.depth)) form.depth *= 2;
    form.sameAsSource = form.palette.size() == palette_.size() && form.depth == chunks_.header.depth;
    return form;
}

// Grey of 1, 2 or 4 bits stays so when every marked pixel is one of its levels.
std::optional<Form> PngFile::lowGreyForm() const
{
    const int depth = chunks_.header.depth;
    const int step = 255 / ((1 << depth) - 1);  // 255, 85 or 17 between levels
    const PixelRect& changed = raster_.changed();
    for (int y = changed.top; y < changed.top + changed.height; ++y)
        for (int x = changed.left; x < changed.left + changed.width; ++x)
            if (raster_.row(y)[x] % step != 0) return std::nullopt;
    Form form;
    form.colourType = kGrey;
    form.depth = depth;
    form.samples.resize(size_t(raster_.width()) * size_t(raster_.height()));
    for (int y = 0; y < raster_.height(); ++y)
        for (int x = 0; x < raster_.width(); ++x)
            form.samples[size_t(y) * size_t(raster_.width()) + size_t(x)] = uint8_t(raster_.row(y)[x] / step);
    form.sameAsSource = true;
    return form;
}

// Sets the header, palette and transparency of the file to write.
void PngFile::describe(png_structp png, png_infop info, const Form& form) const
{
    png_set_IHDR(png, info, raster_.width(), raster_.height(), form.depth, form.colourType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (form.colourType == kPalette) {
        png_set_PLTE(png, info, form.palette.data(), int(form.palette.size()));
        if (!form.paletteAlpha.empty())
            png_set_tRNS(png, info, form.paletteAlpha.data(), int(form.paletteAlpha.size()), nullptr);
    } else if (key_ && (form.colourType == kGrey || form.colourType == PNG_COLOR_TYPE_RGB)) {
        // The transparent colour at the written depth: widening multiplies
        // by a whole number (255 / 3, 255 / 15, 65535 / 255 and so on).
        const int from = chunks_.header.depth;
        const uint32_t scale = ((1u << form.depth) - 1) / ((1u << from) - 1);
        png_color_16 key = *key_;
        if (chunks_.header.colourType == kGrey) key.red = key.green = key.blue = key.gray;
        for (png_uint_16* v : {&key.red, &key.green, &key.blue, &key.gray}) *v = png_uint_16(*v * scale);
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
}

std::vector<uint8_t> PngFile::encode(const Form& form) const
{
    const int width = raster_.width(), height = raster_.height();
    std::vector<uint8_t> bytes;
    bytes.reserve(raster_.rowBytes() * size_t(height) / 2 + 4096);
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    for (int y = 0; y < height; ++y)
        rows[size_t(y)] = form.samples.empty() ? const_cast<png_bytep>(raster_.row(y))
                                               : const_cast<png_bytep>(form.samples.data()) + size_t(y) * size_t(width);
    PngSession session(false);
    png_structp png = session.png();
    png_infop info = session.info();
    session.state().output = &bytes;
    session.run([&] {
        png_set_write_fn(png, nullptr, WriteBytes, Flush);
        // Speed first: zlib's run-length matching after one cheap filter for
        // photographs (half the time of its fastest full search, and no larger
        // on grainy pictures); no filter for palette and low-depth rows,
        // where filters do not pay.
        png_set_compression_level(png, kCompressionLevel);
        png_set_compression_strategy(png, Z_RLE);
        png_set_filter(png, PNG_FILTER_TYPE_BASE, form.samples.empty() ? kPhotoFilter : PNG_FILTER_NONE);
        describe(png, info, form);
        png_write_info(png, info);
        if (form.depth < 8) png_set_packing(png);
        if (form.depth == 16 && std::endian::native == std::endian::little) png_set_swap(png);
        png_write_image(png, rows.data());
        png_write_end(png, nullptr);
    });
    return bytes;
}

void PngFile::write(const WriteChoices& choices, const ByteSink& sink) const
{
    const Form chosen = form();
    const std::vector<uint8_t> encoded = rtl::TranslateOutOfMemory([&] { return encode(chosen); });
    const std::vector<uint8_t> tag = choices.tag.empty() ? std::vector<uint8_t>() : png::CommentChunk(choices.tag);
    std::vector<png::KeptChunk> edited;
    edited.reserve(chunks_.kept.size());  // the pointers below stay valid
    std::vector<const png::KeptChunk*> kept;
    for (const png::KeptChunk& chunk : chunks_.kept) {
        if ((!chosen.sameAsSource && chunk.describesPixels) || chunk.bytes == tag) continue;
        std::optional<png::KeptChunk> withoutGps = choices.stripGps ? png::WithoutGps(chunk) : std::nullopt;
        if (withoutGps) edited.push_back(std::move(*withoutGps));
        kept.push_back(withoutGps ? &edited.back() : &chunk);
    }
    png::SpliceChunks(encoded, kept, tag, sink);
}

PictureSize ReadPngSize(std::span<const uint8_t> file)
{
    const png::Header header = png::ReadHeader(file);
    return {int(header.width), int(header.height)};
}

std::unique_ptr<RasterFile> ReadPng(std::span<const uint8_t> file, uint64_t maxPixels)
{
    return std::make_unique<PngFile>(file, maxPixels);
}
}  // namespace

const RasterFormat kPngFormat = {"PNG", ReadPngSize, ReadPng, png::HasComment};

}  // namespace picture
