#pragma once

#include "core/color.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavirel {

struct BatchOptions {
    int bandWidth = 10;
    Color fade = kWhite;
    int fades = 1;
    unsigned jobs = 0; // 0: one per core
    bool quiet = false;
    bool help = false;
    std::optional<std::filesystem::path> output;
    std::optional<std::filesystem::path> outputDir;
    std::vector<std::filesystem::path> inputs;
};

// A command line the tool cannot run; the text says what is wrong with it.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

extern const char *const kBatchUsage;

// Options may come before, between or after the INPUTs; "--" ends them.
// Throws UsageError unless the line can run (--help always can).
BatchOptions parseBatchOptions(const std::vector<std::string> &args);

} // namespace tavirel
