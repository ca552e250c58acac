// Reading `shuiyin mark`'s options from its arguments, presets included,
// and settling what needs the QGuiApplication (the face, the logo) before
// any file is touched.
#pragma once

#include "MarkOptions.h"

#include <string>
#include <vector>

namespace cli {

struct ParsedCommand {
    enum class Action { Mark, Help, Version };
    Action action = Action::Mark;
    MarkOptions options;
};

// Reads the arguments that follow "mark". Throws UsageError.
ParsedCommand ParseMarkArguments(const std::vector<std::string>& arguments);

// Settles --font once the QGuiApplication exists (and the program's face
// substitutions), before any file is touched: a font file gives its
// family, an installed family is spelt as installed. The window's own face,
// the default, is always taken. Throws UsageError for a face the program
// does not know, naming the nearest installed families.
void SettleFace(MarkOptions& options);

// Reads --logo's file once the QGuiApplication exists, before any picture
// is touched. Throws UsageError for a file that cannot be read or is no PNG
// or SVG picture.
void SettleLogo(MarkOptions& options);

}  // namespace cli
