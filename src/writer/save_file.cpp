#include "writer/save_file.h"

#include "core/errors.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tavirel {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxLinkHops = 40;
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

[[noreturn]] void cannotCreate(const fs::path &path, int reason)
{
    throw IoError(messages::cannotCreateFile(path.string()), path, reason);
}

// The named temporaries of every thread, which a signal must not leave
// behind. A thread holds at most one at a time, and the batch tool runs at
// most 1024 workers. Constant-initialised, so that starting touches none of
// its pages, and the names apart from the flags, so that the handler's scan
// touches only the names in use.
constexpr std::size_t kSlots = 1024;
constinit std::array<std::atomic<bool>, kSlots> g_slotUsed{};
constinit std::array<std::array<char, PATH_MAX>, kSlots> g_slotName{};

// Every step that makes, renames or removes a named temporary runs as a
// FolderChange; the handler waits until none runs and lets no new one start,
// so that the names it finds are exactly the temporaries on disk.
constinit std::atomic<int> g_changing{0};
constinit std::atomic<bool> g_ending{false};

class FolderChange {
public:
    FolderChange()
    {
        // The handler never runs on a thread inside a change, which it
        // would wait for forever.
        sigset_t ending;
        sigemptyset(&ending);
        for (int s : kEndingSignals)
            sigaddset(&ending, s);
        pthread_sigmask(SIG_BLOCK, &ending, &m_mask);
        g_changing.fetch_add(1);
        if (g_ending.load()) {
            g_changing.fetch_sub(1);
            for (;;) // the handling thread ends the process
                ::pause();
        }
    }
    ~FolderChange()
    {
        g_changing.fetch_sub(1);
        pthread_sigmask(SIG_SETMASK, &m_mask, nullptr);
    }
    FolderChange(const FolderChange &) = delete;
    FolderChange &operator=(const FolderChange &) = delete;

private:
    sigset_t m_mask;
};

void removeTemporariesAndEnd(int signal)
{
    g_ending.store(true);
    // A step takes a system call or two; one stuck on a dead file system
    // must not keep the signal from ending the program.
    const timespec pause{0, 100'000};
    for (int waited = 0; g_changing.load() != 0 && waited < 20'000; ++waited)
        ::nanosleep(&pause, nullptr);
    for (std::size_t i = 0; i < kSlots; ++i)
        if (g_slotUsed[i].load())
            ::unlink(g_slotName[i].data());
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    ::sigaction(signal, &action, nullptr);
    ::raise(signal);
}

// Once per process: the signals that end it remove named temporaries first.
// Signals the program already handles or ignores are left to it.
void prepareSignals()
{
    static std::once_flag once;
    std::call_once(once, [] {
        ignoreFileSizeSignal();
        for (int s : kEndingSignals) {
            struct sigaction current {};
            if (::sigaction(s, nullptr, &current) != 0 || current.sa_handler != SIG_DFL)
                continue;
            struct sigaction action {};
            action.sa_handler = removeTemporariesAndEnd;
            sigemptyset(&action.sa_mask);
            ::sigaction(s, &action, nullptr);
        }
    });
}

// Where the new bytes are written before they take the target's name: an
// unnamed file (O_TMPFILE) where the file system has them, which nothing can
// leave behind, else a hidden name beside the target, removed on failure.
class Temporary {
public:
    Temporary(const fs::path &dir, const std::string &targetName, bool named) : m_dir(dir), m_targetName(targetName)
    {
        if (!named)
            m_fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (m_fd < 0)
            openNamed();
    }
    ~Temporary()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (m_slot >= 0) {
            FolderChange change;
            ::unlink(m_name.c_str());
            forgetName();
        }
    }
    Temporary(const Temporary &) = delete;
    Temporary &operator=(const Temporary &) = delete;

    bool ok() const { return m_fd >= 0; }
    // Why it could not be made or published: the last error number, or
    // ENAMETOOLONG and EMFILE where its name found no room.
    int error() const { return m_error; }
    int fd() const { return m_fd; }

    // Gives the written file the target's name, replacing what was there.
    bool publish(const fs::path &target, bool targetExists)
    {
        const std::string self = "/proc/self/fd/" + std::to_string(m_fd);
        if (m_name.empty() && !targetExists) {
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0)
                return true;
            m_error = errno;
            return false;
        }
        // The replaced file is freed by whoever drops its last reference,
        // which rename does holding the folder's lock; holding one here
        // frees it after, so saves into one folder do not queue behind it.
        const int replaced = targetExists ? ::open(target.c_str(), O_PATH | O_CLOEXEC) : -1;
        bool renamed = false;
        {
            FolderChange change;
            // An unnamed file cannot be renamed over the target: it takes a
            // hidden name only now, for the rename that follows at once.
            if (!m_name.empty() || linkUnderHiddenName(self)) {
                renamed = ::rename(m_name.c_str(), target.c_str()) == 0;
                if (!renamed)
                    m_error = errno;
                else
                    forgetName();
            }
        }
        if (replaced >= 0)
            ::close(replaced);
        return renamed;
    }

private:
    std::string randomName()
    {
        // Well under NAME_MAX however long the target's name is.
        static thread_local std::mt19937 rng(std::random_device{}());
        return (m_dir / ("." + m_targetName.substr(0, 200) + "." + std::to_string(rng() % 1000000000u))).string();
    }

    void openNamed()
    {
        FolderChange change;
        for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
            if (!remember(randomName()))
                return;
            m_fd = ::open(m_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (m_fd < 0) {
                const int error = m_error = errno;
                forgetName();
                if (error != EEXIST)
                    return;
            }
        }
    }

    // Inside the caller's FolderChange; on failure the name is forgotten
    // and nothing is left under it.
    bool linkUnderHiddenName(const std::string &self)
    {
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (!remember(randomName()))
                return false;
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, m_name.c_str(), AT_SYMLINK_FOLLOW) == 0)
                return true;
            const int error = m_error = errno;
            forgetName();
            if (error != EEXIST)
                return false;
        }
        return false;
    }

    // Registers the name with the signal handler before the file exists.
    bool remember(const std::string &name)
    {
        static std::mutex claim;
        if (name.size() >= PATH_MAX) {
            m_error = ENAMETOOLONG;
            return false;
        }
        std::lock_guard lock(claim);
        for (std::size_t i = 0; i < kSlots; ++i) {
            if (g_slotUsed[i].load())
                continue;
            std::memcpy(g_slotName[i].data(), name.c_str(), name.size() + 1);
            g_slotUsed[i].store(true);
            m_slot = int(i);
            m_name = name;
            return true;
        }
        m_error = EMFILE;
        return false;
    }

    void forgetName()
    {
        g_slotUsed[std::size_t(m_slot)].store(false);
        m_slot = -1;
        m_name.clear();
    }

    fs::path m_dir;
    std::string m_targetName;
    std::string m_name; // empty while unnamed
    int m_slot = -1;
    int m_fd = -1;
    int m_error = 0;
};

// Follows symbolic links to the file they name, as opening the path would;
// a dangling link names the file to create.
fs::path resolveLinks(const fs::path &path)
{
    fs::path p = path;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat st;
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return p;
        std::error_code ec;
        const fs::path to = fs::read_symlink(p, ec);
        if (ec)
            return p;
        p = to.is_absolute() ? to : p.parent_path() / to;
    }
    cannotCreate(path, ELOOP);
}

// Devices, pipes and sockets are written as they are: there is nothing to
// replace, and a regular file beside them would not be what was asked for.
void writeInPlace(const fs::path &target, const fs::path &shown, const WriteToFd &write)
{
    const int fd = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        cannotCreate(shown, errno);
    try {
        writeNamed(write, fd, shown);
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (::close(fd) != 0)
        throw WriteError(errno, shown);
}

// The folder's new entry reaches the disk; the failure is the saved file's.
void syncFolder(const fs::path &dir, const fs::path &shown)
{
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw WriteError(errno, shown);
    const int error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    if (error != 0)
        throw WriteError(error, shown);
}

} // namespace

void ignoreFileSizeSignal()
{
    struct sigaction current {};
    if (::sigaction(SIGXFSZ, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
        std::signal(SIGXFSZ, SIG_IGN);
}

void writeNamed(const WriteToFd &write, int fd, const fs::path &path)
{
    try {
        write(fd);
    } catch (const WriteError &e) {
        throw WriteError(e.reason(), path);
    }
}

void writeVectors(int fd, iovec *iov, std::size_t count)
{
    std::size_t first = 0;
    for (;;) {
        // Empty pieces are skipped, so that a call that takes no byte is a fault.
        while (first < count && iov[first].iov_len == 0)
            ++first;
        if (first == count)
            return;
        ssize_t done = ::writev(fd, iov + first, int(count - first));
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0)
            throw WriteError(errno);
        // A call that takes nothing sets no error number; the device is full.
        if (done == 0)
            throw WriteError(ENOSPC);
        while (first < count && std::size_t(done) >= iov[first].iov_len)
            done -= ssize_t(iov[first++].iov_len);
        if (first < count) {
            iov[first].iov_base = static_cast<char *>(iov[first].iov_base) + done;
            iov[first].iov_len -= std::size_t(done);
        }
    }
}

void writeBytes(int fd, const std::uint8_t *data, std::size_t size)
{
    iovec chunk{const_cast<std::uint8_t *>(data), size};
    writeVectors(fd, &chunk, 1);
}

void saveFile(const std::filesystem::path &path, const SaveOptions &options, const WriteToFd &write)
{
    prepareSignals();
    const fs::path target = resolveLinks(path);
    struct stat old;
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode))
        cannotCreate(path, EISDIR);
    if (exists && !S_ISREG(old.st_mode)) {
        writeInPlace(target, path, write);
        return;
    }
    // A file we could not open for writing in place is not replaced either.
    if (exists && ::access(target.c_str(), W_OK) != 0)
        cannotCreate(path, errno);

    // Never the target itself: until the new bytes are complete the old file
    // stays as it was, so a folder without room for a temporary refuses.
    const fs::path dir = target.parent_path().empty() ? "." : target.parent_path();
    Temporary temp(dir, target.filename().string(), options.namedTemporary);
    if (!temp.ok())
        cannotCreate(path, temp.error());
    if (exists) {
        // Only root may hand the file back to another owner; others keep
        // their own, and the group where they belong to it.
        if (::fchown(temp.fd(), old.st_uid, old.st_gid) != 0)
            (void)!::fchown(temp.fd(), uid_t(-1), old.st_gid);
        ::fchmod(temp.fd(), old.st_mode & 07777);
    }
    writeNamed(write, temp.fd(), path);
    if (options.durable && ::fsync(temp.fd()) != 0)
        throw WriteError(errno, path);
    // Nothing takes the name: the file is not made, as where its temporary
    // could not be.
    if (!temp.publish(target, exists))
        cannotCreate(path, temp.error());
    if (options.durable)
        syncFolder(dir, path);
}

} // namespace tavirel
