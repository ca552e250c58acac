// The patch is planned in full before a byte is written: find the restart
// intervals, walk to the band, decode it, let the caller redraw, encode the
// touched MCUs, decide how the data after them lines up. Only then does the
// output go out, mostly as spans of the source itself.
//
// Where the code after the last touched MCU does not end on the bit offset
// the source had there, everything behind it would have to move by a few
// bits: a shifted copy of the rest of the scan, whose exact end would take a
// walk through all of it to find. So the re-encoded blocks absorb the
// difference: a ZRL code before a block's EOB (sixteen zeros that the block
// has anyway) changes its length without changing a coefficient, and a few
// of them bring the output back onto the source's byte grid. The rest is
// then a plain byte copy. Only when the tables or the blocks leave no room
// for that is the rest shifted.
//
// The recode for tables without room shares the walk to the band, its
// decoding and its redraw; it then reads and writes every MCU in turn.
#include "HuffmanPatch.h"

#include "EntropyReader.h"
#include "FrameReader.h"
#include "ScanCoder.h"
#include "ScanHeaders.h"

#include "rtl/Exceptions.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

namespace jpegblocks {

namespace {

constexpr uint8_t kRst0 = 0xD0;
constexpr uint8_t kEoi = 0xD9;

// The stretches of entropy-coded data between restart markers: stretch i
// is [begin[i], end[i]), end[i] being the first FF of the marker after it.
struct Stretches {
    std::vector<size_t> begin;
    std::vector<size_t> end;
};

// Finds every restart marker and the marker that ends the scan. Returns
// nullopt when that is not EOI (another scan follows) or when the markers
// are sound but unusual; throws when they break the interval structure.
std::optional<Stretches> FindStretches(std::span<const uint8_t> file, size_t dataBegin, int64_t intervals)
{
    Stretches s;
    s.begin.push_back(dataBegin);
    const uint8_t* data = file.data();
    const size_t size = file.size();
    size_t at = dataBegin;
    for (;;) {
        const void* hit = at < size ? std::memchr(data + at, 0xFF, size - at) : nullptr;
        if (hit == nullptr) throw rtl::JpegError(JWRN_JPEG_EOF);
        const size_t ff = static_cast<size_t>(static_cast<const uint8_t*>(hit) - data);
        size_t code = ff + 1;
        if (code < size && data[code] == 0) {
            at = code + 1;
            continue;
        }
        while (code < size && data[code] == 0xFF) ++code;  // fill bytes before a marker
        if (code >= size) throw rtl::JpegError(JWRN_JPEG_EOF);
        // FF FF 00 is a data FF to libjpeg, a marker's start to this reader.
        if (data[code] == 0) return std::nullopt;
        s.end.push_back(ff);
        const auto found = static_cast<int64_t>(s.end.size());
        if (data[code] >= kRst0 && data[code] <= kRst0 + 7) {
            if (data[code] != kRst0 + ((found - 1) & 7)) throw rtl::JpegError(JWRN_MUST_RESYNC);
            // A restart marker after the last interval: sound when EOI
            // follows at once, but not worth a path of its own.
            if (found >= intervals) return std::nullopt;
            s.begin.push_back(code + 1);
            at = code + 1;
            continue;
        }
        if (found < intervals) throw rtl::JpegError(JWRN_HIT_MARKER);
        if (data[code] != kEoi) return std::nullopt;
        return s;
    }
}

// Numbers of ZRL codes per AC table whose lengths add up to `needed` bits
// modulo 8, as few bits as possible; nullopt when the room allows none.
std::optional<std::array<int, 4>> ChooseZrlCounts(int needed, const std::array<int, 4>& lengths,
                                                   const std::array<int, 4>& room)
{
    std::array<int, 4> limit{};
    for (int t = 0; t < 4; ++t) limit[t] = lengths[t] > 0 ? std::min(room[t], 7) : 0;
    std::optional<std::array<int, 4>> best;
    int bestBits = INT_MAX;
    for (int a = 0; a <= limit[0]; ++a)
        for (int b = 0; b <= limit[1]; ++b)
            for (int c = 0; c <= limit[2]; ++c)
                for (int d = 0; d <= limit[3]; ++d) {
                    const int bits = a * lengths[0] + b * lengths[1] + c * lengths[2] + d * lengths[3];
                    if (bits % 8 == needed && bits < bestBits) {
                        best = std::array<int, 4>{a, b, c, d};
                        bestBits = bits;
                    }
                }
    return best;
}

// One scan and the band of it a redraw works on: where its MCUs and
// restart intervals are, and how the band is decoded and redrawn.
class ScanWalk {
protected:
    // `touched` is in the frame's MCUs and inside the frame.
    ScanWalk(std::span<const uint8_t> file, const SequentialScan& scan, const McuRect& touched)
        : file_(file), scan_(scan), frame_(scan.frame), coder_(scan), reader_(file),
          alone_(scan.frame.components.size() == 1)
    {
        across_ = scan.mcusAcross;
        total_ = int64_t{scan.mcusAcross} * scan.mcusDown;
        interval_ = frame_.restartInterval;
        intervals_ = interval_ > 0 ? (total_ + interval_ - 1) / interval_ : 1;
        // The band the redraw sees is whole MCU rows of the frame; the scan
        // of a lone component has maxH x maxV of its MCUs in each of them.
        band_.firstMcuRow = std::max(0, touched.y0 - 1);
        band_.mcuRows = std::min(frame_.mcusDown, touched.y1 + 1) - band_.firstMcuRow;
        const int unitsX = alone_ ? frame_.maxH : 1, unitsY = alone_ ? frame_.maxV : 1;
        touched_ = {touched.x0 * unitsX, touched.y0 * unitsY, std::min(touched.x1 * unitsX, scan.mcusAcross),
                    std::min(touched.y1 * unitsY, scan.mcusDown)};
        bandBegin_ = int64_t{band_.firstMcuRow} * unitsY * across_;
        bandEnd_ = std::min(int64_t{band_.firstMcuRow + band_.mcuRows} * unitsY, int64_t{scan.mcusDown}) * across_;
    }

    struct McuSpan {
        SourcePos start, end;
        Predictors after{};   // the DC predictors once the MCU is decoded
    };

    bool isTouched(int64_t m) const
    {
        const int64_t row = m / across_, column = m % across_;
        return row >= touched_.y0 && row < touched_.y1 && column >= touched_.x0 && column < touched_.x1;
    }
    bool startsInterval(int64_t m) const { return interval_ > 0 && m % interval_ == 0; }
    int64_t intervalOf(int64_t m) const { return interval_ > 0 ? m / interval_ : 0; }
    int64_t intervalEnd(int64_t index) const
    {
        return interval_ > 0 ? std::min(total_, (index + 1) * interval_) : total_;
    }
    static uint8_t restartMarker(int64_t index) { return static_cast<uint8_t>(kRst0 + (index & 7)); }

    const McuSpan& position(int64_t m) const { return spans_[static_cast<size_t>(m - bandBegin_)]; }

    using McuBlocks = std::array<Block*, kMaxBlocksInMcu>;
    McuBlocks blocksOf(int64_t m)
    {
        McuBlocks blocks{};
        const int row = static_cast<int>(m / across_), column = static_cast<int>(m % across_);
        size_t i = 0;
        for (const McuBlock& b : coder_.blocks()) {
            const ComponentInfo& c = frame_.components[b.component];
            const int down = alone_ ? 1 : c.v, across = alone_ ? 1 : c.h;
            blocks[i++] = &band_.at(frame_, b.component, row * down + b.dy, column * across + b.dx);
        }
        return blocks;
    }

    bool findStretches()
    {
        auto stretches = FindStretches(file_, scan_.dataBegin, intervals_);
        if (!stretches) return false;
        stretches_ = std::move(*stretches);
        return true;
    }

    void seekInterval(int64_t index)
    {
        const size_t begin = stretches_.begin[static_cast<size_t>(index)];
        reader_.seek({begin, 0}, begin, stretches_.end[static_cast<size_t>(index)]);
    }

    // Walks past the MCUs [from, to) keeping nothing but the DC predictors;
    // from is 0, the start of an interval, or where the last walk stopped.
    // An interval that ends in the walk must end where its data does.
    bool skipMcus(int64_t from, int64_t to, Predictors& predictors)
    {
        for (int64_t m = from; m < to;) {
            if (m == 0 || startsInterval(m)) {
                seekInterval(intervalOf(m));
                predictors = {};
            }
            const int64_t end = intervalEnd(intervalOf(m));
            const int64_t stop = std::min(to, end);
            if (!coder_.skip(reader_, static_cast<int>(stop - m), predictors)) return false;
            if (stop == end && !reader_.atEnd()) throw rtl::JpegError(JWRN_EXTRANEOUS_DATA);
            m = stop;
        }
        return true;
    }

    // Walks from `walkFrom` (0 or the start of an interval) to the band and
    // decodes it.
    bool decodeBand(int64_t walkFrom)
    {
        band_.blocks.resize(frame_.components.size());
        for (size_t c = 0; c < frame_.components.size(); ++c)
            band_.blocks[c].resize(static_cast<size_t>(frame_.components[c].blocksAcross) *
                                   BandBlockRows(frame_, static_cast<int>(c), band_.firstMcuRow, band_.mcuRows));
        Predictors predictors{};
        if (!skipMcus(walkFrom, bandBegin_, predictors)) return false;
        bandPredictors_ = predictors;

        spans_.resize(static_cast<size_t>(bandEnd_ - bandBegin_));
        for (int64_t m = bandBegin_; m < bandEnd_; ++m) {
            if (m == 0 || startsInterval(m)) {
                if (m > bandBegin_ && !reader_.atEnd()) throw rtl::JpegError(JWRN_EXTRANEOUS_DATA);
                seekInterval(intervalOf(m));
                predictors = {};
            }
            McuSpan& span = spans_[static_cast<size_t>(m - bandBegin_)];
            span.start = reader_.position();
            if (!coder_.decode(reader_, blocksOf(m).data(), predictors)) return false;
            span.end = reader_.position();
            span.after = predictors;
        }
        if (bandEnd_ == intervalEnd(intervalOf(bandEnd_ - 1)) && !reader_.atEnd())
            throw rtl::JpegError(JWRN_EXTRANEOUS_DATA);
        return true;
    }

    // Whatever the redraw does to the blocks of an MCU it was not asked to
    // touch, the MCUs `written(m)` names that are written keep the source's
    // coefficients.
    template <class Written>
    void redrawBand(const Redraw& redraw, const Written& written)
    {
        std::vector<std::pair<Block*, Block>> kept;
        for (int64_t m = bandBegin_; m < bandEnd_; ++m) {
            if (isTouched(m) || !written(m)) continue;
            const McuBlocks blocks = blocksOf(m);
            for (size_t b = 0; b < coder_.blocks().size(); ++b) kept.emplace_back(blocks[b], *blocks[b]);
        }
        redraw(frame_, band_);
        for (const auto& [block, original] : kept) *block = original;
    }

    std::span<const uint8_t> file_;
    const SequentialScan& scan_;
    FrameInfo frame_;
    ScanCoder coder_;                       // with the file's tables
    EntropyReader reader_;
    bool alone_;                            // one component, one block per MCU of the scan
    McuRect touched_;                       // in the scan's MCUs
    int across_ = 0;                        // the scan's MCUs per row
    int64_t total_ = 0;
    int64_t interval_ = 0;
    int64_t intervals_ = 1;
    Stretches stretches_;
    CoefficientBand band_;
    int64_t bandBegin_ = 0, bandEnd_ = 0;   // MCU indices
    Predictors bandPredictors_{};
    std::vector<McuSpan> spans_;            // per MCU of the band
};

class Patcher : ScanWalk {
public:
    Patcher(std::span<const uint8_t> file, const SequentialScan& scan, const McuRect& touched)
        : ScanWalk(file, scan, touched)
    {
        first_ = int64_t{touched_.y0} * across_ + touched_.x0;
        const int64_t lastTouched = int64_t{touched_.y1 - 1} * across_ + touched_.x1 - 1;
        last_ = rewritten(lastTouched + 1) ? lastTouched + 1 : lastTouched;
    }

    // False when the file needs the transcoder after all.
    bool plan(const Redraw& redraw)
    {
        if (!findStretches()) return false;
        if (!decodeBand(interval_ > 0 ? intervalOf(bandBegin_) * interval_ : 0)) return false;
        redrawBand(redraw, [this](int64_t m) { return rewritten(m); });
        if (!encodeTouched()) return false;
        alignTail();
        return planTail();
    }

    void write(const ByteSink& sink)
    {
        EntropyWriter out(sink);
        const SourcePos start = position(first_).start;
        out.bytes(file_.first(start.byte));
        if (start.bit > 0) out.putBits(file_[start.byte] >> (8 - start.bit), start.bit);
        std::optional<SourcePos> copyFrom;
        SourcePos copyTo;
        const auto flushCopy = [&] {
            if (copyFrom) out.copyBits(file_, *copyFrom, copyTo);
            copyFrom.reset();
        };
        for (int64_t m = first_; m <= last_; ++m) {
            if (startsInterval(m) && m > first_) {
                flushCopy();
                out.padToByte();
                out.marker(restartMarker(m / interval_ - 1));
            }
            if (rewritten(m)) {
                flushCopy();
                out.putBuffer(encoded_[static_cast<size_t>(m - first_)]);
            } else {
                if (!copyFrom) copyFrom = position(m).start;
                copyTo = position(m).end;
            }
        }
        flushCopy();
        writeTail(out);
        out.finish();
    }

    PatchReport report() const
    {
        PatchReport r;
        for (int64_t m = first_; m <= last_; ++m) r.mcusRewritten += rewritten(m) ? 1 : 0;
        r.paddingCodes = paddingCodes_;
        r.tailShift = tailShift_;
        r.tailWalked = tailWalked_;
        return r;
    }

private:
    // Touched MCUs are encoded again, and so is the MCU after each touched
    // run, whose first blocks' DC differences change with the run's.
    bool rewritten(int64_t m) const
    {
        if (m >= total_) return false;
        return isTouched(m) || (m > 0 && isTouched(m - 1) && !startsInterval(m));
    }

    Predictors before(int64_t m) const
    {
        if (m == bandBegin_) return bandPredictors_;
        if (startsInterval(m)) return {};
        return position(m - 1).after;
    }

    bool encodeTouched()
    {
        encoded_.resize(static_cast<size_t>(last_ - first_ + 1));
        dcBefore_.resize(encoded_.size());
        const std::vector<uint8_t> noPadding(coder_.blocks().size(), 0);
        // The DC chain runs on through rewritten MCUs with their new values
        // and picks up the source's after every copied one.
        Predictors dc = before(first_);
        for (int64_t m = first_; m <= last_; ++m) {
            if (startsInterval(m)) dc = {};
            if (!rewritten(m)) {
                dc = position(m).after;
                continue;
            }
            const size_t i = static_cast<size_t>(m - first_);
            dcBefore_[i] = dc;
            if (!coder_.encode(encoded_[i], blocksOf(m).data(), dc, noPadding.data())) return false;
        }
        return true;
    }

    // The output's bit offset within its byte where the tail starts; the
    // output matches the source's offset at the first touched MCU and at
    // every restart marker.
    int64_t alignmentStart() const
    {
        return interval_ > 0 ? std::max(first_, intervalOf(last_) * interval_) : first_;
    }
    int tailOffset() const
    {
        const int64_t from = alignmentStart();
        int64_t bits = position(from).start.bit;
        for (int64_t m = from; m <= last_; ++m)
            bits += rewritten(m) ? static_cast<int64_t>(encoded_[static_cast<size_t>(m - first_)].bitCount())
                                 : position(m).end.bit - position(m).start.bit;
        return static_cast<int>(((bits % 8) + 8) % 8);
    }

    // Pads rewritten blocks of the tail's interval with ZRL codes until the
    // tail starts on the bit offset it has in the source.
    void alignTail()
    {
        // With nothing of the interval left after the last rewritten MCU
        // there is nothing to line up: a marker follows at once.
        if (last_ + 1 == intervalEnd(intervalOf(last_))) return;
        const int needed = (position(last_).end.bit - tailOffset() + 8) % 8;
        if (needed == 0) return;
        const int64_t from = alignmentStart();
        std::array<int, 4> lengths{}, room{};
        for (int t = 0; t < 4; ++t) lengths[t] = coder_.zrlLength(t);
        const auto& layout = coder_.blocks();
        for (int64_t m = from; m <= last_; ++m) {
            if (!rewritten(m)) continue;
            const McuBlocks blocks = blocksOf(m);
            for (size_t b = 0; b < layout.size(); ++b) room[layout[b].acTable] += ScanCoder::PaddingRoom(*blocks[b]);
        }
        auto counts = ChooseZrlCounts(needed, lengths, room);
        if (!counts) return;
        for (int64_t m = from; m <= last_; ++m) {
            if (!rewritten(m)) continue;
            const McuBlocks blocks = blocksOf(m);
            std::vector<uint8_t> padding(layout.size(), 0);
            bool padded = false;
            for (size_t b = 0; b < layout.size(); ++b) {
                int& left = (*counts)[layout[b].acTable];
                const int given = std::min(left, ScanCoder::PaddingRoom(*blocks[b]));
                padding[b] = static_cast<uint8_t>(given);
                left -= given;
                padded = padded || given > 0;
            }
            if (!padded) continue;
            const size_t i = static_cast<size_t>(m - first_);
            Predictors dc = dcBefore_[i];
            BitBuffer again;
            // The same symbols as before plus ZRL codes the table was checked
            // to have; the tail's offset is measured again from what is kept.
            if (coder_.encode(again, blocks.data(), dc, padding.data())) {
                encoded_[i] = std::move(again);
                for (const uint8_t codes : padding) paddingCodes_ += codes;
            }
        }
    }

    // Where the copy of the tail's interval ends when it has to be shifted:
    // at the last MCU's last bit, not at the source's padding.
    bool planTail()
    {
        const SourcePos from = position(last_).end;
        tailShift_ = (tailOffset() - from.bit + 8) % 8;
        if (tailShift_ == 0) return true;
        const int64_t index = intervalOf(last_);
        const size_t begin = stretches_.begin[static_cast<size_t>(index)];
        const size_t end = stretches_.end[static_cast<size_t>(index)];
        if (last_ + 1 == intervalEnd(index)) {
            tailEnd_ = from;
            return true;
        }
        // The source's last byte ends in at most seven 1-bits of padding. If
        // its last tailShift_ bits hold a zero they are not all padding, and
        // copying the whole byte leaves fewer than eight padding bits after
        // the shift; otherwise only a walk tells where the data ends.
        const size_t lastByte = EntropyReader::LastDataByte(file_.data(), begin, end);
        const unsigned mask = (1u << tailShift_) - 1;
        if (from.byte < lastByte && (file_[lastByte] & mask) != mask) {
            tailEnd_ = {end, 0};
            return true;
        }
        tailWalked_ = true;
        reader_.seek(from, begin, end);
        Predictors predictors = position(last_).after;
        if (!coder_.skip(reader_, static_cast<int>(intervalEnd(index) - last_ - 1), predictors)) return false;
        if (!reader_.atEnd()) throw rtl::JpegError(JWRN_EXTRANEOUS_DATA);
        tailEnd_ = reader_.position();
        return true;
    }

    void writeTail(EntropyWriter& out) const
    {
        const SourcePos from = position(last_).end;
        if (tailShift_ == 0) {
            size_t next = from.byte;
            if (from.bit > 0) {
                const uint8_t byte = file_[from.byte];
                out.putBits(byte & ((1u << (8 - from.bit)) - 1), 8 - from.bit);
                next += byte == 0xFF ? 2 : 1;
            }
            out.bytes(file_.subspan(next));
            return;
        }
        const int64_t index = intervalOf(last_);
        out.copyBits(file_, from, tailEnd_);
        out.padToByte();
        if (index + 1 == intervals_) {
            out.bytes(file_.subspan(stretches_.end[static_cast<size_t>(index)]));
        } else {
            out.marker(restartMarker(index));
            out.bytes(file_.subspan(stretches_.begin[static_cast<size_t>(index + 1)]));
        }
    }

    int64_t first_ = 0, last_ = 0;          // the first and last rewritten MCU
    std::vector<BitBuffer> encoded_;        // per MCU from first_ to last_; empty for copied ones
    std::vector<Predictors> dcBefore_;
    int paddingCodes_ = 0;
    int tailShift_ = 0;
    bool tailWalked_ = false;
    SourcePos tailEnd_;
};

// Codes every MCU of the scan again with tables that have a code for every
// symbol, for a file whose own tables leave the redrawn blocks no room. The
// whole scan is walked and the band redrawn and encoded before a byte goes
// out; the output is then made MCU by MCU as the source is read again.
class Recoder : ScanWalk {
public:
    Recoder(std::span<const uint8_t> file, const SequentialScan& scan, const SequentialScan& recoded,
            const McuRect& touched)
        : ScanWalk(file, scan, touched), recoded_(recoded), encoder_(recoded)
    {
    }

    // False when the file needs the transcoder after all.
    bool plan(const Redraw& redraw)
    {
        if (!findStretches()) return false;
        if (!decodeBand(0)) return false;
        readerAfterBand_ = reader_;
        predictorsAfterBand_ = position(bandEnd_ - 1).after;
        Predictors rest = predictorsAfterBand_;
        if (!skipMcus(bandEnd_, total_, rest)) return false;
        redrawBand(redraw, [](int64_t) { return true; });
        // Outside the band every DC difference is the source's, which its
        // DC table coded, and every AC value one it coded; only the band's
        // can need what no table codes.
        encoded_.resize(static_cast<size_t>(bandEnd_ - bandBegin_));
        Predictors dc = bandPredictors_;
        for (int64_t m = bandBegin_; m < bandEnd_; ++m) {
            if (startsInterval(m)) dc = {};
            if (!encoder_.encode(encoded_[static_cast<size_t>(m - bandBegin_)], blocksOf(m).data(), dc, kNoPadding.data()))
                return false;
        }
        dcAfterBand_ = dc;
        return true;
    }

    void write(const ByteSink& sink)
    {
        EntropyWriter out(sink);
        writeHeaders(out);
        std::array<Block, kMaxBlocksInMcu> blocks{};
        McuBlocks pointers{};
        for (size_t i = 0; i < blocks.size(); ++i) pointers[i] = &blocks[i];
        Predictors read{}, written{};
        for (int64_t m = 0; m < total_; ++m) {
            const bool inBand = m >= bandBegin_ && m < bandEnd_;
            if (m == bandEnd_) {
                reader_ = readerAfterBand_;
                read = predictorsAfterBand_;
                written = dcAfterBand_;
            }
            if (m == 0 || startsInterval(m)) {
                if (m > 0) {
                    out.padToByte();
                    out.marker(restartMarker(intervalOf(m) - 1));
                }
                if (!inBand) seekInterval(intervalOf(m));
                read = {};
                written = {};
            }
            if (inBand) {
                out.putBuffer(encoded_[static_cast<size_t>(m - bandBegin_)]);
                continue;
            }
            // The plan walked this data and found every predictor in range,
            // and these blocks code what the source coded.
            if (!coder_.decode(reader_, pointers.data(), read) || !encoder_.encode(out, pointers.data(), written, kNoPadding.data()))
                throw rtl::JpegError(JERR_BAD_DCT_COEF);
        }
        out.padToByte();
        out.bytes(file_.subspan(stretches_.end.back()));
        out.finish();
    }

private:
    // The segments before the scan's data as they are, but for the
    // definitions of the tables the scan uses, which get the new tables.
    void writeHeaders(EntropyWriter& out) const
    {
        size_t copied = 0;
        size_t at = 2;  // after SOI
        while (at < scan_.dataBegin) {
            const size_t begin = at;
            while (file_[at] == 0xFF && file_[at + 1] == 0xFF) ++at;  // fill bytes
            const uint8_t marker = file_[at + 1];
            at += 2;
            // TEM and stray restart markers have no length; the header
            // reader has checked every length against the file.
            if (marker == 0x01 || (marker >= kRst0 && marker <= kRst0 + 7)) continue;
            const size_t length = size_t{file_[at]} << 8 | file_[at + 1];
            const size_t end = at + std::max<size_t>(length, 2);
            if (marker == 0xC4) {
                out.bytes(file_.subspan(copied, begin - copied));
                const std::vector<uint8_t> segment = rewriteTables(at + 2, end);
                out.bytes(segment);
                copied = end;
            }
            at = end;
        }
        out.bytes(file_.subspan(copied, scan_.dataBegin - copied));
    }

    // A DHT segment's tables [begin, end) with those the scan uses replaced.
    std::vector<uint8_t> rewriteTables(size_t begin, size_t end) const
    {
        std::vector<HuffmanCodeTable> tables;
        std::vector<DhtEntry> entries;
        tables.reserve((end - begin) / 17);
        for (size_t at = begin; at + 17 <= end;) {
            const int index = file_[at];
            HuffmanCodeTable codes;
            size_t count = 0;
            for (int length = 1; length <= 16; ++length) count += codes.counts[length] = file_[at + size_t(length)];
            codes.symbols.assign(file_.begin() + long(at + 17), file_.begin() + long(at + 17 + count));
            at += 17 + count;
            const int tableClass = index >> 4, slot = index & 15;
            const bool used = std::any_of(scan_.components.begin(), scan_.components.end(), [&](const ScanComponent& c) {
                return (tableClass == 0 ? c.dcTable : c.acTable) == slot;
            });
            if (used) codes = *(tableClass == 0 ? recoded_.dcTables : recoded_.acTables)[size_t(slot)];
            tables.push_back(std::move(codes));
            entries.push_back({tableClass, slot, nullptr});
        }
        for (size_t i = 0; i < tables.size(); ++i) entries[i].codes = &tables[i];
        std::vector<uint8_t> segment;
        AppendDhtSegment(entries, segment);
        return segment;
    }

    static constexpr std::array<uint8_t, kMaxBlocksInMcu> kNoPadding{};

    const SequentialScan& recoded_;
    ScanCoder encoder_;                     // with the new tables
    std::vector<BitBuffer> encoded_;        // per MCU of the band
    EntropyReader readerAfterBand_{std::span<const uint8_t>{}};
    Predictors predictorsAfterBand_{};      // the source's, for reading on
    Predictors dcAfterBand_{};              // the redrawn band's, for writing on
};

McuRect Clip(McuRect r, const FrameInfo& frame)
{
    r.x0 = std::max(r.x0, 0);
    r.y0 = std::max(r.y0, 0);
    r.x1 = std::min(r.x1, frame.mcusAcross);
    r.y1 = std::min(r.y1, frame.mcusDown);
    return r;
}

// Reads the headers and clips `touched` to the frame, then has `write` do
// the rest; a rectangle with nothing left of it sends the source as it is.
template <class Write>
bool WithScan(std::span<const uint8_t> source, McuRect touched, const ByteSink& sink, const Write& write)
{
    const auto scan = ReadSequentialHeaders(source);
    if (!scan) return false;
    touched = Clip(touched, scan->frame);
    if (touched.empty()) {
        sink(source);
        return true;
    }
    return write(*scan, touched);
}

}  // namespace

bool PatchHuffmanScanTo(std::span<const uint8_t> source, McuRect touched, const Redraw& redraw, const ByteSink& sink,
                        PatchReport* report)
{
    return WithScan(source, touched, sink, [&](const SequentialScan& scan, const McuRect& clipped) {
        Patcher patcher(source, scan, clipped);
        if (!patcher.plan(redraw)) return false;
        patcher.write(sink);
        if (report != nullptr) *report = patcher.report();
        return true;
    });
}

bool RecodeHuffmanScanTo(std::span<const uint8_t> source, McuRect touched, const Redraw& redraw, const ByteSink& sink)
{
    return WithScan(source, touched, sink, [&](const SequentialScan& scan, const McuRect& clipped) {
        SequentialScan recoded = scan;
        for (const ScanComponent& c : scan.components) {
            recoded.dcTables[size_t(c.dcTable)] = TableWithEverySymbol(*scan.dcTables[size_t(c.dcTable)], true);
            recoded.acTables[size_t(c.acTable)] = TableWithEverySymbol(*scan.acTables[size_t(c.acTable)], false);
        }
        Recoder recoder(source, scan, recoded, clipped);
        if (!recoder.plan(redraw)) return false;
        recoder.write(sink);
        return true;
    });
}

std::optional<std::vector<uint8_t>> PatchHuffmanScan(std::span<const uint8_t> source, McuRect touched,
                                                     const std::function<int(const FrameInfo&, CoefficientBand&)>& redraw)
{
    std::vector<uint8_t> out;
    out.reserve(source.size() + source.size() / 64 + 4096);
    const ByteSink sink = [&out](std::span<const uint8_t> piece) { out.insert(out.end(), piece.begin(), piece.end()); };
    if (!PatchHuffmanScanTo(source, touched, redraw, sink)) return std::nullopt;
    return out;
}

}  // namespace jpegblocks
