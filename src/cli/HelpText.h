// What `shuiyin --help` and `shuiyin --version` print, each ending in a
// line feed.
#pragma once

#include <string>

namespace cli {

std::string HelpText();
std::string VersionText();

}  // namespace cli
