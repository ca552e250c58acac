// The band-at-a-time decoder and encoder: bands give exactly the whole
// picture's pixels and bytes, so does an encoder handing its output on in
// pieces, segments come through unchanged, and a strict decoder refuses
// damaged data that a viewer fills in.
#include "jpeg_support.h"

#include "picture/JpegCodec.h"
#include "picture/JpegImage.h"
#include "rtl/Exceptions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <vector>

using picture::Bitmap;
using picture::JpegDecoder;
using picture::JpegEncoder;
using picture::JpegSegment;

namespace {

using namespace std::string_literals;

// Decodes band by band into one bitmap, bands of `rows` rows.
Bitmap DecodeInBands(JpegDecoder& decoder, int rows)
{
    // Reads the header first, because its width, height and greyscale flag size both bitmaps, and
    // it must come before start(). The loop asks the decoder for its next row instead of counting,
    // so the band's position follows what was really decoded. For example, with height 43 and
    // 16-row bands, the reads start at rows 0, 16 and 32, and the last one asks for min(16, 11) =
    // 11 rows.
    const picture::JpegHeader header = decoder.readHeader();
    decoder.start();
    Bitmap whole(header.width, header.height, decoder.bitsPerPixel());
    Bitmap band(header.width, rows, decoder.bitsPerPixel());
    while (decoder.nextRow() < header.height) {
        const int top = decoder.nextRow();
        const int got = decoder.readRows(band, 0, std::min(rows, header.height - top));
        EXPECT_GT(got, 0);
        // A read that returns no rows leaves nextRow() where it was, so without this break the
        // loop would never end.
        if (got == 0) break;
        // Copies whole.stride() bytes from each band row. This relies on the band having the same
        // width and bit depth as the whole picture.
        for (int y = 0; y < got; ++y)
            std::memcpy(whole.mutableScanLine(top + y), band.scanLine(y), whole.stride());
    }
    // Only greyscale decodes carry a palette. SamePixels compares palettes, so a grey picture
    // without it would differ from DecodeJpeg's result.
    if (header.grayscale) whole.setPalette(decoder.palette());
    return whole;
}

bool SamePixels(const Bitmap& a, const Bitmap& b)
{
    // Equal only if width, height, depth, palette and every byte of imageSize() match, padding
    // bytes included.
    return a.width() == b.width() && a.height() == b.height() && a.bitsPerPixel() == b.bitsPerPixel() &&
           a.palette() == b.palette() && std::equal(a.bits(), a.bits() + a.imageSize(), b.bits());
}

TEST(JpegDecoder, BandsOfAnySizeGiveTheWholePictureExactly)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // Each case is decoded once with DecodeJpeg as the reference. Every band size and both ways of
    // reading must reproduce it byte for byte.
    const Case cases[] = {
        {"colour, odd size", picture::EncodeJpeg(jpegtest::Gradient(61, 43))},
        {"greyscale, dithered", jpegtest::EncodeGrey(37, 29, false)},
        {"progressive greyscale", jpegtest::EncodeGrey(40, 30, true)},
        {"CMYK with Adobe's marker", jpegtest::EncodeCmyk({255, 127, 0, 255}, true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bitmap whole = picture::DecodeJpeg(c.bytes);
        // 1 row is the smallest band and 7 rows divides none of the heights. 100 rows is taller
        // than the first three pictures, so DecodeInBands clips it with its min and reads each of
        // them in one band.
        for (int rows : {1, 7, 16, 100}) {
            JpegDecoder fromMemory(c.bytes);
            EXPECT_TRUE(SamePixels(DecodeInBands(fromMemory, rows), whole)) << rows << " rows a band";
            JpegDecoder fromPieces(jpegtest::PiecesOf(c.bytes, 97));
            EXPECT_TRUE(SamePixels(DecodeInBands(fromPieces, rows), whole)) << rows << " rows, 97 bytes a read";
        }
    }
}

// The picture is written in 5-row bands, the last one shorter. For 43 rows that last band is rows
// 40 to 42 (3 rows), and for 29 rows it is rows 25 to 28 (4 rows). The result must equal
// EncodeJpeg's output exactly.
TEST(JpegEncoder, BandsGiveTheWholePicturesBytes)
{
    const Bitmap gradient = jpegtest::Gradient(61, 43);
    const Bitmap grey = picture::DecodeJpeg(jpegtest::EncodeGrey(37, 29, false));
    for (const Bitmap* source : {&gradient, &grey}) {
        SCOPED_TRACE(source->bitsPerPixel());
        const std::vector<uint8_t> whole = picture::EncodeJpeg(*source);
        std::vector<uint8_t> banded;
        JpegEncoder encoder(source->width(), source->height(), banded);
        for (int top = 0; top < source->height(); top += 5)
            encoder.writeRows(*source, top, std::min(5, source->height() - top));
        // The output is complete only after finish(), so the comparison comes after it.
        encoder.finish();
        EXPECT_EQ(banded, whole);
    }
}

TEST(JpegEncoder, ASinkGetsTheSameBytesInPiecesAndItsFailureStopsTheEncoder)
{
    // Noise codes to more than a byte a pixel, so the output fills the
    // encoder's buffer several times over.
    Bitmap noise(1000, 800, 24);
    // A fixed seed makes the noise, and so the expected bytes, the same on every run.
    uint32_t state = 1;
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width() * 3; ++x) {
            // The step wraps modulo 2^32 through uint32_t overflow. Only the top byte is kept,
            // because the low bits of such a generator repeat with short periods.
            state = state * 1664525u + 1013904223u;
            noise.mutableScanLine(y)[x] = uint8_t(state >> 24);
        }
    const std::vector<uint8_t> whole = picture::EncodeJpeg(noise);
    // The bound is 524288 bytes, which gives the sink enough output to be called in several
    // pieces.
    ASSERT_GT(whole.size(), 2u * 256 * 1024);

    std::vector<uint8_t> gathered;
    int pieces = 0;
    // The sink appends each piece in the order it arrives and counts the calls. The joined pieces
    // must equal the one-shot encoding.
    JpegEncoder encoder(noise.width(), noise.height(), [&](std::span<const uint8_t> piece) {
        gathered.insert(gathered.end(), piece.begin(), piece.end());
        ++pieces;
    });
    encoder.writeRows(noise, 0, noise.height());
    encoder.finish();
    EXPECT_EQ(gathered, whole);
    EXPECT_GT(pieces, 2);

    // This sink throws on its very first call. Either writeRows or finish may be where the
    // exception surfaces, so both sit inside the try.
    JpegEncoder failing(noise.width(), noise.height(), [&](std::span<const uint8_t>) {
        throw rtl::EWriteError("Cannot write file \"out.jpg\". No space left on device");
    });
    try {
        failing.writeRows(noise, 0, noise.height());
        failing.finish();
        FAIL() << "the sink's failure was lost";
    } catch (const rtl::EWriteError& e) {
        EXPECT_EQ(e.message(), "Cannot write file \"out.jpg\". No space left on device");
    }
}

TEST(JpegCodec, SegmentsComeThroughUnchangedAndInOrder)
{
    // The last payload is 65533 bytes: the 16-bit length field counts its own two bytes, so 65535
    // - 2. The list repeats marker 0xE1 on purpose, so order must be kept as well as content.
    const std::vector<JpegSegment> segments = {
        {0xE1, jpegtest::Bytes("Exif\0\0MM\0*\0\0\0\x08\0\0"s)},
        {0xE2, jpegtest::Bytes("ICC_PROFILE\0\x01\x01"s + std::string(300, 'p'))},
        {0xFE, jpegtest::Bytes("a comment")},
        {0xE1, jpegtest::Bytes("http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>"s)},
        {0xED, jpegtest::Bytes("Photoshop 3.0\0008BIM"s)},
        {0xEF, std::vector<uint8_t>(65533, 0xAB)},  // the longest a segment can be
    };
    const std::vector<uint8_t> source = jpegtest::WithSegments(picture::EncodeJpeg(jpegtest::Gradient(20, 12)), segments);

    JpegDecoder decoder(source);
    // Must be called before readHeader. The plain decoder further down skips it and keeps nothing.
    decoder.keepSegments();
    const picture::JpegHeader header = decoder.readHeader();
    ASSERT_EQ(decoder.segments(), segments);

    decoder.start();
    Bitmap band(header.width, header.height, 24);
    decoder.readRows(band, 0, header.height);
    std::vector<uint8_t> output;
    // The kept segments go to the encoder along with quality 90. Round-tripping through decode and
    // encode must hand them on unchanged.
    JpegEncoder encoder(header.width, header.height, output, 90, decoder.segments());
    encoder.writeRows(band, 0, header.height);
    encoder.finish();

    JpegDecoder again(output);
    again.keepSegments();
    again.readHeader();
    EXPECT_EQ(again.segments(), segments) << "and no JFIF segment of the encoder's own";
    // The byte right after SOI must be the first kept APP1, which shows that no APP0 was put
    // before it.
    EXPECT_EQ(std::vector<uint8_t>(output.begin(), output.begin() + 4), (std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xE1}));

    const std::vector<uint8_t> bare = picture::EncodeJpeg(jpegtest::Gradient(20, 12));
    JpegDecoder plain(bare);
    plain.readHeader();
    EXPECT_TRUE(plain.segments().empty()) << "segments are kept only when asked for";
}

TEST(JpegDecoder, StrictRefusesWhatAViewerFillsIn)
{
    std::vector<uint8_t> truncated = picture::EncodeJpeg(jpegtest::Gradient(64, 64));
    truncated.resize(truncated.size() * 2 / 3);
    std::vector<uint8_t> missingEnd = picture::EncodeJpeg(jpegtest::Gradient(64, 64));
    // Dropping the last two bytes removes only the FF D9 end-of-image marker.
    missingEnd.resize(missingEnd.size() - 2);
    // A progressive file cut right before its last scan: every row decodes,
    // but the picture lacks its finest bits.
    std::vector<uint8_t> lastScanMissing = jpegtest::EncodeGrey(64, 64, true);
    // Each search resumes two bytes past the last hit and stops once FindMarker returns an offset
    // past the end. lastScan ends up at the final SOS marker.
    size_t lastScan = 0;
    for (size_t at = jpegtest::FindMarker(lastScanMissing, 0xDA); at < lastScanMissing.size();
         at = jpegtest::FindMarker(lastScanMissing, 0xDA, at + 2))
        lastScan = at;
    lastScanMissing.resize(lastScan);
    std::vector<uint8_t> progressiveMissingEnd = jpegtest::EncodeGrey(64, 64, true);
    progressiveMissingEnd.resize(progressiveMissingEnd.size() - 2);

    struct Case {
        const char* name;
        const std::vector<uint8_t>* bytes;
        const char* refusal;  // nullptr: taken
    };
    // The lenient decoder takes every case. The strict one refuses the first two with libjpeg's
    // message and takes files that lack only the end marker.
    const Case cases[] = {
        {"cut at two thirds", &truncated, "Corrupt JPEG data: premature end of data segment"},
        {"progressive, last scan missing", &lastScanMissing, "Premature end of JPEG file"},
        {"only the end-of-image marker missing", &missingEnd, nullptr},
        {"progressive, only the end-of-image marker missing", &progressiveMissingEnd, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JpegDecoder lenient(*c.bytes);
        EXPECT_NO_THROW(DecodeInBands(lenient, 16));
        // The strict decoder reads the file in 4096-byte pieces, so the refusals are also checked
        // when data arrives in parts.
        JpegDecoder strict(jpegtest::PiecesOf(*c.bytes, 4096));
        strict.setStrict(true);
        if (c.refusal != nullptr) {
            try {
                DecodeInBands(strict, 16);
                ADD_FAILURE() << "a strict decoder took it";
            } catch (const rtl::EJPEG& e) {
                EXPECT_EQ(e.message(), c.refusal);
            }
        } else {
            EXPECT_NO_THROW(DecodeInBands(strict, 16));
        }
    }
}

TEST(JpegDecoder, SourceFailuresAndEmptyInputReachTheCaller)
{
    const std::vector<uint8_t> bytes = picture::EncodeJpeg(jpegtest::Gradient(64, 64));
    int calls = 0;
    // The first read hands over at most 200 bytes of the file, and any later read throws. The
    // EReadError must leave DecodeInBands unchanged rather than turn into a JPEG error.
    JpegDecoder failing([&](uint8_t* buffer, size_t size) -> size_t {
        if (++calls > 1) throw rtl::EReadError("Cannot read file \"x\". Input/output error");
        const size_t count = std::min<size_t>(size, 200);
        std::memcpy(buffer, bytes.data(), count);
        return count;
    });
    try {
        DecodeInBands(failing, 16);
        ADD_FAILURE() << "the read failure was lost";
    } catch (const rtl::EReadError& e) {
        EXPECT_EQ(e.message(), "Cannot read file \"x\". Input/output error");
    }

    // A source that returns 0 at once is end of input before any byte. readHeader reports it as
    // EJPEG.
    JpegDecoder empty([](uint8_t*, size_t) -> size_t { return 0; });
    try {
        empty.readHeader();
        ADD_FAILURE() << "an empty stream was taken";
    } catch (const rtl::EJPEG& e) {
        EXPECT_EQ(e.message(), "Empty input file");
    }
}

}  // namespace
