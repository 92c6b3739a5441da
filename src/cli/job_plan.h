#pragma once

#include "cli/batch_options.h"
#include "cli/output.h"

#include <filesystem>
#include <string>
#include <vector>

namespace tavirel {

struct Job {
    std::filesystem::path input;  // "-": standard input
    std::filesystem::path output; // "-": standard output
    // Set when an earlier INPUT already writes to the same file.
    std::string conflict;

    std::filesystem::path shownInput() const { return input == kStandardStream ? kStandardInputName : input; }
};

// Where each INPUT goes. In -d mode two INPUTs can share a base name; the
// first on the command line keeps the output and the others fail rather
// than overwrite it.
std::vector<Job> planJobs(const BatchOptions &options);

} // namespace tavirel
