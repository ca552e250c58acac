#include "MarkJobs.h"

#include "rtl/FileIO.h"
#include "rtl/SysUtils.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <set>
#include <sys/stat.h>
#include <system_error>

namespace cli {

namespace fs = std::filesystem;

namespace {

// One name for one file, however it was written ("a/../b.jpg", "./b.jpg").
std::string IdentityOf(const std::string& name)
{
    std::error_code ec;
    const fs::path absolute = fs::absolute(name, ec);
    if (ec) return name;
    const fs::path canonical = fs::weakly_canonical(absolute, ec);
    return ec ? absolute.lexically_normal().string() : canonical.string();
}

// Hard links and names through links: the same file under two names.
bool SameFile(const std::string& a, const std::string& b)
{
    if (IdentityOf(a) == IdentityOf(b)) return true;
    std::error_code ec;
    return fs::equivalent(a, b, ec);
}

// The name with the suffix before its extension: "IMG_1.JPG" + "_wm" gives "IMG_1_wm.JPG".
fs::path WithSuffix(const fs::path& name, const std::optional<std::string>& suffix)
{
    if (!suffix) return name;
    const std::string file = name.filename().string();
    const std::string extension = rtl::ExtractFileExt(file);
    return name.parent_path() / (file.substr(0, file.size() - extension.size()) + *suffix + extension);
}

class Planner {
public:
    explicit Planner(const MarkOptions& options) : options_(options) {}

    void addNamed(const std::string& name)
    {
        struct stat info {};
        if (::stat(name.c_str(), &info) != 0) {
            refuse(name, rtl::OpenFailureMessage(name, errno));
            return;
        }
        if (S_ISDIR(info.st_mode)) {
            if (!options_.recursive) {
                refuse(name, "Is a folder; give -r to mark the pictures in it and its subfolders");
                return;
            }
            std::vector<std::pair<std::string, fs::path>> found;
            walk(name, fs::path(), found);
            std::sort(found.begin(), found.end());
            for (const auto& [input, relative] : found) add(input, relative);
            return;
        }
        const std::string extension = rtl::ExtractFileExt(name);
        if (!KindOfName(name)) {
            refuse(name, "Unknown picture file extension (." + (extension.empty() ? "" : extension.substr(1)) + ")");
            return;
        }
        add(name, fs::path(name).filename());
    }

    MarkPlan finish()
    {
        // A result that lands on a file this run reads would change an input
        // before (or while) it is read.
        std::map<std::string, std::string> inputs;
        for (const Candidate& c : candidates_) inputs.emplace(c.identity, c.job.input);
        std::map<std::string, std::string> outputs;
        for (Candidate& c : candidates_) {
            const std::string outputIdentity = IdentityOf(c.job.output);
            if (!options_.inPlace && SameFile(c.job.input, c.job.output)) {
                refuse(c.job.input, "The result would replace this file; give --in-place to allow that");
                continue;
            }
            if (const auto other = inputs.find(outputIdentity); other != inputs.end() && other->first != c.identity) {
                refuse(c.job.input, "The result " + c.job.output + " would replace " + other->second +
                                        ", which this run marks too");
                continue;
            }
            if (const auto [earlier, added] = outputs.emplace(outputIdentity, c.job.input); !added) {
                refuse(c.job.input, "The result " + c.job.output + " is also the result of " + earlier->second);
                continue;
            }
            plan_.jobs.push_back(std::move(c.job));
        }
        return std::move(plan_);
    }

private:
    struct Candidate {
        MarkJob job;
        std::string identity;
    };

    void refuse(const std::string& name, std::string message)
    {
        plan_.refusals.push_back(Refusal{name, std::move(message)});
    }

    void add(const std::string& input, const fs::path& relative)
    {
        const std::string identity = IdentityOf(input);
        if (!seen_.insert(identity).second) return;
        MarkJob job;
        job.input = input;
        job.kind = *KindOfName(input);
        if (options_.inPlace) {
            job.output = input;
        } else if (options_.outputFolder) {
            job.output = (fs::path(*options_.outputFolder) / WithSuffix(relative, options_.suffix)).string();
        } else {
            job.output = WithSuffix(fs::path(input), options_.suffix).string();
        }
        candidates_.push_back(Candidate{std::move(job), identity});
    }

    // The pictures beneath a folder. Links to folders are not followed, so a
    // link back up the tree cannot make the walk endless; the output folder
    // is passed over, so a second run does not mark the first run's results.
    void walk(const fs::path& folder, const fs::path& relative, std::vector<std::pair<std::string, fs::path>>& found)
    {
        std::error_code ec;
        fs::directory_iterator entries(folder, ec);
        if (ec) {
            refuse(folder.string(), rtl::OpenFailureMessage(folder.string(), ec.value()));
            return;
        }
        for (; entries != fs::directory_iterator(); entries.increment(ec)) {
            const fs::directory_entry& entry = *entries;
            const fs::path name = entry.path().filename();
            std::error_code typeError;
            if (entry.is_symlink(typeError) && entry.is_directory(typeError)) continue;
            if (entry.is_directory(typeError)) {
                if (options_.outputFolder && SameFile(entry.path().string(), *options_.outputFolder)) continue;
                walk(entry.path(), relative / name, found);
            } else if (entry.is_regular_file(typeError) && KindOfName(name.string())) {
                found.emplace_back(entry.path().string(), relative / name);
            }
        }
        if (ec) refuse(folder.string(), rtl::OpenFailureMessage(folder.string(), ec.value()));
    }

    const MarkOptions& options_;
    MarkPlan plan_;
    std::vector<Candidate> candidates_;
    std::set<std::string> seen_;
};

}  // namespace

std::optional<PictureKind> KindOfName(const std::string& name)
{
    const std::string extension = rtl::LowerAscii(rtl::ExtractFileExt(name));
    if (extension == ".jpg" || extension == ".jpeg") return PictureKind::Jpeg;
    if (extension == ".bmp") return PictureKind::Bmp;
    return std::nullopt;
}

MarkPlan PlanJobs(const MarkOptions& options)
{
    Planner planner(options);
    for (const std::string& name : options.inputs) planner.addNamed(name);
    return planner.finish();
}

}  // namespace cli
