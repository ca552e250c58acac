#include "Transcoder.h"

#include "BlockRedraw.h"
#include "FrameReader.h"
#include "jpegstream/Markers.h"
#include "picture/JpegSession.h"
#include "rtl/Exceptions.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>

// after jpeglib.h, whose types it uses
#include <jerror.h>

namespace jpegblocks {

namespace {

using jpegstream::kNaturalOrder;
using picture::jpeg::Decompressor;
using picture::jpeg::kMaxScans;

// The scans as libjpeg reads them, taken from its progress hook, which it
// calls before it reads on: after each SOS header, before the scan's data.
// Plain data, filled from inside libjpeg.
struct ScanLog {
    jpeg_scan_info scans[kMaxScans];
    int count = 0;
    unsigned restartInterval = 0;  // the first scan's; libjpeg writes one for all
};

void recordScan(j_common_ptr common)
{
    picture::jpeg::LimitScans(common);
    const auto cinfo = reinterpret_cast<j_decompress_ptr>(common);
    ScanLog& log = *static_cast<ScanLog*>(cinfo->client_data);
    if (cinfo->input_scan_number <= log.count) return;
    if (log.count == 0) log.restartInterval = cinfo->restart_interval;
    jpeg_scan_info& scan = log.scans[log.count++];
    scan.comps_in_scan = cinfo->comps_in_scan;
    for (int i = 0; i < cinfo->comps_in_scan; ++i) scan.component_index[i] = cinfo->cur_comp_info[i]->component_index;
    scan.Ss = cinfo->Ss;
    scan.Se = cinfo->Se;
    scan.Ah = cinfo->Ah;
    scan.Al = cinfo->Al;
}

// Per component and row-by-row position, the lowest bit the scans send of
// that coefficient; -1 where no scan sends it. (libjpeg's writer refuses a
// script whose scans do not refine each coefficient bit by bit.)
std::vector<std::array<int, 64>> lowestBitsSent(const ScanLog& log, int components)
{
    std::vector<std::array<int, 64>> lowest(components);
    for (auto& component : lowest) component.fill(-1);
    for (int i = 0; i < log.count; ++i) {
        const jpeg_scan_info& scan = log.scans[i];
        for (int c = 0; c < scan.comps_in_scan; ++c)
            for (int k = scan.Ss; k <= std::min(scan.Se, 63); ++k) lowest[scan.component_index[c]][kNaturalOrder[k]] = scan.Al;
    }
    return lowest;
}

// Whether the scans can carry every coefficient of every block that covers
// pixels. A scan of a band of coefficients whose run of zeros overshoots the
// band leaves a value past it, which libjpeg decodes without a word; when no
// later scan sends that place (or the bits of it), the value would be lost.
// Plain data only: it runs inside a guarded libjpeg call. `lost` is the
// component and the coefficient (in zigzag order) of the first value lost.
bool scansCarryEveryCoefficient(j_decompress_ptr cinfo, jvirt_barray_ptr* arrays, const ScanLog& log,
                                std::array<int, 2>& lost)
{
    const std::vector<std::array<int, 64>> lowest = lowestBitsSent(log, cinfo->num_components);
    for (int c = 0; c < cinfo->num_components; ++c) {
        std::array<int, 64> unsent{};  // bits of the magnitude that no scan sends
        bool complete = true;
        for (int k = 0; k < 64; ++k) {
            unsent[k] = lowest[c][k] < 0 ? ~0 : (1 << lowest[c][k]) - 1;
            complete = complete && unsent[k] == 0;
        }
        if (complete) continue;
        const jpeg_component_info& info = cinfo->comp_info[c];
        for (JDIMENSION row = 0; row < info.height_in_blocks; ++row) {
            JBLOCKROW blocks = cinfo->mem->access_virt_barray(reinterpret_cast<j_common_ptr>(cinfo), arrays[c], row, 1, FALSE)[0];
            for (JDIMENSION col = 0; col < info.width_in_blocks; ++col) {
                const JCOEF* block = blocks[col];
                // The DC coefficient's bits are sent as they are; an AC
                // coefficient's as its magnitude and sign.
                lost = {c, 0};
                if ((block[0] & unsent[0]) != 0) return false;
                for (lost[1] = 1; lost[1] < 64; ++lost[1]) {
                    const int k = kNaturalOrder[lost[1]];
                    if ((std::abs(int(block[k])) & unsent[k]) != 0) return false;
                }
            }
        }
    }
    return true;
}

// Whether libjpeg's arithmetic encoder writes every DC difference of the
// scans so that its decoder reads it back: it codes a difference of more
// than 2^15 without a word, and the decoder takes it for a bad code. Values
// so far apart come only from damaged data that the arithmetic decoder
// reads on through (a Huffman encoder's statistics pass refuses them
// itself). Plain data only: it runs inside a guarded libjpeg call.
bool dcDifferencesFit(j_decompress_ptr cinfo, jvirt_barray_ptr* arrays, const FrameInfo& frame, const ScanLog& log)
{
    const auto common = reinterpret_cast<j_common_ptr>(cinfo);
    for (int s = 0; s < log.count; ++s) {
        const jpeg_scan_info& scan = log.scans[s];
        if (scan.Ss != 0 || scan.Ah != 0) continue;
        // A one-component scan's units are its blocks, without MCU padding.
        const bool alone = scan.comps_in_scan == 1;
        const int across = alone ? CodedBlocksAcross(frame, scan.component_index[0]) : frame.mcusAcross;
        const int down = alone ? CodedBlocksDown(frame, scan.component_index[0]) : frame.mcusDown;
        std::array<int, MAX_COMPS_IN_SCAN> predictions{};
        for (int unit = 0; unit < across * down; ++unit) {
            if (log.restartInterval != 0 && unit % int(log.restartInterval) == 0) predictions.fill(0);
            for (int i = 0; i < scan.comps_in_scan; ++i) {
                const int c = scan.component_index[i];
                const int h = alone ? 1 : frame.components[size_t(c)].h, v = alone ? 1 : frame.components[size_t(c)].v;
                for (int y = 0; y < v; ++y) {
                    const JDIMENSION row = JDIMENSION(unit / across * v + y);
                    const JBLOCKROW blocks = cinfo->mem->access_virt_barray(common, arrays[c], row, 1, FALSE)[0];
                    for (int x = 0; x < h; ++x) {
                        const int value = blocks[unit % across * h + x][0] >> scan.Al;
                        if (std::abs(value - predictions[size_t(i)]) > 32768) return false;
                        predictions[size_t(i)] = value;
                    }
                }
            }
        }
    }
    return true;
}

// Copies the band's rows between libjpeg's whole-frame arrays and the band.
// Plain data only: it runs inside a guarded libjpeg call.
void copyBand(j_decompress_ptr cinfo, jvirt_barray_ptr* arrays, const FrameInfo& frame, CoefficientBand& band,
              int firstRow, int rowCount, bool toArrays)
{
    const auto common = reinterpret_cast<j_common_ptr>(cinfo);
    for (size_t c = 0; c < frame.components.size(); ++c) {
        const ComponentInfo& info = frame.components[c];
        const int first = firstRow * info.v;
        const int rows = BandBlockRows(frame, static_cast<int>(c), firstRow, rowCount);
        for (int row = first; row < first + rows; ++row) {
            JBLOCKROW blocks = cinfo->mem->access_virt_barray(common, arrays[c], static_cast<JDIMENSION>(row), 1, toArrays)[0];
            Block* held = &band.at(frame, static_cast<int>(c), row, 0);
            const size_t size = sizeof(Block) * static_cast<size_t>(info.blocksAcross);
            if (toArrays)
                std::memcpy(blocks, held, size);
            else
                std::memcpy(held, blocks, size);
        }
    }
}

// Lets `redraw` change the touched MCUs in libjpeg's whole-frame arrays,
// through a band with rows of context around them.
void RedrawArrays(Decompressor& input, jvirt_barray_ptr* arrays, const FrameInfo& frame, McuRect touched,
                  const Redraw& redraw)
{
    j_decompress_ptr in = input.cinfo();
    CoefficientBand band = BandAround(frame, touched, kSmoothingContextRows);
    input.run([&] { copyBand(in, arrays, frame, band, band.firstMcuRow, band.mcuRows, false); });
    redraw(frame, band);
    input.run([&] { copyBand(in, arrays, frame, band, touched.y0, touched.y1 - touched.y0, true); });
}

// The file again from the arrays, with the source's scan script, restart
// interval, coding and segments.
std::vector<uint8_t> WriteCoefficients(std::span<const uint8_t> source, j_decompress_ptr in, jvirt_barray_ptr* arrays,
                                       const FrameInfo& frame)
{
    // The output is about the source's size. Failures while writing
    // are the output's; the input stays as it is until both are gone.
    return picture::jpeg::CompressToVector([&](j_compress_ptr out) {
        jpeg_copy_critical_parameters(in, out);
        // The source's own JFIF and Adobe segments are copied below, once.
        out->write_JFIF_header = FALSE;
        out->write_Adobe_marker = FALSE;
        out->scan_info = frame.scans.data();
        out->num_scans = static_cast<int>(frame.scans.size());
        out->restart_interval = static_cast<unsigned>(frame.restartInterval);
        out->arith_code = in->arith_code;
        std::memcpy(out->arith_dc_L, in->arith_dc_L, sizeof out->arith_dc_L);
        std::memcpy(out->arith_dc_U, in->arith_dc_U, sizeof out->arith_dc_U);
        std::memcpy(out->arith_ac_K, in->arith_ac_K, sizeof out->arith_ac_K);
        // Redrawn blocks may need codes the source's tables lack.
        out->optimize_coding = in->arith_code ? FALSE : TRUE;
        jpeg_write_coefficients(out, arrays);
        for (jpeg_saved_marker_ptr marker = in->marker_list; marker != nullptr; marker = marker->next)
            jpeg_write_marker(out, marker->marker, marker->data, marker->data_length);
        jpeg_finish_compress(out);
    }, source.size() + source.size() / 8);
}

}  // namespace

std::vector<uint8_t> TranscodeJpeg(std::span<const uint8_t> source, McuRect touched, const Redraw& redraw)
{
    return rtl::TranslateOutOfMemory([&] {
        auto log = std::make_unique<ScanLog>();
        Decompressor input;
        j_decompress_ptr in = input.cinfo();
        input.errors().damage = picture::jpeg::Damage::Refused;
        picture::jpeg::ReadHeaderFromMemory(input, source, [&](j_decompress_ptr cinfo) {
            cinfo->client_data = log.get();
            input.progress()->progress_monitor = recordScan;
            input.limitInput();
            picture::jpeg::KeepSegments(cinfo);
        });
        FrameInfo frame = FrameFromHeader(in);
        input.refuseOversizedCoefficients(picture::jpeg::CoefficientArrayBytes(in));
        jvirt_barray_ptr* arrays = nullptr;
        bool carried = true;
        std::array<int, 2> lost{};
        input.run([&] {
            arrays = jpeg_read_coefficients(in);
            carried = scansCarryEveryCoefficient(in, arrays, *log, lost);
        });
        // The same scans would write another picture: the file is damaged.
        if (!carried) throw rtl::JpegError(JWRN_BOGUS_PROGRESSION, {lost[0], lost[1]});
        frame.scans.assign(log->scans, log->scans + log->count);
        frame.restartInterval = static_cast<int>(log->restartInterval);

        touched = Clip(touched, frame);
        if (!touched.empty()) RedrawArrays(input, arrays, frame, touched, redraw);
        bool codable = true;
        if (in->arith_code) input.run([&] { codable = dcDifferencesFit(in, arrays, frame, *log); });
        if (!codable) throw rtl::JpegError(JERR_BAD_DCT_COEF);

        std::vector<uint8_t> bytes = WriteCoefficients(source, in, arrays, frame);
        input.destroy();
        return bytes;
    });
}

}  // namespace jpegblocks
