/*
 * Reads a progressive scan's entropy-coded data from the source and writes the same symbols, value
 * bits and correction bits through a SymbolWriter with other Huffman codes. translate walks a
 * range of units, seeking the reader into each restart interval and writing the restart marker
 * that ends the one before. block handles DC scans, first AC scans and AC refinements, and
 * refinement emits correction bits by the block's earlier nonzero positions. eobrun_ carries an
 * open run of empty blocks from one block to the next, and seek clears it.
 */
#include "ScanTranslator.h"

#include "FrameReader.h"

#include <algorithm>

namespace jpegblocks {

using jpegstream::HuffmanDecoder;
using jpegstream::SourcePos;

UnitTranslator::UnitTranslator(std::span<const uint8_t> source, const ProgressiveFile& file, const ProgressiveScan& scan,
                               SymbolWriter& sink, const jpegstream::HuffmanCodeTable* codedWith)
    : file_(file), scan_(scan), sink_(sink), reader_(source), decoders_(ScanDecoders(file, scan, codedWith))
{
}

void UnitTranslator::translate(int from, int interval, SourcePos at, int to)
{
    const int ri = scan_.restartInterval;
    seek(interval, at);
    std::vector<UnitBlock> blocks;
    for (int unit = from; unit < to; ++unit) {
        // With ri 4, unit 8 writes the marker ending interval 1 and reads on from interval 2's raw
        // start.
        if (ri != 0 && unit != from && unit % ri == 0) {
            sink_.restart(unit / ri - 1);
            seek(unit / ri, {scan_.intervals[size_t(unit / ri)].rawBegin, 0});
        }
        // An AC scan has one component, so each unit is one block coded with the first decoder.
        if (scan_.ss != 0) {
            block(0, unit);
            continue;
        }
        // A DC scan codes each block with the decoder at its component's place in the scan.
        UnitBlocks(file_.frame, scan_, unit, blocks);
        for (const UnitBlock& where : blocks)
            block(size_t(std::find(scan_.components.begin(), scan_.components.end(), where.component) -
                         scan_.components.begin()),
                  unit);
    }
    // An interval ending exactly at `to` gets its marker here, unless it ends the scan.
    if (from < to && to < scan_.units && ri != 0 && to % ri == 0) sink_.restart(to / ri - 1);
}

void UnitTranslator::translateUnit(int unit, int interval, SourcePos at, uint64_t nonzeroBefore)
{
    seek(interval, at);
    if (scan_.ah != 0)
        refinement(nonzeroBefore);
    else
        block(0, unit);
}

void UnitTranslator::seek(int interval, SourcePos at)
{
    const ProgressiveScan::Interval& i = scan_.intervals[size_t(interval)];
    reader_.seek(at, i.rawBegin, i.dataEnd);
    // Runs of empty blocks never cross an interval, and a seek starts with none open.
    eobrun_ = 0;
}

void UnitTranslator::pass(size_t slot, int symbol, int count)
{
    if (symbol >= 0) sink_.symbol(slot, symbol);
    if (count == 0) return;
    reader_.ensure();
    sink_.bits(reader_.take(count), count);
}

void UnitTranslator::block(size_t slot, int unit)
{
    reader_.ensure();
    if (scan_.ss == 0) {
        const int size = reader_.decode(decoders_[slot]);
        pass(slot, size, size);
        return;
    }
    if (scan_.ah != 0) {
        const int across = CodedBlocksAcross(file_.frame, scan_.components[0]);
        const size_t blocksAcross = size_t(file_.frame.components[size_t(scan_.components[0])].blocksAcross);
        // The history is kept per block of the component, its rows blocksAcross wide.
        refinement(scan_.history[size_t(unit / across) * blocksAcross + size_t(unit % across)]);
        return;
    }
    if (eobrun_ > 0) {
        --eobrun_;
        return;
    }
    for (int k = scan_.ss; k <= scan_.se; ++k) {
        reader_.ensure();
        const int rs = reader_.decode(decoders_[0]);
        const int run = rs >> 4, size = rs & 15;
        // With rs 0x23, 3 value bits are passed and 2 zeros skipped; ZRL (run 15, size 0) skips 16
        // positions.
        if (size != 0 || run == 15) {
            pass(0, rs, size);
            k += run;
            continue;
        }
        reader_.ensure();
        const uint32_t extra = run == 0 ? 0 : reader_.peek(run);
        pass(0, rs, run);
        // An EOB with run 2 and extra 1 covers 4 blocks: this one and 3 skipped later.
        eobrun_ = (1 << run) + int(extra) - 1;
        break;
    }
}

void UnitTranslator::refinement(uint64_t history)
{
    const auto wasNonzero = [&](int k) { return ((history >> k) & 1) != 0; };
    int k = scan_.ss;
    if (eobrun_ == 0) {
        for (; k <= scan_.se; ++k) {
            reader_.ensure();
            const int rs = reader_.decode(decoders_[0]);
            int run = rs >> 4;
            if ((rs & 15) == 0 && run != 15) {
                reader_.ensure();
                const uint32_t extra = run == 0 ? 0 : reader_.peek(run);
                pass(0, rs, run);
                // Not one less, since the decrement below counts this block too.
                eobrun_ = (1 << run) + int(extra);
                break;
            }
            pass(0, rs, rs & 15);
            // Earlier nonzero positions each take a correction bit; zero ones count down the run,
            // and the one past it receives the new coefficient.
            do {
                if (wasNonzero(k)) pass(0, -1, 1);
                else if (--run < 0) break;
                ++k;
            } while (k <= scan_.se);
        }
    }
    if (eobrun_ > 0) {
        for (; k <= scan_.se; ++k)
            if (wasNonzero(k)) pass(0, -1, 1);
        --eobrun_;
    }
}
}  // namespace jpegblocks
