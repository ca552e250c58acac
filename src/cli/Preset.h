// A preset: the options of `shuiyin mark` kept in a file, one a line as
// they would be typed, which the command line (--preset FILE) and the batch
// window both read and write.
//
//   # The studio's mark
//   --text © Studio Lin
//   --gravity SouthEast
//   --margin 2%
//   --text "  two lines,\nthe first indented  "
//
// A line's first word is the option; the rest of the line, without the blanks
// around it, is its value, taken as it stands (a "\" is a backslash, a "#" a
// hash). A value that starts with a double quote is quoted: it ends at the
// last character of the line, a double quote, and inside it \n is a line
// break, \t a tab, \" a quote and \\ a backslash; so blanks at the ends and
// line breaks can be written. "--name=value" is read as "--name value".
// Lines that are blank or whose first non-blank character is "#" are passed
// over.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

struct PresetOption {
    int line = 0;  // counted from 1
    std::string name;
    std::optional<std::string> value;
};

// The options of a preset's text, in order. Throws UsageError "FILE:LINE:
// ..." (with `fileName`) for a line that is not an option, or a value whose
// quoting is broken. Whether an option exists is for the caller to judge.
std::vector<PresetOption> ReadPresetText(std::string_view text, const std::string& fileName);

// The same from a file; one that cannot be read is a UsageError naming it.
std::vector<PresetOption> ReadPresetFile(const std::string& fileName);

// The option as a line of a preset that reads back as the same name and
// value: the value quoted only when it must be (blanks at its ends, control
// characters, a leading quote, or nothing at all).
std::string PresetLine(const std::string& name, const std::optional<std::string>& value);

// The option as the arguments of a command line: "--name=value" for a long
// option (so that a value starting with "-" is never taken for an option),
// "-o" and the value apart for a short one.
std::vector<std::string> ArgumentsOf(const PresetOption& option);

}  // namespace cli
