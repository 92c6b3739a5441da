#include "cli/job_plan.h"

#include <sys/stat.h>

#include <map>
#include <system_error>

namespace tavirel {
namespace {

namespace fs = std::filesystem;

// The file an output name ends up at, so that two names for one file are
// known as one. Resolving every name from the root costs a system call per
// folder on its path for every output; each folder is resolved once here,
// and only a name that is itself a link is followed whole.
fs::path outputKey(const fs::path &output, std::map<fs::path, fs::path> &folders)
{
    std::error_code ec;
    struct stat st;
    if (output.filename().empty() || (::lstat(output.c_str(), &st) == 0 && S_ISLNK(st.st_mode))) {
        fs::path key = fs::weakly_canonical(output, ec);
        return ec ? output.lexically_normal() : key;
    }
    const fs::path parent = output.parent_path().empty() ? fs::path(".") : output.parent_path();
    auto [folder, fresh] = folders.try_emplace(parent);
    if (fresh) {
        folder->second = fs::weakly_canonical(parent, ec);
        if (ec)
            folder->second = parent.lexically_normal();
    }
    return folder->second / output.filename();
}

} // namespace

std::vector<Job> planJobs(const BatchOptions &options)
{
    std::vector<Job> jobs;
    std::map<fs::path, std::size_t> owner;
    std::map<fs::path, fs::path> folders;
    for (const fs::path &input : options.inputs) {
        Job job{input, outputPath(input, options), {}};
        if (job.output == kStandardStream) {
            jobs.push_back(std::move(job));
            continue;
        }
        const auto [it, fresh] = owner.emplace(outputKey(job.output, folders), jobs.size());
        if (!fresh)
            job.conflict = "Output file " + job.output.string() + " is already written for " +
                           jobs[it->second].shownInput().string();
        jobs.push_back(std::move(job));
    }
    return jobs;
}

} // namespace tavirel
