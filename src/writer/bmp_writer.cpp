#include "writer/bmp_writer.h"

#include "core/errors.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

namespace tavirel {
namespace {

namespace fs = std::filesystem;

// Rows narrower than this are gathered into one buffer, so that a picture of
// a few pixels' width costs neither a system call nor an iovec per row;
// wider ones go out from the image itself, which is cheaper than copying.
constexpr std::size_t kGatherRowsBelow = 512;
constexpr std::size_t kGatherBytes = std::size_t(1) << 20;
constexpr int kMaxLinkHops = 40;

void put16(std::uint8_t *p, std::uint32_t v)
{
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}

void put32(std::uint8_t *p, std::uint32_t v)
{
    put16(p, v);
    put16(p + 2, v >> 16);
}

[[noreturn]] void cannotCreate(const fs::path &path, int reason)
{
    throw IoError(messages::cannotCreateFile(path.string()), path, reason);
}

[[noreturn]] void writeError(const fs::path &path) { throw IoError(messages::kStreamWriteError, path); }

// Named temporaries that a signal must not leave behind. The handler only
// reads these slots, so a name is written before its flag is raised and the
// flag cleared before the slot is reused.
struct TemporarySlot {
    std::atomic<bool> used{false};
    char name[PATH_MAX];
};
// Constant-initialised, so that starting touches none of its pages.
constinit std::array<TemporarySlot, 64> g_temporaries{};

void removeTemporariesAndDie(int signal)
{
    for (TemporarySlot &slot : g_temporaries)
        if (slot.used.load(std::memory_order_acquire))
            ::unlink(slot.name);
    std::signal(signal, SIG_DFL);
    ::raise(signal);
}

// Once per process: a write past the file size limit fails instead of killing
// the process, and the signals that end it remove named temporaries first.
// Signals the program already handles or ignores are left to it.
void prepareSignals()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        if (::sigaction(SIGXFSZ, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
            std::signal(SIGXFSZ, SIG_IGN);
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
            if (::sigaction(s, nullptr, &current) != 0 || current.sa_handler != SIG_DFL)
                continue;
            struct sigaction action {};
            action.sa_handler = removeTemporariesAndDie;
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
        forgetName(true);
    }
    Temporary(const Temporary &) = delete;
    Temporary &operator=(const Temporary &) = delete;

    bool ok() const { return m_fd >= 0; }
    // Why it could not be made: the last error number, or ENAMETOOLONG and
    // EMFILE where its name found no room.
    int error() const { return m_error; }
    int fd() const { return m_fd; }

    // Gives the written file the target's name, replacing what was there.
    bool publish(const fs::path &target, bool targetExists)
    {
        if (m_name.empty()) {
            // Unnamed: linked straight in when there is nothing to replace,
            // else under a hidden name and renamed over the target.
            const std::string self = "/proc/self/fd/" + std::to_string(m_fd);
            if (!targetExists && ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0)
                return true;
            if (!linkUnderHiddenName(self))
                return false;
        }
        // The replaced file is freed by whoever drops its last reference,
        // which rename does holding the folder's lock; holding one here
        // frees it after, so saves into one folder do not queue behind it.
        const int replaced = targetExists ? ::open(target.c_str(), O_PATH | O_CLOEXEC) : -1;
        const bool renamed = ::rename(m_name.c_str(), target.c_str()) == 0;
        if (replaced >= 0)
            ::close(replaced);
        if (!renamed)
            return false;
        forgetName(false);
        return true;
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
        for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
            const std::string name = randomName();
            if (!remember(name))
                return;
            m_fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (m_fd < 0) {
                const int error = m_error = errno;
                forgetName(false);
                if (error != EEXIST)
                    return;
            }
        }
    }

    bool linkUnderHiddenName(const std::string &self)
    {
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::string name = randomName();
            if (!remember(name))
                return false;
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
                return true;
            const int error = errno;
            forgetName(false);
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
        for (std::size_t i = 0; i < g_temporaries.size(); ++i) {
            TemporarySlot &slot = g_temporaries[i];
            if (slot.used.load(std::memory_order_acquire))
                continue;
            std::memcpy(slot.name, name.c_str(), name.size() + 1);
            slot.used.store(true, std::memory_order_release);
            m_slot = int(i);
            m_name = name;
            return true;
        }
        m_error = EMFILE;
        return false;
    }

    void forgetName(bool removeFile)
    {
        if (m_slot < 0)
            return;
        TemporarySlot &slot = g_temporaries[std::size_t(m_slot)];
        slot.used.store(false, std::memory_order_release);
        if (removeFile)
            ::unlink(m_name.c_str());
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

bool writeAll(int fd, iovec *iov, std::size_t count)
{
    std::size_t first = 0;
    while (first < count) {
        ssize_t done = ::writev(fd, iov + first, int(count - first));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        while (first < count && std::size_t(done) >= iov[first].iov_len)
            done -= ssize_t(iov[first++].iov_len);
        if (first < count) {
            iov[first].iov_base = static_cast<char *>(iov[first].iov_base) + done;
            iov[first].iov_len -= std::size_t(done);
        }
    }
    return true;
}

// The header, then the rows bottom-up straight from the image's memory (its
// rows are padded the way BMP pads them), at most IOV_MAX rows a call, or
// narrow rows gathered a megabyte at a time.
bool writeBmpTo(int fd, const Image &image)
{
    auto header = bmpHeader(image);
    iovec headerVec{header.data(), header.size()};
    if (!writeAll(fd, &headerVec, 1))
        return false;
    const std::size_t stride = image.stride();
    int y = image.height() - 1;
    if (stride < kGatherRowsBelow) {
        const std::size_t rowsPerWrite = std::min<std::size_t>(kGatherBytes / std::max<std::size_t>(stride, 1),
                                                               std::size_t(image.height()));
        const std::size_t capacity = rowsPerWrite * stride;
        const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
        while (y >= 0) {
            std::size_t used = 0;
            for (; y >= 0 && used + stride <= capacity; --y, used += stride)
                std::memcpy(buffer.get() + used, image.row(y), stride);
            iovec chunk{buffer.get(), used};
            if (!writeAll(fd, &chunk, 1))
                return false;
        }
        return true;
    }
    std::array<iovec, IOV_MAX> batch;
    while (y >= 0) {
        std::size_t count = 0;
        for (; y >= 0 && count < batch.size(); --y)
            batch[count++] = {const_cast<std::uint8_t *>(image.row(y)), stride};
        if (!writeAll(fd, batch.data(), count))
            return false;
    }
    return true;
}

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
    bool written = false;
    try {
        written = write(fd);
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (::close(fd) != 0 || !written)
        writeError(shown);
}

bool syncFolder(const fs::path &dir)
{
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

} // namespace

std::array<std::uint8_t, kBmpHeaderSize> bmpHeader(const Image &image)
{
    return bmpHeader(image.size(), image.format());
}

std::array<std::uint8_t, kBmpHeaderSize> bmpHeader(Size size, PixelFormat format)
{
    std::array<std::uint8_t, kBmpHeaderSize> h{};
    const std::uint32_t imageSize = std::uint32_t(rowStride(size.width, format) * std::size_t(size.height));
    h[0] = 'B';
    h[1] = 'M';
    put32(&h[2], std::uint32_t(kBmpHeaderSize) + imageSize); // file size
    put32(&h[10], kBmpHeaderSize);                            // pixel data offset
    put32(&h[14], 40);                                        // info header size
    put32(&h[18], std::uint32_t(size.width));
    put32(&h[22], std::uint32_t(size.height));                // positive: bottom-up
    put16(&h[26], 1);                                         // planes
    put16(&h[28], std::uint32_t(bytesPerPixel(format) * 8));  // bits per pixel
    put32(&h[34], imageSize);                                 // rest stay 0
    return h;
}

std::filesystem::path bmpSaveName(const std::filesystem::path &chosen)
{
    std::string name = chosen.filename().string();
    const auto dot = name.rfind('.');
    if (dot != std::string::npos)
        name.erase(dot);
    return chosen.parent_path() / (name + ".bmp");
}

bool writeBmp(int fd, const Image &image) { return writeBmpTo(fd, image); }

bool writeBytes(int fd, const std::uint8_t *data, std::size_t size)
{
    iovec chunk{const_cast<std::uint8_t *>(data), size};
    return writeAll(fd, &chunk, 1);
}

void saveBmp(const Image &image, const std::filesystem::path &path, const SaveOptions &options)
{
    saveFile(path, options, [&](int fd) { return writeBmpTo(fd, image); });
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
    if (!write(temp.fd()))
        writeError(path);
    if (options.durable && ::fsync(temp.fd()) != 0)
        writeError(path);
    if (!temp.publish(target, exists))
        writeError(path);
    if (options.durable && !syncFolder(dir))
        writeError(path);
}

} // namespace tavirel
