#include "Transcoder.h"

#include "BlockRedraw.h"
#include "FrameReader.h"
#include "picture/JpegSession.h"
#include "rtl/Exceptions.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace jpegblocks {

namespace {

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

std::vector<ScanInfo> scansOf(const ScanLog& log)
{
    std::vector<ScanInfo> scans;
    for (int i = 0; i < log.count; ++i) {
        const jpeg_scan_info& s = log.scans[i];
        scans.push_back({std::vector<int>(s.component_index, s.component_index + s.comps_in_scan), s.Ss, s.Se, s.Ah, s.Al});
    }
    return scans;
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

}  // namespace

std::vector<uint8_t> TranscodeJpeg(std::span<const uint8_t> source, McuRect touched, const BandRedraw& redraw)
{
    return picture::jpeg::TranslateBadAlloc([&] {
        auto log = std::make_unique<ScanLog>();
        Decompressor input;
        j_decompress_ptr in = input.cinfo();
        input.errors().damageFails = true;
        input.run([&] {
            jpeg_create_decompress(in);
            in->client_data = log.get();
            input.progress()->progress_monitor = recordScan;
            in->progress = input.progress();
            in->mem->max_memory_to_use = picture::jpeg::kMaxLibjpegMemory;
            jpeg_mem_src(in, source.data(), source.size());
            jpeg_save_markers(in, JPEG_COM, 0xFFFF);
            for (int n = 0; n < 16; ++n) jpeg_save_markers(in, JPEG_APP0 + n, 0xFFFF);
            jpeg_read_header(in, TRUE);
        });
        FrameInfo frame = FrameFromHeader(in);
        // Refuse a frame too big for memory before libjpeg allocates for it.
        if (picture::jpeg::CoefficientArrayBytes(in) > picture::kMaxBitmapBytes)
            throw rtl::EOutOfMemory(rtl::kOutOfMemory);
        jvirt_barray_ptr* arrays = nullptr;
        input.run([&] { arrays = jpeg_read_coefficients(in); });
        frame.scans = scansOf(*log);
        frame.restartInterval = static_cast<int>(log->restartInterval);

        touched.x0 = std::max(touched.x0, 0);
        touched.y0 = std::max(touched.y0, 0);
        touched.x1 = std::min(touched.x1, frame.mcusAcross);
        touched.y1 = std::min(touched.y1, frame.mcusDown);
        if (!touched.empty()) {
            CoefficientBand band;
            band.firstMcuRow = std::max(0, touched.y0 - kSmoothingContextRows);
            band.mcuRows = std::min(frame.mcusDown, touched.y1 + kSmoothingContextRows) - band.firstMcuRow;
            band.blocks.resize(frame.components.size());
            for (size_t c = 0; c < frame.components.size(); ++c)
                band.blocks[c].resize(static_cast<size_t>(frame.components[c].blocksAcross) *
                                      BandBlockRows(frame, static_cast<int>(c), band.firstMcuRow, band.mcuRows));
            input.run([&] { copyBand(in, arrays, frame, band, band.firstMcuRow, band.mcuRows, false); });
            redraw(frame, band);
            input.run([&] { copyBand(in, arrays, frame, band, touched.y0, touched.y1 - touched.y0, true); });
        }

        std::vector<jpeg_scan_info> script(log->scans, log->scans + log->count);
        // The output is about the source's size. Failures while writing
        // are the output's; the input stays as it is until both are gone.
        std::vector<uint8_t> bytes = picture::jpeg::CompressToVector([&](j_compress_ptr out) {
            jpeg_copy_critical_parameters(in, out);
            // The source's own JFIF and Adobe segments are copied below, once.
            out->write_JFIF_header = FALSE;
            out->write_Adobe_marker = FALSE;
            out->scan_info = script.data();
            out->num_scans = static_cast<int>(script.size());
            out->restart_interval = log->restartInterval;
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
        input.destroy();
        return bytes;
    });
}

}  // namespace jpegblocks
