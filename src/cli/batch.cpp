#include "cli/batch.h"

#include "cli/batch_options.h"
#include "cli/bmp_copy.h"
#include "cli/inputs.h"
#include "cli/job_plan.h"
#include "cli/memory_budget.h"
#include "cli/output.h"
#include "cli/progress.h"
#include "core/edge_fade.h"
#include "core/errors.h"
#include "writer/jpeg_writer.h"
#include "writer/save_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <latch>
#include <new>
#include <numeric>
#include <optional>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace tavirel {
namespace {

namespace fs = std::filesystem;

// What the window does for one file in a fresh run: open onto the empty
// 24-bit working image, fade K times, save (as BMP, unless -f says
// otherwise). The frame it shows after opening is hidden again before the
// fade or the save, so it leaves no trace.
void convert(const Job &job, const BatchOptions &options, MemoryBudget &budget, WorkerImage &worker,
             StreamHold &stream, StandardInput *standardInput)
{
    // Several INPUTs keep the cores busy a file each; a single one may use them all.
    const ReadOptions read{.drawOnce = true, .acceptStreams = true, .threads = options.inputs.size() > 1 ? 1 : 0,
                           .memory = budget.total()};
    auto picture = openInput(job, read, standardInput, stream);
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
    const MemoryBudget::Hold hold(budget,
                                  worker.reserve(size, picture->workingMemory(), stream.bytes(), stream.order()));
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

bool runJobs(const std::vector<Job> &jobs, const BatchOptions &options, MemoryBudget &budget,
             StandardInput *standardInput)
{
    Reporter reporter(jobs.size(), !options.quiet && jobs.size() > 1 && ::isatty(STDERR_FILENO));
    // Standard input's job is taken first: its bytes are held from the
    // start, and only a worker on its job gives them back, or gives way.
    std::vector<std::size_t> queue(jobs.size());
    std::iota(queue.begin(), queue.end(), std::size_t(0));
    std::stable_partition(queue.begin(), queue.end(), [&](std::size_t k) { return jobs[k].input == kStandardStream; });
    std::atomic<std::size_t> next{0};
    std::atomic<bool> allWritten{true};

    auto worker = [&] {
        WorkerImage image(budget);
        for (std::size_t taken; (taken = next.fetch_add(1)) < queue.size();) {
            const std::size_t k = queue[taken];
            const Job &job = jobs[k];
            std::string message;
            try {
                StreamHold stream(budget, &image, k);
                if (job.input == kStandardStream)
                    standardInput->handOver(stream);
                if (!job.conflict.empty())
                    message = errorBoxText(job.conflict);
                else
                    convert(job, options, budget, image, stream, standardInput);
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
    // stack, so the last ones would start late.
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

// The help or version text, whole, or why not: a full disk or a closed pipe
// is no success.
int printText(const char *text)
{
    if (std::fputs(text, stdout) != EOF && std::fflush(stdout) != EOF)
        return 0;
    const int reason = errno;
    std::fprintf(stderr, "tavirel-fade: %s: %s\n", messages::kStreamWriteError, systemReason(reason).c_str());
    return 1;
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
    if (options.help)
        return printText(kBatchUsage);
    if (options.version)
        return printText("tavirel-fade " TAVIREL_VERSION "\n");
    if (options.outputDir && !makeOutputFolder(*options.outputDir))
        return 2;
    // A write past the file-size limit fails with a message, standard output
    // included, rather than killing the tool.
    ignoreFileSizeSignal();

    MemoryBudget budget(budgetBytes(options));
    std::optional<StandardInput> standardInput;
    const auto piped = std::find(options.inputs.begin(), options.inputs.end(), kStandardStream);
    if (piped != options.inputs.end())
        standardInput.emplace(budget, std::size_t(piped - options.inputs.begin()));
    StandardInput *in = standardInput ? &*standardInput : nullptr;
    const auto application = playerApplication(options, in);
    return runJobs(planJobs(options), options, budget, in) ? 0 : 1;
}

} // namespace tavirel
