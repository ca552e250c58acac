/*
 * Reads and writes HEIC pictures through libheif, which is loaded with dlopen on first use and
 * reached only through the function pointers in lib. Reading opens the primary image from memory
 * and decodes it into an 8-bit RGB or RGBA Raster. It keeps the metadata items, colour profiles
 * and thumbnail size, and estimates an encoder quality from the file's bits per pixel. write
 * encodes the raster again with HEVC and puts those items back along with an optional tag item. It
 * builds the whole file in memory and hands it to the sink. IsTagged finds that tag again by
 * reading only the meta box.
 */
#include "HeifFile.h"

#include "Tiff.h"
#include "rtl/Exceptions.h"

#include <libheif/heif.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#if defined(__SANITIZE_ADDRESS__)
// x265, which libheif loads to write HEIC, keeps a few blocks of its own to
// the end of the process; LeakSanitizer is told so wherever HEIC is written.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libx265.so\n";
}
#endif

namespace picture {

namespace {

// libheif is opened when a HEIF picture is first read or written: with the
// four codecs it brings, loading it would cost every start of the program a
// few milliseconds, HEIF or not. The name is the one its ABI version gives
// it (libheif1's).
constexpr const char* kLibheif = "libheif.so.1";
// Every libheif function this code calls, listed once: the list both declares a pointer for each
// name in lib and looks each name up in the library, so a call through lib needs its name here.
#define SHUIYIN_HEIF_FUNCTIONS(X) \
    X(heif_context_add_generic_metadata) \
    X(heif_context_alloc) \
    X(heif_context_encode_image) \
    X(heif_context_encode_thumbnail) \
    X(heif_context_free) \
    X(heif_context_get_encoder_for_format) \
    X(heif_context_get_primary_image_handle) \
    X(heif_context_read_from_memory_without_copy) \
    X(heif_context_set_maximum_image_size_limit) \
    X(heif_context_write) \
    X(heif_decode_image) \
    X(heif_decoding_options_alloc) \
    X(heif_decoding_options_free) \
    X(heif_encoder_release) \
    X(heif_encoder_set_logging_level) \
    X(heif_encoder_set_lossy_quality) \
    X(heif_encoding_options_alloc) \
    X(heif_encoding_options_free) \
    X(heif_has_compatible_brand) \
    X(heif_have_encoder_for_format) \
    X(heif_image_add_plane) \
    X(heif_image_create) \
    X(heif_image_get_height) \
    X(heif_image_get_plane) \
    X(heif_image_get_plane_readonly) \
    X(heif_image_get_width) \
    X(heif_image_handle_get_color_profile_type) \
    X(heif_image_handle_get_height) \
    X(heif_image_handle_get_list_of_metadata_block_IDs) \
    X(heif_image_handle_get_list_of_thumbnail_IDs) \
    X(heif_image_handle_get_metadata) \
    X(heif_image_handle_get_metadata_content_type) \
    X(heif_image_handle_get_metadata_size) \
    X(heif_image_handle_get_metadata_type) \
    X(heif_image_handle_get_nclx_color_profile) \
    X(heif_image_handle_get_number_of_metadata_blocks) \
    X(heif_image_handle_get_number_of_thumbnails) \
    X(heif_image_handle_get_raw_color_profile) \
    X(heif_image_handle_get_raw_color_profile_size) \
    X(heif_image_handle_get_thumbnail) \
    X(heif_image_handle_get_width) \
    X(heif_image_handle_has_alpha_channel) \
    X(heif_image_handle_release) \
    X(heif_image_release) \
    X(heif_image_set_nclx_color_profile) \
    X(heif_image_set_raw_color_profile) \
    X(heif_nclx_color_profile_alloc) \
    X(heif_nclx_color_profile_free)

namespace lib {
// Each pointer takes the type of libheif's own declaration, so calls through lib are checked
// against its prototypes; all stay null until OpenLibheif fills them.
#define SHUIYIN_HEIF_POINTER(name) decltype(&::name) name = nullptr;
SHUIYIN_HEIF_FUNCTIONS(SHUIYIN_HEIF_POINTER)
#undef SHUIYIN_HEIF_POINTER
}  // namespace lib

// Opens libheif and finds its functions, the first time; throws
// rtl::Exception when it cannot.
void OpenLibheif()
{
    // The lambda runs only on the first call. Its result is kept: an empty string on success,
    // otherwise the reason for the failure. Every later call then either returns at once or throws
    // the same message again.
    static const std::string failure = []() -> std::string {
        // RTLD_NOW resolves every symbol when the library is loaded, and RTLD_LOCAL keeps
        // libheif's symbols out of the global namespace for libraries loaded later.
        void* library = dlopen(kLibheif, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return dlerror();
// Stops at the first name the library lacks; pointers found before it stay set, but the kept
// failure makes every caller throw before any of them is used.
#define SHUIYIN_HEIF_FIND(name)                                                  \
    lib::name = reinterpret_cast<decltype(lib::name)>(dlsym(library, #name)); \
    if (lib::name == nullptr) return std::string(kLibheif) + " has no " #name;
        SHUIYIN_HEIF_FUNCTIONS(SHUIYIN_HEIF_FIND)
#undef SHUIYIN_HEIF_FIND
        return {};
    }();
    if (!failure.empty()) throw rtl::Exception("HEIF pictures need libheif: " + failure);
}

// Free is the address of a lib pointer, not the function itself. It is read when the object is
// destroyed, after OpenLibheif has filled it, so these aliases can be declared before the library
// is loaded.
template <auto Free>
struct Deleter {
    template <class T>
    void operator()(T* p) const { (*Free)(p); }
};
template <class T, auto Free>
using Owned = std::unique_ptr<T, Deleter<Free>>;
using Context = Owned<heif_context, &lib::heif_context_free>;
using Handle = Owned<heif_image_handle, &lib::heif_image_handle_release>;
using Image = Owned<heif_image, &lib::heif_image_release>;
using Encoder = Owned<heif_encoder, &lib::heif_encoder_release>;
using DecodingOptions = Owned<heif_decoding_options, &lib::heif_decoding_options_free>;
using EncodingOptions = Owned<heif_encoding_options, &lib::heif_encoding_options_free>;
using NclxProfile = Owned<heif_color_profile_nclx, &lib::heif_nclx_color_profile_free>;

constexpr uint16_t kOrientationTag = 0x0112;

// Allocation failures become EOutOfMemory; every other error becomes EInvalidGraphic, with `what`
// before libheif's message, or before "unknown error" when libheif gives no message.
void Check(const heif_error& error, const char* what = "HEIF image is not valid: ")
{
    if (error.code == heif_error_Ok) return;
    if (error.code == heif_error_Memory_allocation_error) throw rtl::EOutOfMemory(rtl::kOutOfMemory);
    throw rtl::EInvalidGraphic(std::string(what) + (error.message ? error.message : "unknown error"));
}

// Loads libheif if needed; the length is capped at INT32_MAX because the call takes an int.
bool HasBrand(std::span<const uint8_t> head, const char* brand)
{
    OpenLibheif();
    return lib::heif_has_compatible_brand(head.data(), int(std::min<size_t>(head.size(), INT32_MAX)), brand) == 1;
}

// The primary image of a file read from memory that must outlive it.
struct Opened {
    // The comma operator makes sure libheif is loaded before heif_context_alloc is called, since
    // this initialiser runs before the constructor body.
    explicit Opened(std::span<const uint8_t> file) : context((OpenLibheif(), lib::heif_context_alloc()))
    {
        if (!context) throw rtl::EOutOfMemory(rtl::kOutOfMemory);
        // AVIF files can carry mif1 as well, so the AVIF brand is looked for only to explain why
        // the file is refused.
        if (!LooksLikeHeic(file)) {
            const bool avif = file.size() >= 12 && HasBrand(file, "avif");
            throw rtl::EInvalidGraphic(avif ? "This HEIF cannot be marked: its pictures are AV1 (AVIF), not HEVC"
                                            : "HEIF image is not valid: not a HEIC file");
        }
        // Each edge on its own; the product is the caller's --max-pixels.
        lib::heif_context_set_maximum_image_size_limit(context.get(), 32768);
        Check(lib::heif_context_read_from_memory_without_copy(context.get(), file.data(), file.size(), nullptr));
        heif_image_handle* primary = nullptr;
        Check(lib::heif_context_get_primary_image_handle(context.get(), &primary));
        handle.reset(primary);
    }
    // Declared before handle so that it is destroyed after it: the handle is released while its
    // context still exists.
    Context context;
    Handle handle;
};

// ISO boxes read big-endian through bounds checks: a box that reaches past
// its parent ends the walk as if it were not there.
class Boxes {
public:
    explicit Boxes(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    // A read past the end gives 0, which children takes as a size too small for a box, and which
    // callers get as a number.
    uint32_t u32(uint64_t at) const
    {
        if (at > bytes_.size() || bytes_.size() - at < 4) return 0;
        const uint8_t* p = bytes_.data() + at;
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    }
    // A 1- or 2-byte number is the top byte or bytes of a 32-bit big-endian read at the same
    // place.
    uint32_t number(uint64_t at, int bytes) const { return bytes == 4 ? u32(at) : bytes == 2 ? u32(at) >> 16 : u32(at) >> 24; }
    bool is(uint64_t at, const char* type) const
    {
        // The four-character type follows the four-byte size.
        return at + 8 <= bytes_.size() && std::memcmp(bytes_.data() + at + 4, type, 4) == 0;
    }

    // Calls `visit(start, end)` for each child box in [from, to) (start at its
    // header, end past its last byte); stops early when `visit` returns false.
    template <class Visit>
    void children(uint64_t from, uint64_t to, Visit visit) const
    {
        to = std::min<uint64_t>(to, bytes_.size());
        while (from + 8 <= to) {
            const uint64_t size = u32(from);
            // Sizes 0 (to the end) and 1 (64-bit) are not written inside a meta box.
            if (size < 8 || size > to - from || !visit(from, from + size)) return;
            from += size;
        }
    }

private:
    std::span<const uint8_t> bytes_;
};

// Whether the primary item carries a rotation (irot) or mirroring (imir)
// property: then libheif has turned the picture, and the EXIF orientation
// that phones write beside them describes that same turn.
bool PrimaryIsTransformed(std::span<const uint8_t> file)
{
    const Boxes boxes(file);
    uint64_t meta = 0, metaEnd = 0;
    // Finds the first top-level meta box. When there is none, meta and metaEnd both stay 0, so the
    // next walk sees an empty range and ipma stays 0.
    boxes.children(0, file.size(), [&](uint64_t at, uint64_t end) {
        if (!boxes.is(at, "meta")) return true;
        meta = at + 12, metaEnd = end;  // past the header, version and flags
        return false;
    });
    uint32_t primary = 0;
    std::vector<std::string> properties;
    uint64_t ipma = 0, ipmaEnd = 0;
    boxes.children(meta, metaEnd, [&](uint64_t at, uint64_t end) {
        // pitm is a full box: its version byte at +8 picks a 2-byte item ID for version 0 and a
        // 4-byte one otherwise, read at +12 after the version and flags.
        if (boxes.is(at, "pitm")) primary = boxes.number(at + 12, boxes.number(at + 8, 1) == 0 ? 2 : 4);
        if (!boxes.is(at, "iprp")) return true;
        boxes.children(at + 8, end, [&](uint64_t child, uint64_t childEnd) {
            if (boxes.is(child, "ipco"))
                boxes.children(child + 8, childEnd, [&](uint64_t property, uint64_t) {
                    // Property types are kept in ipco order, because ipma refers to them by
                    // 1-based index into that list.
                    properties.emplace_back(reinterpret_cast<const char*>(file.data() + property + 4), 4);
                    return true;
                });
            // If iprp holds more than one ipma box, the last one is kept.
            if (boxes.is(child, "ipma")) ipma = child, ipmaEnd = childEnd;
            return true;
        });
        return true;
    });
    if (ipma == 0) return false;
    // The top byte is the version and the low 24 bits are the flags: version 1 or more widens item
    // IDs to 4 bytes, and flag bit 0 widens each property index to 2 bytes.
    const uint32_t versionAndFlags = boxes.u32(ipma + 8);
    const int idBytes = (versionAndFlags >> 24) < 1 ? 2 : 4, indexBytes = (versionAndFlags & 1) ? 2 : 1;
    const uint32_t entries = boxes.u32(ipma + 12);
    uint64_t at = ipma + 16;
    // Each entry is an item ID, a one-byte association count and that many indices; the bounds end
    // the walk at the end of ipma whatever `entries` claims.
    for (uint32_t e = 0; e < entries && at + idBytes + 1 <= ipmaEnd; ++e) {
        const uint32_t item = boxes.number(at, idBytes);
        const uint32_t count = boxes.number(at + idBytes, 1);
        at += idBytes + 1;
        for (uint32_t a = 0; a < count && at + indexBytes <= ipmaEnd; ++a, at += indexBytes) {
            // The top bit of each index marks an essential property and is masked off: with 1-byte
            // indices, 0x83 is index 3, the third type in `properties`. Index 0 matches no
            // property.
            const uint32_t index = boxes.number(at, indexBytes) & (indexBytes == 2 ? 0x7FFF : 0x7F);
            if (item == primary && index >= 1 && index <= properties.size() &&
                (properties[index - 1] == "irot" || properties[index - 1] == "imir"))
                return true;
        }
    }
    return false;
}

// Where an EXIF item's TIFF header starts: libheif hands the item over
// behind a four-byte count of the bytes before it. Nothing when the count
// points outside the item.
std::optional<size_t> TiffStartOfExifItem(const std::vector<uint8_t>& exif)
{
    // For example, a count of 6 puts the TIFF header at byte 10; a count larger than what follows
    // the four bytes gives nothing.
    if (exif.size() < 4) return std::nullopt;
    const uint32_t skip = uint32_t(exif[0]) << 24 | uint32_t(exif[1]) << 16 | uint32_t(exif[2]) << 8 | exif[3];
    if (skip > exif.size() - 4) return std::nullopt;
    return 4 + size_t(skip);
}

// Sets the orientation of an EXIF item to 1.
void UprightExifItem(std::vector<uint8_t>& exif)
{
    const std::optional<size_t> start = TiffStartOfExifItem(exif);
    if (!start) return;
    uint32_t ifd0 = 0;
    std::optional<TiffData> tiff = TiffData::Open(std::span<uint8_t>(exif).subspan(*start), ifd0);
    if (!tiff) return;
    // Nothing changes when the item has no TIFF header or IFD0 has no orientation entry.
    if (const std::optional<TiffEntry> entry = tiff->find(ifd0, kOrientationTag)) tiff->setNumber(*entry, 1);
}

// Bits per pixel that x265 spends on photographs at quality 30, 50, 70, 85
// and 95 (heif-enc, 1200 x 800): the source's rate read back to a quality.
int QualityOfRate(double bitsPerPixel)
{
    // Rates and qualities pair up by index and rise together. A rate between two points is placed
    // on the logarithm of the rate and the quality interpolated linearly: t = ln(r/r0)/ln(r1/r0),
    // quality = q0 + t·(q1 − q0).
    static constexpr double kRate[] = {0.40, 0.85, 1.71, 2.99, 4.57};
    static constexpr double kQuality[] = {30, 50, 70, 85, 95};
    // Written as a negated comparison so that a NaN rate also gives the lowest quality.
    if (!(bitsPerPixel > kRate[0])) return 30;
    for (int i = 1; i < 5; ++i) {
        if (bitsPerPixel <= kRate[i]) {
            const double t = std::log(bitsPerPixel / kRate[i - 1]) / std::log(kRate[i] / kRate[i - 1]);
            return int(std::lround(kQuality[i - 1] + t * (kQuality[i] - kQuality[i - 1])));
        }
    }
    // Any rate above the last point gives quality 95.
    return 95;
}

}  // namespace

bool LooksLikeHeic(std::span<const uint8_t> head)
{
    // An ISO file starts with its ftyp box, whose type sits at bytes 4 to 7; the brand checks need
    // at least 12 bytes of it.
    if (head.size() < 12 || std::memcmp(head.data() + 4, "ftyp", 4) != 0) return false;
    for (const char* brand : {"heic", "heix", "heim", "heis"})
        if (HasBrand(head, brand)) return true;
    // mif1 is also carried by AVIF files, so it counts only when avif is absent.
    return HasBrand(head, "mif1") && !HasBrand(head, "avif");
}

PictureSize ReadHeifSize(std::span<const uint8_t> file)
{
    // Only the primary handle is opened, which gives the size without decoding any pixels.
    return rtl::TranslateOutOfMemory([&] {
        const Opened opened(file);
        return PictureSize{lib::heif_image_handle_get_width(opened.handle.get()),
                        lib::heif_image_handle_get_height(opened.handle.get())};
    });
}

std::optional<std::string> HeicEncodingUnavailable()
{
    OpenLibheif();
    if (lib::heif_have_encoder_for_format(heif_compression_HEVC)) return std::nullopt;
    return "HEIC cannot be written on this system: libheif has no HEVC encoder";
}

HeifFile::HeifFile(std::span<const uint8_t> file, uint64_t maxPixels)
{
    rtl::TranslateOutOfMemory([&] {
        const Opened opened(file);
        heif_image_handle* handle = opened.handle.get();
        // The edges are multiplied in 64 bits, and the product is checked before the costly
        // decode.
        if (uint64_t(lib::heif_image_handle_get_width(handle)) * uint64_t(lib::heif_image_handle_get_height(handle)) > maxPixels)
            throw rtl::Exception("The picture has more pixels than --max-pixels allows");
        const bool alpha = lib::heif_image_handle_has_alpha_channel(handle);
        DecodingOptions options(lib::heif_decoding_options_alloc());
        if (!options) throw rtl::EOutOfMemory(rtl::kOutOfMemory);
        // Pictures with more than 8 bits per channel are brought down to 8, the only depth the
        // raster is made with here.
        options->convert_hdr_to_8bit = 1;
        heif_image* decoded = nullptr;
        Check(lib::heif_decode_image(handle, &decoded, heif_colorspace_RGB,
                                alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, options.get()));
        const Image image(decoded);
        readPixels(image.get(), alpha);
        // The raw file is passed as well: whether the EXIF must be set upright depends on the
        // primary item's properties, which PrimaryIsTransformed reads from the boxes themselves.
        readMetadata(handle, PrimaryIsTransformed(file));
        uint64_t metadataBytes = icc_.size();
        for (const Metadata& item : metadata_) metadataBytes += item.data.size();
        const double pixels = double(raster_.width()) * raster_.height();
        // Metadata and ICC bytes come off the file size first, clamped so the difference cannot
        // wrap below zero. For example, a 200000-byte file with 20000 bytes of metadata at 1200 ×
        // 800 gives 180000·8/960000 = 1.5 bits per pixel. That lies between 0.85 and 1.71, with t
        // ≈ 0.81, so the quality is 50 + 0.81·20 ≈ 66.
        quality_ = QualityOfRate(double(file.size() - std::min<uint64_t>(metadataBytes, file.size())) * 8 / pixels);
    });
}

void HeifFile::readPixels(heif_image* image, bool alpha)
{
    const int width = lib::heif_image_get_width(image, heif_channel_interleaved);
    const int height = lib::heif_image_get_height(image, heif_channel_interleaved);
    int stride = 0;
    // Rows may be padded: stride is the distance between rows in the plane, and only rowBytes of
    // each row are copied.
    const uint8_t* plane = lib::heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
    if (plane == nullptr || width <= 0 || height <= 0) throw rtl::EInvalidGraphic("HEIF image is not valid: no pixels");
    // Four channels with alpha and three without, matching the chroma the image was decoded to.
    raster_ = Raster(width, height, alpha ? 4 : 3, 8);
    for (int y = 0; y < height; ++y)
        std::memcpy(raster_.row(y), plane + size_t(y) * size_t(stride), raster_.rowBytes());
}

void HeifFile::readMetadata(heif_image_handle* handle, bool transformed)
{
    const int count = lib::heif_image_handle_get_number_of_metadata_blocks(handle, nullptr);
    // A negative count is taken as no blocks.
    std::vector<heif_item_id> ids(size_t(std::max(count, 0)));
    lib::heif_image_handle_get_list_of_metadata_block_IDs(handle, nullptr, ids.data(), count);
    for (const heif_item_id id : ids) {
        Metadata item;
        item.type = lib::heif_image_handle_get_metadata_type(handle, id);
        item.contentType = lib::heif_image_handle_get_metadata_content_type(handle, id);
        item.data.resize(lib::heif_image_handle_get_metadata_size(handle, id));
        Check(lib::heif_image_handle_get_metadata(handle, id, item.data.data()));
        // Turned by libheif, the picture is written upright, and its EXIF
        // must say so for the readers that look there.
        if (item.type == "Exif" && transformed) UprightExifItem(item.data);
        metadata_.push_back(std::move(item));
    }
    const heif_color_profile_type type = lib::heif_image_handle_get_color_profile_type(handle);
    // Only an ICC profile, prof or rICC, is copied; iccType_ records which, so write gives it back
    // under the same type.
    if (type == heif_color_profile_type_prof || type == heif_color_profile_type_rICC) {
        iccType_ = type;
        icc_.resize(lib::heif_image_handle_get_raw_color_profile_size(handle));
        Check(lib::heif_image_handle_get_raw_color_profile(handle, icc_.data()));
    }
    heif_color_profile_nclx* read = nullptr;
    // A missing nclx profile is not an error: only a successful read fills nclx_, and the profile
    // is freed once its four fields have been copied.
    if (lib::heif_image_handle_get_nclx_color_profile(handle, &read).code == heif_error_Ok && read != nullptr) {
        const NclxProfile nclx(read);
        nclx_ = Nclx{nclx->color_primaries, nclx->transfer_characteristics, nclx->matrix_coefficients,
                     nclx->full_range_flag != 0};
    }
    // Only the first thumbnail is looked at. Its longer edge becomes the bounding size of the
    // thumbnail that write encodes; 0 means write makes none.
    if (lib::heif_image_handle_get_number_of_thumbnails(handle) > 0) {
        heif_item_id id = 0;
        heif_image_handle* thumbnail = nullptr;
        lib::heif_image_handle_get_list_of_thumbnail_IDs(handle, &id, 1);
        if (lib::heif_image_handle_get_thumbnail(handle, id, &thumbnail).code == heif_error_Ok) {
            const Handle owned(thumbnail);
            thumbnailSize_ = std::max(lib::heif_image_handle_get_width(thumbnail), lib::heif_image_handle_get_height(thumbnail));
        }
    }
}

namespace {

// The raster, 8-bit RGB or RGBA, as a libheif image.
Image ToHeifImage(const Raster& drawn)
{
    const bool alpha = drawn.hasAlpha();
    heif_image* created = nullptr;
    // The image gets the raster's own chroma, so each row can be copied unchanged.
    Check(lib::heif_image_create(drawn.width(), drawn.height(), heif_colorspace_RGB,
                            alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, &created),
          "HEIC cannot be written: ");
    Image image(created);
    Check(lib::heif_image_add_plane(image.get(), heif_channel_interleaved, drawn.width(), drawn.height(), 8),
          "HEIC cannot be written: ");
    int stride = 0;
    uint8_t* plane = lib::heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
    // Rows are copied one at a time because libheif's stride may be longer than the raster's row.
    for (int y = 0; y < drawn.height(); ++y)
        std::memcpy(plane + size_t(y) * size_t(stride), drawn.row(y), drawn.rowBytes());
    return image;
}

// The callback heif_context_write calls with the bytes to write. A bad_alloc must not pass through
// libheif, so it is returned as libheif's allocation error, which Check turns back into
// EOutOfMemory.
heif_error AppendTo(heif_context*, const void* data, size_t size, void* user)
{
    auto& out = *static_cast<std::vector<uint8_t>*>(user);
    try {
        out.insert(out.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    } catch (const std::bad_alloc&) {
        return {heif_error_Memory_allocation_error, heif_suberror_Unspecified, "Out of memory"};
    }
    return {heif_error_Ok, heif_suberror_Unspecified, "Success"};
}

// The tag of an in-place result is a text item whose content type names it
// too, so that it is found in the meta box, which libheif writes right after
// the file-type box, without reading the pictures.
std::string TagContentType(std::string_view tag)
{
    // For example, the tag abc gives text/plain; comment="abc"; the tag goes in unchanged.
    return "text/plain; comment=\"" + std::string(tag) + "\"";
}

uint32_t Big32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

bool IsTagged(const RangeReader& read, std::string_view tag)
{
    // A meta box larger than 1 MiB is not read, which bounds the buffer below.
    constexpr uint32_t kLargestMeta = 1 << 20;
    uint8_t box[8];
    if (!read(0, box, 8)) return false;
    // The size of the first box is the offset of the box after it, and that is the only place meta
    // is looked for.
    const uint64_t meta = Big32(box);
    if (meta < 8 || !read(meta, box, 8) || std::memcmp(box + 4, "meta", 4) != 0) return false;
    const uint32_t size = Big32(box);
    if (size < 8 || size > kLargestMeta) return false;
    std::vector<uint8_t> content(size);
    if (!read(meta, content.data(), size)) return false;
    const std::string wanted = TagContentType(tag);
    // A plain byte search over the whole meta box, so the content type matches wherever it lies
    // inside it.
    return std::search(content.begin(), content.end(), wanted.begin(), wanted.end()) != content.end();
}

// Every item goes back as it was read, EXIF with its four-byte count.
void AddMetadata(heif_context* context, heif_image_handle* handle, const std::string& type,
                 const std::string& contentType, const std::vector<uint8_t>& data)
{
    // libheif takes the size as an int, so a larger item is reported as out of memory.
    if (data.size() > INT32_MAX) throw rtl::EOutOfMemory(rtl::kOutOfMemory);
    Check(lib::heif_context_add_generic_metadata(context, handle, data.data(), int(data.size()), type.c_str(),
                                            contentType.empty() ? nullptr : contentType.c_str()),
          "HEIC cannot be written: ");
}

}  // namespace

void HeifFile::write(const WriteChoices& choices, const ByteSink& sink) const
{
    // Checked before any work, so a system without an HEVC encoder fails at once with a clear
    // message.
    if (const std::optional<std::string> reason = HeicEncodingUnavailable()) throw rtl::EInvalidGraphic(*reason);
    // The metadata items go back as they were: a position asked away must not stay behind unsaid.
    if (choices.stripGps) throw rtl::Exception("This HEIC cannot be marked: --strip-gps cannot take the position out of a HEIC yet");
    const std::vector<uint8_t> output = rtl::TranslateOutOfMemory([&] {
        constexpr const char* kCannot = "HEIC cannot be written: ";
        const Context context(lib::heif_context_alloc());
        heif_encoder* made = nullptr;
        Check(lib::heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &made), kCannot);
        const Encoder encoder(made);
        lib::heif_encoder_set_logging_level(encoder.get(), 0);
        // An explicit quality wins over the one estimated from the source; either is clamped into
        // 1 to 100.
        Check(lib::heif_encoder_set_lossy_quality(encoder.get(), std::clamp(choices.quality.value_or(quality_), 1, 100)),
              kCannot);

        const Image image = ToHeifImage(raster_);
        // The profile goes back under the four-letter type it was read with.
        if (!icc_.empty())
            Check(lib::heif_image_set_raw_color_profile(image.get(), iccType_ == heif_color_profile_type_rICC ? "rICC" : "prof",
                                                   icc_.data(), icc_.size()),
                  kCannot);
        if (nclx_) {
            const NclxProfile nclx(lib::heif_nclx_color_profile_alloc());
            if (!nclx) throw rtl::EOutOfMemory(rtl::kOutOfMemory);
            nclx->color_primaries = heif_color_primaries(nclx_->primaries);
            nclx->transfer_characteristics = heif_transfer_characteristics(nclx_->transfer);
            nclx->matrix_coefficients = heif_matrix_coefficients(nclx_->matrix);
            nclx->full_range_flag = nclx_->fullRange;
            Check(lib::heif_image_set_nclx_color_profile(image.get(), nclx.get()), kCannot);
        }
        const EncodingOptions options(lib::heif_encoding_options_alloc());
        if (!options) throw rtl::EOutOfMemory(rtl::kOutOfMemory);
        heif_image_handle* encoded = nullptr;
        Check(lib::heif_context_encode_image(context.get(), image.get(), encoder.get(), options.get(), &encoded), kCannot);
        const Handle handle(encoded);
        // A thumbnail is encoded only if the source had one, bounded by its longer edge; the
        // returned handle is not needed and is released at once.
        if (thumbnailSize_ > 0) {
            heif_image_handle* thumbnail = nullptr;
            Check(lib::heif_context_encode_thumbnail(context.get(), image.get(), handle.get(), encoder.get(), options.get(),
                                                thumbnailSize_, &thumbnail),
                  kCannot);
            if (thumbnail != nullptr) lib::heif_image_handle_release(thumbnail);
        }
        // Items are attached to the encoded image's handle, so they can be added only after
        // encode_image.
        for (const Metadata& item : metadata_) AddMetadata(context.get(), handle.get(), item.type, item.contentType, item.data);
        if (!choices.tag.empty()) {
            const std::vector<uint8_t> text(choices.tag.begin(), choices.tag.end());
            // The tag is stored as a mime item whose content type carries it, which is the text
            // IsTagged searches for.
            AddMetadata(context.get(), handle.get(), "mime", TagContentType(choices.tag), text);
        }
        std::vector<uint8_t> out;
        // The whole file is gathered in `out`: heif_context_write passes its bytes to AppendTo
        // with `out` as the user pointer.
        heif_writer writer{1, AppendTo};
        Check(lib::heif_context_write(context.get(), &writer, &out), kCannot);
        return out;
    });
    // The sink is called once, with the whole file, after encoding has finished.
    sink(output);
}

namespace {

std::unique_ptr<RasterFile> Read(std::span<const uint8_t> file, uint64_t maxPixels)
{
    return std::make_unique<HeifFile>(file, maxPixels);
}

}  // namespace

// The HEIF entry of the raster format table, binding the size reader, the decoder and the tag
// check.
const RasterFormat kHeifFormat = {"HEIF", ReadHeifSize, Read, IsTagged};

std::vector<uint8_t> HeifFile::exifPayload() const
{
    // Only the first Exif item is used: if its count is out of range, the result is empty even
    // when a later Exif item exists.
    for (const Metadata& item : metadata_) {
        if (item.type != "Exif") continue;
        const std::optional<size_t> start = TiffStartOfExifItem(item.data);
        if (!start) return {};
        // Rebuilt as a JPEG APP1 payload, with the six-byte prefix followed by the item from its
        // TIFF header on, so code that expects that prefix can read it.
        std::vector<uint8_t> payload = {'E', 'x', 'i', 'f', 0, 0};
        payload.insert(payload.end(), item.data.begin() + std::ptrdiff_t(*start), item.data.end());
        return payload;
    }
    return {};
}

}  // namespace picture
