/*
 * Turns the command line into a BatchOptions, or throws a UsageError that says what is wrong.
 * parseBatchOptions runs getopt_long over the arguments, and the values pass through small
 * checkers before they are stored. Rules that span several options wait for the end of the scan,
 * because options may come in any order and the format may hang on -o's extension. The template
 * expander here also serves those rules, since only a template lets -o take several INPUTs.
 */
#include "cli/batch_options.h"

#include "core/color_names.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <getopt.h>
#include <stdexcept>
#include <strings.h>
#include <string_view>

namespace tavirel {

// Printed with fputs, so the % signs stand as they are and need no doubling. The ranges and
// defaults are typed by hand and must follow the numberIn calls and BatchOptions, such as 1 to 100
// and 10 for -w.
const char *const kBatchUsage =
    "usage: tavirel-fade [-w N] [-c COLOUR] [-r K] [-f FORMAT] [--quality Q] [-j J]\n"
    "                    [-q] [--sync] [--memory SIZE] (-o OUT | -d DIR) INPUT...\n"
    "Fades the edges of each INPUT towards a colour and saves the result as a BMP,\n"
    "PNG or JPEG file. An INPUT of - is read from standard input.\n"
    "  -w N           band width in pixels, 1 to 100 (default 10)\n"
    "  -c COLOUR      fade colour: six hex digits, red first, with or without #;\n"
    "                 #RGB; or a CSS colour name such as orange (default FFFFFF)\n"
    "  -r K           number of fades (default 1; 0 only converts)\n"
    "  -f FORMAT      bmp, png or jpeg (default: from -o's extension, else bmp)\n"
    "  --quality Q    JPEG quality, 1 to 100 (default 92), for JPEG output only:\n"
    "                 -f jpeg, or without -f an -o ending in .jpg or .jpeg\n"
    "  -j J           files worked in parallel (default: one per core)\n"
    "  -q             no progress bar\n"
    "  -o OUT         the output file, for a single INPUT. Without -f, an OUT\n"
    "                 ending in .bmp, .png, .jpg or .jpeg picks that format and\n"
    "                 keeps its name; else its extension becomes the format's\n"
    "                 (.bmp, .png or .jpg; a .jpeg name keeps .jpeg). - is\n"
    "                 standard output; devices and pipes are written as named\n"
    "  -o TEMPLATE    with %s, for any number of INPUTs: %s is each INPUT's name\n"
    "                 without its extension, %% a %; a relative TEMPLATE starts\n"
    "                 at each INPUT's folder, and missing folders are made\n"
    "  -d DIR         writes each INPUT into DIR under its own name with the\n"
    "                 format's extension (- as stdin.EXT); DIR is made if missing\n"
    "  --sync         each output reaches the disk before the tool goes on\n"
    "  --memory SIZE  memory the pictures may take at once, in bytes or with K, M\n"
    "                 or G (default: half the machine's memory)\n"
    "  -h, --help     shows this text\n"
    "  --version      shows the version\n"
    "Short options bundle (-qj4), long ones may be shortened (--qual) and take\n"
    "--opt=VALUE or --opt VALUE; -- ends the options.\n"
    "Exit status: 0 all written, 1 some INPUT failed, 2 usage error or a DIR that\n"
    "cannot be made.\n";

namespace {

// Plain decimal digits only: no sign, blank or suffix.
std::optional<long long> wholeNumber(const std::string &text)
{
    long long value = 0;
    // from_chars would accept a leading minus, so the text is checked for digits alone first.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Too many digits end here: 9223372036854775808 is one past the largest long long and gives
    // nothing.
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Both ends are included. They must fit an int, because the result is cast to one; the widest
// range asked for is 0 to 1000000.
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
    // Zero is refused because BatchOptions uses it for the default. The limit is shifted down
    // rather than the value up, so nothing overflows: with G the largest number taken is
    // 17179869183.
    if (!value || *value <= 0 || std::uint64_t(*value) > (UINT64_MAX >> shift))
        throw UsageError("--memory takes a size such as 500M or 2G, not '" + text + "'");
    // 2G becomes 2 << 30, which is 2147483648 bytes.
    return std::uint64_t(*value) << shift;
}

OutputFormat formatNamed(const std::string &name)
{
    std::string lower = name;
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

// Six hex digits with or without "#", "#RGB" (each digit doubled, as CSS
// reads it) or a CSS colour name.
Color fadeColor(const std::string &text)
{
    std::optional<Color> c;
    // #F80 is read as FF8800. Only four characters starting with # count as this short form.
    if (text.size() == 4 && text[0] == '#')
        c = parseHexReadout({text[1], text[1], text[2], text[2], text[3], text[3]});
    else
        c = parseHexReadout(text.starts_with('#') ? text.substr(1) : text);
    if (!c)
        c = colorNamed(text);
    if (!c)
        throw UsageError("-c takes six hex digits such as FF8000 or #ff8000, #RGB or a CSS colour name such as "
                         "orange, not '" + text + "'");
    return *c;
}

std::string nonEmptyName(const char *option, const std::string &name)
{
    if (name.empty())
        throw UsageError(std::string(option) + " needs a non-empty name");
    return name;
}

// The names the system gives the standard streams mean what "-" means: the
// stream itself, written where it points (a pipe, or a file at its offset)
// rather than a file of that name with an extension.
std::filesystem::path streamOrName(const std::string &name, const char *systemName, const char *fdName)
{
    return name == systemName || name == fdName ? kStandardStream : std::filesystem::path(name);
}

// Runs after the scan and after the format is settled, since the --quality rule looks at
// options.format. The first broken rule is the one reported.
void checkCombination(const BatchOptions &options, bool qualityGiven)
{
    if (options.output && options.outputDir)
        throw UsageError("-o and -d cannot be used together");
    if (!options.output && !options.outputDir)
        throw UsageError("-o OUT or -d DIR is needed");
    if (options.inputs.empty())
        throw UsageError("no INPUT given");
    if (options.output && options.inputs.size() > 1 && !outputIsTemplate(options))
        throw UsageError("-o takes a single INPUT unless it holds %s; use -d DIR or a template for several");
    // streamOrName has already turned /dev/stdin into -, so giving both counts as two.
    if (std::count(options.inputs.begin(), options.inputs.end(), kStandardStream) > 1)
        throw UsageError("standard input (-) can be read only once");
    // A quality equal to the default would look unset, so the caller tracks whether it was typed.
    if (qualityGiven && options.format != OutputFormat::Jpeg)
        throw UsageError("--quality is for JPEG output: -f jpeg, or without -f an -o ending in .jpg or .jpeg");
}

// Codes for the options that have only a long name, past every character.
enum LongOnly : int { kVersion = 256, kSync, kMemory, kQuality };

// A null flag makes getopt_long return the last field, so --help arrives as h and shares its case
// with -h. The all-null row ends the table. The names start with different letters, so one letter
// is enough, as in --q.
constexpr option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    {"sync", no_argument, nullptr, kSync},
    {"memory", required_argument, nullptr, kMemory},
    {"quality", required_argument, nullptr, kQuality},
    {nullptr, 0, nullptr, 0},
};

// "-" hands each INPUT back in its place (code 1), whatever POSIXLY_CORRECT
// says, so options may come between them; ":" tells a missing value from an
// unknown option.
constexpr const char *kShortOptions = "-:w:c:r:f:j:o:d:qh";

const option *longOptionOf(int code)
{
    for (const option &o : kLongOptions)
        if (o.name && o.val == code)
            return &o;
    return nullptr;
}

// An option as the user names it: the long name for the options that have
// only one.
std::string optionName(int code)
{
    // Each code from kVersion on needs a row in kLongOptions, or the lookup returns null and is
    // dereferenced here.
    if (code >= kVersion)
        return std::string("--") + longOptionOf(code)->name;
    return std::string("-") + char(code);
}

// What getopt_long refused: an unknown short option (its letter), an unknown
// long one (no code; `arg` is the whole argument) or a value given to a long
// option that takes none (its code).
std::string refusedOption(int code, const char *arg)
{
    if (code == 0)
        return "unknown option " + std::string(arg);
    // --help=x arrives with the code h, so the message can give the long name back.
    if (const option *o = longOptionOf(code); o && std::string_view(arg).starts_with("--"))
        return std::string("--") + o->name + " takes no value";
    return "unknown option -" + std::string(1, char(code));
}

} // namespace

BatchOptions parseBatchOptions(const std::vector<std::string> &args)
{
    // getopt_long reads the pointers (in this order, as "-" asks) and never
    // writes the text behind them.
    std::vector<char *> argv{const_cast<char *>("tavirel-fade")};
    // The pointers lead into args, which must stay unchanged until the scan and the loop after it
    // are done.
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    const int argc = int(args.size() + 1);

    BatchOptions options;
    bool qualityGiven = false;
    optind = 0; // a fresh scan: nothing kept from an earlier one
    opterr = 0; // the messages are the tool's own
    // getopt_long hands its results over in the globals optarg, optind and optopt, so two parses
    // must not overlap.
    for (int code; (code = ::getopt_long(argc, argv.data(), kShortOptions, kLongOptions, nullptr)) != -1;) {
        const std::string value = optarg ? optarg : "";
        switch (code) {
        case 1:
            options.inputs.push_back(streamOrName(value, "/dev/stdin", "/dev/fd/0"));
            break;
        case 'w':
            options.bandWidth = numberIn("-w", value, 1, 100);
            break;
        case 'c':
            options.fade = fadeColor(value);
            break;
        case 'r':
            options.fades = numberIn("-r", value, 0, 1000000);
            break;
        case 'j':
            // 0 is out of range here because it stands for one job per core in BatchOptions.
            options.jobs = unsigned(numberIn("-j", value, 1, 1024));
            break;
        case 'f':
            options.format = formatNamed(value);
            options.formatGiven = true;
            break;
        case 'o':
            options.output = streamOrName(nonEmptyName("-o", value), "/dev/stdout", "/dev/fd/1");
            break;
        case 'd':
            options.outputDir = nonEmptyName("-d", value);
            break;
        case 'q':
            options.quiet = true;
            break;
        case 'h':
            options.help = true;
            break;
        case kVersion:
            options.version = true;
            break;
        case kSync:
            options.sync = true;
            break;
        case kMemory:
            options.memory = memorySize(value);
            break;
        case kQuality:
            options.quality = numberIn("--quality", value, 1, 100);
            qualityGiven = true;
            break;
        case ':':
            throw UsageError(optionName(optopt) + (optopt == kMemory ? " needs a size" : " needs a value"));
        default:
            // optind already stands past a refused long option, so the argument before it is the
            // one to name.
            throw UsageError(refusedOption(optopt, argv[std::size_t(optind - 1)]));
        }
    }
    // After "--".
    for (int k = optind; k < argc; ++k)
        options.inputs.push_back(streamOrName(argv[std::size_t(k)], "/dev/stdin", "/dev/fd/0"));
    // Left until the scan is over, so -f wins whether it comes before or after -o. Without -f,
    // out.jpg gives JPEG, while out.txt and - give BMP.
    if (!options.formatGiven && options.output)
        options.format = formatOfName(*options.output).value_or(OutputFormat::Bmp);
    if (!options.help && !options.version)
        checkCombination(options, qualityGiven);
    return options;
}

std::optional<OutputFormat> formatOfName(const std::filesystem::path &name)
{
    // Only the last component counts, so a dot in a folder's name, as in v1.png/out, picks no
    // format.
    const std::string file = name.filename().string();
    // The last dot decides: a.png.jpg is a JPEG. A name that is only an extension, such as .png,
    // counts too, where path::extension() would give nothing.
    const auto dot = file.rfind('.');
    if (dot == std::string::npos)
        return std::nullopt;
    const char *extension = file.c_str() + dot + 1;
    if (strcasecmp(extension, "bmp") == 0)
        return OutputFormat::Bmp;
    if (strcasecmp(extension, "png") == 0)
        return OutputFormat::Png;
    if (strcasecmp(extension, "jpg") == 0 || strcasecmp(extension, "jpeg") == 0)
        return OutputFormat::Jpeg;
    return std::nullopt;
}

bool outputIsTemplate(const BatchOptions &options)
{
    // The stem does not matter here, only whether a %s is found: 100%%.bmp is a plain name.
    return options.output && expandOutputTemplate(options.output->string(), {});
}

std::optional<std::string> expandOutputTemplate(std::string_view name, std::string_view stem)
{
    std::string expanded;
    bool templated = false;
    for (std::size_t k = 0; k < name.size(); ++k) {
        // A % that starts neither %s nor %% is kept, at the end of the name as well: 50%x stays
        // 50%x.
        if (name[k] != '%' || k + 1 == name.size() || (name[k + 1] != 's' && name[k + 1] != '%')) {
            expanded += name[k];
            continue;
        }
        // Stepping over the second character keeps %%s from being read as a %s: with the stem cat,
        // %%s-%s becomes %s-cat.
        if (name[++k] == 's') {
            // Goes straight to the result and is not scanned, so a % in an INPUT's name stays as
            // it is.
            expanded += stem;
            templated = true;
        } else {
            expanded += '%';
        }
    }
    if (!templated)
        return std::nullopt;
    return expanded;
}

} // namespace tavirel
