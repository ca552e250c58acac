// Reading a file that changes after it was opened, whole or in pieces: it
// may grow, and reads take the new bytes; it may shrink, and the read ends
// with the user's read error instead of a short result.
#include "TestSupport.h"
#include "rtl/Exceptions.h"
#include "rtl/FileIO.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <numeric>
#include <optional>
#include <string>

namespace {

using testing_support::TempDir;
using testing_support::WriteAll;

std::vector<uint8_t> Counting(size_t size)
{
    std::vector<uint8_t> bytes(size);
    std::iota(bytes.begin(), bytes.end(), uint8_t{0});
    return bytes;
}

struct Case {
    const char* name;
    size_t size;         // when opened
    size_t readFirst;    // bytes read with read() before the rest
    long change;         // then the file is cut by this many bytes (< 0) or grows (> 0)
    std::optional<size_t> rest;  // what readRest() gives; none: a read error
};

TEST(FileReader, AFileThatShrinksAfterOpeningIsAReadErrorAndOneThatGrowsIsReadWhole)
{
    const Case cases[] = {
        {"unchanged", 100000, 0, 0, 100000},
        {"unchanged, after a first part", 100000, 14, 0, 100000 - 14},
        {"empty", 0, 0, 0, 0},
        {"grown by a little", 100000, 0, 10, 100010},
        {"grown by much", 100000, 14, 300000, 400000 - 14},
        {"empty, then grown", 0, 0, 5000, 5000},
        {"cut by one byte", 100000, 0, -1, {}},
        {"cut to nothing", 100000, 0, -100000, {}},
        {"cut below what was read", 100000, 50, -99990, {}},
    };
    // The rest read whole, or in pieces as a streaming decoder takes it.
    for (const bool pieces : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (pieces ? ", in pieces" : ", whole"));
            TempDir dir;
            const std::string path = dir.file("f.bmp");
            const std::vector<uint8_t> whole = Counting(c.size + size_t(std::max(c.change, 0L)));
            WriteAll(path, {whole.begin(), whole.begin() + ptrdiff_t(c.size)});

            rtl::FileReader reader(path);
            ASSERT_EQ(reader.size(), std::optional<uint64_t>(c.size));
            std::vector<uint8_t> bytes(c.readFirst);
            reader.read(bytes.data(), bytes.size());
            if (c.change < 0) {
                ASSERT_EQ(::truncate(path.c_str(), off_t(c.size) + c.change), 0);
            } else if (c.change > 0) {
                std::ofstream(path, std::ios::binary | std::ios::app)
                    .write(reinterpret_cast<const char*>(whole.data() + c.size), c.change);
            }
            try {
                if (pieces) {
                    uint8_t piece[4096];
                    while (const size_t got = reader.readUpTo(piece, sizeof piece))
                        bytes.insert(bytes.end(), piece, piece + got);
                } else {
                    reader.readRest(bytes);
                }
                ASSERT_TRUE(c.rest.has_value()) << "a shortened file read as " << bytes.size() << " bytes";
                EXPECT_EQ(bytes.size(), c.readFirst + *c.rest);
                EXPECT_TRUE(bytes == whole);
            } catch (const rtl::EReadError& e) {
                EXPECT_FALSE(c.rest.has_value());
                EXPECT_EQ(e.message(), "Cannot read file \"" + path + "\". The file was shortened while it was read");
            }
        }
    }
}

TEST(FileReader, ReadingPastTheEndIsAReadError)
{
    TempDir dir;
    const std::string path = dir.file("short.bmp");
    WriteAll(path, Counting(10));
    rtl::FileReader reader(path);
    uint8_t buffer[20];
    try {
        reader.read(buffer, sizeof buffer);
        FAIL();
    } catch (const rtl::EReadError& e) {
        EXPECT_EQ(e.message(), "Cannot read file \"" + path + "\". The file was shortened while it was read");
    }
}

TEST(FileReader, OpenFailuresAreOpenErrors)
{
    TempDir dir;
    EXPECT_THROW(rtl::FileReader(dir.file("missing.bmp")), rtl::EFOpenError);
    EXPECT_THROW(rtl::FileReader(dir.path().string()), rtl::EFOpenError);
}

TEST(FileReader, APipeHasNoSizeAndIsReadToItsEnd)
{
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const std::vector<uint8_t> sent = Counting(3000);
    ASSERT_EQ(::write(ends[1], sent.data(), sent.size()), ssize_t(sent.size()));
    ::close(ends[1]);
    rtl::FileReader reader("/dev/fd/" + std::to_string(ends[0]));
    EXPECT_FALSE(reader.size().has_value());
    std::vector<uint8_t> got;
    reader.readRest(got);
    EXPECT_EQ(got, sent);
    ::close(ends[0]);
}

}  // namespace
