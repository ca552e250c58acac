// The walk in the manner of a small decoder: a context that moves through
// named states (before the frame, before the first scan, among the scans)
// and checks every field where it reads it, in the order libjpeg does.
#include "Codestream.h"

#include "rtl/Exceptions.h"

#include <algorithm>
#include <cstring>

#include <cstdio>  // jpeglib.h uses FILE without declaring it
#include <jpeglib.h>
// after jpeglib.h, whose types it uses
#include <jerror.h>

namespace jpegstream {

void CodestreamFault::raise() const
{
    // Messages that name values name at most four.
    const auto p = [&](size_t i) { return i < parameters.size() ? parameters[i] : 0; };
    switch (parameters.size()) {
    case 0: throw rtl::JpegError(code);
    case 1: throw rtl::JpegError(code, {p(0)});
    case 2: throw rtl::JpegError(code, {p(0), p(1)});
    case 3: throw rtl::JpegError(code, {p(0), p(1), p(2)});
    default: throw rtl::JpegError(code, {p(0), p(1), p(2), p(3)});
    }
}

const CodestreamFault* Codestream::faultBefore(size_t scan) const
{
    return fault && !fault->inData && fault->scan <= scan ? &*fault : nullptr;
}

namespace {

// libjpeg's own limit on either side of the picture.
constexpr int kMaxDimension = 65500;
// libjpeg accepts up to ten components.
constexpr int kMaxComponents = 10;

// Thrown inside the walk once the fault is kept; caught where it starts.
struct Stopped {};

class Walk {
public:
    Walk(std::span<const uint8_t> file, Codestream& out) : file_(file), out_(out) {}

    void run()
    {
        try {
            // libjpeg insists on SOI as the very first two bytes: anything
            // else is not taken for a JPEG file at all.
            if (file_.size() < 2 || file_[0] != 0xFF || file_[1] != SOI)
                damaged(JERR_NO_SOI, {file_.size() > 0 ? file_[0] : 0, file_.size() > 1 ? file_[1] : 0});
            out_.segments.push_back({SOI, 0, 2, 0, -1});
            pos_ = 2;
            while (handle(nextMarker())) {
            }
        } catch (const Stopped&) {
        }
    }

private:
    enum class State { BeforeFrame, BeforeScan, AmongScans };

    // Big-endian reads inside one marker segment; reading past its
    // declared length is the segment's own fault.
    class SegmentReader {
    public:
        SegmentReader(Walk& walk, std::span<const uint8_t> body) : walk_(walk), body_(body) {}

        size_t remaining() const { return body_.size() - pos_; }
        uint8_t u8()
        {
            if (pos_ >= body_.size()) walk_.damaged(JERR_BAD_LENGTH);
            return body_[pos_++];
        }
        int u16()
        {
            const int high = u8();
            return (high << 8) | u8();
        }

    private:
        Walk& walk_;
        std::span<const uint8_t> body_;
        size_t pos_ = 0;
    };

    [[noreturn]] void damaged(int code, std::initializer_list<int> parameters = {})
    {
        out_.fault = CodestreamFault{code, parameters, out_.scans.size(), inData_};
        if (inData_) out_.fault->scan = out_.scans.size() - 1;
        throw Stopped{};
    }

    // The next marker code, its fill bytes (extra FFs, which are legal)
    // counted; anything else between segments is data libjpeg skips with
    // a warning.
    uint8_t nextMarker()
    {
        markerBegin_ = pos_;
        if (pos_ >= file_.size()) damaged(JWRN_JPEG_EOF);
        if (file_[pos_] != 0xFF) damaged(JWRN_EXTRANEOUS_DATA);
        while (pos_ < file_.size() && file_[pos_] == 0xFF) ++pos_;
        if (pos_ >= file_.size()) damaged(JWRN_JPEG_EOF);
        fill_ = static_cast<int>(pos_ - markerBegin_) - 1;
        const uint8_t code = file_[pos_++];
        if (code == 0) damaged(JWRN_EXTRANEOUS_DATA);  // a stuffed zero outside entropy-coded data
        return code;
    }

    // Keeps a marker without a length field.
    void parameterless(uint8_t marker)
    {
        out_.segments.push_back({marker, markerBegin_, pos_ - markerBegin_, fill_, -1});
        if (state_ != State::AmongScans) out_.oddHeaders = true;
    }

    // Keeps the segment after a marker and returns its body; its declared
    // length must lie inside the file. libjpeg treats a length below 2 as
    // an empty segment for the markers it skips.
    std::span<const uint8_t> segment(uint8_t marker)
    {
        if (file_.size() - pos_ < 2) damaged(JWRN_JPEG_EOF);
        const size_t length = (size_t{file_[pos_]} << 8) | file_[pos_ + 1];
        const size_t begin = pos_ + 2;
        const size_t end = begin + (length >= 2 ? length - 2 : 0);
        if (end > file_.size()) damaged(JWRN_JPEG_EOF);
        if (length < 2 && state_ != State::AmongScans) out_.oddHeaders = true;
        out_.segments.push_back({marker, markerBegin_, end - markerBegin_, fill_, static_cast<int>(length)});
        pos_ = end;
        return file_.subspan(begin, end - begin);
    }

    // False once the walk has reached EOI.
    bool handle(uint8_t marker)
    {
        switch (marker) {
        case SOI:
            damaged(JERR_SOI_DUPLICATE);
        case SOF0: case SOF1: case SOF2: case SOF3: case SOF9: case SOF10: case SOF11:
            readFrame(marker);
            return true;
        case SOF5: case SOF6: case SOF7: case JPG: case SOF13: case SOF14: case SOF15:
            if (state_ != State::AmongScans) out_.frameMarkers.push_back(marker);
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
            readScan();
            readData();
            return true;
        case EOI:
            if (state_ != State::AmongScans) damaged(JERR_NO_IMAGE);
            parameterless(EOI);
            out_.endsAtItsOnlyEndMarker = !out_.oddHeaders && pos_ == file_.size();
            return false;
        case COM: case DAC: case DNL:
            segment(marker);
            return true;
        case TEM:
            parameterless(marker);
            return true;
        default:
            if (IsApplication(marker)) {
                segment(marker);
                return true;
            }
            // Parameterless, and ignored outside a scan.
            if (IsRestart(marker)) {
                parameterless(marker);
                return true;
            }
            damaged(JERR_UNKNOWN_MARKER, {marker});
        }
    }

    void readFrame(uint8_t marker)
    {
        if (state_ != State::AmongScans) out_.frameMarkers.push_back(marker);
        if (state_ != State::BeforeFrame) damaged(JERR_SOF_DUPLICATE);
        const std::span<const uint8_t> body = segment(marker);
        FrameHeader& frame = out_.frame.emplace();
        frame.marker = marker;
        frame.segment = out_.segments.size() - 1;
        SegmentReader s(*this, body);
        frame.precision = s.u8();
        frame.height = s.u16();
        frame.width = s.u16();
        const int count = s.u8();
        // libjpeg needs the height in the frame header: a height given later
        // by DNL is not supported, and neither is an empty picture.
        if (frame.height <= 0 || frame.width <= 0 || count <= 0) damaged(JERR_EMPTY_IMAGE);
        if (body.size() != 6 + 3 * static_cast<size_t>(count)) damaged(JERR_BAD_LENGTH);
        if (frame.height > kMaxDimension || frame.width > kMaxDimension) damaged(JERR_IMAGE_TOO_BIG, {kMaxDimension});
        // This libjpeg decodes 8-bit samples only.
        if (frame.precision != 8) damaged(JERR_BAD_PRECISION, {frame.precision});
        if (count > kMaxComponents) damaged(JERR_COMPONENT_COUNT, {count, kMaxComponents});
        std::vector<FrameComponent> components(static_cast<size_t>(count));
        for (FrameComponent& c : components) {
            c.id = s.u8();
            const int sampling = s.u8();
            c.quantSlot = s.u8();
            c.h = sampling >> 4;
            c.v = sampling & 15;
            if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4) damaged(JERR_BAD_SAMPLING);
        }
        frame.components = std::move(components);
        state_ = State::BeforeScan;
    }

    void readHuffmanTables()
    {
        std::vector<DhtTable> read;
        if (const int fault = ReadDhtSegment(segment(DHT), read)) damaged(fault);
        for (DhtTable& table : read) {
            tables_[size_t(table.tableClass)][size_t(table.slot)] = static_cast<int>(out_.tables.size());
            HuffmanDefinition& definition = out_.tables.emplace_back();
            static_cast<DhtTable&>(definition) = std::move(table);
            definition.segment = out_.segments.size() - 1;
        }
    }

    void readQuantTables()
    {
        SegmentReader s(*this, segment(DQT));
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
            quantDefined_[size_t(slot)] = true;
        }
    }

    void readRestartInterval()
    {
        const std::span<const uint8_t> body = segment(DRI);
        if (out_.segments.back().lengthField != 4) damaged(JERR_BAD_LENGTH);
        restartInterval_ = body[0] << 8 | body[1];
    }

    void readScan()
    {
        if (state_ == State::BeforeFrame) damaged(JERR_SOS_NO_SOF);
        const std::span<const uint8_t> body = segment(SOS);
        ScanHeader scan;
        scan.segment = out_.segments.size() - 1;
        SegmentReader s(*this, body);
        const int count = s.u8();
        if (body.size() != 4 + 2 * static_cast<size_t>(count) || count < 1 || count > 4) damaged(JERR_BAD_LENGTH);
        readSelectors(s, count, scan);
        scan.ss = s.u8();
        scan.se = s.u8();
        const int approximation = s.u8();
        scan.ah = approximation >> 4;
        scan.al = approximation & 15;
        checkSpectralFields(scan);
        scan.restartInterval = restartInterval_;
        scan.tables = tables_;
        scan.quantDefined = quantDefined_;
        scan.dataBegin = pos_;
        out_.scans.push_back(std::move(scan));
        state_ = State::AmongScans;
    }

    void readSelectors(SegmentReader& s, int count, ScanHeader& scan)
    {
        const std::vector<FrameComponent>& components = out_.frame->components;
        std::vector<bool> used(components.size(), false);
        for (int i = 0; i < count; ++i) {
            const int id = s.u8();
            const int tables = s.u8();
            // libjpeg matches each selector to a frame component not yet in
            // the scan (it looks among the first four only).
            int found = -1;
            for (size_t c = 0; c < std::min<size_t>(components.size(), 4); ++c)
                if (components[c].id == id && !used[c]) {
                    found = static_cast<int>(c);
                    break;
                }
            if (found < 0) damaged(JERR_BAD_COMPONENT_ID, {id});
            used[size_t(found)] = true;
            scan.selectors.push_back({found, tables >> 4, tables & 15});
        }
    }

    // What the frame's coding makes of the spectral selection and the
    // successive approximation, as libjpeg's decoders check them.
    void checkSpectralFields(const ScanHeader& scan)
    {
        const FrameHeader& frame = *out_.frame;
        if (frame.progressive()) {
            bool bad = scan.ss == 0 ? scan.se != 0 : scan.se < scan.ss || scan.se > 63 || scan.selectors.size() != 1;
            if ((scan.ah != 0 && scan.al != scan.ah - 1) || scan.al > 13) bad = true;
            if (bad) damaged(JERR_BAD_PROGRESSION, {scan.ss, scan.se, scan.ah, scan.al});
        } else if (!frame.lossless()) {
            // They mean nothing in a sequential scan; libjpeg warns and
            // ignores them.
            if (scan.ss != 0 || scan.se != 63 || scan.ah != 0 || scan.al != 0) damaged(JWRN_NOT_SEQUENTIAL);
        }
    }

    // Finds the restart markers in the scan's entropy-coded data and the
    // marker that ends it, where the walk goes on.
    void readData()
    {
        ScanHeader& scan = out_.scans.back();
        inData_ = true;
        const uint8_t* data = file_.data();
        const size_t size = file_.size();
        size_t at = scan.dataBegin;
        for (;;) {
            const void* hit = at < size ? std::memchr(data + at, 0xFF, size - at) : nullptr;
            if (hit == nullptr) damaged(JWRN_JPEG_EOF);
            const size_t ff = static_cast<size_t>(static_cast<const uint8_t*>(hit) - data);
            size_t code = ff + 1;
            if (code < size && data[code] == 0) {  // a stuffed zero
                at = code + 1;
                continue;
            }
            while (code < size && data[code] == 0xFF) ++code;  // fill bytes before a marker
            if (code >= size) damaged(JWRN_JPEG_EOF);
            if (data[code] == 0) {
                scan.oddStuffing = std::min(scan.oddStuffing, ff);
                at = code + 1;
                continue;
            }
            scan.markers.push_back({ff, data[code], code + 1});
            if (!IsRestart(data[code])) break;
            at = code + 1;
        }
        inData_ = false;
        pos_ = scan.markers.back().at;
    }

    std::span<const uint8_t> file_;
    Codestream& out_;
    State state_ = State::BeforeFrame;
    size_t pos_ = 0;
    size_t markerBegin_ = 0;
    int fill_ = 0;
    bool inData_ = false;
    int restartInterval_ = 0;
    std::array<std::array<int, 4>, 2> tables_{{{-1, -1, -1, -1}, {-1, -1, -1, -1}}};
    std::array<bool, 4> quantDefined_{};
};

}  // namespace

Codestream ReadCodestream(std::span<const uint8_t> file)
{
    Codestream stream;
    Walk(file, stream).run();
    return stream;
}

}  // namespace jpegstream
