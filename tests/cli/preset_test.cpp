// Presets: `shuiyin mark` options kept one a line in a file, read with the
// same parser as the command line, which may then replace any of them.
#include "TestSupport.h"
#include "cli/MarkArguments.h"
#include "cli/Preset.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using cli::MarkOptions;
using cli::Placement;
using cli::PresetOption;
using cli::UsageError;

// Each test writes its preset files into its own temporary folder, which the fixture holds.
class Preset : public testing::Test {
protected:
    // The preset file holding `text`.
    std::string preset(const std::string& text)
    {
        // A running count gives each call a new name (p1.preset, p2.preset, …), so presets written
        // in one test don't overwrite each other.
        const std::string name = dir_.file("p" + std::to_string(++count_) + ".preset");
        // Binary mode writes the text exactly as given, so \r and \n reach the reader unchanged.
        std::ofstream(name, std::ios::binary) << text;
        return name;
    }

    static MarkOptions Parse(const std::vector<std::string>& arguments)
    {
        return cli::ParseMarkArguments(arguments).options;
    }

    // Returns the UsageError message. If the arguments are accepted it returns "(taken)", which no
    // expected refusal starts with.
    static std::string RefusalOf(const std::vector<std::string>& arguments)
    {
        try {
            cli::ParseMarkArguments(arguments);
        } catch (const UsageError& e) {
            return e.message();
        }
        return "(taken)";
    }

    testing_support::TempDir dir_;
    int count_ = 0;
};

TEST_F(Preset, ValuesAreTheRestOfTheLineOrQuoted)
{
    struct Case {
        const char* line;
        const char* name;
        std::optional<std::string> value;
    };
    const Case cases[] = {
        {"--text © Studio Lin", "--text", "© Studio Lin"},
        {"  --text \t © Studio  Lin \t ", "--text", "© Studio  Lin"},
        {"--text=a=b", "--text", "a=b"},
        {"--text #1 C:\\photos\\n", "--text", "#1 C:\\photos\\n"},  // unquoted: nothing is an escape
        {"--text \"  kept  \"", "--text", "  kept  "},
        {"--text \"line one\\nline two\"", "--text", "line one\nline two"},
        {"--text \"a \\\"b\\\" \\\\ \\t c\"", "--text", "a \"b\" \\ \t c"},
        {"--text \"\"", "--text", ""},
        {"--text say \"hi\"", "--text", "say \"hi\""},  // quoted only from the value's start
        {"--gravity SouthEast\r", "--gravity", "SouthEast"},
        {"-r", "-r", std::nullopt},
        {"-o  out folder", "-o", "out folder"},
    };
    for (const Case& c : cases) {
        // "p" is the file name the reader would put in its messages. Each case is a single line
        // and must give exactly one option.
        const std::vector<PresetOption> read = cli::ReadPresetText(c.line, "p");
        ASSERT_EQ(read.size(), 1u) << c.line;
        EXPECT_EQ(read[0].name, c.name) << c.line;
        EXPECT_EQ(read[0].value, c.value) << c.line;
    }
}

TEST_F(Preset, CommentsAndBlankLinesArePassedOverButCounted)
{
    const std::vector<PresetOption> read =
        cli::ReadPresetText("# a comment\n\n   # indented\n--colour #FF0000\r\n\t\n--text # not a comment\n", "p");
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].line, 4);
    EXPECT_EQ(read[0].value, "#FF0000");
    EXPECT_EQ(read[1].line, 6);
    EXPECT_EQ(read[1].value, "# not a comment");
}

TEST_F(Preset, WrittenLinesReadBackAsTheSameValue)
{
    const std::string values[] = {"© Studio Lin", "  blanks at the ends ", "two\nlines", "\"quoted\"",
                                  "back\\slash", "tab\tinside", "", "#hash"};
    for (const std::string& value : values) {
        // PresetLine must never put a raw newline into the line, so "two\nlines" has to come back
        // from its escaped form.
        const std::string line = cli::PresetLine("--text", value);
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        const std::vector<PresetOption> read = cli::ReadPresetText(line, "p");
        ASSERT_EQ(read.size(), 1u) << line;
        EXPECT_EQ(read[0].value, value) << line;
    }
    // Plain values are written as they are. Leading blanks, quotes, newlines and the like force
    // quoting.
    EXPECT_EQ(cli::PresetLine("--text", "© Studio Lin"), "--text © Studio Lin") << "quoted only when it must be";
    EXPECT_EQ(cli::PresetLine("-r", std::nullopt), "-r");
}

TEST_F(Preset, MistakesNameTheFileAndTheLine)
{
    struct Case {
        const char* text;
        const char* refusal;
    };
    // Every refusal is "file:line: reason". A broken escape or text after a closing quote reads as
    // a quote left open. Options that read files or lists, or that end the run, are refused inside
    // a preset.
    const Case cases[] = {
        {"--text a\n\n--frobnicate 3\n", "P:3: unknown option --frobnicate"},
        {"# photos\nphoto.jpg\n", "P:2: a preset holds options, one a line, not 'photo.jpg'"},
        {"--text \"open\n", "P:1: a quoted value ends with the line"},
        {"--text \"bad \\q escape\"\n", "P:1: a quoted value ends with the line"},
        {"--text \"a\" b\"\n", "P:1: a quoted value ends with the line"},
        {"--preset other\n", "P:1: --preset cannot be given in a preset"},
        {"--files-from list\n", "P:1: --files-from cannot be given in a preset"},
        {"-0\n", "P:1: -0 cannot be given in a preset"},
        {"--help\n", "P:1: --help cannot be given in a preset"},
        {"-r photos\n", "P:1: -r takes no value"},
        {"--recursive yes\n", "P:1: --recursive takes no value"},
        {"--size 200%\n", "P:1: --size wants a percentage"},
        {"--gravity\n", "P:1: --gravity needs a value"},
    };
    for (const Case& c : cases) {
        const std::string file = preset(c.text);
        // -o and an input are given so that the only fault is the preset's.
        std::string refusal = RefusalOf({"--preset", file, "-o", "out", "a.jpg"});
        // The file's name as given, shortened to P for the table.
        if (refusal.starts_with(file)) refusal.replace(0, file.size(), "P");
        EXPECT_TRUE(refusal.starts_with(c.refusal)) << c.text << " gave: " << refusal;
    }
    // When the file cannot be read, the message is prefixed by the option instead of by a file and
    // line.
    EXPECT_TRUE(RefusalOf({"--preset", dir_.file("missing"), "-o", "out", "a.jpg"}).starts_with("--preset: "));
    EXPECT_EQ(RefusalOf({"--preset", "", "a.jpg"}), "--preset needs a file");
}

TEST_F(Preset, ReadsAsTheSameOptionsOnTheCommandLine)
{
    const std::string file = preset("# studio\n--text \"© Studio Lin\\nAll rights reserved\"\n--gravity SouthEast\n"
                                    "--margin 2%\n--size 3%\n--colour rgba(255,255,255,0.8)\n--outline 6%\n-r\n"
                                    "--suffix _wm\n--exclude *.tmp\n");
    const MarkOptions fromPreset = Parse({"--preset", file, "photos"});
    const MarkOptions typed = Parse({"--text", "© Studio Lin\nAll rights reserved", "--gravity", "SouthEast",
                                     "--margin", "2%", "--size", "3%", "--colour", "rgba(255,255,255,0.8)",
                                     "--outline", "6%", "-r", "--suffix", "_wm", "--exclude", "*.tmp", "photos"});
    EXPECT_EQ(fromPreset.stamp.text, typed.stamp.text);
    EXPECT_EQ(fromPreset.placement.kind, Placement::Kind::Gravity);
    EXPECT_EQ(fromPreset.placement.gravity, typed.placement.gravity);
    // The preset's "2%" margin is read as the value 2.
    EXPECT_EQ(fromPreset.placement.marginX.value, 2);
    EXPECT_EQ(fromPreset.size.value, typed.size.value);
    EXPECT_EQ(fromPreset.stamp.color, typed.stamp.color);
    EXPECT_EQ(fromPreset.colourAlpha, typed.colourAlpha);
    EXPECT_EQ(fromPreset.outline.value, typed.outline.value);
    EXPECT_TRUE(fromPreset.recursive);
    EXPECT_EQ(fromPreset.suffix, "_wm");
    EXPECT_EQ(fromPreset.excludes, typed.excludes);
    EXPECT_EQ(fromPreset.inputs, std::vector<std::string>{"photos"});
}

TEST_F(Preset, OptionsAfterItReplaceItsOwn)
{
    const std::string file =
        preset("--text preset\n--size 3%\n--gravity SouthEast\n--margin 2%\n--colour white\n--suffix _wm\n");
    const MarkOptions options =
        Parse({"--preset", file, "--text", "typed", "--fit-width", "40%", "--colour", "black", "-o", "out", "a.jpg"});
    EXPECT_EQ(options.stamp.text, "typed");
    EXPECT_EQ(options.size.unit, cli::TextSize::Unit::FitWidth) << "--fit-width replaces the preset's --size";
    EXPECT_EQ(options.stamp.color, rtl::clBlack);
    EXPECT_EQ(options.outputFolder, "out");
    // -o and --in-place each remove the preset's --suffix instead of being combined with it.
    EXPECT_FALSE(options.suffix) << "-o replaces the preset's --suffix rather than adding to it";
    EXPECT_EQ(options.placement.gravity, cli::Gravity::SouthEast);

    const MarkOptions inPlace = Parse({"--preset", file, "--in-place", "a.jpg"});
    EXPECT_TRUE(inPlace.inPlace);
    EXPECT_FALSE(inPlace.suffix);

    // The window's place replaces the preset's gravity and its margin; a
    // gravity replaces the preset's window place.
    const MarkOptions previewAt = Parse({"--preset", file, "--preview-at", "5,6", "a.jpg"});
    EXPECT_EQ(previewAt.placement.kind, Placement::Kind::PreviewAt);
    EXPECT_EQ(previewAt.placement.x, 5);
    const MarkOptions gravity =
        Parse({"--preset", preset("--text preset\n--preview-at 5,6\n--suffix _wm\n"), "--gravity", "North", "a.jpg"});
    EXPECT_EQ(gravity.placement.kind, Placement::Kind::Gravity);
    // A gravity given later clears the preset's --preview-at offset instead of adding to it.
    EXPECT_EQ(gravity.placement.x, 0) << "no offset from the preset's window place";

    // Options before --preset are the preset's to replace.
    EXPECT_EQ(Parse({"--text", "early", "--preset", file, "a.jpg"}).stamp.text, "preset");
}

}  // namespace
