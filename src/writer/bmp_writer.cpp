#include "writer/bmp_writer.h"

#include "core/errors.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

namespace tavirel {
namespace {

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

// A temporary file beside the target, removed again unless kept. It is
// created with mode 0666 so the umask applies as it would to a new file; the
// umask itself is never read, since changing it races with other threads.
class TempFile {
public:
    TempFile(const std::filesystem::path &dir, const std::string &targetName)
    {
        // Keep the name well under NAME_MAX however long the target's is.
        const std::string stem = "." + targetName.substr(0, 200) + ".";
        std::random_device seed;
        std::mt19937 rng(seed());
        for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
            m_name = (dir / (stem + std::to_string(rng() % 1000000000u))).string();
            m_fd = ::open(m_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (m_fd < 0 && errno != EEXIST)
                break;
        }
        m_created = m_fd >= 0;
    }
    ~TempFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (m_created && !m_kept)
            ::unlink(m_name.c_str());
    }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;

    bool ok() const { return m_created; }
    int fd() const { return m_fd; }
    const std::string &name() const { return m_name; }
    bool close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }
    void keep() { m_kept = true; }

private:
    std::string m_name;
    int m_fd = -1;
    bool m_created = false;
    bool m_kept = false;
};

bool writeAll(int fd, std::vector<iovec> &iov)
{
    std::size_t first = 0;
    while (first < iov.size()) {
        const int count = int(std::min<std::size_t>(iov.size() - first, IOV_MAX));
        ssize_t done = ::writev(fd, iov.data() + first, count);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        while (first < iov.size() && std::size_t(done) >= iov[first].iov_len)
            done -= ssize_t(iov[first++].iov_len);
        if (first < iov.size()) {
            iov[first].iov_base = static_cast<char *>(iov[first].iov_base) + done;
            iov[first].iov_len -= std::size_t(done);
        }
    }
    return true;
}

// Header then the rows bottom-up, straight from the image's memory: its rows
// are already padded the way BMP pads them.
bool writeBmpTo(int fd, const Image &image)
{
    const auto header = bmpHeader(image);
    std::vector<iovec> iov;
    iov.reserve(std::size_t(image.height()) + 1);
    iov.push_back({const_cast<std::uint8_t *>(header.data()), header.size()});
    for (int y = image.height() - 1; y >= 0; --y)
        iov.push_back({const_cast<std::uint8_t *>(image.row(y)), image.stride()});
    return writeAll(fd, iov);
}

[[noreturn]] void throwWriteError(const std::filesystem::path &path)
{
    throw IoError(messages::kStreamWriteError, path);
}

} // namespace

std::array<std::uint8_t, kBmpHeaderSize> bmpHeader(const Image &image)
{
    std::array<std::uint8_t, kBmpHeaderSize> h{};
    const std::uint32_t imageSize = std::uint32_t(image.byteCount());
    h[0] = 'B';
    h[1] = 'M';
    put32(&h[2], std::uint32_t(kBmpHeaderSize) + imageSize); // file size
    put32(&h[10], kBmpHeaderSize);                            // pixel data offset
    put32(&h[14], 40);                                        // info header size
    put32(&h[18], std::uint32_t(image.width()));
    put32(&h[22], std::uint32_t(image.height()));             // positive: bottom-up
    put16(&h[26], 1);                                         // planes
    put16(&h[28], std::uint32_t(image.bytesPerPixel() * 8));  // bits per pixel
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

void saveBmp(const Image &image, const std::filesystem::path &path)
{
    // Write through a link to the file it names, as an in-place write would.
    std::error_code ec;
    std::filesystem::path target = path;
    if (std::filesystem::is_symlink(path, ec)) {
        auto resolved = std::filesystem::weakly_canonical(path, ec);
        if (!ec)
            target = resolved;
    }

    struct stat old;
    const bool exists = ::stat(target.c_str(), &old) == 0;
    // A file we could not open for writing in place is not replaced either.
    if (exists && (S_ISDIR(old.st_mode) || ::access(target.c_str(), W_OK) != 0))
        throw IoError(messages::cannotCreateFile(path.string()), path);

    const std::filesystem::path dir = target.parent_path().empty() ? "." : target.parent_path();
    TempFile temp(dir, target.filename().string());
    if (!temp.ok()) {
        // A folder we may not create files in can still hold a file we may
        // overwrite; then write it in place as the only way to save at all.
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0)
            throw IoError(messages::cannotCreateFile(path.string()), path);
        const bool written = writeBmpTo(fd, image);
        if (::close(fd) != 0 || !written)
            throwWriteError(path);
        return;
    }

    if (exists) {
        // Only root may hand the file back to another owner; others keep
        // their own, and the group where they belong to it.
        if (::fchown(temp.fd(), old.st_uid, old.st_gid) != 0)
            (void)!::fchown(temp.fd(), uid_t(-1), old.st_gid);
        ::fchmod(temp.fd(), old.st_mode & 07777);
    }
    if (!writeBmpTo(temp.fd(), image))
        throwWriteError(path);
    if (!temp.close())
        throwWriteError(path);
    if (::rename(temp.name().c_str(), target.c_str()) != 0)
        throwWriteError(path);
    temp.keep();
}

} // namespace tavirel
