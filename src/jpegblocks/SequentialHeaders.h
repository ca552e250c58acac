// The headers of a sequential Huffman-coded JPEG file with a single scan that
// holds every component: what the entropy-level writer needs to walk, decode
// and re-encode that scan.
#pragma once

#include "CoefficientBand.h"
#include "jpegstream/Codestream.h"
#include "jpegstream/EntropyReader.h"
#include "jpegstream/EntropyWriter.h"
#include "jpegstream/HuffmanTables.h"
#include "jpegstream/Markers.h"
#include "jpegstream/SequentialCoder.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace jpegblocks {

// The codestream's pieces the writers here are made of.
using jpegstream::AppendDhtSegment;
using jpegstream::BitBuffer;
using jpegstream::BuildDecoder;
using jpegstream::BuildEncoder;
using jpegstream::DhtTable;
using jpegstream::EntropyReader;
using jpegstream::EntropyWriter;
using jpegstream::ExtendCodeTable;
using jpegstream::HuffmanCodeTable;
using jpegstream::HuffmanDecoder;
using jpegstream::HighestCodes;
using jpegstream::HuffmanEncoder;
using jpegstream::IsValidCodeTable;
using jpegstream::kMaxBlocksInMcu;
using jpegstream::kNaturalOrder;
using jpegstream::McuBlock;
using jpegstream::PredictorRange;
using jpegstream::Predictors;
using jpegstream::SequentialCoder;
using jpegstream::SymbolTally;
using jpegstream::TableSlots;
using jpegstream::WatchedCodes;
using jpegstream::SourcePos;
using jpegstream::TableWithEverySymbol;

struct ScanComponent {
    int frameIndex = 0;   // index into FrameInfo::components
    int dcTable = 0;
    int acTable = 0;
};

struct SequentialScan {
    FrameInfo frame;                         // as ReadFrameInfo gives it
    // The scan's own grid of MCUs. A scan of one component is made of single
    // blocks whatever the component's sampling factors say, so its MCUs are
    // the component's blocks; an interleaved scan's are the frame's.
    int mcusAcross = 0, mcusDown = 0;
    TableSlots tables;
    std::vector<ScanComponent> components;   // in the scan's order, which is the MCU's block order
    std::vector<McuBlock> mcuBlocks;         // the blocks of each MCU, in that order
    size_t dataBegin = 0;                    // the first byte of entropy-coded data, just after SOS
    // The file's codestream: the scan is its first.
    std::shared_ptr<const jpegstream::Codestream> stream;
};

// The first scan of the file's codestream and the frame read with libjpeg,
// as every block writer reads it. Returns nullopt for a sound file this writer
// does not handle: progressive, lossless or arithmetic coding, a first scan
// without every component, component counts or sampling factors the picture
// layer cannot redraw, Huffman tables the file leaves to the decoder's
// defaults. Throws EJPEG with libjpeg's message code where libjpeg itself
// would stop or warn of a damaged file before the scan's data.
std::optional<SequentialScan> ReadSequentialHeaders(std::span<const uint8_t> file);
// The same with the codestream ReadCodestream gave for `file` and the frame
// ReadFrameInfo gave for it, which are not read again.
std::optional<SequentialScan> ReadSequentialHeaders(std::shared_ptr<const jpegstream::Codestream> stream,
                                                    const FrameInfo& frame);


}  // namespace jpegblocks
