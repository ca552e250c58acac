// File names and messages made safe for a terminal line: a name holding a
// newline, an escape sequence or bytes that are not UTF-8 would otherwise
// split one report into two lines, or recolour the terminal.
#pragma once

#include <string>
#include <string_view>

namespace rtl {

// The name as `ls --quoting-style=shell-escape` shows it: unchanged when it
// holds only letters, digits, "%+,-./:@_" and printable UTF-8; otherwise in
// single quotes, with each control character, byte that is not UTF-8 and
// invisible direction mark written as $'\n', $'\t' or $'\377' between the
// quoted pieces (a quote inside the name as '\''). Pasted into a shell, the
// result names the same file: 'a'$'\n''b.jpg'.
std::string ShellQuoted(std::string_view name);

// A message with the same characters written as C escapes (\n, \t, \033,
// \377) and everything else unchanged, so that it stays on one line.
std::string EscapedControls(std::string_view text);

}  // namespace rtl
