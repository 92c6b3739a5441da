/*
 * Turns the argument list into a filled BatchOptions or throws UsageError. parseBatchOptions walks
 * the list once with an index that the option helpers move forward when a value sits in the next
 * argument. Numbers, sizes and format names pass through converters that refuse text they cannot
 * use whole. Rules that join several options are checked after the walk, so the order of the
 * arguments does not matter to them. The system's names for the standard streams become
 * kStandardStream on the way in, and later comparisons need only that one path.
 */
#include "cli/batch_options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <stdexcept>

namespace tavirel {

// The defaults and ranges quoted here are plain text that repeats BatchOptions and the numberIn
// calls below; a change there has to be made here too.
const char *const kBatchUsage =
    "usage: tavirel-fade [-w N] [-c RRGGBB] [-r K] [-f FORMAT] [--quality Q] [-j J] [-q]\n"
    "                    [--sync] [--memory SIZE] (-o OUT | -d DIR) INPUT...\n"
    "Fades the edges of each INPUT towards a colour and saves the result as a BMP,\n"
    "PNG or JPEG file. An INPUT of - is read from standard input.\n"
    "  -w N       band width in pixels, 1 to 100 (default 10)\n"
    "  -c RRGGBB  fade colour as six hex digits, red first, with or without #\n"
    "             (default FFFFFF)\n"
    "  -r K       number of fades (default 1; 0 only converts)\n"
    "  -f FORMAT  bmp, png or jpeg (default bmp)\n"
    "  --quality Q  JPEG quality, 1 to 100 (default 92)\n"
    "  -j J       files worked in parallel (default: one per core)\n"
    "  -q         no progress bar\n"
    "  -o OUT     the output file, for a single INPUT; its extension becomes the\n"
    "             format's (.bmp, .png or .jpg; a .jpeg name keeps .jpeg).\n"
    "             - is standard output; devices and pipes are written as named\n"
    "  -d DIR     writes each INPUT into DIR under its own name with the format's\n"
    "             extension (- as stdin.EXT); DIR is made when missing\n"
    "  --sync     each output reaches the disk before the tool goes on\n"
    "  --memory SIZE  memory the pictures may take at once, in bytes or with K, M\n"
    "             or G (default: half the machine's memory)\n"
    "  -h, --help  shows this text\n"
    "  --version  shows the version\n"
    "Exit status: 0 all written, 1 some INPUT failed, 2 usage error or a DIR that\n"
    "cannot be made.\n";

namespace {

// Plain decimal digits only: no sign, blank or suffix.
std::optional<long long> wholeNumber(const std::string &text)
{
    long long value = 0;
    // from_chars accepts a leading minus, so this test is what keeps "-5" out, along with "+5" and
    // " 5".
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number too large for long long, such as 9223372036854775808, comes back with an error code
    // and counts as no number.
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Both bounds are inclusive and tested as long long before the narrowing. The cast keeps the value
// only while high fits an int; the largest bound passed below is 1000000.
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
        // A lone suffix such as "K" leaves no digits, and wholeNumber then refuses the empty text.
        if (shift)
            digits.pop_back();
    }
    const auto value = wholeNumber(digits);
    // The limit is shifted down instead of the value up, so the test itself cannot overflow: with
    // G the largest count is UINT64_MAX >> 30 = 17179869183. Zero is refused here; in BatchOptions
    // it stands for the default.
    if (!value || *value <= 0 || std::uint64_t(*value) > (UINT64_MAX >> shift))
        throw UsageError("--memory takes a size such as 500M or 2G, not '" + text + "'");
    // For 2G this is 2 << 30 = 2147483648 bytes.
    return std::uint64_t(*value) << shift;
}

OutputFormat formatNamed(const std::string &name)
{
    std::string lower = name;
    // tolower is undefined for negative values other than EOF, which a signed char can hold for
    // bytes outside ASCII, hence the cast.
    for (char &c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "bmp")
        return OutputFormat::Bmp;
    if (lower == "png")
        return OutputFormat::Png;
    if (lower == "jpeg" || lower == "jpg")
        return OutputFormat::Jpeg;
    throw UsageError("-f takes bmp, png or jpeg, not '" + name + "'");
}

Color fadeColor(const std::string &text)
{
    const std::optional<Color> c = parseHexReadout(text.starts_with('#') ? text.substr(1) : text);
    if (!c)
        throw UsageError("-c takes six hex digits such as FF8000 or #ff8000, not '" + text + "'");
    return *c;
}

// "--name VALUE" or "--name=VALUE"; true when args[k] is that option.
bool longOption(const std::vector<std::string> &args, std::size_t &k, const std::string &name, std::string &value)
{
    const std::string &arg = args[k];
    // With the "=" in the prefix, "--memoryX=1" does not match and ends in shortOption as unknown.
    // "--memory=" matches with an empty value, which the caller's converter refuses.
    if (arg.starts_with(name + "=")) {
        value = arg.substr(name.size() + 1);
        return true;
    }
    if (arg != name)
        return false;
    if (k + 1 >= args.size())
        throw UsageError(name + (name == "--memory" ? " needs a size" : " needs a value"));
    // Leaves k on the value, so the caller's loop steps past it next.
    value = args[++k];
    return true;
}

// The names the system gives the standard streams mean what "-" means: the
// stream itself, written where it points (a pipe, or a file at its offset)
// rather than a file of that name with an extension.
std::filesystem::path streamOrName(const std::string &name, const char *systemName, const char *fdName)
{
    return name == systemName || name == fdName ? kStandardStream : std::filesystem::path(name);
}

// -w N or -wN, and the like.
void shortOption(const std::vector<std::string> &args, std::size_t &k, BatchOptions &options)
{
    // The caller passes only arguments of two or more characters that start with a dash, so arg[1]
    // exists.
    const std::string &arg = args[k];
    const std::string name = arg.substr(0, 2);
    if (arg[1] == '-' || std::string("wcrjodf").find(arg[1]) == std::string::npos)
        throw UsageError("unknown option " + arg);
    std::string value;
    // "-w5" carries its value along. "-w" takes the next argument whatever it looks like: "-w -5"
    // fails in numberIn, while "-o -" names standard output.
    if (arg.size() > 2)
        value = arg.substr(2);
    else if (k + 1 < args.size())
        value = args[++k];
    else
        throw UsageError(name + " needs a value");

    switch (arg[1]) {
    case 'w':
        options.bandWidth = numberIn(name, value, 1, 100);
        break;
    case 'c':
        options.fade = fadeColor(value);
        break;
    case 'r':
        options.fades = numberIn(name, value, 0, 1000000);
        break;
    case 'j':
        options.jobs = unsigned(numberIn(name, value, 1, 1024));
        break;
    case 'f':
        options.format = formatNamed(value);
        break;
    case 'o':
    case 'd':
        if (value.empty())
            throw UsageError(name + " needs a non-empty name");
        if (arg[1] == 'o')
            options.output = streamOrName(value, "/dev/stdout", "/dev/fd/1");
        else
            options.outputDir = value;
        break;
    }
}

// Runs on the finished options; the first broken rule decides the message.
void checkCombination(const BatchOptions &options, bool qualityGiven)
{
    if (options.output && options.outputDir)
        throw UsageError("-o and -d cannot be used together");
    if (!options.output && !options.outputDir)
        throw UsageError("-o OUT or -d DIR is needed");
    if (options.inputs.empty())
        throw UsageError("no INPUT given");
    if (options.output && options.inputs.size() > 1)
        throw UsageError("-o takes a single INPUT; use -d DIR for several");
    // streamOrName has already mapped /dev/stdin and /dev/fd/0, so "- /dev/stdin" counts as two.
    if (std::count(options.inputs.begin(), options.inputs.end(), kStandardStream) > 1)
        throw UsageError("standard input (-) can be read only once");
    // A flag is needed because options.quality holds its default when the option is absent and
    // cannot show whether it was given.
    if (qualityGiven && options.format != OutputFormat::Jpeg)
        throw UsageError("--quality is for JPEG output (-f jpeg)");
}

} // namespace

BatchOptions parseBatchOptions(const std::vector<std::string> &args)
{
    BatchOptions options;
    bool optionsEnded = false, qualityGiven = false;
    for (std::size_t k = 0; k < args.size(); ++k) {
        const std::string &arg = args[k];
        std::string value;
        // A lone "-" is shorter than two characters and so counts as an INPUT, as does everything
        // after "--".
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            options.inputs.push_back(streamOrName(arg, "/dev/stdin", "/dev/fd/0"));
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--version") {
            options.version = true;
        } else if (arg == "--sync") {
            options.sync = true;
        } else if (arg == "-q") {
            options.quiet = true;
        } else if (longOption(args, k, "--memory", value)) {
            options.memory = memorySize(value);
        } else if (longOption(args, k, "--quality", value)) {
            options.quality = numberIn("--quality", value, 1, 100);
            qualityGiven = true;
        } else {
            // Unknown long options land here too and are refused by their second dash.
            shortOption(args, k, options);
        }
    }
    // A line with only --help has no INPUT and no output, which these rules would refuse.
    if (!options.help && !options.version)
        checkCombination(options, qualityGiven);
    return options;
}

} // namespace tavirel
