#pragma once

#include "core/color.h"
#include "writer/jpeg_writer.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavirel {

enum class OutputFormat : std::uint8_t { Bmp, Png, Jpeg };

// An INPUT or OUT of "-": standard input or output.
inline const std::filesystem::path kStandardStream = "-";

struct BatchOptions {
    int bandWidth = 10;
    Color fade = kWhite;
    int fades = 1;
    unsigned jobs = 0; // 0: one per core
    bool quiet = false;
    bool help = false;
    bool version = false;
    OutputFormat format = OutputFormat::Bmp;
    bool formatGiven = false;        // -f; else -o's extension, else BMP
    int quality = kDefaultJpegQuality;
    bool sync = false;               // each file reaches the disk before the next
    std::uint64_t memory = 0;        // bytes the pictures may hold at once; 0: half the memory
    std::optional<std::filesystem::path> output; // a name, or a template with %s
    std::optional<std::filesystem::path> outputDir;
    std::vector<std::filesystem::path> inputs;
};

// A command line the tool cannot run; the text says what is wrong with it.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

extern const char *const kBatchUsage;

// The format a name's extension stands for: .bmp, .png, .jpg or .jpeg in any case.
std::optional<OutputFormat> formatOfName(const std::filesystem::path &name);

// -o's template: each %s becomes `stem` and each %% a %; nothing for a
// name without %s, which is taken as typed.
std::optional<std::string> expandOutputTemplate(std::string_view name, std::string_view stem);

// Whether -o is a template, which takes any number of INPUTs and makes the
// folders it names when missing.
bool outputIsTemplate(const BatchOptions &options);

// The GNU forms: short options bundled (-qj4) and their values attached
// (-w5) or apart, long ones abbreviated while unambiguous (--qual) with
// "=VALUE" or the next argument. Options may come before, between or after
// the INPUTs; "--" ends them.
// Throws UsageError unless the line can run (--help and --version always
// can). Only the line itself is checked, not the files it names.
BatchOptions parseBatchOptions(const std::vector<std::string> &args);

} // namespace tavirel
