#include "TiffFile.h"

#include "Tiff.h"
#include "TiffSession.h"
#include "rtl/Exceptions.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace picture {

namespace {

constexpr uint16_t kStripOffsetsTag = 273, kStripByteCountsTag = 279;
constexpr uint16_t kShort = 3, kLong = 4;

[[noreturn]] void Refuse(const std::string& what)
{
    throw rtl::EInvalidGraphic("This TIFF cannot be marked: " + what);
}

// The first page's form, as far as reading and coding its strips needs it.
struct Format {
    uint32_t width = 0, height = 0, rowsPerStrip = 0, strips = 0;
    uint16_t bits = 0, samples = 0, photometric = 0, compression = 0, predictor = 1, fillOrder = 1;
    uint16_t ycbcrH = 2, ycbcrV = 2;
    int colours = 0;  // 1 or 3; the samples after them are kept as they are
    bool alpha = false, premultiplied = false;
    bool bigEndian = false;

    bool grey() const { return colours == 1; }
    // Samples per pixel in the rows libtiff hands over: JPEG's YCbCr comes as RGB.
    uint64_t rowBytes() const { return uint64_t(width) * samples * (bits / 8); }
};

std::string Number(uint32_t value)
{
    return std::to_string(value);
}

void CheckColours(TIFF* tiff, Format& f)
{
    switch (f.photometric) {
    case PHOTOMETRIC_MINISBLACK: case PHOTOMETRIC_MINISWHITE: f.colours = 1; break;
    case PHOTOMETRIC_RGB: f.colours = 3; break;
    case PHOTOMETRIC_YCBCR:
        if (f.compression != COMPRESSION_JPEG) Refuse("its YCbCr samples are not JPEG-compressed");
        f.colours = 3;
        break;
    case PHOTOMETRIC_SEPARATED: Refuse("its colours are CMYK (RGB and greyscale are handled)");
    case PHOTOMETRIC_PALETTE: Refuse("its colours are a palette (RGB and greyscale are handled)");
    default: Refuse("its colour space (photometric " + Number(f.photometric) + ") is not RGB or greyscale");
    }
    if (f.samples < f.colours || f.samples > f.colours + 1)
        Refuse(Number(f.samples) + " samples per pixel do not fit its colour space");
    if (f.samples > f.colours) {
        uint16_t count = 0;
        uint16_t* kinds = nullptr;
        if (TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &count, &kinds) && count == 1) {
            f.alpha = kinds[0] == EXTRASAMPLE_ASSOCALPHA || kinds[0] == EXTRASAMPLE_UNASSALPHA;
            f.premultiplied = kinds[0] == EXTRASAMPLE_ASSOCALPHA;
        }
    }
}

void CheckCompression(const Format& f)
{
    switch (f.compression) {
    case COMPRESSION_NONE: case COMPRESSION_LZW: case COMPRESSION_ADOBE_DEFLATE: case COMPRESSION_DEFLATE:
    case COMPRESSION_PACKBITS: case COMPRESSION_ZSTD: case COMPRESSION_LZMA:
        break;
    case COMPRESSION_JPEG:
        if (f.bits != 8) Refuse("its JPEG strips hold " + Number(f.bits) + "-bit samples");
        break;
    case COMPRESSION_OJPEG: Refuse("its strips are old-style JPEG, which cannot be written again");
    default: Refuse("its compression (" + Number(f.compression) + ") cannot be written again");
    }
    if (!TIFFIsCODECConfigured(f.compression)) Refuse("its compression (" + Number(f.compression) + ") is not available");
    if (f.predictor != PREDICTOR_NONE && f.predictor != PREDICTOR_HORIZONTAL)
        Refuse("its predictor (" + Number(f.predictor) + ") is not handled");
}

Format ReadFormat(TIFF* tiff)
{
    Format f;
    uint16_t planar = PLANARCONFIG_CONTIG, sampleFormat = SAMPLEFORMAT_UINT;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &f.width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &f.height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &f.bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &f.samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &f.compression);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    // Only the codecs that predict know the tag, and libtiff gives 0 for the others.
    if (!TIFFGetField(tiff, TIFFTAG_PREDICTOR, &f.predictor) || f.predictor == 0) f.predictor = PREDICTOR_NONE;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_FILLORDER, &f.fillOrder);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &f.rowsPerStrip);
    // A file without the tag is read as greyscale by most readers, libtiff included.
    if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &f.photometric)) f.photometric = PHOTOMETRIC_MINISBLACK;
    f.bigEndian = TIFFIsBigEndian(tiff);
    if (TIFFIsBigTIFF(tiff)) Refuse("it is a BigTIFF file");
    if (TIFFIsTiled(tiff)) Refuse("its first page is stored in tiles");
    if (f.width == 0 || f.height == 0) Refuse("its first page has no pixels");
    if (sampleFormat != SAMPLEFORMAT_UINT) Refuse("its samples are not unsigned integers");
    if (f.bits != 8 && f.bits != 16) Refuse("its samples are " + Number(f.bits) + "-bit (8 and 16-bit are handled)");
    if (planar != PLANARCONFIG_CONTIG && f.samples > 1) Refuse("its samples are stored in separate planes");
    CheckColours(tiff, f);
    CheckCompression(f);
    if (f.photometric == PHOTOMETRIC_YCBCR) {
        TIFFGetFieldDefaulted(tiff, TIFFTAG_YCBCRSUBSAMPLING, &f.ycbcrH, &f.ycbcrV);
        // libtiff's JPEG codec turns YCbCr into RGB for us, and back.
        if (!TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB)) Refuse("its JPEG colours cannot be read");
    }
    f.rowsPerStrip = std::clamp<uint32_t>(f.rowsPerStrip, 1, f.height);
    f.strips = TIFFNumberOfStrips(tiff);
    if (f.strips != (f.height + f.rowsPerStrip - 1) / f.rowsPerStrip) Refuse("its strip table is damaged");
    return f;
}

// An 8-bit value of sample i of a decoded row; 16-bit samples are in the
// machine's order, as libtiff hands them over.
uint8_t Sample8(const uint8_t* row, size_t i, int bits)
{
    if (bits == 8) return row[i];
    uint16_t v;
    std::memcpy(&v, row + 2 * i, 2);
    return uint8_t((uint32_t(v) * 255 + 32767) / 65535);
}

// Stores a value of 0 to 255 (8-bit) or 0 to 65535 (16-bit) as sample i.
void PutSample(uint8_t* row, size_t i, int bits, uint32_t value)
{
    if (bits == 8) {
        row[i] = uint8_t(value);
    } else {
        const uint16_t v = uint16_t(value);
        std::memcpy(row + 2 * i, &v, 2);
    }
}

uint16_t RawSample(const uint8_t* row, size_t i, int bits)
{
    if (bits == 8) return row[i];
    uint16_t v;
    std::memcpy(&v, row + 2 * i, 2);
    return v;
}

// One decoded row as the bitmap holds it: blue, green, red (and alpha).
void ToRaster(const Format& f, const uint8_t* row, uint8_t* out)
{
    const int step = f.alpha ? 4 : 3;
    for (size_t x = 0; x < f.width; ++x, out += step) {
        const size_t base = x * f.samples;
        uint8_t c[3];
        for (int i = 0; i < f.colours; ++i) c[i] = Sample8(row, base + i, f.bits);
        if (f.photometric == PHOTOMETRIC_MINISWHITE) c[0] = uint8_t(255 - c[0]);
        if (f.grey()) c[1] = c[2] = c[0];
        const uint8_t a = f.alpha ? Sample8(row, base + f.colours, f.bits) : 255;
        if (f.premultiplied)
            for (uint8_t& v : c) v = a == 0 ? 0 : uint8_t(std::min(255, (v * 255 + a / 2) / a));
        out[0] = c[2], out[1] = c[1], out[2] = c[0];
        if (f.alpha) out[3] = a;
    }
}

// Writes the drawn colour of every pixel whose shown colour it changed into
// the decoded row; the extra sample, and every pixel left alone, keep
// their bits. True when anything changed.
bool MergeDrawn(const Format& f, uint8_t* row, const uint8_t* shown, const uint8_t* drawn)
{
    const int step = f.alpha ? 4 : 3;
    bool changed = false;
    for (size_t x = 0; x < f.width; ++x, shown += step, drawn += step) {
        if (shown[0] == drawn[0] && shown[1] == drawn[1] && shown[2] == drawn[2]) continue;
        changed = true;
        const size_t base = x * f.samples;
        uint8_t c[3] = {drawn[2], drawn[1], drawn[0]};
        if (f.grey()) c[0] = uint8_t((299 * c[0] + 587 * c[1] + 114 * c[2] + 500) / 1000);
        if (f.photometric == PHOTOMETRIC_MINISWHITE) c[0] = uint8_t(255 - c[0]);
        const uint32_t full = f.bits == 8 ? 255 : 65535;
        const uint32_t alpha = f.premultiplied ? RawSample(row, base + f.colours, f.bits) : full;
        for (int i = 0; i < f.colours; ++i) {
            const uint32_t value = f.bits == 8 ? c[i] : c[i] * 257u;
            PutSample(row, base + i, f.bits, uint32_t((uint64_t(value) * alpha + full / 2) / full));
        }
    }
    return changed;
}

// The quality of a JPEG stream's first quantisation table against the
// standard luminance table that libjpeg scales by quality; 0 when none.
int JpegQualityOf(std::span<const uint8_t> jpeg)
{
    static constexpr uint8_t kStandard[64] = {
        16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55, 14, 13, 16, 24, 40, 57,
        69, 56, 14, 17, 22, 29, 51, 87, 80, 62, 18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64,
        81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
    for (size_t i = 0; i + 4 < jpeg.size(); ++i) {
        if (jpeg[i] != 0xFF || jpeg[i + 1] != 0xDB) continue;
        const size_t table = i + 4;  // after the marker and its length
        const bool wide = (jpeg[table] >> 4) != 0;
        if (table + 1 + 64 * (wide ? 2 : 1) > jpeg.size()) return 0;
        // The sum does not depend on the order the values are stored in.
        uint64_t sum = 0, standard = 0;
        for (int k = 0; k < 64; ++k) {
            sum += wide ? uint32_t(jpeg[table + 1 + 2 * k]) << 8 | jpeg[table + 2 + 2 * k] : jpeg[table + 1 + k];
            standard += kStandard[k];
        }
        const double scale = 100.0 * double(sum) / double(standard);
        const double quality = scale <= 100 ? (200 - scale) / 2 : 5000 / scale;
        return std::clamp(int(quality + 0.5), 1, 100);
    }
    return 0;
}

int EstimateJpegQuality(TIFF* tiff, std::span<const uint8_t> file)
{
    uint32_t count = 0;
    const uint8_t* tables = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_JPEGTABLES, &count, &tables) && tables != nullptr)
        if (const int quality = JpegQualityOf({tables, count})) return quality;
    const uint64_t offset = TIFFGetStrileOffset(tiff, 0), size = TIFFGetStrileByteCount(tiff, 0);
    if (offset < file.size() && size <= file.size() - offset)
        if (const int quality = JpegQualityOf(file.subspan(offset, size))) return quality;
    return 75;
}

// The first page's strip table, read from the output's IFD0 with bounded
// access; changed strips are put back in their old place when they fit
// there, else at the end of the file, and the table is written back at the
// end, as LONG values where SHORT ones no longer hold them.
class StripTable {
public:
    StripTable(std::vector<uint8_t>& file, uint32_t strips) : file_(file)
    {
        uint32_t ifd = 0;
        const std::optional<TiffData> data = TiffData::Open(std::span<const uint8_t>(file), ifd);
        const std::optional<TiffEntry> offsets = data ? data->find(ifd, kStripOffsetsTag) : std::nullopt;
        const std::optional<TiffEntry> counts = data ? data->find(ifd, kStripByteCountsTag) : std::nullopt;
        if (!offsets || !counts || offsets->count != strips || counts->count != strips ||
            !read(*data, *offsets, offsets_) || !read(*data, *counts, counts_))
            Refuse("its strip table is damaged");
        offsetsEntry_ = *offsets;
        countsEntry_ = *counts;
        for (uint32_t s = 0; s < strips; ++s)
            if (!data->contains(offsets_[s], counts_[s])) Refuse("its strip table points outside the file");
        shared_ = Overlapping();
    }

    void put(uint32_t s, std::span<const uint8_t> bytes)
    {
        uint8_t* const old = file_.data() + offsets_[s];
        if (!shared_ && bytes.size() <= counts_[s]) {
            std::copy(bytes.begin(), bytes.end(), old);
            // The unmarked picture must not stay readable in the slack.
            std::fill(old + bytes.size(), old + counts_[s], uint8_t{0});
        } else {
            if (!shared_) std::fill(old, old + counts_[s], uint8_t{0});
            if (file_.size() % 2 != 0) file_.push_back(0);  // strips start on a word, as writers place them
            if (bytes.size() > UINT32_MAX - file_.size()) Refuse("the marked file would outgrow 4 GB");
            offsets_[s] = uint32_t(file_.size());
            file_.insert(file_.end(), bytes.begin(), bytes.end());
        }
        counts_[s] = uint32_t(bytes.size());
    }

    void finish()
    {
        write(offsetsEntry_, offsets_);
        write(countsEntry_, counts_);
    }

private:
    static uint64_t valuesAt(const TiffEntry& entry)
    {
        return TiffData::valueSize(entry).value_or(0) <= 4 ? entry.at + 8 : entry.valueOrOffset;
    }

    static bool read(const TiffData& data, const TiffEntry& entry, std::vector<uint32_t>& values)
    {
        if (entry.type != kShort && entry.type != kLong) return false;
        const uint64_t at = valuesAt(entry), size = entry.type == kShort ? 2 : 4;
        if (!data.contains(at, size * entry.count)) return false;
        values.resize(entry.count);
        for (uint32_t i = 0; i < entry.count; ++i) {
            uint16_t small = 0;
            const bool ok = entry.type == kShort ? data.u16(at + i * 2, small) : data.u32(at + i * 4, values[i]);
            if (!ok) return false;
            if (entry.type == kShort) values[i] = small;
        }
        return true;
    }

    bool Overlapping() const
    {
        std::vector<uint32_t> order(offsets_.size());
        for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
        std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return offsets_[a] < offsets_[b]; });
        for (size_t i = 1; i < order.size(); ++i)
            if (uint64_t(offsets_[order[i - 1]]) + counts_[order[i - 1]] > offsets_[order[i]]) return true;
        return false;
    }

    void write(TiffEntry entry, const std::vector<uint32_t>& values)
    {
        const bool fitShort = std::all_of(values.begin(), values.end(), [](uint32_t v) { return v <= 0xFFFF; });
        if (entry.type == kShort && !fitShort) {
            // Widened to LONG: one value stays in the entry, more move to the end.
            entry.type = kLong;
            if (values.size() > 1) {
                if (file_.size() % 2 != 0) file_.push_back(0);
                if (file_.size() > UINT32_MAX - 4 * values.size()) Refuse("the marked file would outgrow 4 GB");
                entry.valueOrOffset = uint32_t(file_.size());
                file_.resize(file_.size() + 4 * values.size());
            }
        }
        uint32_t ifd = 0;
        std::optional<TiffData> data = TiffData::Open(std::span<uint8_t>(file_), ifd);
        const uint64_t at = valuesAt(entry);
        bool ok = data && data->put16(entry.at + 2, entry.type) && data->put32(entry.at + 8, entry.valueOrOffset);
        for (uint32_t i = 0; ok && i < values.size(); ++i)
            ok = entry.type == kShort ? data->put16(at + i * 2, uint16_t(values[i])) : data->put32(at + i * 4, values[i]);
        if (!ok) Refuse("its strip table cannot be written");
    }

    std::vector<uint8_t>& file_;
    TiffEntry offsetsEntry_, countsEntry_;
    std::vector<uint32_t> offsets_, counts_;
    bool shared_ = false;  // strips that share bytes are never written over
};

// Codes strips of the first page's form in a file of its own, from which
// each strip's bytes are taken as soon as it is written. JPEG strips carry
// their own tables, as the source's shared ones belong to other strips.
class StripEncoder {
public:
    StripEncoder(const Format& f, int quality) : session_(buffer_, f.bigEndian)
    {
        TIFF* t = session_.tiff();
        bool ok = TIFFSetField(t, TIFFTAG_IMAGEWIDTH, f.width) && TIFFSetField(t, TIFFTAG_IMAGELENGTH, f.height) &&
                  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, f.bits) && TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, f.samples) &&
                  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
                  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, f.rowsPerStrip) &&
                  TIFFSetField(t, TIFFTAG_FILLORDER, f.fillOrder) &&
                  TIFFSetField(t, TIFFTAG_COMPRESSION, f.compression) &&
                  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, f.photometric);
        if (ok && f.samples > f.colours) {
            const uint16_t kind = f.alpha ? (f.premultiplied ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA)
                                          : EXTRASAMPLE_UNSPECIFIED;
            ok = TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &kind);
        }
        if (ok && f.predictor == PREDICTOR_HORIZONTAL) ok = TIFFSetField(t, TIFFTAG_PREDICTOR, f.predictor);
        if (ok && f.compression == COMPRESSION_JPEG) {
            if (f.photometric == PHOTOMETRIC_YCBCR)
                ok = TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, f.ycbcrH, f.ycbcrV) &&
                     TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
            ok = ok && TIFFSetField(t, TIFFTAG_JPEGQUALITY, quality) && TIFFSetField(t, TIFFTAG_JPEGTABLESMODE, 0);
        }
        if (!ok) session_.fail("the strips cannot be coded in the source's form");
    }

    std::vector<uint8_t> encode(uint32_t s, std::vector<uint8_t>& rows)
    {
        TIFF* t = session_.tiff();
        // libtiff may swap the bytes of 16-bit samples in place, and predicts in place.
        if (TIFFWriteEncodedStrip(t, s, rows.data(), tmsize_t(rows.size())) < 0)
            session_.fail("a strip could not be coded");
        const uint64_t offset = TIFFGetStrileOffset(t, s), size = TIFFGetStrileByteCount(t, s);
        if (offset > buffer_.size() || size > buffer_.size() - offset) session_.fail("a strip could not be coded");
        return {buffer_.begin() + ptrdiff_t(offset), buffer_.begin() + ptrdiff_t(offset + size)};
    }

private:
    std::vector<uint8_t> buffer_;  // before the session, which writes into it
    TiffSession session_;
};

}  // namespace

struct TiffFile::Reader {
    explicit Reader(std::span<const uint8_t> file) : session(file), format(ReadFormat(session.tiff())) {}

    // Strip s decoded into `buffer`, which grows to hold it; its rows.
    uint32_t decode(uint32_t s, std::vector<uint8_t>& buffer)
    {
        const uint32_t rows = std::min(format.rowsPerStrip, format.height - s * format.rowsPerStrip);
        const uint64_t size = format.rowBytes() * rows;
        buffer.resize(size);
        if (TIFFReadEncodedStrip(session.tiff(), s, buffer.data(), tmsize_t(size)) < tmsize_t(size))
            session.fail("a strip is cut short");
        return rows;
    }

    TiffSession session;
    Format format;
};

bool LooksLikeTiff(std::span<const uint8_t> head)
{
    if (head.size() < 4) return false;
    return (head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0) ||
           (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43));
}

TiffPage ReadTiffPage(std::span<const uint8_t> file)
{
    const TiffSession session(file);
    uint32_t width = 0, height = 0;
    uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetField(session.tiff(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(session.tiff(), TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(session.tiff(), TIFFTAG_ORIENTATION, &orientation);
    if (width > INT32_MAX || height > INT32_MAX) throw rtl::EOutOfMemory(rtl::kOutOfMemory);
    TiffPage page{int(width), int(height), Orientation::Normal};
    if (orientation >= 1 && orientation <= 8) page.orientation = static_cast<Orientation>(orientation);
    return page;
}

TiffFile::TiffFile(std::span<const uint8_t> file) : file_(file)
{
    rtl::TranslateOutOfMemory([&] {
        page_ = ReadTiffPage(file);
        reader_ = std::make_unique<Reader>(file);
        const Format& f = reader_->format;
        if (f.compression == COMPRESSION_JPEG) estimatedQuality_ = EstimateJpegQuality(reader_->session.tiff(), file);
        raster_ = Bitmap(page_.width, page_.height, f.alpha ? 32 : 24);
        std::vector<uint8_t> strip;
        for (uint32_t s = 0; s < f.strips; ++s) {
            const uint32_t rows = reader_->decode(s, strip);
            for (uint32_t r = 0; r < rows; ++r)
                ToRaster(f, strip.data() + r * f.rowBytes(), raster_.mutableScanLine(int(s * f.rowsPerStrip + r)));
        }
    });
}

TiffFile::~TiffFile() = default;

std::vector<uint8_t> TiffFile::write(const Bitmap& drawn, int firstRow, int endRow,
                                     std::optional<int> jpegQuality) const
{
    if (drawn.width() != raster_.width() || drawn.height() != raster_.height() ||
        drawn.bitsPerPixel() != raster_.bitsPerPixel())
        throw rtl::EInvalidGraphic(rtl::kBitmapInvalid);
    return rtl::TranslateOutOfMemory([&] {
        const Format& f = reader_->format;
        std::vector<uint8_t> output(file_.begin(), file_.end());
        StripTable table(output, f.strips);
        std::optional<StripEncoder> encoder;
        const size_t rowBytes = size_t(raster_.width()) * size_t(raster_.bitsPerPixel() / 8);
        std::vector<uint8_t> strip, shown(rowBytes);
        firstRow = std::clamp(firstRow, 0, raster_.height());
        endRow = std::clamp(endRow, firstRow, raster_.height());
        for (uint32_t s = uint32_t(firstRow) / f.rowsPerStrip; uint64_t(s) * f.rowsPerStrip < uint64_t(endRow); ++s) {
            const uint32_t rows = reader_->decode(s, strip);
            bool changed = false;
            for (uint32_t r = 0; r < rows; ++r) {
                uint8_t* row = strip.data() + r * f.rowBytes();
                const uint8_t* ink = drawn.scanLine(int(s * f.rowsPerStrip + r));
                ToRaster(f, row, shown.data());
                if (std::memcmp(shown.data(), ink, rowBytes) != 0) changed |= MergeDrawn(f, row, shown.data(), ink);
            }
            if (!changed) continue;
            if (!encoder) encoder.emplace(f, std::clamp(jpegQuality.value_or(estimatedQuality_), 1, 100));
            table.put(s, encoder->encode(s, strip));
        }
        table.finish();
        return output;
    });
}

}  // namespace picture
