// Rewrites the blocks under a drawing in a sequential Huffman-coded JPEG
// file without decoding the rest: the entropy-coded data of every other MCU
// is copied, as bytes where it keeps its place and as bits where it moves.
// Tables that lack codes the new blocks need get them, or the blocks keep
// to the codes there are; what neither takes has the scan coded again
// whole, MCU by MCU, with tables that can.
#pragma once

#include "CoefficientBand.h"
#include "SequentialHeaders.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace jpegblocks {

// For a baseline or extended sequential Huffman-coded file with one scan
// holding every component (or a greyscale file): decodes the MCU rows of
// `touched` plus a row either side, lets `redraw` change the blocks of the
// touched MCUs, and returns the file with those MCUs encoded again with the
// file's own Huffman tables. Every other block keeps its coefficients, every
// marker segment its bytes and place; restart markers keep their numbers.
//
// `touched` is in the frame's MCUs (FrameInfo's, as every block writer
// counts them) and is clipped to the frame; when nothing of it is left the
// source comes back unchanged and redraw is not called. The scan of a frame
// of one component codes it block by block, whatever its sampling factors;
// the band and the frame handed to `redraw` are the same as for a frame of
// several.
//
// Where the file's tables have no code for a symbol the redrawn blocks
// need, each such table gets new codes for it where it has room, without
// changing one code it had (its DHT segment is written again); where it has
// none, room is made by moving its longest codes, and the untouched MCUs
// that use one of those are coded again with the same coefficients.
//
// Returns nullopt for a file this path does not write (progressive,
// arithmetic, several scans, default Huffman tables, blocks no table
// codes even so, ...): the coefficient-level transcoder takes those. Throws EJPEG with libjpeg's message code for a damaged file: bad
// markers, bad codes, data that ends early. Data that is only copied is not
// decoded, so damage there passes through as it is.
std::optional<std::vector<uint8_t>> PatchSequentialScan(std::span<const uint8_t> source, McuRect touched,
                                                     const Redraw& redraw);

// What a patch did, for tests and measurements.
struct PatchReport {
    int64_t mcusRewritten = 0;   // the scan's MCUs that are touched or first after a touched run
    int paddingCodes = 0;        // ZRL codes added so that the data after them keeps its byte offsets
    int tailShift = 0;           // bits by which the data after the last rewritten MCU moved (0: copied as bytes)
    bool tailWalked = false;     // whether finding where that data ends took a walk through it
    bool tablesExtended = false; // whether a table got codes for symbols it lacked (its DHT segment written again)
    bool codesMoved = false;     // whether a table's last codes moved to make room for new ones
    int64_t mcusRecoded = 0;     // MCUs neither touched nor rewritten coded again for a moved code
    bool surveyed = false;       // whether a survey's reading of the scan stood in for the patch's own
};

// The same, handing the output to `sink` in pieces, so that the peak memory
// is the source plus a few MB. Returns false where the other returns
// nullopt. Nothing reaches the sink before every check has passed: a false
// return or an exception leaves it untouched.
bool PatchSequentialScanTo(std::span<const uint8_t> source, McuRect touched, const Redraw& redraw, const ByteSink& sink,
                        PatchReport* report = nullptr);
// The same for a scan whose headers ReadSequentialHeaders has read from
// `source`. A survey started on the file (or on one with the same scan)
// spares the patch reading the scan again where it has read it; the
// output is the same with it or without.
class ScanSurvey;
bool PatchSequentialScanTo(std::span<const uint8_t> source, const SequentialScan& scan, McuRect touched,
                           const Redraw& redraw, const ByteSink& sink, PatchReport* report = nullptr,
                           ScanSurvey* survey = nullptr);

// For the files the patch leaves because their Huffman tables have no code
// for symbols the redrawn blocks need and no room for one (tables a large
// picture's encoder made to measure use the whole code space), where
// keeping the blocks to the codes there are would show: the same redraw,
// then every MCU of the scan coded again, MCU by MCU, with tables that code every symbol and keep
// about the lengths the file's tables gave theirs. Those tables replace the
// scan's in their DHT segments; every other segment keeps its bytes and
// place, every block its coefficients, restart markers their places. The
// output goes to `sink` in pieces, never held whole.
//
// Returns false (the sink untouched) for the files the patch returns false
// for but a missing code; throws EJPEG as it does. The whole scan is walked
// before anything reaches the sink, so damage anywhere in it is found first.
bool RecodeSequentialScanTo(std::span<const uint8_t> source, McuRect touched, const Redraw& redraw, const ByteSink& sink);
// The same for a scan whose headers ReadSequentialHeaders has read from `source`.
bool RecodeSequentialScanTo(std::span<const uint8_t> source, const SequentialScan& scan, McuRect touched,
                            const Redraw& redraw, const ByteSink& sink);

}  // namespace jpegblocks
