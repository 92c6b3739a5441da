#include "cli/batch.h"

#include "cli/batch_options.h"
#include "cli/bmp_copy.h"
#include "cli/metafile_loader.h"
#include "cli/output.h"
#include "cli/picture_signature.h"
#include "core/edge_fade.h"
#include "core/errors.h"
#include "readers/reader.h"
#include "writer/jpeg_writer.h"
#include "writer/save_file.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <latch>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace tavirel {
namespace {

namespace fs = std::filesystem;

struct Job {
    fs::path input;  // "-": standard input
    fs::path output; // "-": standard output
    // Set when an earlier INPUT already writes to the same file.
    std::string conflict;

    fs::path shownInput() const { return input == kStandardStream ? kStandardInputName : input; }
};

// The file an output name ends up at, so that two names for one file are
// known as one. Resolving every name from the root took a system call per
// folder on its path, a millisecond for 64 outputs; each folder is resolved
// once here, and only a name that is itself a link is followed whole.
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

// Where each INPUT goes. In -d mode two INPUTs can share a base name; the
// first on the command line keeps the output and the others fail rather
// than overwrite it.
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

// The two figures of a refusal: in whole MiB, rounded up, where that keeps
// them apart; in bytes where rounding would make them look equal, and for a
// limit under 1 MiB that is not one.
std::string neededAndLimit(std::uint64_t needed, std::uint64_t limit)
{
    constexpr std::uint64_t kMiB = 1u << 20;
    const auto roundedUp = [](std::uint64_t bytes) { return (bytes + kMiB - 1) / kMiB; };
    const bool apart = roundedUp(needed) != roundedUp(limit);
    const auto shown = [&](std::uint64_t bytes) {
        if (bytes % kMiB == 0 || (apart && bytes >= kMiB))
            return std::to_string(roundedUp(bytes)) + " MiB";
        return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    };
    return "The picture needs " + shown(needed) + " of memory, more than the " + shown(limit) +
           " the tool may use (--memory)";
}

// The memory the workers' pictures may hold at once. A worker reserves what
// its picture needs once the header has told it, before anything is
// allocated, and waits while others hold the rest.
class MemoryBudget {
public:
    explicit MemoryBudget(std::uint64_t bytes) : m_total(bytes), m_free(bytes) {}

    class Hold {
    public:
        Hold(MemoryBudget &budget, std::uint64_t bytes) : m_budget(budget), m_bytes(bytes) {}
        ~Hold() { m_budget.release(m_bytes); }
        Hold(const Hold &) = delete;
        Hold &operator=(const Hold &) = delete;

    private:
        MemoryBudget &m_budget;
        std::uint64_t m_bytes;
    };

    std::uint64_t reserve(std::uint64_t bytes)
    {
        if (bytes > m_total)
            throw UnsupportedError(neededAndLimit(bytes, m_total));
        std::unique_lock lock(m_mutex);
        m_freed.wait(lock, [&] { return m_free >= bytes; });
        m_free -= bytes;
        return bytes;
    }

    std::uint64_t total() const { return m_total; }

    // Reserves only if the bytes are free now.
    bool tryReserve(std::uint64_t bytes)
    {
        std::lock_guard lock(m_mutex);
        if (m_free < bytes)
            return false;
        m_free -= bytes;
        return true;
    }

    void release(std::uint64_t bytes)
    {
        if (bytes == 0)
            return;
        {
            std::lock_guard lock(m_mutex);
            m_free += bytes;
        }
        m_freed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_freed;
    std::uint64_t m_total;
    std::uint64_t m_free;
};

std::uint64_t halfTheMemory()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0)
        return std::uint64_t(1) << 31;
    return std::uint64_t(pages) * std::uint64_t(pageSize) / 2;
}

std::uint64_t budgetBytes(const BatchOptions &options) { return options.memory ? options.memory : halfTheMemory(); }

// Every reader, metafiles through the player's module.
const PictureRegistry &batchReaders()
{
    static const PictureRegistry readers = standardReaders({.wmf = readWmfByModule, .emf = readEmfByModule});
    return readers;
}

// Whether a picture of this extension is played by the module, which paints.
bool isMetafile(std::string_view extension)
{
    const ReaderFunction reader = batchReaders().find(extension);
    return reader == readWmfByModule || reader == readEmfByModule;
}

// Standard input, read to its end before the workers start, since its kind
// decides whether metafiles will be painted; its reader is chosen by the
// bytes' signature, there being no name to go by. No further than the
// memory the picture may take.
class StandardInput {
public:
    explicit StandardInput(std::uint64_t limit)
    {
        try {
            m_bytes = readStream("/dev/stdin", limit);
            m_size = m_bytes->size();
            m_extension = extensionBySignature(m_bytes->bytes());
        } catch (...) {
            m_failure = std::current_exception();
        }
    }

    const std::string &extension() const { return m_extension; }
    // The bytes read, which its picture holds while it is drawn.
    std::uint64_t size() const { return m_size; }

    // Once only: the picture takes the bytes.
    std::unique_ptr<Picture> open(const ReadOptions &options)
    {
        if (m_failure)
            std::rethrow_exception(m_failure);
        if (m_size == 0)
            throw UnsupportedError("Standard input is empty");
        const ReaderFunction reader = batchReaders().find(m_extension);
        if (!reader)
            throw UnsupportedError("Standard input holds no picture of a kind Tavirel reads");
        return reader(std::move(m_bytes), options);
    }

private:
    std::shared_ptr<const ByteSource> m_bytes;
    std::uint64_t m_size = 0;
    std::string m_extension;
    std::exception_ptr m_failure;
};

// A worker's working image, kept from one picture to the next: a picture of
// the same size draws into it as it is, its memory neither mapped nor
// cleared again. While kept it stays counted against the budget, and it is
// given up before waiting for the budget, so no worker waits holding one.
class WorkerImage {
public:
    explicit WorkerImage(MemoryBudget &budget) : m_budget(budget) {}
    ~WorkerImage() { drop(); }
    WorkerImage(const WorkerImage &) = delete;
    WorkerImage &operator=(const WorkerImage &) = delete;

    // Reserves the image for a picture of this size and the picture's own
    // `working` bytes, and sizes the image, its pixels unset. Returns the
    // working bytes, which the caller releases when the picture is done.
    std::uint64_t reserve(Size size, std::uint64_t working)
    {
        const std::uint64_t bytes =
            std::uint64_t(rowStride(size.width, PixelFormat::Bgr24)) * std::uint64_t(size.height);
        if (m_image.size() != size || !m_budget.tryReserve(working)) {
            drop();
            m_budget.reserve(bytes + working);
            m_held = bytes;
        }
        m_image.allocateUnfilled(size.width, size.height);
        return working;
    }

    Image &image() { return m_image; }

private:
    void drop()
    {
        m_image = Image(PixelFormat::Bgr24);
        m_budget.release(m_held);
        m_held = 0;
    }

    MemoryBudget &m_budget;
    Image m_image{PixelFormat::Bgr24};
    std::uint64_t m_held = 0;
};

// The INPUT's picture. A pipe or device is read into memory as standard
// input is, no further than the memory the picture may take, and
// `streamBytes` tells the caller what it holds, to be counted with it.
std::unique_ptr<Picture> openInput(const Job &job, const ReadOptions &read, StandardInput *standardInput,
                                   std::uint64_t &streamBytes)
{
    if (job.input == kStandardStream) {
        streamBytes = standardInput->size();
        return standardInput->open(read);
    }
    struct stat st;
    if (::stat(job.input.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))
        return loadPicture(batchReaders(), job.input, read);
    const std::string ext = pictureExtension(job.input);
    const ReaderFunction reader = batchReaders().find(ext);
    if (!reader)
        throw UnsupportedError(messages::unknownExtension(ext));
    auto source = readStream(job.input, read.memory);
    streamBytes = source->size();
    return reader(std::move(source), read);
}

// What the window does for one file in a fresh run: open onto the empty
// 24-bit working image, fade K times, save (as BMP, unless -f says
// otherwise). The frame it shows after opening is hidden again before the
// fade or the save, so it leaves no trace.
void convert(const Job &job, const BatchOptions &options, MemoryBudget &budget, WorkerImage &worker,
             StandardInput *standardInput)
{
    // Several INPUTs keep the cores busy a file each; a single one may use them all.
    const ReadOptions read{.drawOnce = true, .acceptStreams = true, .threads = options.inputs.size() > 1 ? 1 : 0,
                           .memory = budget.total()};
    std::uint64_t streamBytes = 0;
    auto picture = openInput(job, read, standardInput, streamBytes);
    const Size size = picture->size();
    // Refused before the picture takes any memory or time.
    if (options.format == OutputFormat::Jpeg)
        checkJpegSize(size);
    // Once the INPUT has opened, so that a missing one leaves no folder behind.
    if (outputIsTemplate(options))
        makeFolderFor(job.output);
    // Copied rows take no image.
    if (const auto rows = rowsToCopy(*picture, options, job.output)) {
        saveByCopy(*rows, size, options, job.output);
        return;
    }
    const MemoryBudget::Hold hold(budget, worker.reserve(size, picture->workingMemory() + streamBytes));
    Image &image = worker.image();
    // The fresh white image the window opens onto, unless the picture covers
    // every pixel; a draw that fails writes no output, so what it leaves
    // unset is never seen.
    if (!picture->drawsOpaque())
        image.fill(kWhite);
    picture->draw(image);
    picture.reset();
    for (int k = 0; k < options.fades; ++k)
        fadeEdges(image, options.bandWidth, options.fade);
    writeOutput(image, job.output, options);
}

// The bar and its counter in fewer columns than the terminal has (writing
// into the last one makes some terminals wrap); empty when under 20 columns
// or when the counter leaves no room for a cell.
std::string progressLine(std::size_t done, std::size_t total, int columns)
{
    constexpr std::size_t kMaxCells = 30;
    constexpr int kMinColumns = 20;
    if (columns < kMinColumns)
        return {};
    const std::string counter = std::to_string(done) + "/" + std::to_string(total);
    // Sized for the widest counter, so that the bar keeps its length.
    const std::size_t widest = 2 * std::to_string(total).size() + 1;
    const std::size_t room = std::size_t(columns) - 1;
    if (room <= widest + 3)
        return {};
    const std::size_t cells = std::min(kMaxCells, room - widest - 3);
    const std::size_t filled = total ? done * cells / total : cells;
    return "[" + std::string(filled, '#') + std::string(cells - filled, ' ') + "] " + counter;
}

// The terminal's width, asked again at each drawing since it may change;
// 80 when it cannot tell.
int terminalColumns()
{
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0)
        return 80;
    return size.ws_col;
}

class Reporter {
public:
    Reporter(std::size_t total, bool bar) : m_total(total), m_bar(bar) { draw(); }

    void failed(const Job &job, const std::string &message)
    {
        std::lock_guard lock(m_mutex);
        clearBar();
        std::fprintf(stderr, "%s: %s\n", job.shownInput().c_str(), message.c_str());
        ++m_failed;
        draw();
    }
    void finished()
    {
        std::lock_guard lock(m_mutex);
        ++m_done;
        draw();
    }
    // With several INPUTs a failure can scroll away among the lines; the
    // last line counts them.
    void close()
    {
        std::lock_guard lock(m_mutex);
        clearBar();
        if (m_failed > 0 && m_total > 1)
            std::fprintf(stderr, "tavirel-fade: %zu of %zu pictures failed\n", m_failed, m_total);
        std::fflush(stderr);
    }

private:
    void clearBar()
    {
        if (m_shown)
            std::fputs("\r\033[K", stderr);
        m_shown = false;
    }
    void draw()
    {
        if (!m_bar)
            return;
        const std::string line = progressLine(m_done, m_total, terminalColumns());
        if (line.empty()) {
            clearBar();
        } else {
            std::fprintf(stderr, "\r%s", line.c_str());
            m_shown = true;
        }
        std::fflush(stderr);
    }

    std::mutex m_mutex;
    std::size_t m_total;
    std::size_t m_done = 0;
    std::size_t m_failed = 0;
    bool m_bar;
    bool m_shown = false;
};

// Metafiles paint with Qt, whose text needs a GUI application: made only
// for them, so other inputs start without loading Qt at all.
std::optional<PlayerApplication> playerApplication(const BatchOptions &options, const StandardInput *standardInput)
{
    const bool metafileIn = standardInput && isMetafile(standardInput->extension());
    const auto metafileFile = [](const fs::path &input) { return isMetafile(pictureExtension(input)); };
    if (!metafileIn && std::none_of(options.inputs.begin(), options.inputs.end(), metafileFile))
        return std::nullopt;
    return std::optional<PlayerApplication>(std::in_place, "tavirel-fade");
}

// What a failed INPUT's line says: the system's reason, in its words, for a
// missing INPUT (the window's own text is for its box) and after the message
// of a file that cannot be opened or created; the error box's text for the rest.
std::string failureText(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const MissingFileError &e) {
        return systemReason(e.reason());
    } catch (const IoError &e) {
        return e.reason() ? std::string(e.what()) + ": " + systemReason(e.reason()) : errorBoxText(e.what());
    } catch (const std::bad_alloc &) {
        return errorBoxText(messages::kOutOfMemory);
    } catch (const std::exception &e) {
        return errorBoxText(e.what());
    }
}

bool runJobs(const std::vector<Job> &jobs, const BatchOptions &options, StandardInput *standardInput)
{
    Reporter reporter(jobs.size(), !options.quiet && jobs.size() > 1 && ::isatty(STDERR_FILENO));
    std::atomic<std::size_t> next{0};
    std::atomic<bool> allWritten{true};
    MemoryBudget budget(budgetBytes(options));

    auto worker = [&] {
        WorkerImage image(budget);
        for (std::size_t k; (k = next.fetch_add(1)) < jobs.size();) {
            const Job &job = jobs[k];
            std::string message;
            try {
                if (!job.conflict.empty())
                    message = errorBoxText(job.conflict);
                else
                    convert(job, options, budget, image, standardInput);
            } catch (...) {
                message = failureText(std::current_exception());
            }
            if (!message.empty()) {
                allWritten = false;
                reporter.failed(job, message);
            }
            reporter.finished();
        }
    };

    unsigned threads = options.jobs ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
    threads = unsigned(std::min<std::size_t>(threads, jobs.size()));
    // All start together once made: a thread made while others already
    // take their pictures' pages waits for the memory map's lock to map its
    // stack, and the last of 15 started 7 ms late.
    std::latch made(threads);
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) {
        try {
            pool.emplace_back([&] {
                made.arrive_and_wait();
                worker();
            });
        } catch (const std::system_error &) {
            made.count_down(threads - t); // the workers made share the files
            break;
        }
    }
    made.arrive_and_wait();
    worker();
    for (auto &t : pool)
        t.join();
    reporter.close();
    return allWritten;
}

// Line faults that only the file system shows: a folder as -o, or a
// picture to be written to or read from a terminal.
void checkStreams(const BatchOptions &options)
{
    if (options.output && *options.output != kStandardStream) {
        std::error_code ec;
        if (options.output->string().ends_with('/') || fs::is_directory(*options.output, ec))
            throw UsageError("-o " + options.output->string() + " is a folder; -d DIR writes into one");
    }
    if (options.output == kStandardStream && ::isatty(STDOUT_FILENO))
        throw UsageError("-o - would write the picture to the terminal");
    if (std::count(options.inputs.begin(), options.inputs.end(), kStandardStream) && ::isatty(STDIN_FILENO))
        throw UsageError("- reads a picture from standard input, which is the terminal");
}

// As mkdir -p, before any work; false, having said why, when it cannot.
bool makeOutputFolder(const fs::path &dir)
{
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!ec && !fs::is_directory(dir, ec))
        ec = std::make_error_code(std::errc::not_a_directory);
    if (!ec)
        return true;
    std::fprintf(stderr, "tavirel-fade: cannot create folder %s: %s\n", dir.c_str(), ec.message().c_str());
    return false;
}

} // namespace

int runBatch(int argc, char **argv)
{
    BatchOptions options;
    try {
        options = parseBatchOptions(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
        if (!options.help && !options.version)
            checkStreams(options);
    } catch (const UsageError &e) {
        std::fprintf(stderr, "tavirel-fade: %s\nTry 'tavirel-fade --help'.\n", e.what());
        return 2;
    }
    if (options.help) {
        std::fputs(kBatchUsage, stdout);
        return 0;
    }
    if (options.version) {
        std::puts("tavirel-fade " TAVIREL_VERSION);
        return 0;
    }
    if (options.outputDir && !makeOutputFolder(*options.outputDir))
        return 2;
    // A write past the file-size limit fails with a message, standard output
    // included, rather than killing the tool.
    ignoreFileSizeSignal();

    std::optional<StandardInput> standardInput;
    if (std::count(options.inputs.begin(), options.inputs.end(), kStandardStream))
        standardInput.emplace(budgetBytes(options));
    StandardInput *in = standardInput ? &*standardInput : nullptr;
    const auto application = playerApplication(options, in);
    return runJobs(planJobs(options), options, in) ? 0 : 1;
}

} // namespace tavirel
