// Every kind of source the block writers take, and the writer the top-level
// entry must choose for each: made with libjpeg as cjpeg's options make them,
// or files of the shared corpus.
#pragma once

#include "blocks_support.h"

#include <ostream>
#include <string>
#include <vector>

namespace blocktest {

using jpegblocks::BlockPath;

// A source and the writer the top-level entry must choose for it.
struct Case {
    SourceKind kind;
    BlockPath path;
};

inline void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.kind.name;
}

inline SourceKind Corpus(std::string name, std::string path)
{
    SourceKind kind;
    kind.name = std::move(name);
    kind.corpus = std::move(path);
    return kind;
}

// The kind with one option more, named after it.
template <class Change>
SourceKind With(SourceKind kind, const std::string& suffix, const Change& change)
{
    kind.name += "_" + suffix;
    change(kind);
    return kind;
}

inline SourceKind Progressive(const SourceKind& kind)
{
    return With(kind, "progressive", [](SourceKind& k) { k.progressive = true; });
}
inline SourceKind Arithmetic(const SourceKind& kind)
{
    return With(kind, "arithmetic", [](SourceKind& k) { k.arithmetic = true; });
}
inline SourceKind NonInterleaved(const SourceKind& kind)
{
    return With(kind, "noninterleaved", [](SourceKind& k) { k.nonInterleaved = true; });
}
inline SourceKind Restarts(const SourceKind& kind, int interval)
{
    return With(kind, "restart" + std::to_string(interval), [=](SourceKind& k) { k.restart = interval; });
}
inline SourceKind Optimised(const SourceKind& kind)
{
    return With(kind, "optimised", [](SourceKind& k) { k.optimize = true; });
}
inline SourceKind Quality(const SourceKind& kind, int quality)
{
    return With(kind, "q" + std::to_string(quality), [=](SourceKind& k) { k.quality = quality; });
}

inline const std::string kJd = "jpeg/valid/jpeg-decoder/";
inline const std::string kIjg = "jpeg/valid/libjpeg-turbo/";

inline std::vector<Case> Cases()
{
    const SourceKind s420 = Made("ycc420", 227, 149, Space::YCbCr, 2, 2);
    const SourceKind s444 = Made("ycc444", 160, 96, Space::YCbCr, 1, 1);
    const SourceKind s422 = Made("ycc422", 203, 77, Space::YCbCr, 2, 1);
    const SourceKind s440 = Made("ycc440", 131, 90, Space::YCbCr, 1, 2);
    const SourceKind grey = Made("grey", 150, 101, Space::Grey, 1, 1);
    // Sequential Huffman: the entropy-level patch, with codes added to
    // tables an encoder made to measure (as most of the small public files'
    // are) where the redrawn blocks need them; progressive Huffman: the
    // scans' patch, whose tables libjpeg always makes to measure, grown too
    // (progressive3's by moving codes); arithmetic coding and several
    // sequential scans: the transcoder.
    constexpr BlockPath kBits = BlockPath::SequentialPatch;
    constexpr BlockPath kGrown = BlockPath::SequentialExtended;
    constexpr BlockPath kScans = BlockPath::ProgressiveExtended;
    constexpr BlockPath kScansMoved = BlockPath::ProgressiveMoved;
    constexpr BlockPath kTranscode = BlockPath::Transcode;
    return {
        {s420, kBits}, {Quality(s444, 95), kBits}, {s422, kBits}, {s440, kBits}, {Quality(s420, 30), kBits},
        {Progressive(s420), kScans}, {Progressive(s444), kScans}, {Progressive(s422), kScans},
        {Progressive(s440), kScans},
        {Arithmetic(s420), kTranscode}, {Arithmetic(Progressive(s422)), kTranscode},
        {Arithmetic(Restarts(s440, 2)), kTranscode},
        {Restarts(s420, 3), kBits}, {Restarts(s444, 1), kBits}, {Restarts(Progressive(s420), 4), kScans},
        {NonInterleaved(s420), kTranscode}, {NonInterleaved(grey), kBits},  // one component: one scan all the same
        {grey, kBits}, {Progressive(grey), kScans}, {Made("grey_sampled2x2", 53, 37, Space::Grey, 2, 2), kBits},
        {Made("rgb", 99, 64, Space::Rgb, 1, 1), kBits}, {Progressive(Made("rgb", 70, 41, Space::Rgb, 1, 1)), kScans},
        {Made("cmyk", 97, 65, Space::Cmyk, 1, 1), kBits}, {Made("cmyk420", 97, 65, Space::Cmyk, 2, 2), kBits},
        {Made("ycck", 97, 65, Space::Ycck, 2, 2), kBits},
        {Progressive(Made("ycck", 80, 40, Space::Ycck, 1, 1)), kScans},
        {Optimised(s420), kGrown}, {Optimised(s444), kGrown}, {Optimised(grey), kGrown},
        {Optimised(Restarts(s420, 3)), kGrown},
        {Optimised(Restarts(grey, 7)), kGrown}, {Optimised(Made("odd", 37, 23, Space::YCbCr, 2, 1)), kGrown},
        {Optimised(NonInterleaved(grey)), kGrown}, {Optimised(Made("cmyk", 97, 65, Space::Cmyk, 1, 1)), kGrown},
        {Made("tiny", 5, 3, Space::YCbCr, 2, 2), kBits}, {Made("one_pixel", 1, 1, Space::YCbCr, 2, 2), kBits},
        {Made("narrow", 9, 200, Space::YCbCr, 2, 1), kBits}, {Made("flat", 300, 7, Space::YCbCr, 1, 2), kBits},
        {Corpus("testorig", kIjg + "testorig.jpg"), kBits},
        {Corpus("testimgari", kIjg + "testimgari.jpg"), kTranscode},
        {Corpus("testimgint", kIjg + "testimgint.jpg"), kBits},
        {Corpus("restarts", kJd + "restarts.jpg"), kGrown},
        {Corpus("corpus_ycck", kJd + "ycck.jpg"), kBits},
        {Corpus("corpus_cmyk1", kJd + "mozilla/jpg-cmyk-1.jpg"), kGrown},
        {Corpus("corpus_cmyk2", kJd + "mozilla/jpg-cmyk-2.jpg"), kGrown},
        {Corpus("progressive3", kJd + "progressive3.jpg"), kScansMoved},
        {Corpus("corpus_progressive", kJd + "mozilla/jpg-progressive.jpg"), kScans},
        {Corpus("non_interleaved_mcu", kJd + "non-interleaved-mcu.jpg"), kScans},
        {Corpus("grey_16x24_sampled2x2", kJd + "grayscale_16x24_sampling2x2.jpg"), kGrown},
        {Corpus("grey_24x16_sampled2x2", kJd + "grayscale_24x16_sampling2x2.jpg"), kGrown},
        {Corpus("grey_long", kJd + "grayscale_long.jpg"), kBits},
        {Corpus("grey_large", kJd + "grayscale_large.jpg"), kBits},
        {Corpus("size33", kJd + "mozilla/jpg-size-33x33.jpg"), kGrown},
        {Corpus("size17", kJd + "mozilla/jpg-size-17x17.jpg"), kGrown},
        {Corpus("qtables16bit", kJd + "16bit-qtables.jpg"), kBits},
        // Stray bytes between segments, and tables left to the decoder's
        // defaults: libjpeg reads both, the entropy-level patch neither.
        {Corpus("extraneous_data", kJd + "extraneous-data.jpg"), kTranscode},
        {Corpus("mjpeg_without_tables", kJd + "mjpeg.jpg"), kTranscode},
        {Corpus("rgb_corpus", kJd + "rgb.jpg"), kBits},
        {Corpus("blank_grey", kJd + "blank_800x280.jpg"), kGrown},
    };
}

}  // namespace blocktest
