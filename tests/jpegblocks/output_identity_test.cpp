// The block writer's output, byte for byte, on every source the tests know:
// the corpus's JPEG files, the table of source kinds and the inputs the fuzz
// targets found, each marked in three places. The expected digests (or the
// refusal's message) are stored beside this file, so that a change inside
// the writers that should leave their output alone is shown to.
//
// SHUIYIN_RECORD_OUTPUTS=<file> writes the current outputs there instead of
// comparing them; the stored file is written that way from a build trusted
// to be right.
#include "blocks_support.h"
#include "source_kinds.h"

#include "jpegblocks/FrameReader.h"
#include "jpegblocks/WatermarkJpeg.h"
#include "rtl/Exceptions.h"

#include <QCryptographicHash>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

struct Source {
    std::string name;
    std::vector<uint8_t> bytes;
};

std::vector<Source> Sources()
{
    std::vector<Source> sources;
    const auto addFiles = [&](const std::filesystem::path& root, const std::string& prefix) {
        if (!std::filesystem::exists(root)) return;
        for (const auto& path : testing_support::FilesBelow(root, ".jpg"))
            sources.push_back({prefix + std::filesystem::relative(path, root).string(), testing_support::ReadAll(path)});
    };
    addFiles(testing_support::CorpusDir() / "jpeg", "corpus/");
    addFiles(std::filesystem::path(SHUIYIN_FUZZ_REGRESSIONS) / "jpegblocks", "fuzz/jpegblocks/");
    addFiles(std::filesystem::path(SHUIYIN_FUZZ_REGRESSIONS) / "jpeg_patch", "fuzz/jpeg_patch/");
    for (const blocktest::Case& c : blocktest::Cases())
        if (c.kind.corpus.empty()) sources.push_back({"kind/" + c.kind.name, blocktest::Encode(c.kind)});
    return sources;
}

// Ink at the top left, at the bottom right and in the middle of the frame.
std::vector<jpegblocks::PixelBounds> Marks(int width, int height)
{
    const auto clip = [&](jpegblocks::PixelBounds r) {
        return jpegblocks::PixelBounds{std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, width),
                                     std::min(r.bottom, height)};
    };
    return {clip({0, 0, 24, 16}), clip({width - 21, height - 13, width, height}),
            clip({width / 2 - 9, height / 2 - 5, width / 2 + 12, height / 2 + 8})};
}

std::string Sha256(const std::vector<uint8_t>& bytes)
{
    const QByteArray data(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex().toStdString();
}

// "<source> <mark>: <path> <blocks changed> <digest>", or the refusal.
std::vector<std::string> Outputs(const Source& source)
{
    std::vector<std::string> lines;
    jpegblocks::FrameInfo frame;
    try {
        frame = jpegblocks::ReadFrameInfo(source.bytes);
    } catch (const rtl::Exception& error) {
        return {source.name + ": frame refused: " + error.what()};
    }
    const std::vector<jpegblocks::PixelBounds> marks = Marks(frame.width, frame.height);
    for (size_t m = 0; m < marks.size(); ++m) {
        std::string line = source.name + " " + std::to_string(m) + ": ";
        try {
            jpegblocks::BlockReport report;
            const std::vector<uint8_t> output =
                jpegblocks::WatermarkJpeg(source.bytes, marks[m], blocktest::BoxAt(marks[m], rtl::clRed), &report);
            line += std::string(jpegblocks::BlockPathName(report.path)) + " " + std::to_string(report.blocksChanged) + " " +
                    Sha256(output);
        } catch (const rtl::Exception& error) {
            line += std::string("refused: ") + error.what();
        }
        lines.push_back(line);
    }
    return lines;
}

TEST(OutputIdentity, EverySourceWritesTheStoredBytes)
{
    SKIP_WITHOUT_CORPUS("jpeg");
    std::vector<std::string> actual;
    for (const Source& source : Sources())
        for (std::string& line : Outputs(source)) actual.push_back(std::move(line));

    if (const char* record = std::getenv("SHUIYIN_RECORD_OUTPUTS"); record != nullptr && *record != '\0') {
        std::ofstream out(record, std::ios::trunc);
        for (const std::string& line : actual) out << line << '\n';
        ASSERT_TRUE(out.good());
        return;
    }
    std::ifstream in(SHUIYIN_EXPECTED_OUTPUTS);
    ASSERT_TRUE(in.good()) << SHUIYIN_EXPECTED_OUTPUTS;
    std::vector<std::string> expected;
    for (std::string line; std::getline(in, line);) expected.push_back(line);
    for (size_t i = 0; i < std::max(actual.size(), expected.size()); ++i)
        EXPECT_EQ(i < actual.size() ? actual[i] : "(none)", i < expected.size() ? expected[i] : "(none)");
}

}  // namespace
