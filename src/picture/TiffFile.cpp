#include "TiffFile.h"

#include "Tiff.h"
#include "TiffSession.h"
#include "rtl/Exceptions.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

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
    std::vector<uint8_t> jpegTables;  // the tables JPEG strips share; empty when each has its own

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
    uint32_t count = 0;
    const uint8_t* tables = nullptr;
    if (f.compression == COMPRESSION_JPEG && TIFFGetField(tiff, TIFFTAG_JPEGTABLES, &count, &tables) && tables)
        f.jpegTables.assign(tables, tables + count);
    f.rowsPerStrip = std::clamp<uint32_t>(f.rowsPerStrip, 1, f.height);
    f.strips = TIFFNumberOfStrips(tiff);
    if (f.strips != (f.height + f.rowsPerStrip - 1) / f.rowsPerStrip) Refuse("its strip table is damaged");
    return f;
}

// Sample i of a row of 8 or 16-bit samples, 16-bit ones in the machine's
// order, as libtiff hands them over and the raster holds them.
uint32_t SampleAt(const uint8_t* row, size_t i, int bits)
{
    if (bits == 8) return row[i];
    uint16_t v;
    std::memcpy(&v, row + 2 * i, 2);
    return v;
}

void PutSample(uint8_t* row, size_t i, int bits, uint32_t value)
{
    if (bits == 8) {
        row[i] = uint8_t(value);
    } else {
        const uint16_t v = uint16_t(value);
        std::memcpy(row + 2 * i, &v, 2);
    }
}

// One decoded row as a raster of `channels` holds it: black as 0, alpha not
// premultiplied, grey repeated when the raster has turned RGB.
void ToRaster(const Format& f, const uint8_t* row, uint8_t* out, int channels)
{
    const uint32_t full = f.bits == 8 ? 255 : 65535;
    const int colours = channels >= 3 ? 3 : 1;
    for (size_t x = 0; x < f.width; ++x) {
        const size_t in = x * f.samples, at = x * size_t(channels);
        const uint32_t a = f.alpha ? SampleAt(row, in + f.colours, f.bits) : full;
        for (int c = 0; c < colours; ++c) {
            uint32_t v = SampleAt(row, in + (f.grey() ? 0 : c), f.bits);
            if (f.photometric == PHOTOMETRIC_MINISWHITE) v = full - v;
            if (f.premultiplied) v = a == 0 ? 0 : std::min(full, (v * full + a / 2) / a);
            PutSample(out, at + c, f.bits, v);
        }
        if (f.alpha) PutSample(out, at + colours, f.bits, a);
    }
}

// Writes every pixel of the raster's row that differs from the source's,
// as the raster shows it (`shown`), into the decoded row; the pixels left
// alone and an extra sample that is not alpha keep their bits. True when
// anything changed.
bool MergeDrawn(const Format& f, uint8_t* row, const uint8_t* shown, const uint8_t* drawn, int channels)
{
    const uint32_t full = f.bits == 8 ? 255 : 65535;
    const size_t pixelBytes = size_t(channels) * (f.bits / 8);
    const int colours = channels >= 3 ? 3 : 1;
    bool changed = false;
    for (size_t x = 0; x < f.width; ++x) {
        const size_t at = x * size_t(channels), out = x * f.samples;
        if (std::memcmp(shown + at * (f.bits / 8), drawn + at * (f.bits / 8), pixelBytes) == 0) continue;
        changed = true;
        uint32_t c[3] = {};
        for (int i = 0; i < colours; ++i) c[i] = SampleAt(drawn, at + i, f.bits);
        if (f.grey() && colours == 3) c[0] = (299 * c[0] + 587 * c[1] + 114 * c[2] + 500) / 1000;
        const uint32_t a = f.alpha ? SampleAt(drawn, at + colours, f.bits) : full;
        for (int i = 0; i < f.colours; ++i) {
            uint32_t v = c[i];
            if (f.premultiplied) v = uint32_t((uint64_t(v) * a + full / 2) / full);
            if (f.photometric == PHOTOMETRIC_MINISWHITE) v = full - v;
            PutSample(row, out + i, f.bits, v);
        }
        if (f.alpha) PutSample(row, out + f.colours, f.bits, a);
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

int EstimateJpegQuality(TIFF* tiff, const Format& f, std::span<const uint8_t> file)
{
    if (const int quality = JpegQualityOf(f.jpegTables)) return quality;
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
// each strip's bytes are taken as soon as it is written. JPEG strips share
// the tables libtiff makes for the quality (the JPEGTables tag), or carry
// their own.
class StripEncoder {
public:
    StripEncoder(const Format& f, int quality, bool sharedTables) : session_(buffer_, f.bigEndian)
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
            ok = ok && TIFFSetField(t, TIFFTAG_JPEGQUALITY, quality) &&
                 (sharedTables || TIFFSetField(t, TIFFTAG_JPEGTABLESMODE, 0));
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

    // The shared JPEG tables, once a strip is written.
    std::vector<uint8_t> tables() const
    {
        uint32_t count = 0;
        const uint8_t* tables = nullptr;
        if (!TIFFGetField(session_.tiff(), TIFFTAG_JPEGTABLES, &count, &tables) || tables == nullptr) return {};
        return {tables, tables + count};
    }

private:
    std::vector<uint8_t> buffer_;  // before the session, which writes into it
    TiffSession session_;
};

// The quality at which libtiff makes the very tables the source's strips
// share, tried from the estimate outwards; nothing when none does (tables
// of another writer, optimised Huffman codes). Strips coded at it can share
// them, so a reader's decoder, which keeps the last tables it met, decodes
// every strip alike in any order.
std::optional<int> QualityOfTables(const Format& f, int estimate)
{
    Format probe = f;
    probe.width = probe.height = probe.rowsPerStrip = 16;
    std::vector<uint8_t> rows(probe.rowBytes() * 16);
    for (int step = 0; step < 200; ++step) {
        const int quality = estimate + (step % 2 ? (step + 1) / 2 : -(step / 2));
        if (quality < 1 || quality > 100) continue;
        StripEncoder encoder(probe, quality, true);
        encoder.encode(0, rows);
        if (encoder.tables() == f.jpegTables) return quality;
    }
    return std::nullopt;
}

// The tag of an in-place result lives in the range TIFF leaves to anyone's
// private use; a copy of the first directory carries it, so that nothing
// of the source moves.
constexpr uint16_t kTagTag = 65000, kAscii = 2;

void CheckPixelLimit(uint32_t width, uint32_t height, uint64_t maxPixels)
{
    if (uint64_t(width) * height > maxPixels) throw rtl::Exception("The picture has more pixels than --max-pixels allows");
}

void AddTagDirectory(std::vector<uint8_t>& file, std::string_view tag)
{
    uint32_t ifd = 0;
    uint16_t count = 0;
    std::optional<TiffData> data = TiffData::Open(std::span<const uint8_t>(file), ifd);
    uint64_t link = 0;
    if (!data || !data->entryCount(ifd, count) || !data->nextLink(ifd, link)) Refuse("its first directory is damaged");
    std::vector<uint8_t> entries(file.begin() + ptrdiff_t(ifd) + 2, file.begin() + ptrdiff_t(link) + 4);
    if (file.size() % 2 != 0) file.push_back(0);
    const uint64_t text = file.size(), directory = text + tag.size() + 1 + (tag.size() + 1) % 2;
    if (directory + 2 + 12 * (uint64_t(count) + 1) + 4 > UINT32_MAX) Refuse("the marked file would outgrow 4 GB");
    file.insert(file.end(), tag.begin(), tag.end());
    file.resize(directory + 2 + 12 * (uint64_t(count) + 1) + 4);
    // Entries stay in ascending order of tag, as readers expect; ours is the last number there is.
    std::copy(entries.begin(), entries.end() - 4, file.begin() + ptrdiff_t(directory) + 2);
    std::copy(entries.end() - 4, entries.end(), file.end() - 4);
    data = TiffData::Open(std::span<uint8_t>(file), ifd);
    const uint64_t ours = directory + 2 + 12 * uint64_t(count);
    if (!data->put16(directory, uint16_t(count + 1)) || !data->put16(ours, kTagTag) || !data->put16(ours + 2, kAscii) ||
        !data->put32(ours + 4, uint32_t(tag.size() + 1)) || !data->put32(ours + 8, uint32_t(text)) ||
        !data->put32(4, uint32_t(directory)))
        Refuse("its first directory is damaged");
}

// The header, the first directory's entries and the tag's value: three or four small reads.
bool IsTagged(const RangeReader& read, std::string_view tag)
{
    uint8_t head[8];
    if (!read(0, head, 8)) return false;
    uint32_t ifd = 0;
    if (!TiffData::Open(std::span<const uint8_t>(head), ifd)) return false;
    const bool bigEndian = head[0] == 'M';
    uint8_t countBytes[2];
    if (!read(ifd, countBytes, 2)) return false;
    uint16_t count = 0;
    TiffData(std::span<const uint8_t>(countBytes), bigEndian).u16(0, count);
    std::vector<uint8_t> entries(size_t(count) * 12);
    if (!read(uint64_t(ifd) + 2, entries.data(), entries.size())) return false;
    const TiffData list(std::span<const uint8_t>(entries), bigEndian);
    for (uint16_t i = 0; i < count; ++i) {
        uint16_t number = 0, type = 0;
        uint32_t length = 0, offset = 0;
        list.u16(i * 12, number), list.u16(i * 12 + 2, type), list.u32(i * 12 + 4, length), list.u32(i * 12 + 8, offset);
        if (number != kTagTag) continue;
        std::vector<uint8_t> value(tag.size() + 1);
        return type == kAscii && length == value.size() && read(offset, value.data(), value.size()) &&
               std::equal(tag.begin(), tag.end(), value.begin()) && value.back() == 0;
    }
    return false;
}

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

PictureSize ReadTiffSize(std::span<const uint8_t> file)
{
    return rtl::TranslateOutOfMemory([&] {
        const TiffSession session(file);
        uint32_t width = 0, height = 0;
        TIFFGetField(session.tiff(), TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(session.tiff(), TIFFTAG_IMAGELENGTH, &height);
        if (width > INT32_MAX || height > INT32_MAX) throw rtl::EOutOfMemory(rtl::kOutOfMemory);
        return PictureSize{int(width), int(height)};
    });
}

TiffFile::TiffFile(std::span<const uint8_t> file, uint64_t maxPixels) : file_(file)
{
    rtl::TranslateOutOfMemory([&] {
        reader_ = std::make_unique<Reader>(file);
        const Format& f = reader_->format;
        CheckPixelLimit(f.width, f.height, maxPixels);
        uint16_t orientation = ORIENTATION_TOPLEFT;
        TIFFGetFieldDefaulted(reader_->session.tiff(), TIFFTAG_ORIENTATION, &orientation);
        if (orientation >= 1 && orientation <= 8) orientation_ = static_cast<Orientation>(orientation);
        if (f.compression == COMPRESSION_JPEG) estimatedQuality_ = EstimateJpegQuality(reader_->session.tiff(), f, file);
        if (f.width > INT32_MAX || f.height > INT32_MAX) throw rtl::EOutOfMemory(rtl::kOutOfMemory);
        raster_ = Raster(int(f.width), int(f.height), f.colours + (f.alpha ? 1 : 0), f.bits);
        std::vector<uint8_t> strip;
        for (uint32_t s = 0; s < f.strips; ++s) {
            const uint32_t rows = reader_->decode(s, strip);
            for (uint32_t r = 0; r < rows; ++r)
                ToRaster(f, strip.data() + r * f.rowBytes(), raster_.row(int(s * f.rowsPerStrip + r)), raster_.channels());
        }
    });
}

TiffFile::~TiffFile() = default;

void TiffFile::write(const WriteChoices& choices, const ByteSink& sink) const
{
    // Every tag is kept as it is: a position asked away must not stay behind unsaid.
    if (choices.stripGps) Refuse("--strip-gps cannot take the position out of a TIFF yet");
    std::vector<uint8_t> output = rtl::TranslateOutOfMemory([&] {
        const Format& f = reader_->format;
        std::vector<uint8_t> out(file_.begin(), file_.end());
        StripTable table(out, f.strips);
        const PixelRect& changed = raster_.changed();
        uint32_t first = uint32_t(changed.top) / f.rowsPerStrip;
        uint32_t end = uint32_t(changed.empty() ? 0 : changed.top + changed.height);
        int quality = std::clamp(choices.quality.value_or(estimatedQuality_), 1, 100);
        bool shared = false;
        if (!f.jpegTables.empty() && !changed.empty()) {
            // Strips with tables of their own would leave them to the strips
            // decoded after them: unless the source's tables can be made
            // again, every strip carries its own.
            const std::optional<int> same = QualityOfTables(f, estimatedQuality_);
            shared = same && (!choices.quality || *choices.quality == *same);
            if (shared) quality = *same;
            else first = 0, end = f.height;
        }
        std::optional<StripEncoder> encoder;
        std::vector<uint8_t> strip, shown(raster_.rowBytes());
        for (uint32_t s = first; uint64_t(s) * f.rowsPerStrip < end; ++s) {
            const uint32_t rows = reader_->decode(s, strip);
            bool differs = false;
            for (uint32_t r = 0; r < rows; ++r) {
                uint8_t* row = strip.data() + r * f.rowBytes();
                const uint8_t* drawn = raster_.row(int(s * f.rowsPerStrip + r));
                ToRaster(f, row, shown.data(), raster_.channels());
                if (std::memcmp(shown.data(), drawn, shown.size()) != 0)
                    differs |= MergeDrawn(f, row, shown.data(), drawn, raster_.channels());
            }
            if (!differs && (shared || f.jpegTables.empty())) continue;
            if (!encoder) encoder.emplace(f, quality, shared);
            table.put(s, encoder->encode(s, strip));
        }
        table.finish();
        if (!choices.tag.empty()) AddTagDirectory(out, choices.tag);
        return out;
    });
    sink(output);
}

namespace {

std::unique_ptr<RasterFile> Read(std::span<const uint8_t> file, uint64_t maxPixels)
{
    return std::make_unique<TiffFile>(file, maxPixels);
}

}  // namespace

const RasterFormat kTiffFormat = {"TIFF", ReadTiffSize, Read, IsTagged};

std::vector<uint8_t> TiffFile::exifPayload() const
{
    std::vector<uint8_t> payload = {'E', 'x', 'i', 'f', 0, 0};
    payload.insert(payload.end(), file_.begin(), file_.end());
    return payload;
}

}  // namespace picture
