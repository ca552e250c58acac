/*
 * Turns a preset's text into options tagged with their line numbers, and turns options back into
 * preset lines or command-line arguments. ReadPresetFile refuses an oversized file before reading
 * it, then hands its bytes to ReadPresetText. That function splits the text into lines, drops a
 * trailing CR and the blanks around each line, and skips blank and comment lines. ReadLine then
 * splits each remaining line into a name and a value, and Unquoted undoes a quoted value.
 * PresetLine quotes with the same four escapes that Unquoted undoes. Every error made here starts
 * "FILE:LINE:" by way of LineError.
 */
#include "Preset.h"

#include "MarkOptions.h"
#include "rtl/FileIO.h"

#include <algorithm>
#include <cstdint>

namespace cli {

namespace {

// A preset is a few dozen lines; anything far larger was named by mistake
// (a photo, /dev/zero) and is refused before it is held.
constexpr size_t kMostPresetBytes = 1 << 20;

// Only space and tab count as blanks. A CR is removed separately, and only from the end of a line.
constexpr std::string_view kBlanks = " \t";

// When first is found, find_last_not_of cannot be npos. For example, "  ab " gives first 2 and
// last 3, so the result is substr(2, 2) = "ab".
std::string_view Trimmed(std::string_view text)
{
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

UsageError LineError(const std::string& fileName, int line, const std::string& message)
{
    return UsageError(fileName + ":" + std::to_string(line) + ": " + message);
}

// The inside of a quoted value, its escapes undone; nullopt when an escape is
// unknown or the quotes are not where they belong.
std::optional<std::string> Unquoted(std::string_view quoted)
{
    // The caller has already seen the opening quote. A lone '"' is refused, and '""' yields an
    // empty value. For example, '"a\n"' (five characters) yields 'a' and a line break.
    if (quoted.size() < 2 || quoted.back() != '"') return std::nullopt;
    std::string value;
    for (size_t i = 1; i + 1 < quoted.size(); ++i) {
        char c = quoted[i];
        if (c == '"') return std::nullopt;  // a quote inside must be escaped
        if (c == '\\') {
            // A backslash as the last inner character would escape the closing quote itself.
            if (i + 2 >= quoted.size()) return std::nullopt;  // the closing quote escaped
            switch (quoted[++i]) {
            case 'n': c = '\n'; break;
            case 't': c = '\t'; break;
            case '"': c = '"'; break;
            case '\\': c = '\\'; break;
            default: return std::nullopt;
            }
        }
        value += c;
    }
    return value;
}

PresetOption ReadLine(std::string_view line, int number, const std::string& fileName)
{
    PresetOption option;
    option.line = number;
    // The name ends at the first blank or '='. For example, "--margin=2%" gives the name
    // "--margin".
    const size_t end = line.find_first_of(" \t=");
    option.name = std::string(line.substr(0, end));
    // The name needs at least two characters and a leading '-'. A lone "-" or a bare word is
    // refused.
    if (option.name.size() < 2 || option.name[0] != '-')
        throw LineError(fileName, number, "a preset holds options, one a line, not '" + std::string(line) + "'");
    // With no separator there is no value, which differs from an empty one. "--text=" yields the
    // value "".
    if (end == std::string_view::npos) return option;
    // The '=' is skipped, but a blank separator is kept and then trimmed away.
    std::string_view value = line.substr(end + (line[end] == '=' ? 1 : 0));
    value = Trimmed(value);
    if (!value.starts_with('"')) {
        option.value = std::string(value);
        return option;
    }
    option.value = Unquoted(value);
    if (!option.value)
        throw LineError(fileName, number,
                        "a quoted value ends with the line, and inside it only \\n, \\t, \\\" and \\\\ are escapes");
    return option;
}

}  // namespace

std::vector<PresetOption> ReadPresetText(std::string_view text, const std::string& fileName)
{
    std::vector<PresetOption> options;
    int number = 0;
    // Every line is counted, blank and comment lines included, so that error numbers match the
    // file.
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline is still read. A trailing newline adds no extra line.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++number;
        // A preset written on Windows ends its lines with CR LF.
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = Trimmed(line);
        if (line.empty() || line.starts_with('#')) continue;
        // This check runs after comment lines are skipped, so a NUL inside a comment passes.
        if (line.find('\0') != std::string_view::npos) throw LineError(fileName, number, "a preset is text");
        options.push_back(ReadLine(line, number, fileName));
    }
    return options;
}

std::vector<PresetOption> ReadPresetFile(const std::string& fileName)
{
    std::vector<uint8_t> bytes;
    try {
        rtl::FileReader reader(fileName);
        // The size is taken from the open file before any bytes are held.
        if (reader.size() > kMostPresetBytes) throw UsageError("--preset: '" + fileName + "' is too large for a preset");
        bytes = rtl::ReadFileBytes(fileName);
    } catch (const UsageError&) {
        throw;
    } catch (const rtl::Exception& e) {
        throw UsageError("--preset: " + e.message());
    }
    return ReadPresetText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), fileName);
}

std::string PresetLine(const std::string& name, const std::optional<std::string>& value)
{
    if (!value) return name;
    // Plain means non-empty, with no blank at either end, no leading quote, and no byte below 0x20
    // and no DEL. For example, "2%" gives "--margin 2%", while " a" gives '--text " a"'.
    const bool plain = !value->empty() && kBlanks.find(value->front()) == std::string_view::npos &&
                       kBlanks.find(value->back()) == std::string_view::npos && value->front() != '"' &&
                       std::none_of(value->begin(), value->end(), [](char c) { return uint8_t(c) < 0x20 || c == 0x7F; });
    if (plain) return name + " " + *value;
    std::string quoted = "\"";
    for (const char c : *value) {
        switch (c) {
        case '\n': quoted += "\\n"; break;
        case '\t': quoted += "\\t"; break;
        case '"': quoted += "\\\""; break;
        case '\\': quoted += "\\\\"; break;
        default: quoted += c;
        }
    }
    return name + " " + quoted + "\"";
}

std::vector<std::string> ArgumentsOf(const PresetOption& option)
{
    if (!option.value) return {option.name};
    // For example, the value "-x" on "--text" gives the single argument "--text=-x".
    if (option.name.starts_with("--")) return {option.name + "=" + *option.value};
    return {option.name, *option.value};
}

}  // namespace cli
