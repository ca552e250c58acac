// Which files a `shuiyin mark` run reads and where each result goes: files
// named, folders walked, output names, and the refusals that keep a run from
// overwriting what it reads.
#pragma once

#include "MarkOptions.h"

#include <optional>
#include <string>
#include <vector>

namespace cli {

enum class PictureKind { Jpeg, Bmp };

// The kind a file name names: .jpg and .jpeg are JPEG, .bmp is BMP, in any
// letter case (as the picture loader matches them); nothing otherwise.
std::optional<PictureKind> KindOfName(const std::string& name);

struct MarkJob {
    std::string input;   // as named on the command line, or beneath a folder named there
    std::string output;
    PictureKind kind = PictureKind::Jpeg;
};

// A file that is not marked, with the line that says why.
struct Refusal {
    std::string name;
    std::string message;
};

struct MarkPlan {
    std::vector<MarkJob> jobs;
    std::vector<Refusal> refusals;
};

// Expands the inputs (walking folders with -r, in name order, taking only
// the picture kinds above), names each output, and refuses a file whose
// output is the file itself (without --in-place), another input, or the
// output of an earlier input. A file named twice is marked once.
MarkPlan PlanJobs(const MarkOptions& options);

}  // namespace cli
