#include "cli/batch.h"

#include "cli/batch_options.h"
#include "core/edge_fade.h"
#include "core/errors.h"
#include "readers/reader.h"
#include "writer/bmp_writer.h"

#include <QGuiApplication>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <new>
#include <strings.h>
#include <thread>
#include <unistd.h>

namespace tavirel {
namespace {

namespace fs = std::filesystem;

struct Job {
    fs::path input;
    fs::path output;
    // Set when an earlier INPUT already writes to the same file.
    std::string conflict;
};

// Where each INPUT goes. In -d mode two INPUTs can share a base name; the
// first on the command line keeps the output and the others fail rather
// than overwrite it.
std::vector<Job> planJobs(const BatchOptions &o)
{
    std::vector<Job> jobs;
    std::map<fs::path, std::size_t> owner;
    for (const fs::path &input : o.inputs) {
        Job job{input, o.output ? bmpSaveName(*o.output) : *o.outputDir / bmpSaveName(input.filename()), {}};
        std::error_code ec;
        fs::path key = fs::weakly_canonical(job.output, ec);
        if (ec)
            key = job.output.lexically_normal();
        const auto [it, fresh] = owner.emplace(key, jobs.size());
        if (!fresh)
            job.conflict = "Output file " + job.output.string() + " is already written for " +
                           jobs[it->second].input.string();
        jobs.push_back(std::move(job));
    }
    return jobs;
}

std::string mebibytes(std::uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MiB"; }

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
            throw UnsupportedError("The picture needs " + mebibytes(bytes) + " of memory, more than the " +
                                   mebibytes(m_total) + " the tool may use (--memory)");
        std::unique_lock lock(m_mutex);
        m_freed.wait(lock, [&] { return m_free >= bytes; });
        m_free -= bytes;
        return bytes;
    }

private:
    void release(std::uint64_t bytes)
    {
        {
            std::lock_guard lock(m_mutex);
            m_free += bytes;
        }
        m_freed.notify_all();
    }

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

// What the window does for one file in a fresh run: open onto the empty
// 24-bit working image, fade K times, save as BMP. The frame it shows after
// opening is hidden again before the fade or the save, so it leaves no trace.
void convert(const Job &job, const BatchOptions &o, MemoryBudget &budget)
{
    auto picture = loadPicture(job.input, {.drawOnce = true, .acceptStreams = true});
    const Size size = picture->size();
    const std::uint64_t imageBytes =
        std::uint64_t(rowStride(size.width, PixelFormat::Bgr24)) * std::uint64_t(size.height);
    const MemoryBudget::Hold hold(budget, budget.reserve(imageBytes + picture->workingMemory()));
    Image image(PixelFormat::Bgr24);
    image.setWidth(size.width);
    image.setHeight(size.height);
    picture->draw(image);
    picture.reset();
    for (int k = 0; k < o.fades; ++k)
        fadeEdges(image, o.bandWidth, o.fade);
    saveBmp(image, job.output, {.durable = o.sync});
}
class Reporter {
public:
    Reporter(std::size_t total, bool bar) : m_total(total), m_bar(bar) { draw(); }

    void failed(const Job &job, const std::string &message)
    {
        std::lock_guard lock(m_mutex);
        clearBar();
        std::fprintf(stderr, "%s: %s\n", job.input.c_str(), message.c_str());
        draw();
    }
    void finished()
    {
        std::lock_guard lock(m_mutex);
        ++m_done;
        draw();
    }
    void close()
    {
        std::lock_guard lock(m_mutex);
        clearBar();
        std::fflush(stderr);
    }

private:
    void clearBar()
    {
        if (m_bar)
            std::fputs("\r\033[K", stderr);
    }
    void draw()
    {
        if (!m_bar)
            return;
        constexpr std::size_t kCells = 30;
        const std::size_t filled = m_total ? m_done * kCells / m_total : kCells;
        std::fprintf(stderr, "\r[%s%s] %zu/%zu", std::string(filled, '#').c_str(),
                     std::string(kCells - filled, ' ').c_str(), m_done, m_total);
        std::fflush(stderr);
    }

    std::mutex m_mutex;
    std::size_t m_total;
    std::size_t m_done = 0;
    bool m_bar;
};

bool isMetafile(const fs::path &input)
{
    const std::string ext = pictureExtension(input);
    return ext.size() == 3 && (strncasecmp(ext.c_str(), "wmf", 3) == 0 || strncasecmp(ext.c_str(), "emf", 3) == 0);
}

// Metafiles paint with Qt, whose text needs a GUI application; it is made
// only for them, on the offscreen platform, so other inputs start as fast as
// ever. Qt's own diagnostics are not the user's business here.
std::unique_ptr<QGuiApplication> paintingApplication(const BatchOptions &o)
{
    if (std::none_of(o.inputs.begin(), o.inputs.end(), isMetafile))
        return nullptr;
    static int argc = 3;
    static char name[] = "tavirel-fade", platform[] = "-platform", offscreen[] = "offscreen";
    static char *argv[] = {name, platform, offscreen, nullptr};
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "tavirel-fade: %s\n", message.toLocal8Bit().constData());
    });
    return std::make_unique<QGuiApplication>(argc, argv);
}

bool runJobs(const std::vector<Job> &jobs, const BatchOptions &o)
{
    Reporter reporter(jobs.size(), !o.quiet && jobs.size() > 1 && ::isatty(STDERR_FILENO));
    std::atomic<std::size_t> next{0};
    std::atomic<bool> allWritten{true};
    MemoryBudget budget(o.memory ? o.memory : halfTheMemory());

    auto worker = [&] {
        for (std::size_t k; (k = next.fetch_add(1)) < jobs.size();) {
            const Job &job = jobs[k];
            std::string message;
            try {
                if (!job.conflict.empty())
                    message = job.conflict;
                else
                    convert(job, o, budget);
            } catch (const std::bad_alloc &) {
                message = "Out of memory";
            } catch (const std::exception &e) {
                message = e.what();
            }
            if (!message.empty()) {
                allWritten = false;
                reporter.failed(job, errorBoxText(message));
            }
            reporter.finished();
        }
    };

    unsigned threads = o.jobs ? o.jobs : std::max(1u, std::thread::hardware_concurrency());
    threads = unsigned(std::min<std::size_t>(threads, jobs.size()));
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t)
        pool.emplace_back(worker);
    worker();
    for (auto &t : pool)
        t.join();
    reporter.close();
    return allWritten;
}

} // namespace

int runBatch(int argc, char **argv)
{
    BatchOptions options;
    try {
        options = parseBatchOptions(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
    } catch (const UsageError &e) {
        std::fprintf(stderr, "tavirel-fade: %s\n%s", e.what(), kBatchUsage);
        return 2;
    }
    if (options.help) {
        std::fputs(kBatchUsage, stdout);
        return 0;
    }
    const auto application = paintingApplication(options);
    return runJobs(planJobs(options), options) ? 0 : 1;
}

} // namespace tavirel
