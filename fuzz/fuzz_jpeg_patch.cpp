// The entropy-level JPEG patch (and, for what it declines, the whole-scan
// recode) from hostile bytes: it writes, declines or raises EJPEG, never
// anything else; and when libjpeg reads the source without a warning, it
// reads the output without one too, with every block outside the touched
// MCUs unchanged and the drawn ones as drawn (or, where the patch kept them
// to the codes the tables have, moved). The redraw puts values of every size
// into the blocks, so the file's tables often lack their codes and get
// new ones. Each table of the file is also given symbols from the input:
// the codes it had stay as they were and the result is a table libjpeg
// takes, or it is refused for want of room.
//
// A survey started on the file (walking only while the patch waits for it,
// so that the patch walks the scan's second half itself and the two walks
// meet) changes nothing: the patch writes the same bytes, declines, or
// raises the same message.
//
// One exception: whole bytes of junk before EOI are copied like the rest of
// the data after the touched MCUs, and libjpeg notices them or not
// depending on how far it has read ahead, which depends on the file's
// length. A warning in the output is allowed when a patch of the last MCU,
// which decodes to the end of the scan, refuses the source.
#include "jpegblocks/ScanSurvey.h"
#include "jpegblocks/SequentialPatch.h"
#include "jpegblocks/SequentialHeaders.h"
#include "jpegstream/HuffmanTables.h"
#include "rtl/Exceptions.h"

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace {

using namespace jpegblocks;

// Frames beyond this many blocks take too long to compare for a search.
constexpr uint64_t kMaxBlocks = uint64_t{1} << 16;

struct Trap {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    int warnings = 0;
};

void Fail(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<Trap*>(cinfo->err)->jump, 1);
}

void Warn(j_common_ptr cinfo, int level)
{
    if (level < 0) ++reinterpret_cast<Trap*>(cinfo->err)->warnings;
}

// Every block of every component in MCU order of rows, padding blocks
// included; false when libjpeg fails or warns.
bool ReadBlocks(std::span<const uint8_t> bytes, std::vector<std::vector<Block>>& out)
{
    jpeg_decompress_struct cinfo{};
    Trap trap;
    cinfo.err = jpeg_std_error(&trap.manager);
    trap.manager.error_exit = Fail;
    trap.manager.emit_message = Warn;
    if (setjmp(trap.jump) != 0) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&cinfo);
    out.resize(static_cast<size_t>(cinfo.num_components));
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info& info = cinfo.comp_info[c];
        const int h = cinfo.num_components == 1 ? 1 : info.h_samp_factor;
        const int v = cinfo.num_components == 1 ? 1 : info.v_samp_factor;
        const JDIMENSION across = (info.width_in_blocks + h - 1) / h * h;
        const JDIMENSION down = (info.height_in_blocks + v - 1) / v * v;
        out[c].resize(size_t{across} * down);
        for (JDIMENSION row = 0; row < down; ++row) {
            JBLOCKARRAY rows = (*cinfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&cinfo), arrays[c], row, 1, FALSE);
            for (JDIMENSION column = 0; column < across; ++column)
                for (int k = 0; k < 64; ++k) out[c][size_t{row} * across + column][k] = rows[0][column][k];
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return trap.warnings == 0;
}

// Extends `table` with symbols taken from the input, and traps unless every
// code it had keeps its place and the result is a valid code, or it was
// refused because the new symbols outnumber its room.
void CheckExtension(const jpegstream::HuffmanCodeTable& table, std::span<const uint8_t> needed, bool dc)
{
    const jpegstream::HuffmanEncoder before = jpegstream::BuildEncoder(table);
    size_t lacking = 0;
    std::array<bool, 256> seen{};
    for (const uint8_t symbol : needed) {
        if (before.length[symbol] == 0 && !seen[symbol]) ++lacking;
        seen[symbol] = true;
    }
    const auto grown = jpegstream::ExtendedCodeTable(table, needed);
    if (!grown) {
        if (lacking <= size_t(jpegstream::ExtensionRoom(table))) __builtin_trap();
        return;
    }
    if (!jpegstream::IsValidCodeTable(*grown) || grown->symbols.size() != table.symbols.size() + lacking) __builtin_trap();
    // libjpeg's checks; a DC table with symbols above 15 was refused before.
    jpegstream::BuildDecoder(*grown, dc && std::all_of(needed.begin(), needed.end(), [](uint8_t s) { return s <= 15; }));
    const jpegstream::HuffmanEncoder after = jpegstream::BuildEncoder(*grown);
    for (size_t symbol = 0; symbol < 256; ++symbol) {
        if (before.length[symbol] != 0 && (after.length[symbol] != before.length[symbol] || after.code[symbol] != before.code[symbol]))
            __builtin_trap();
        if (before.length[symbol] == 0 && seen[symbol] && after.length[symbol] != 16) __builtin_trap();
    }
}

// Makes room in `table` for the symbols of `needed` it lacks by moving its
// last codes, and traps unless every code before the first moved one keeps
// its place, every symbol keeps a code and the result passes libjpeg's checks.
void CheckRoom(const jpegstream::HuffmanCodeTable& table, std::span<const uint8_t> needed, bool dc)
{
    const jpegstream::HuffmanEncoder before = jpegstream::BuildEncoder(table);
    std::vector<uint8_t> lacking;
    for (const uint8_t symbol : needed)
        if (before.length[symbol] == 0 && std::find(lacking.begin(), lacking.end(), symbol) == lacking.end())
            lacking.push_back(symbol);
    const auto room = jpegstream::MakeRoom(table, lacking, 1 + needed.size() % 16);
    if (!room) return;
    if (!jpegstream::IsValidCodeTable(room->table) || room->table.symbols.size() != table.symbols.size() + lacking.size())
        __builtin_trap();
    jpegstream::BuildDecoder(room->table, dc && std::all_of(lacking.begin(), lacking.end(), [](uint8_t s) { return s <= 15; }));
    const jpegstream::HuffmanEncoder after = jpegstream::BuildEncoder(room->table);
    for (size_t symbol = 0; symbol < 256; ++symbol) {
        const int length = before.length[symbol];
        if (length == 0) continue;
        if (after.length[symbol] == 0) __builtin_trap();
        const bool kept = (uint32_t{before.code[symbol]} << (16 - length)) < room->firstMoved;
        if (kept && (after.length[symbol] != length || after.code[symbol] != before.code[symbol])) __builtin_trap();
    }
}

}  // namespace

// What one patch did: written (and what), declined, or refused (and why).
struct Outcome {
    enum { Written, Declined, Refused } kind = Declined;
    std::vector<uint8_t> bytes;
    std::string error;
    friend bool operator==(const Outcome&, const Outcome&) = default;
};

Outcome PatchOnce(std::span<const uint8_t> source, const McuRect& touched, const Redraw& redraw, ScanSurvey* survey)
{
    Outcome o;
    const ByteSink sink = [&](std::span<const uint8_t> piece) { o.bytes.insert(o.bytes.end(), piece.begin(), piece.end()); };
    try {
        const auto scan = ReadSequentialHeaders(source);
        o.kind = scan && PatchSequentialScanTo(source, *scan, touched, redraw, sink, nullptr, survey) ? Outcome::Written
                                                                                                     : Outcome::Declined;
    } catch (const rtl::EJPEG& e) {
        o.kind = Outcome::Refused;
        o.error = e.message();
    }
    return o;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 8) return 0;
    const std::span<const uint8_t> source(data, size);
    // The touched rectangle comes from bytes inside the file, so that the
    // seeds need no prefix of their own.
    const McuRect touched{data[size / 3] % 8, data[size / 2] % 8, data[size / 3] % 8 + 1 + data[size / 4] % 6,
                          data[size / 2] % 8 + 1 + data[size / 5] % 3};
    FrameInfo frame;
    CoefficientBand drawn;
    std::vector<uint8_t> output;
    bool written = false;
    bool redrawn = false;
    bool recoded = false;
    PatchReport report;
    try {
        const auto scan = ReadSequentialHeaders(source);
        if (!scan) return 0;
        const std::span<const uint8_t> needed = source.last(std::min<size_t>(size, data[size / 6] % 48));
        for (const bool dc : {true, false})
            for (const auto& table : dc ? scan->tables.dc : scan->tables.ac)
                if (table) {
                    CheckExtension(*table, needed, dc);
                    CheckRoom(*table, needed, dc);
                }
        uint64_t blocks = 0;
        for (const ComponentInfo& c : scan->frame.components) blocks += uint64_t(c.blocksAcross) * c.blocksDown;
        if (blocks > kMaxBlocks) return 0;
        const Redraw redraw = [&](const FrameInfo& f, CoefficientBand& band) {
            frame = f;
            redrawn = true;
            // Halved DC values, and AC values of sizes the tables may lack.
            int bits = data[size / 7] % 11;
            for (auto& component : band.blocks)
                for (size_t i = 0; i < component.size(); i += 3) {
                    component[i][0] = static_cast<Coefficient>(component[i][0] / 2);
                    bits = (bits + 3) % 11;
                    const int k = 1 + int(i * 7 + size_t(bits)) % 63;
                    if (bits > 0) component[i][k] = static_cast<Coefficient>(((i & 8) != 0 ? -1 : 1) * ((1 << bits) - 1 - int(i % 3)));
                }
            drawn = band;
            return 0;
        };
        const Outcome plain = PatchOnce(source, touched, redraw, nullptr);
        if (const auto survey = ScanSurvey::Start(source, ScanSurvey::Pace::WhenWaitedFor))
            if (!(PatchOnce(source, touched, redraw, survey.get()) == plain)) __builtin_trap();
        const ByteSink sink = [&](std::span<const uint8_t> piece) { output.insert(output.end(), piece.begin(), piece.end()); };
        written = PatchSequentialScanTo(source, touched, redraw, sink, &report);
        // What the patch declines with nothing written, the recode may take.
        if (!written && output.empty()) {
            redrawn = false;
            recoded = true;
            written = RecodeSequentialScanTo(source, touched, redraw, sink);
        }
    } catch (const rtl::EJPEG&) {
        return 0;
    }
    if (!written) return 0;
    // A rectangle wholly outside the frame leaves the file as it was.
    if (!redrawn) {
        if (output.size() != size || !std::equal(output.begin(), output.end(), data)) __builtin_trap();
        return 0;
    }
    std::vector<std::vector<Block>> before, after;
    if (!ReadBlocks(source, before)) return 0;
    if (!ReadBlocks(output, after)) {
        // The recode reads the whole scan before it writes, so it has no
        // unread data to pass on.
        if (recoded) __builtin_trap();
        try {
            const McuRect last{frame.mcusAcross - 1, frame.mcusDown - 1, frame.mcusAcross, frame.mcusDown};
            PatchSequentialScanTo(
                source, last, [](const FrameInfo&, CoefficientBand&) { return 0; }, [](std::span<const uint8_t>) {});
        } catch (const rtl::EJPEG&) {
            return 0;
        }
        __builtin_trap();
    }
    if (before.size() != after.size()) __builtin_trap();
    const McuRect inside{std::max(0, touched.x0), std::max(0, touched.y0), std::min(touched.x1, frame.mcusAcross),
                         std::min(touched.y1, frame.mcusDown)};
    for (size_t c = 0; c < before.size(); ++c) {
        const ComponentInfo& info = frame.components[c];
        if (before[c].size() != after[c].size() || before[c].size() != size_t(info.blocksAcross) * info.blocksDown) __builtin_trap();
        for (int row = 0; row < info.blocksDown; ++row)
            for (int column = 0; column < info.blocksAcross; ++column) {
                const size_t i = size_t(row) * info.blocksAcross + column;
                const int mcuRow = row / info.v, mcuColumn = column / info.h;
                const bool touchedBlock =
                    mcuRow >= inside.y0 && mcuRow < inside.y1 && mcuColumn >= inside.x0 && mcuColumn < inside.x1;
                const Block& expected = touchedBlock ? drawn.at(frame, static_cast<int>(c), row, column) : before[c][i];
                if (after[c][i] != expected) __builtin_trap();
            }
    }
    return 0;
}
