// Face names that the program asks for but a Linux desktop does not have,
// and the lookup of a face a person names.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace watermark {

// Makes "黑体" and "SimHei" find a Chinese sans-serif face and "System" the
// default sans-serif face. Called once at start-up, after the QGuiApplication
// exists; calling it again changes nothing. Other names, "Tahoma" among
// them, keep fontconfig's own match.
void InstallFontSubstitutions();

// Whether `name` reads as a font file's name: it ends in .ttf, .otf or .ttc
// in any case.
bool IsFontFileName(const std::string& name);

// The face that text asked for by `name` is drawn with, or nothing when the
// name is no face the program knows:
// - a font file (IsFontFileName, an existing file) is added to the
//   application's fonts and gives its first family;
// - an installed family matches in any case and comes back spelt as the
//   font database spells it;
// - a name the substitutions above cover, and fontconfig's generic names
//   ("sans-serif", "serif", "monospace", "sans", "mono"), come back as they
//   are.
// Needs a QGuiApplication (and InstallFontSubstitutions before it).
std::optional<std::string> FindFace(const std::string& name);

// At most `count` installed families nearest to `name`, best first: those
// that start with it or it with them, then those that hold it (in any
// case), each the fewest edits away first. Needs a QGuiApplication.
std::vector<std::string> NearestFamilies(const std::string& name, size_t count);

}  // namespace watermark
