/*
 * Checks the RTF writer and the text-file reader. ReadTextFile gives the RTF text when ReadRtf
 * accepts the bytes. Otherwise it gives the bytes as plain text, with each line break made CR LF.
 * ReadRtf returns nothing for input that is not RTF or that nests too deeply. WriteRtf output is
 * imported back, hand-written RTF tables fix the reader's rules, and a length limit turns long
 * text into EReadError. Corpus documents are compared with an extractor's text, then cut and
 * damaged to check that they still read.
 */
#include "text/Rtf.h"
#include "text/TextFile.h"

#include "text/HexCodec.h"
#include "rtl/Exceptions.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::span<const uint8_t> AsBytes(std::string_view text)
{
    // A view over the string's own bytes, with no copy; it is valid only while the string lives.
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::string Import(std::string_view file)
{
    // Goes through ReadTextFile, so each test sees the same choice between RTF and plain text that
    // a loaded file gets.
    return text::ReadTextFile(AsBytes(file));
}

// --- Saving and importing again.

TEST(RtfFile, SavedTextImportsBackUnchanged)
{
    std::string longHex;
    for (int i = 0; i < 5000; ++i)
        longHex += "FFD8FFE000104A46";
    // The cases hold RTF's own delimiters, a control-word lookalike, multi-byte UTF-8, control
    // bytes and spaces at the edges; longHex is 80000 characters with no line break.
    const std::string cases[] = {
        "",
        "0123456789ABCDEF",
        longHex,
        "first line\r\nsecond line\r\n\r\nfourth",
        "\r\n",
        "{braces} and \\backslashes\\ and \\par not a mark {\\rtf1}",
        "\xE6\xB0\xB4\xE5\x8D\xB0\xE6\xB5\x8B\xE8\xAF\x95 (UTF-8 Chinese)",
        "emoji \xF0\x9F\x98\x80 and \xC3\xA9 \xE2\x89\xA4",
        "tab\there, control \x01\x1F\x7F characters",
        "12345 digits right after the header",
        " leading space\r\n trailing space \r\n  ",
    };
    for (const std::string& text : cases) {
        const std::string file = text::WriteRtf(text);
        // rfind with start 0 matches only at the beginning, so this checks that the file begins
        // with the RTF header.
        EXPECT_EQ(file.rfind("{\\rtf1", 0), 0u);
        EXPECT_EQ(Import(file), text) << text.substr(0, 80);
    }
}

TEST(RtfFile, EscapesAtTheSourceLineWidthImportBack)
{
    // Every character that needs an escape, at every offset against the
    // points where the writer breaks its source lines.
    const std::string specials[] = {"\\", "{", "}", "\t", "\r\n", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "\x01"};
    // The special sits at offsets 230 to 249 and again after 300 more characters, so it falls at
    // many distances from where source lines are broken.
    for (size_t offset = 230; offset < 250; ++offset)
        for (const std::string& special : specials) {
            const std::string text = std::string(offset, 'A') + special + std::string(300, 'B') + special;
            ASSERT_EQ(Import(text::WriteRtf(text)), text) << offset;
        }
}

TEST(RtfFile, NamesTheBoxFontAndKeepsSourceLinesShort)
{
    // 200000 hex digits with no space among them, so source lines must be broken inside one run of
    // text.
    const std::string text = text::BytesToHex(std::vector<uint8_t>(100000, 0xAB));
    const std::string file = text::WriteRtf(text);
    EXPECT_NE(file.find("{\\fonttbl{\\f0\\fnil\\fcharset134 Tahoma;}}"), std::string::npos);
    EXPECT_NE(file.find("\\fs16"), std::string::npos);
    std::istringstream lines(file);
    std::string line;
    size_t longest = 0;
    // getline splits at LF, so each measured line includes any CR before it.
    while (std::getline(lines, line))
        longest = std::max(longest, line.size());
    EXPECT_LE(longest, 260u);
}

TEST(RtfFile, LineBreaksOfEveryKindAreSavedAsParagraphs)
{
    // LF, CR and CR LF each come back as one CR LF.
    EXPECT_EQ(Import(text::WriteRtf("a\nb\rc\r\nd")), "a\r\nb\r\nc\r\nd");
}

TEST(RtfFile, BytesThatAreNotUtf8AreSavedAsReplacementCharacters)
{
    // The lone 0xFF and the 0xC3 with no byte after it each become U+FFFD, which is EF BF BD in
    // UTF-8.
    EXPECT_EQ(Import(text::WriteRtf("a\xFF" "b\xC3")), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

// --- Reading RTF written by other programs.

struct RtfCase {
    const char* name;
    std::string rtf;
    std::string text;
};

class RtfReading : public testing::TestWithParam<RtfCase> {};

TEST_P(RtfReading, GivesTheDocumentsText)
{
    const auto text = text::ReadRtf(AsBytes(GetParam().rtf));
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Table, RtfReading,
    testing::Values(
        RtfCase{"Paragraphs", "{\\rtf1 Hello\\par World\\line !\\par}", "Hello\r\nWorld\r\n!\r\n"},
        RtfCase{"SourceLineBreaksAreIgnored", "{\\rtf1 ab\r\ncd\nef\r}", "abcdef"},
        RtfCase{"BackslashNewlineIsAParagraph", "{\\rtf1 a\\\nb\\\r\nc}", "a\r\nb\r\nc"},
        RtfCase{"EscapedDelimiters", "{\\rtf1 \\\\ \\{ \\}}", "\\ { }"},
        RtfCase{"SymbolsAndNamedCharacters", "{\\rtf1 a\\~b\\tab c\\emdash d\\-e\\_f}",
            "a\xC2\xA0" "b\tc\xE2\x80\x94" "de\xE2\x80\x91" "f"},
        RtfCase{"CodePage1252IsTheDefault", "{\\rtf1\\ansi caf\\'e9 \\'93q\\'94}",
            "caf\xC3\xA9 \xE2\x80\x9Cq\xE2\x80\x9D"},
        RtfCase{"CodePage936DoubleByteCharacters", "{\\rtf1\\ansi\\ansicpg936 \\'d3\\'a1\\'cb\\'a2}",
            "\xE5\x8D\xB0\xE5\x88\xB7"},
        RtfCase{"DoubleByteCharacterWithALiteralTrailByte", "{\\rtf1\\ansicpg936 \\'81@x}", "\xE4\xB8\x82x"},
        RtfCase{"FontCharsetSelectsTheCodePage",
            "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0\\fcharset0 A;}{\\f1\\fcharset222 B;}}\\f1\\'e0{\\f0\\'fc}\\'e0}",
            "\xE0\xB9\x80\xC3\xBC\xE0\xB9\x80"},
        RtfCase{"UnicodeSkipsItsFallback", "{\\rtf1 \\u8804?\\uc2\\u26580\\'3f\\'3f!{\\uc0\\u8805}}",
            "\xE2\x89\xA4\xE6\x9F\x94!\xE2\x89\xA5"},
        RtfCase{"NegativeUnicodeAndSurrogatePairs", "{\\rtf1 \\u-3?\\u-10179?\\u-8704?\\u-8704?}",
            "\xEF\xBF\xBD\xF0\x9F\x98\x80\xEF\xBF\xBD"},
        RtfCase{"TablesAndInfoAreSkipped",
            "{\\rtf1{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red0\\green0\\blue0;}{\\stylesheet{\\s0 Normal;}}"
            "{\\info{\\title T}{\\author A}}{\\*\\generator G;}text}",
            "text"},
        RtfCase{"UnknownIgnorableDestinationsAreSkipped", "{\\rtf1 a{\\*\\unknown {nested} x}b}", "ab"},
        RtfCase{"FieldsShowTheirResult",
            "{\\rtf1 {\\field{\\*\\fldinst HYPERLINK \"x\"}{\\fldrslt link}}}", "link"},
        RtfCase{"TableCellsAndRows", "{\\rtf1 \\trowd a\\cell b\\cell\\row c}", "a\tb\t\r\nc"},
        RtfCase{"BinaryDataMayHoldBraces", "{\\rtf1 a{\\pict\\bin4 }}{\\}b\\bin3 {{{c}", "abc"},
        RtfCase{"BinaryLengthIsBoundedByTheInput", "{\\rtf1 a\\bin999999999999 xyz", "a"},
        RtfCase{"TextAfterTheClosingBraceIsIgnored", "{\\rtf1 a}b{c}", "a"},
        RtfCase{"TruncatedDocumentGivesWhatWasRead", "{\\rtf1 abc{\\b def", "abcdef"},
        RtfCase{"BadHexEscapeIsDropped", "{\\rtf1 a\\'zzb}", "azzb"},
        RtfCase{"EmptyDocument", "{\\rtf1}", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RtfReading, NestingTooDeepIsAReadErrorAndFallsBackToPlainText)
{
    auto nested = [](int depth) {
        // Depth counts braces inside the document's own group, so nested(998) opens 999 groups and
        // nested(1000) opens 1001.
        return "{\\rtf1 " + std::string(depth, '{') + "x" + std::string(depth, '}') + "}";
    };
    EXPECT_EQ(text::ReadRtf(AsBytes(nested(998))), "x");
    EXPECT_FALSE(text::ReadRtf(AsBytes(nested(1000))).has_value());
    // Deep nesting inside a skipped group counts too.
    const std::string skipped = "{\\rtf1{\\*\\x " + std::string(1000, '{') + "}}";
    EXPECT_FALSE(text::ReadRtf(AsBytes(skipped)).has_value());

    const std::string deep = nested(5000);
    // ReadRtf refuses 5001 groups, so ReadTextFile falls back to plain text; the text has no line
    // break, so it comes back byte for byte.
    EXPECT_EQ(Import(deep), deep);
}

TEST(RtfReading, OnlyDocumentsStartingWithTheRtfGroupAreRtf)
{
    // Each of these is refused: the header must sit at byte 0, with no space or byte-order mark
    // before it, in lower case, and a cut-short header is not enough.
    for (const char* text : {"", "{", "{\\rt", " {\\rtf1 x}", "\xEF\xBB\xBF{\\rtf1 x}", "{\\RTF1 x}"})
        EXPECT_FALSE(text::ReadRtf(AsBytes(text)).has_value()) << text;
}

// --- Plain text.

struct PlainCase {
    const char* name;
    std::string file;
    std::string text;
};

class PlainText : public testing::TestWithParam<PlainCase> {};

TEST_P(PlainText, ImportsWithEveryLineBreakAsCrLf)
{
    EXPECT_EQ(Import(GetParam().file), GetParam().text);
}

// "LfCrIsTwoBreaks" shows that LF then CR counts as two breaks, and "\r\r\n\n" reads as CR, CR LF,
// LF, which is three. NULs and bytes above 0x7F pass unchanged.
INSTANTIATE_TEST_SUITE_P(Table, PlainText,
    testing::Values(PlainCase{"OneLineOfHexIsUnchanged", "FFD8FFE000104A464946", "FFD8FFE000104A464946"},
        PlainCase{"LoneLf", "FFD8\nFFE0\n", "FFD8\r\nFFE0\r\n"},
        PlainCase{"LoneCr", "FFD8\rFFE0\r", "FFD8\r\nFFE0\r\n"},
        PlainCase{"CrLfStays", "FFD8\r\nFFE0", "FFD8\r\nFFE0"},
        PlainCase{"LfCrIsTwoBreaks", "a\n\rb", "a\r\n\r\nb"},
        PlainCase{"EmptyLines", "\r\r\n\n", "\r\n\r\n\r\n"},
        PlainCase{"EightBitBytesAndNulsStay", std::string("a\0\xFF\xC3\xA9", 5), std::string("a\0\xFF\xC3\xA9", 5)},
        PlainCase{"AlmostRtf", "{\\rt\nx", "{\\rt\r\nx"},
        PlainCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PlainText, FailsToLoadWhenLongerThanTheBoxTakes)
{
    // The limit applies after conversion. Six characters fit a limit of 6, but "abc\ndef" is 7
    // bytes and becomes 8 once LF turns into CR LF, so a limit of 7 fails.
    EXPECT_EQ(text::ReadTextFile(AsBytes("abcdef"), 6), "abcdef");
    try {
        text::ReadTextFile(AsBytes("abc\ndef"), 7);
        ADD_FAILURE() << "no error";
    } catch (const rtl::EReadError& e) {
        EXPECT_EQ(e.message(), "Failed to Load Stream");
    }
    // An RTF document whose text is too long is read again as plain text.
    EXPECT_THROW(text::ReadTextFile(AsBytes("{\\rtf1 abcdefghijklmnopqrstuvwxyz}"), 20), rtl::EReadError);
}

// --- Documents written by other programs, with the text a plain-text
// extractor gives for each.

std::string Normalised(const std::string& text)
{
    // Line breaks as LF, no trailing blanks on a line, no blank lines at the end.
    std::string out;
    std::string line;
    auto endLine = [&] {
        // On a line of only blanks, find_last_not_of gives npos, and npos + 1 wraps to 0, so the
        // whole line is erased.
        line.erase(line.find_last_not_of(" \t") + 1);
        out += line;
        out += '\n';
        line.clear();
    };
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            // CR LF ends one line, not two.
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            endLine();
        } else {
            line += text[i];
        }
    }
    // Flushes the last line even without a final break; trailing empty lines are then stripped.
    endLine();
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

std::vector<std::string> Words(const std::string& text)
{
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        // '|' counts as a space, and runs of separators give no empty words.
        if (c == '|' || std::isspace(static_cast<unsigned char>(c))) {
            if (!word.empty())
                words.push_back(std::move(word));
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty())
        words.push_back(word);
    return words;
}

// The extractor appends a link's target as ("target"); we show the link's text only.
std::string WithoutLinkTargets(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size();) {
        // Skips from (" through the next "); an unclosed (" is copied as ordinary text.
        if (text.compare(i, 2, "(\"") == 0) {
            const size_t close = text.find("\")", i + 2);
            if (close != std::string::npos) {
                i = close + 2;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

enum class Compare { Exact, Prefix, Words, ReadOnly };

// How each document's text is checked:
// - Exact: plain documents, line for line.
// - Prefix: encoding.rtf holds a second, broken document after the first
//   one's closing brace; a reader stops at that brace, the extractor did not.
// - Words: tables and hyperlinks, where the extractor writes cells as "|"
//   and appends ("target") to links, while we give cells as tabs and links
//   as their visible text; the words must agree in order.
// - ReadOnly: specialchars.rtf (the extractor shows an optional hyphen "\-",
//   which a rich-text box hides) and the two tables without expected text.
const std::map<std::string, Compare>& Expectations()
{
    static const std::map<std::string, Compare> table = {
        {"Example_text", Compare::Exact}, {"TX_RTF32_18.0.541.501", Compare::Exact},
        {"ansicpg1250", Compare::Exact}, {"bytes", Compare::Exact}, {"french", Compare::Exact},
        {"hello", Compare::Exact}, {"issue_11", Compare::Exact}, {"issue_15", Compare::Exact},
        {"issue_20", Compare::Exact}, {"issue_28", Compare::Exact}, {"issue_37", Compare::Exact},
        {"issue_55", Compare::Exact}, {"issue_55_1", Compare::Exact}, {"issue_63", Compare::Exact},
        {"line_break_textedit_mac", Compare::Exact}, {"nbsp", Compare::Exact}, {"nutridoc", Compare::Exact},
        {"sample_3", Compare::Exact}, {"test_line_breaks_google_docs", Compare::Exact},
        {"unicode", Compare::Exact},
        {"encoding", Compare::Prefix},
        {"calcium_score", Compare::Words}, {"issue_38", Compare::Words}, {"nested_table", Compare::Words},
        {"simple_table", Compare::Words}, {"Speiseplan_KW_32-33_Eybl", Compare::Words},
        {"issue_29_bad", Compare::Words}, {"issue_29_good", Compare::Words},
        {"BVWGT_20241227_W258_2227269_1_00_01", Compare::Words}, {"hyperlink", Compare::Words},
        {"hyperlinks", Compare::Words}, {"mac_textedit_hyperlink", Compare::Words},
        {"specialchars", Compare::ReadOnly}, {"minimal_table", Compare::ReadOnly},
        {"pages_table_sample", Compare::ReadOnly},
    };
    return table;
}

std::string ReadText(const fs::path& path)
{
    const auto bytes = testing_support::ReadAll(path);
    // The bytes are copied into the string unchanged, with no line-break conversion.
    return {bytes.begin(), bytes.end()};
}

TEST(RtfCorpus, DocumentsGiveTheirText)
{
    SKIP_WITHOUT_CORPUS("rtf/striprtf-rtf");
    const fs::path documents = testing_support::CorpusDir() / "rtf/striprtf-rtf";
    const fs::path texts = testing_support::CorpusDir() / "rtf/striprtf-text";
    std::map<std::string, fs::path> found;
    // The search is recursive and the map is keyed by file stem, so documents are visited in name
    // order, and emplace ignores a second file with the same stem.
    for (const auto& entry : fs::recursive_directory_iterator(documents))
        if (entry.path().extension() == ".rtf")
            found.emplace(entry.path().stem().string(), entry.path());
    ASSERT_FALSE(found.empty());

    for (const auto& [name, path] : found) {
        SCOPED_TRACE(name);
        const auto bytes = testing_support::ReadAll(path);
        const auto text = text::ReadRtf(bytes);
        ASSERT_TRUE(text.has_value());
        // Each corpus document must be RTF, and the full reader must agree with ReadRtf.
        EXPECT_EQ(text::ReadTextFile(bytes), *text);

        const auto how = Expectations().find(name);
        ASSERT_NE(how, Expectations().end()) << "new document: decide how to compare it";
        if (how->second == Compare::ReadOnly)
            continue;
        fs::path expectedPath = texts / (name + ".txt");
        if (!fs::exists(expectedPath))
            expectedPath = texts / "text" / (name + ".txt");
        ASSERT_TRUE(fs::exists(expectedPath));
        const std::string expected = ReadText(expectedPath);
        switch (how->second) {
        case Compare::Exact:
            EXPECT_EQ(Normalised(*text), Normalised(expected));
            break;
        case Compare::Prefix:
            EXPECT_EQ(Normalised(expected).rfind(Normalised(*text), 0), 0u);
            // The empty string is a prefix of anything, so the text must also be over 100
            // characters.
            EXPECT_GT(Normalised(*text).size(), 100u);
            break;
        case Compare::Words:
            EXPECT_EQ(Words(*text), Words(WithoutLinkTargets(expected)));
            break;
        case Compare::ReadOnly:
            break;
        }
    }
}

TEST(RtfCorpus, DamagedDocumentsAreReadWithoutFault)
{
    // Every document cut short at many points, and with bytes changed, must
    // read without a fault (the sanitizers watch) and give some text.
    SKIP_WITHOUT_CORPUS("rtf/striprtf-rtf");
    std::mt19937 random(5);
    // Only files directly in the folder are used here, and files over 200000 bytes are skipped.
    for (const auto& entry : fs::directory_iterator(testing_support::CorpusDir() / "rtf/striprtf-rtf")) {
        if (entry.path().extension() != ".rtf" || fs::file_size(entry.path()) > 200000)
            continue;
        auto bytes = testing_support::ReadAll(entry.path());
        // Cuts start at 0 and step by 1 + size/16, which gives about 17 prefixes including the
        // empty one.
        for (size_t cut = 0; cut < bytes.size(); cut += 1 + bytes.size() / 16)
            (void)text::ReadTextFile(std::span(bytes).first(cut));
        for (int round = 0; round < 10 && !bytes.empty(); ++round) {
            auto damaged = bytes;
            for (int k = 0; k < 8; ++k)
                damaged[random() % damaged.size()] = "{}\\'0u9 \x80"[random() % 9];
            (void)text::ReadTextFile(damaged);
        }
    }
}

}  // namespace
