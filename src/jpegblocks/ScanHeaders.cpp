// A marker reader in the manner of a small decoder: a context that moves
// through named states (before SOI, before the frame, before the scan) and
// checks every field where it reads it. Where libjpeg would stop, or warn
// that the file is damaged, it throws libjpeg's message code; where the file
// is sound but needs more than this writer does, it answers nullopt.
#include "ScanHeaders.h"

#include "FrameReader.h"
#include "rtl/Exceptions.h"

#include <algorithm>
#include <cstdio>  // jpeglib.h uses FILE without declaring it

#include <jpeglib.h>
// after jpeglib.h, whose types it uses
#include <jerror.h>

namespace jpegblocks {

namespace {

// libjpeg's own limit on either side of the picture.
constexpr int kMaxDimension = 65500;
// libjpeg accepts up to ten components; a picture needs 1, 3 or 4.
constexpr int kMaxComponents = 10;

// Marker codes by their names.
using namespace jpegstream;

[[noreturn]] void damaged(int code, std::initializer_list<int> parameters = {})
{
    throw rtl::JpegError(code, parameters);
}

// Big-endian reads inside one marker segment; reading past its declared
// length is the segment's own fault, reading past the file a truncation.
class Segment {
public:
    Segment(std::span<const uint8_t> file, size_t begin, size_t end) : file_(file), pos_(begin), end_(end) {}

    size_t remaining() const { return end_ - pos_; }
    std::span<const uint8_t> body() const { return file_.subspan(pos_, end_ - pos_); }
    uint8_t u8()
    {
        if (pos_ >= end_) damaged(JERR_BAD_LENGTH);
        return file_[pos_++];
    }
    int u16()
    {
        const int high = u8();
        return (high << 8) | u8();
    }

private:
    std::span<const uint8_t> file_;
    size_t pos_;
    size_t end_;
};

class HeaderReader {
public:
    HeaderReader(std::span<const uint8_t> file, const FrameInfo* frame) : file_(file), frame_(frame) {}

    std::optional<SequentialScan> run()
    {
        // libjpeg insists on SOI as the very first two bytes: anything else
        // is not taken for a JPEG file at all.
        if (file_.size() < 2 || file_[0] != 0xFF || file_[1] != SOI)
            damaged(JERR_NO_SOI, {file_.size() > 0 ? file_[0] : 0, file_.size() > 1 ? file_[1] : 0});
        pos_ = 2;
        state_ = State::BeforeFrame;
        while (state_ != State::ScanFound) {
            const uint8_t marker = nextMarker();
            if (!handle(marker)) return std::nullopt;
        }
        return finish();
    }

private:
    enum class State { BeforeSoi, BeforeFrame, BeforeScan, ScanFound };

    // The next marker code; fill bytes (extra FFs) are legal, anything else
    // between segments is data libjpeg skips with a warning.
    uint8_t nextMarker()
    {
        if (pos_ >= file_.size()) damaged(JWRN_JPEG_EOF);
        if (file_[pos_] != 0xFF) damaged(JWRN_EXTRANEOUS_DATA);
        while (pos_ < file_.size() && file_[pos_] == 0xFF) ++pos_;
        if (pos_ >= file_.size()) damaged(JWRN_JPEG_EOF);
        const uint8_t code = file_[pos_++];
        if (code == 0) damaged(JWRN_EXTRANEOUS_DATA);  // a stuffed zero outside entropy-coded data
        return code;
    }

    // The segment after a marker's length field; its declared length must
    // lie inside the file. libjpeg treats a length below 2 as an empty
    // segment for the markers it skips.
    Segment segment()
    {
        if (file_.size() - pos_ < 2) damaged(JWRN_JPEG_EOF);
        const size_t length = (size_t{file_[pos_]} << 8) | file_[pos_ + 1];
        const size_t begin = pos_ + 2;
        const size_t end = begin + (length >= 2 ? length - 2 : 0);
        if (end > file_.size()) damaged(JWRN_JPEG_EOF);
        lengthField_ = length;
        pos_ = end;
        return Segment(file_, begin, end);
    }

    // False when the file is sound but not one this writer handles.
    bool handle(uint8_t marker)
    {
        switch (marker) {
        case SOI:
            damaged(JERR_SOI_DUPLICATE);
        case SOF0:
        case SOF1:
            readFrame();
            return true;
        case SOF2:
        case SOF3:
        case SOF9:
        case SOF10:
        case SOF11:
            return false;  // progressive, lossless or arithmetic: the coefficient path takes them
        case SOF5:
        case SOF6:
        case SOF7:
        case JPG:
        case SOF13:
        case SOF14:
        case SOF15:
            damaged(JERR_SOF_UNSUPPORTED, {marker});
        case DHT:
            readHuffmanTables();
            return true;
        case DQT:
            readQuantTables();
            return true;
        case DRI:
            readRestartInterval();
            return true;
        case SOS:
            return readScan();
        case EOI:
            damaged(JERR_NO_IMAGE);
        case COM:
        case DAC:
        case DNL:
            segment();
            return true;
        case TEM:
            return true;
        default:
            // JFIF and Adobe segments decide the colour transform, which
            // libjpeg reads for the frame.
            if (marker >= APP0 && marker <= APP15) {
                segment();
                return true;
            }
            if (marker >= RST0 && marker <= RST7) return true;  // parameterless, ignored outside a scan
            damaged(JERR_UNKNOWN_MARKER, {marker});
        }
    }

    void readFrame()
    {
        if (state_ != State::BeforeFrame) damaged(JERR_SOF_DUPLICATE);
        Segment s = segment();
        const int precision = s.u8();
        const int height = s.u16();
        const int width = s.u16();
        const int count = s.u8();
        // libjpeg needs the height in the frame header: a height given later
        // by DNL is not supported, and neither is an empty picture.
        if (height <= 0 || width <= 0 || count <= 0) damaged(JERR_EMPTY_IMAGE);
        if (lengthField_ != 8 + 3 * static_cast<size_t>(count)) damaged(JERR_BAD_LENGTH);
        if (height > kMaxDimension || width > kMaxDimension) damaged(JERR_IMAGE_TOO_BIG, {kMaxDimension});
        if (precision != 8) damaged(JERR_BAD_PRECISION, {precision});  // this libjpeg decodes 8-bit samples only
        if (count > kMaxComponents) damaged(JERR_COMPONENT_COUNT, {count, kMaxComponents});
        components_.resize(static_cast<size_t>(count));
        for (FrameComponent& c : components_) {
            c.id = s.u8();
            const int sampling = s.u8();
            c.quantIndex = s.u8();
            const int h = sampling >> 4, v = sampling & 15;
            if (h < 1 || h > 4 || v < 1 || v > 4) damaged(JERR_BAD_SAMPLING);
        }
        state_ = State::BeforeScan;
    }

    void readHuffmanTables()
    {
        std::vector<DhtTable> tables;
        if (const int fault = ReadDhtSegment(segment().body(), tables)) damaged(fault);
        for (DhtTable& table : tables) (table.tableClass == 1 ? acTables_ : dcTables_)[table.slot] = std::move(table.codes);
    }

    void readQuantTables()
    {
        Segment s = segment();
        while (s.remaining() > 0) {
            const int header = s.u8();
            const bool wide = (header >> 4) != 0;  // libjpeg reads any nonzero precision as 16-bit
            const int slot = header & 0x0F;
            if (slot >= 4) damaged(JERR_DQT_INDEX, {slot});
            // The values are libjpeg's to read for the frame; a table cut
            // short is this segment's fault.
            for (int k = 0; k < 64; ++k) {
                if (wide)
                    s.u16();
                else
                    s.u8();
            }
            quantDefined_[slot] = true;
        }
    }

    void readRestartInterval()
    {
        segment();
        if (lengthField_ != 4) damaged(JERR_BAD_LENGTH);
    }

    bool readScan()
    {
        if (state_ != State::BeforeScan) damaged(JERR_SOS_NO_SOF);
        Segment s = segment();
        const int count = s.u8();
        if (lengthField_ != 6 + 2 * static_cast<size_t>(count) || count < 1 || count > 4) damaged(JERR_BAD_LENGTH);
        std::vector<bool> used(components_.size(), false);
        for (int i = 0; i < count; ++i) {
            const int id = s.u8();
            const int tables = s.u8();
            // libjpeg matches each selector to a frame component not yet in
            // the scan (it looks among the first four only).
            int found = -1;
            for (size_t c = 0; c < std::min<size_t>(components_.size(), 4); ++c)
                if (components_[c].id == id && !used[c]) {
                    found = static_cast<int>(c);
                    break;
                }
            if (found < 0) damaged(JERR_BAD_COMPONENT_ID, {id});
            used[found] = true;
            scan_.push_back({found, tables >> 4, tables & 15});
        }
        const int ss = s.u8(), se = s.u8(), approximation = s.u8();
        // Spectral selection and successive approximation mean nothing in a
        // sequential scan; libjpeg warns and ignores them.
        if (ss != 0 || se != 63 || approximation != 0) damaged(JWRN_NOT_SEQUENTIAL);
        dataBegin_ = pos_;
        state_ = State::ScanFound;
        // A first scan without every component is one of several: the
        // coefficient path rewrites those.
        return count == static_cast<int>(components_.size());
    }

    std::optional<SequentialScan> finish()
    {
        for (const FrameComponent& c : components_)
            if (c.quantIndex >= 4 || !quantDefined_[c.quantIndex]) damaged(JERR_NO_QUANT_TABLE, {c.quantIndex});
        for (const ScanComponent& c : scan_) {
            // Tables 0 and 1 left out of the file take libjpeg's defaults
            // (motion-JPEG frames do that); the coefficient path handles them.
            if (c.dcTable >= 4 || c.acTable >= 4) damaged(JERR_NO_HUFF_TABLE, {std::max(c.dcTable, c.acTable)});
            if (!dcTables_[c.dcTable] || !acTables_[c.acTable]) {
                if (c.dcTable >= 2 || c.acTable >= 2) damaged(JERR_NO_HUFF_TABLE, {std::max(c.dcTable, c.acTable)});
                return std::nullopt;
            }
        }
        // Two components, or five and more: no picture to draw on.
        const size_t count = components_.size();
        if (count != 1 && count != 3 && count != 4) return std::nullopt;

        SequentialScan result;
        result.frame = frame_ != nullptr ? *frame_ : ReadFrameInfo(file_);
        const FrameInfo& f = result.frame;
        if (count == 1) {
            result.mcusAcross = f.components[0].blocksAcross;
            result.mcusDown = f.components[0].blocksDown;
        } else {
            int blocksInMcu = 0;
            for (const ComponentInfo& c : f.components) blocksInMcu += c.h * c.v;
            if (blocksInMcu > kMaxBlocksInMcu) damaged(JERR_BAD_MCU_SIZE);
            // libjpeg cannot upsample by a fraction, so such a picture can
            // be neither decoded nor redrawn.
            for (const ComponentInfo& c : f.components)
                if (f.maxH % c.h != 0 || f.maxV % c.v != 0) return std::nullopt;
            result.mcusAcross = f.mcusAcross;
            result.mcusDown = f.mcusDown;
        }
        result.dcTables = dcTables_;
        result.acTables = acTables_;
        result.components = scan_;
        result.dataBegin = dataBegin_;
        return result;
    }

    std::span<const uint8_t> file_;
    const FrameInfo* frame_;   // libjpeg's reading of the frame, when the caller has it
    size_t pos_ = 0;
    size_t lengthField_ = 0;
    State state_ = State::BeforeSoi;
    // What the frame header says of each component, as far as the markers
    // after it refer to it; the frame itself is libjpeg's to describe.
    struct FrameComponent {
        int id = 0;
        int quantIndex = 0;
    };
    std::vector<FrameComponent> components_;
    std::array<bool, 4> quantDefined_{};
    std::array<std::optional<HuffmanCodeTable>, 4> dcTables_;
    std::array<std::optional<HuffmanCodeTable>, 4> acTables_;
    std::vector<ScanComponent> scan_;
    size_t dataBegin_ = 0;
};

}  // namespace

std::optional<SequentialScan> ReadSequentialHeaders(std::span<const uint8_t> file)
{
    return HeaderReader(file, nullptr).run();
}

std::optional<SequentialScan> ReadSequentialHeaders(std::span<const uint8_t> file, const FrameInfo& frame)
{
    return HeaderReader(file, &frame).run();
}

}  // namespace jpegblocks
