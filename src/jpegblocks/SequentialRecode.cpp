// Codes a sequential scan again MCU by MCU, for a file whose own Huffman
// tables have no codes for what the redrawn blocks hold.
#include "SequentialPatch.h"

#include "ScanWalk.h"

#include <algorithm>
#include <cstring>

namespace jpegblocks {

namespace {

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
        WriteHeadersWithTables(file_, scan_, recoded_, out);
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
                    out.marker(jpegstream::RestartMarker(intervalOf(m) - 1));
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
    static constexpr std::array<uint8_t, kMaxBlocksInMcu> kNoPadding{};

    const SequentialScan& recoded_;
    ScanCoder encoder_;                     // with the new tables
    std::vector<BitBuffer> encoded_;        // per MCU of the band
    EntropyReader readerAfterBand_{std::span<const uint8_t>{}};
    Predictors predictorsAfterBand_{};      // the source's, for reading on
    Predictors dcAfterBand_{};              // the redrawn band's, for writing on
};

}  // namespace

bool RecodeSequentialScanTo(std::span<const uint8_t> source, McuRect touched, const Redraw& redraw, const ByteSink& sink)
{
    const auto scan = ReadSequentialHeaders(source);
    return scan && RecodeSequentialScanTo(source, *scan, touched, redraw, sink);
}

bool RecodeSequentialScanTo(std::span<const uint8_t> source, const SequentialScan& scan, McuRect touched,
                            const Redraw& redraw, const ByteSink& sink)
{
    return WithScan(source, scan, touched, sink, [&](const McuRect& clipped) {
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

}  // namespace jpegblocks
