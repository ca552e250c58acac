// Which files a `shuiyin mark` run reads and where each result goes: files
// named, folders walked, output names, and the refusals that keep a run from
// overwriting what it reads. Every name given or found is accounted for: it
// becomes a job, a refusal, a note, or a count of files passed over.
#pragma once

#include "MarkOptions.h"
#include "PictureFormats.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace cli {

// The names of a --files-from list: one a line, or each ended by NUL; empty
// names are passed over.
std::vector<std::string> SplitNames(std::span<const uint8_t> list, bool nulSeparated);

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
    std::vector<Refusal> refusals;  // failures
    std::vector<Refusal> notes;     // passed over with a word, and counted as skipped
    int skipped = 0;                // passed over without a word: of no kind marked, hidden, excluded
    int kept = 0;                   // earlier results of --suffix, left as they are
};

// Expands the inputs and the --files-from list. A file named is a picture of
// a kind marked by its first bytes (or, failing that, by its name, so that a
// damaged picture is reported by its reader) or a failure. A folder gives the files
// directly in it, and with -r those of its subfolders, in name order; there,
// other files, and hidden names unless --hidden, and names --exclude
// matches, are skipped. Links to folders are followed; one that leads back
// to a folder above it is a failure. Names each output, and refuses a file
// whose output is the file itself (without --in-place), another input, or
// the output of another input. A name given twice, or two names of one file
// that share their result, is marked once and the second noted.
MarkPlan PlanJobs(const MarkOptions& options);

}  // namespace cli
