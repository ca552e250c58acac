#include "MarkJobs.h"

#include "PictureFormats.h"

#include "rtl/Exceptions.h"
#include "rtl/FileIO.h"
#include "rtl/SysUtils.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fnmatch.h>
#include <map>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace cli {

namespace fs = std::filesystem;

namespace {

// A file, whatever name it is reached by: hard links and names through links share it.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    auto operator<=>(const FileId&) const = default;
};

FileId IdOf(const struct stat& info)
{
    return {info.st_dev, info.st_ino};
}

// One name, however it was written ("a.jpg", "./a.jpg", "b/../a.jpg"); links are not followed.
std::string NameKey(const std::string& name)
{
    std::error_code ec;
    const fs::path absolute = fs::absolute(name, ec);
    return (ec ? fs::path(name) : absolute).lexically_normal().string();
}

// The name with the suffix before its extension: "IMG_1.JPG" + "_wm" gives "IMG_1_wm.JPG".
fs::path WithSuffix(const fs::path& name, const std::optional<std::string>& suffix)
{
    if (!suffix) return name;
    const std::string file = name.filename().string();
    const std::string extension = rtl::ExtractFileExt(file);
    return name.parent_path() / (file.substr(0, file.size() - extension.size()) + *suffix + extension);
}

// An earlier run's result beside its source: "IMG_1_wm.JPG" where "IMG_1.JPG" is there too.
bool IsEarlierResult(const fs::path& input, const std::string& suffix)
{
    const std::string file = input.filename().string();
    const std::string extension = rtl::ExtractFileExt(file);
    const std::string stem = file.substr(0, file.size() - extension.size());
    if (stem.size() <= suffix.size() || !stem.ends_with(suffix)) return false;
    const fs::path source = input.parent_path() / (stem.substr(0, stem.size() - suffix.size()) + extension);
    struct stat info {};
    return ::stat(source.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The start of a file: its kind and identity from one open and one read.
struct Head {
    std::optional<PictureKind> kind;
    FileId id;
    int error = 0;  // errno's value when the file could not be read
};

Head ReadHead(const std::string& name)
{
    Head head;
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        head.error = errno;
        return head;
    }
    struct stat info {};
    uint8_t bytes[kHeadLength];
    ssize_t got = -1;
    if (::fstat(fd, &info) == 0) {
        head.id = IdOf(info);
        do got = ::read(fd, bytes, sizeof bytes);
        while (got < 0 && errno == EINTR);
    }
    if (got < 0)
        head.error = errno;
    else
        head.kind = KindOfContent({bytes, size_t(got)});
    ::close(fd);
    return head;
}

// A file found beneath a folder named, and its path below that folder.
struct Found {
    std::string input;
    fs::path relative;
    auto operator<=>(const Found&) const = default;
};

class Planner {
public:
    explicit Planner(const MarkOptions& options) : options_(options)
    {
        struct stat info {};
        if (options.outputFolder && ::stat(options.outputFolder->c_str(), &info) == 0) outputFolder_ = IdOf(info);
    }

    void addNamed(const std::string& name)
    {
        struct stat info {};
        if (::stat(name.c_str(), &info) != 0) {
            refuse(name, rtl::OpenFailureMessage(name, errno));
            return;
        }
        if (S_ISDIR(info.st_mode)) {
            std::vector<Found> found;
            std::vector<FileId> above{IdOf(info)};
            walk(name, fs::path(), above, found);
            std::sort(found.begin(), found.end());
            for (const Found& file : found) consider(file.input, file.relative, false);
        } else if (!S_ISREG(info.st_mode)) {
            // A pipe or a device is not read ahead, so that its first bytes
            // are still there for the picture's reader.
            const std::optional<PictureKind> kind = KindOfName(name);
            if (kind && IsMarked(*kind))
                add(name, fs::path(name).filename(), *kind, IdOf(info));
            else
                refuse(name, NotMarkedMessage());
        } else {
            consider(name, fs::path(name).filename(), true);
        }
    }

    void addListed(const std::string& list)
    {
        std::vector<uint8_t> bytes;
        try {
            bytes = rtl::ReadFileBytes(list == "-" ? "/dev/stdin" : list);
        } catch (const rtl::Exception& e) {
            refuse(list, e.message());
            return;
        }
        for (const std::string& name : SplitNames(bytes, options_.nulSeparated)) addNamed(name);
    }

    MarkPlan finish();

private:
    struct Candidate {
        MarkJob job;
        FileId id;
    };

    void refuse(const std::string& name, std::string message)
    {
        plan_.refusals.push_back(Refusal{name, std::move(message)});
    }

    void note(const std::string& name, std::string message)
    {
        plan_.notes.push_back(Refusal{name, std::move(message)});
    }

    // A file named, or found beneath a folder named (where what is not a
    // picture is only counted).
    void consider(const std::string& input, const fs::path& relative, bool named)
    {
        if (!names_.insert(NameKey(input)).second) {
            note(input, "Named more than once; marked once");
            return;
        }
        if (options_.suffix && IsEarlierResult(input, *options_.suffix)) {
            ++plan_.kept;
            return;
        }
        const Head head = ReadHead(input);
        if (head.error != 0) {
            refuse(input, rtl::OpenFailureMessage(input, head.error));
            return;
        }
        // A damaged picture is still one by its name, and its reader says what is wrong with it.
        const std::optional<PictureKind> kind = head.kind ? head.kind : KindOfName(input);
        if (kind && IsMarked(*kind))
            add(input, relative, *kind, head.id);
        else if (named)
            refuse(input, NotMarkedMessage());
        else
            ++plan_.skipped;
    }

    void add(const std::string& input, const fs::path& relative, PictureKind kind, FileId id)
    {
        MarkJob job;
        job.input = input;
        job.kind = kind;
        if (options_.inPlace) {
            job.output = input;
        } else if (options_.outputFolder) {
            job.output = (fs::path(*options_.outputFolder) / WithSuffix(relative, options_.suffix)).string();
        } else {
            job.output = WithSuffix(fs::path(input), options_.suffix).string();
        }
        candidates_.push_back(Candidate{std::move(job), id});
    }

    bool passedOver(const fs::path& relative) const
    {
        const std::string name = relative.filename().string();
        if (!options_.hidden && name.starts_with('.')) return true;
        for (const std::string& glob : options_.excludes) {
            // A pattern with a "/" is matched against the whole path below
            // the folder, one without against each name on the way down.
            const std::string subject = glob.find('/') == std::string::npos ? name : relative.string();
            if (::fnmatch(glob.c_str(), subject.c_str(), 0) == 0) return true;
        }
        return false;
    }

    void walk(const fs::path& folder, const fs::path& relative, std::vector<FileId>& above, std::vector<Found>& found);
    void enter(const fs::path& folder, const fs::path& relative, std::vector<FileId>& above, std::vector<Found>& found);
    std::string outputKey(const std::string& output, const struct stat* existing);

    const MarkOptions& options_;
    MarkPlan plan_;
    std::vector<Candidate> candidates_;
    std::set<std::string> names_;
    std::optional<FileId> outputFolder_;
    std::map<std::string, std::string> canonicalFolders_;
};

// The files beneath a folder (and with -r its subfolders), passing over the
// output folder, so that a second run does not mark the first run's results.
void Planner::walk(const fs::path& folder, const fs::path& relative, std::vector<FileId>& above,
                   std::vector<Found>& found)
{
    std::error_code ec;
    fs::directory_iterator entries(folder, ec);
    if (ec) {
        refuse(folder.string(), rtl::OpenFailureMessage(folder.string(), ec.value()));
        return;
    }
    for (; entries != fs::directory_iterator(); entries.increment(ec)) {
        const fs::directory_entry& entry = *entries;
        const fs::path below = relative / entry.path().filename();
        if (passedOver(below)) {
            ++plan_.skipped;
            continue;
        }
        // The entry's type as the folder gives it, looked up only for a link.
        std::error_code typeError;
        if (entry.is_directory(typeError)) {
            // Without -r a subfolder is not entered, as asked, nor counted.
            if (options_.recursive) enter(entry.path(), below, above, found);
        } else if (entry.is_regular_file(typeError) || typeError) {
            // A link to nothing, or in a loop, is kept so that reading it says so.
            found.push_back(Found{entry.path().string(), below});
        } else {
            ++plan_.skipped;  // a pipe, a socket or a device
        }
    }
    if (ec) refuse(folder.string(), rtl::OpenFailureMessage(folder.string(), ec.value()));
}

void Planner::enter(const fs::path& folder, const fs::path& relative, std::vector<FileId>& above,
                    std::vector<Found>& found)
{
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        refuse(folder.string(), rtl::OpenFailureMessage(folder.string(), errno));
        return;
    }
    const FileId id = IdOf(info);
    if (outputFolder_ == id) {
        ++plan_.skipped;
        return;
    }
    // Only a link can lead back to a folder above it; followed, it would never end.
    if (std::find(above.begin(), above.end(), id) != above.end()) {
        refuse(folder.string(), std::string(std::strerror(ELOOP)) + ": the link leads back to a folder above it");
        return;
    }
    above.push_back(id);
    walk(folder, relative, above, found);
    above.pop_back();
}

// One key for one place: an existing file by its identity, a file yet to be
// made by its folder's real path and its name.
std::string Planner::outputKey(const std::string& output, const struct stat* existing)
{
    if (existing != nullptr) {
        // No real path starts with "#".
        std::string key = std::to_string(existing->st_dev);
        key.insert(0, 1, '#').append(1, ':').append(std::to_string(existing->st_ino));
        return key;
    }
    const fs::path path(output);
    const std::string folder = path.parent_path().string();
    auto [known, added] = canonicalFolders_.emplace(folder, std::string());
    if (added) {
        std::error_code ec;
        const fs::path absolute = fs::absolute(folder.empty() ? "." : folder, ec);
        const fs::path canonical = fs::weakly_canonical(absolute, ec);
        known->second = ec ? absolute.lexically_normal().string() : canonical.string();
    }
    return known->second + "/" + path.filename().string();
}

// A result that lands on a file this run reads would change an input before
// (or while) it is read.
MarkPlan Planner::finish()
{
    std::map<FileId, const Candidate*> inputs;
    for (const Candidate& c : candidates_) inputs.emplace(c.id, &c);
    std::map<std::string, const Candidate*> outputs;
    for (const Candidate& c : candidates_) {
        struct stat info {};
        const bool exists = ::stat(c.job.output.c_str(), &info) == 0;
        if (exists && IdOf(info) == c.id && !options_.inPlace) {
            refuse(c.job.input, "The result would replace this file; give --in-place to allow that");
            continue;
        }
        if (const auto other = exists ? inputs.find(IdOf(info)) : inputs.end();
            other != inputs.end() && other->first != c.id) {
            refuse(c.job.input, "The result " + c.job.output + " would replace " + other->second->job.input +
                                    ", which this run marks too");
            continue;
        }
        const auto [earlier, added] = outputs.emplace(outputKey(c.job.output, exists ? &info : nullptr), &c);
        if (!added) {
            const Candidate& first = *earlier->second;
            if (first.id == c.id)
                note(c.job.input, "The same file as " + first.job.input + ", with the same result; marked once");
            else
                refuse(c.job.input, "The result " + c.job.output + " is also the result of " + first.job.input);
            continue;
        }
        plan_.jobs.push_back(c.job);
    }
    return std::move(plan_);
}

}  // namespace

std::vector<std::string> SplitNames(std::span<const uint8_t> list, bool nulSeparated)
{
    const char separator = nulSeparated ? '\0' : '\n';
    std::vector<std::string> names;
    std::string name;
    for (const uint8_t byte : list) {
        if (char(byte) != separator) {
            name += char(byte);
        } else if (!name.empty()) {
            names.push_back(std::move(name));
            name.clear();
        }
    }
    if (!name.empty()) names.push_back(std::move(name));
    return names;
}

MarkPlan PlanJobs(const MarkOptions& options)
{
    Planner planner(options);
    for (const std::string& name : options.inputs) planner.addNamed(name);
    if (options.filesFrom) planner.addListed(*options.filesFrom);
    return planner.finish();
}

}  // namespace cli
