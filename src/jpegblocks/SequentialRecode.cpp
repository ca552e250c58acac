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
class Recoder {
public:
    // `touched` is in the frame's MCUs and inside the frame.
    Recoder(std::span<const uint8_t> file, const SequentialScan& scan, const SequentialScan& recoded,
            const McuRect& touched)
        : file_(file), scan_(scan), walk_(file, scan, touched), recoded_(recoded), encoder_(recoded.mcuBlocks, recoded.tables)
    {
    }

    // False when the file needs the transcoder after all.
    bool plan(const Redraw& redraw)
    {
        if (!walk_.findStretches()) return false;
        if (!walk_.decodeBand(0)) return false;
        readerAfterBand_ = walk_.reader();
        predictorsAfterBand_ = walk_.position(walk_.bandEnd() - 1).after;
        Predictors rest = predictorsAfterBand_;
        if (!walk_.skipMcus(walk_.bandEnd(), walk_.mcuCount(), rest)) return false;
        walk_.redrawBand(redraw, [](int64_t) { return true; });
        // Outside the band every DC difference is the source's, which its
        // DC table coded, and every AC value one it coded; only the band's
        // can need what no table codes.
        encoded_.resize(static_cast<size_t>(walk_.bandEnd() - walk_.bandBegin()));
        Predictors dc = walk_.bandPredictors();
        for (int64_t m = walk_.bandBegin(); m < walk_.bandEnd(); ++m) {
            if (walk_.startsInterval(m)) dc = {};
            BitBuffer& encoded = encoded_[static_cast<size_t>(m - walk_.bandBegin())];
            if (!encoder_.encode(encoded, walk_.blocksOf(m).data(), dc, kNoPadding.data()))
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
        ScanWalk::McuBlocks pointers{};
        for (size_t i = 0; i < blocks.size(); ++i) pointers[i] = &blocks[i];
        Predictors read{}, written{};
        for (int64_t m = 0; m < walk_.mcuCount(); ++m) {
            const bool inBand = m >= walk_.bandBegin() && m < walk_.bandEnd();
            if (m == walk_.bandEnd()) {
                walk_.reader() = readerAfterBand_;
                read = predictorsAfterBand_;
                written = dcAfterBand_;
            }
            if (m == 0 || walk_.startsInterval(m)) {
                if (m > 0) {
                    out.padToByte();
                    out.marker(jpegstream::RestartMarker(walk_.intervalOf(m) - 1));
                }
                if (!inBand) walk_.seekInterval(walk_.intervalOf(m));
                read = {};
                written = {};
            }
            if (inBand) {
                out.putBuffer(encoded_[static_cast<size_t>(m - walk_.bandBegin())]);
                continue;
            }
            // The plan walked this data and found every predictor in range,
            // and these blocks code what the source coded.
            if (!walk_.coder().decode(walk_.reader(), pointers.data(), read) ||
                !encoder_.encode(out, pointers.data(), written, kNoPadding.data()))
                throw rtl::JpegError(JERR_BAD_DCT_COEF);
        }
        out.padToByte();
        out.bytes(file_.subspan(walk_.stretches().end.back()));
        out.finish();
    }

private:
    static constexpr std::array<uint8_t, kMaxBlocksInMcu> kNoPadding{};

    std::span<const uint8_t> file_;
    const SequentialScan& scan_;
    ScanWalk walk_;
    const SequentialScan& recoded_;
    SequentialCoder encoder_;                     // with the new tables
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
            recoded.tables.dc[size_t(c.dcTable)] = TableWithEverySymbol(*scan.tables.dc[size_t(c.dcTable)], true);
            recoded.tables.ac[size_t(c.acTable)] = TableWithEverySymbol(*scan.tables.ac[size_t(c.acTable)], false);
        }
        Recoder recoder(source, scan, recoded, clipped);
        if (!recoder.plan(redraw)) return false;
        recoder.write(sink);
        return true;
    });
}

}  // namespace jpegblocks
