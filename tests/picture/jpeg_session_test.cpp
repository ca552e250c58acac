// The error manager every libjpeg session shares: how each damage setting
// treats the same damaged files, read through to the end-of-image marker.
#include "jpeg_support.h"

#include "picture/JpegSession.h"
#include "rtl/Exceptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using picture::jpeg::Damage;

// Decodes the whole file and finishes; "" when that went through, else the
// message of the EJPEG it threw.
std::string ReadThrough(const std::vector<uint8_t>& bytes, Damage damage)
{
    picture::jpeg::Decompressor session;
    session.errors().damage = damage;
    j_decompress_ptr cinfo = session.cinfo();
    try {
        std::vector<uint8_t> row;
        session.run([&] {
            jpeg_create_decompress(cinfo);
            session.limitInput();
            jpeg_mem_src(cinfo, bytes.data(), bytes.size());
            jpeg_read_header(cinfo, TRUE);
            jpeg_start_decompress(cinfo);
        });
        row.resize(size_t(cinfo->output_width) * cinfo->output_components);
        session.run([&] {
            JSAMPROW rows[] = {row.data()};
            while (cinfo->output_scanline < cinfo->output_height) jpeg_read_scanlines(cinfo, rows, 1);
            jpeg_finish_decompress(cinfo);
        });
    } catch (const rtl::EJPEG& e) {
        return e.message();
    }
    return "";
}

TEST(JpegSession, EachDamageSettingMeetsTheSameDamage)
{
    const std::vector<uint8_t> whole = jpegtest::EncodeGrey(64, 64, false);
    std::vector<uint8_t> cut = whole;
    cut.resize(cut.size() * 2 / 3);
    std::vector<uint8_t> missingEnd = whole;
    missingEnd.resize(missingEnd.size() - 2);
    // A stray byte between two segments: libjpeg skips it, the image is whole.
    std::vector<uint8_t> strayByte = whole;
    strayByte.insert(strayByte.begin() + jpegtest::FindMarker(strayByte, 0xDB), 0x00);

    const std::string endOfData = "Premature end of JPEG file";
    struct Case {
        const char* name;
        const std::vector<uint8_t>* bytes;
        std::string filled, described, refused;  // "": read through
    };
    const Case cases[] = {
        {"whole", &whole, "", "", ""},
        // The data runs out (a warning of its own) before the decoder, still
        // needing bits, hits the stand-in end marker.
        {"cut at two thirds", &cut, "", "Corrupt JPEG data: premature end of data segment", endOfData},
        {"only the end-of-image marker missing", &missingEnd, "", "", endOfData},
        {"a stray byte before a segment", &strayByte, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadThrough(*c.bytes, Damage::Filled), c.filled);
        EXPECT_EQ(ReadThrough(*c.bytes, Damage::Described), c.described);
        EXPECT_EQ(ReadThrough(*c.bytes, Damage::Refused), c.refused);
    }
}

}  // namespace
