#include "cli/batch_options.h"

#include <charconv>
#include <stdexcept>

namespace tavirel {

const char *const kBatchUsage =
    "usage: tavirel-fade [-w N] [-c RRGGBB] [-r K] [-j J] [-q] [--sync] [--memory SIZE]\n"
    "                    (-o OUT | -d DIR) INPUT...\n"
    "Fades the edges of each INPUT towards a colour and saves the result as a BMP file.\n"
    "  -w N       band width in pixels, 1 to 100 (default 10)\n"
    "  -c RRGGBB  fade colour as six hex digits, red first (default FFFFFF)\n"
    "  -r K       number of fades (default 1; 0 only converts)\n"
    "  -j J       files worked in parallel (default: one per core)\n"
    "  -q         no progress bar\n"
    "  -o OUT     the output file, for a single INPUT; its extension becomes .bmp\n"
    "  -d DIR     writes DIR/NAME.bmp for each INPUT named NAME.EXT\n"
    "  --sync     each output reaches the disk before the tool goes on\n"
    "  --memory SIZE  memory the pictures may take at once, in bytes or with K, M\n"
    "             or G (default: half the machine's memory)\n"
    "  --help     shows this text\n"
    "Exit status: 0 all written, 1 some INPUT failed, 2 usage error.\n";

namespace {

// Plain decimal digits only: no sign, blank or suffix.
std::optional<long long> wholeNumber(const std::string &text)
{
    long long value = 0;
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

int numberIn(const std::string &option, const std::string &text, long long low, long long high)
{
    const auto value = wholeNumber(text);
    if (!value || *value < low || *value > high)
        throw UsageError(option + " takes a whole number from " + std::to_string(low) + " to " +
                         std::to_string(high) + ", not '" + text + "'");
    return int(*value);
}

// Bytes, or a whole number of KiB, MiB or GiB with K, M or G.
std::uint64_t memorySize(const std::string &text)
{
    std::string digits = text;
    unsigned shift = 0;
    if (!digits.empty()) {
        switch (digits.back()) {
        case 'K': case 'k': shift = 10; break;
        case 'M': case 'm': shift = 20; break;
        case 'G': case 'g': shift = 30; break;
        default: break;
        }
        if (shift)
            digits.pop_back();
    }
    const auto value = wholeNumber(digits);
    if (!value || *value <= 0 || std::uint64_t(*value) > (UINT64_MAX >> shift))
        throw UsageError("--memory takes a size such as 500M or 2G, not '" + text + "'");
    return std::uint64_t(*value) << shift;
}

} // namespace

BatchOptions parseBatchOptions(const std::vector<std::string> &args)
{
    BatchOptions o;
    bool optionsEnded = false;
    for (std::size_t k = 0; k < args.size(); ++k) {
        const std::string &arg = args[k];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            o.inputs.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "--help") {
            o.help = true;
            continue;
        }
        if (arg == "--sync") {
            o.sync = true;
            continue;
        }
        if (arg == "--memory" || arg.starts_with("--memory=")) {
            std::string value;
            if (arg.size() > 8)
                value = arg.substr(9);
            else if (k + 1 < args.size())
                value = args[++k];
            else
                throw UsageError("--memory needs a size");
            o.memory = memorySize(value);
            continue;
        }
        if (arg == "-q") {
            o.quiet = true;
            continue;
        }
        const std::string name = arg.substr(0, 2);
        if (arg[1] == '-' || std::string("wcrjod").find(arg[1]) == std::string::npos)
            throw UsageError("unknown option " + arg);
        std::string value;
        if (arg.size() > 2)
            value = arg.substr(2);
        else if (k + 1 < args.size())
            value = args[++k];
        else
            throw UsageError(name + " needs a value");

        switch (arg[1]) {
        case 'w':
            o.bandWidth = numberIn(name, value, 1, 100);
            break;
        case 'c':
            if (!parseHexReadout(value, o.fade))
                throw UsageError("-c takes six hex digits such as FF8000, not '" + value + "'");
            break;
        case 'r':
            o.fades = numberIn(name, value, 0, 1000000);
            break;
        case 'j':
            o.jobs = unsigned(numberIn(name, value, 1, 1024));
            break;
        case 'o':
        case 'd':
            if (value.empty())
                throw UsageError(name + " needs a non-empty name");
            (arg[1] == 'o' ? o.output : o.outputDir) = value;
            break;
        }
    }
    if (o.help)
        return o;
    if (o.output && o.outputDir)
        throw UsageError("-o and -d cannot be used together");
    if (!o.output && !o.outputDir)
        throw UsageError("-o OUT or -d DIR is needed");
    if (o.inputs.empty())
        throw UsageError("no INPUT given");
    if (o.output && o.inputs.size() > 1)
        throw UsageError("-o takes a single INPUT; use -d DIR for several");
    return o;
}

} // namespace tavirel
