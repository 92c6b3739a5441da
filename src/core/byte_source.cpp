/*
 * Serves a picture's bytes from one of three places behind one interface: a vector, an open
 * regular file read on demand, or a stream gathered into a growing memory mapping. A read that
 * starts at or past the known size gives nothing, and one that meets the end returns a short count
 * rather than an error. The file source takes its size once, on opening, and reads by explicit
 * offset, so the descriptor's own position plays no part. readStream instead takes bytes in order,
 * filling its source completely before handing it out as const.
 */
#include "core/byte_source.h"

#include "core/errors.h"
#include "core/image.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <climits>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace tavirel {
namespace {

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::vector<std::uint8_t> bytes) : m_bytes(std::move(bytes)) {}
    std::uint64_t size() const override { return m_bytes.size(); }
    std::size_t read(std::uint64_t offset, std::span<std::uint8_t> out) const override
    {
        // Tested before the subtraction below, which would wrap round for an offset past the end.
        // With 10 bytes held, offset 8 and room for 5, the count becomes 2.
        if (offset >= m_bytes.size() || out.empty())
            return 0;
        const std::size_t n = std::min<std::uint64_t>(out.size(), m_bytes.size() - offset);
        std::memcpy(out.data(), m_bytes.data() + offset, n);
        return n;
    }
    std::span<const std::uint8_t> bytes() const override { return m_bytes; }

private:
    std::vector<std::uint8_t> m_bytes;
};

// Sole owner of a descriptor, closed on every way out, exceptions included. It may hold a negative
// value from a failed open, which the destructor passes over; copying is barred because two owners
// would close the same number twice.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Only regular files: opening a named pipe would wait for its writer, and a
// device may never end. Non-blocking, so that the open itself cannot wait.
int openForReading(const std::filesystem::path &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        throw IoError(messages::cannotOpenFile(path.string()), path, errno);
    struct stat st;
    // Kept before close(), which may set errno itself. It stays 0 when fstat worked but the file
    // is not a regular one, so the IoError then carries no system reason.
    const int reason = ::fstat(fd, &st) != 0 ? errno : 0;
    if (reason != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw IoError(messages::cannotOpenFile(path.string()), path, reason);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Repeats pread until n bytes have come, since one call may give fewer. It stops early at the end
// of the file, and the count returned is what callers trim their buffers to.
std::size_t preadFully(int fd, std::uint64_t offset, std::uint8_t *out, std::size_t n)
{
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = ::pread(fd, out + done, n - done, off_t(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += std::size_t(got);
    }
    return done;
}

// preadv with as many pieces a call as the system takes, again after a
// short read until the end of the file or an error.
std::size_t preadPieces(int fd, std::uint64_t offset, std::span<const std::span<std::uint8_t>> pieces)
{
    std::size_t done = 0, piece = 0, into = 0; // into: bytes already in pieces[piece]
    while (piece < pieces.size()) {
        iovec iov[IOV_MAX];
        int count = 0;
        for (std::size_t k = piece; k < pieces.size() && count < IOV_MAX; ++k, ++count) {
            // Only the first piece of a call can be partly filled already; the later ones start at
            // their beginning.
            const std::size_t skip = k == piece ? into : 0;
            iov[count] = {pieces[k].data() + skip, pieces[k].size() - skip};
        }
        const ssize_t got = ::preadv(fd, iov, count, off_t(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += std::size_t(got);
        // Past the pieces the read filled (and any empty ones after them).
        std::size_t left = std::size_t(got);
        // With pieces of 4, 0 and 6 bytes and a read of 7, the first takes 4, the empty one is
        // stepped over, and 3 are left in the third. The next call then starts 3 bytes into that
        // piece.
        while (piece < pieces.size() && into + left >= pieces[piece].size()) {
            left -= pieces[piece].size() - into;
            ++piece;
            into = 0;
        }
        into += left;
    }
    return done;
}

// Writes all n bytes or throws: a partial write moves on by what was taken and tries again with
// the rest. With n = 0 it makes no call at all.
void pwriteFully(int fd, std::uint64_t at, const std::uint8_t *data, std::size_t n)
{
    for (std::size_t done = 0; done < n;) {
        const ssize_t put = ::pwrite(fd, data + done, n - done, off_t(at + done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            throw WriteError(errno);
        // A call that takes nothing sets no error number; the device is full.
        if (put == 0)
            throw WriteError(ENOSPC);
        done += std::size_t(put);
    }
}

class FileSource final : public ByteSource {
public:
    explicit FileSource(const std::filesystem::path &path) : m_fd(openForReading(path))
    {
        struct stat st;
        ::fstat(m_fd.get(), &st);
        m_size = std::uint64_t(st.st_size);
    }
    std::uint64_t size() const override { return m_size; }
    std::size_t read(std::uint64_t offset, std::span<std::uint8_t> out) const override
    {
        if (offset >= m_size)
            return 0;
        const std::size_t n = std::min<std::uint64_t>(out.size(), m_size - offset);
        return preadFully(m_fd.get(), offset, out.data(), n);
    }
    std::size_t readPieces(std::uint64_t offset, std::span<const std::span<std::uint8_t>> pieces) const override
    {
        return offset < m_size ? preadPieces(m_fd.get(), offset, pieces) : 0;
    }
    std::uint64_t copyTo(std::uint64_t offset, std::uint64_t length, int fd, std::uint64_t at) const override
    {
        // Cut to the size taken at opening, so a file that has grown since is copied only up to
        // its old end.
        length = offset < m_size ? std::min(length, m_size - offset) : 0;
        std::uint64_t done = 0;
        while (done < length) {
            // The offsets go in by pointer, which leaves the file positions of both descriptors
            // alone. They are worked out afresh from done each time round, so a retry after EINTR
            // starts at the right place.
            loff_t from = loff_t(offset + done), to = loff_t(at + done);
            const ssize_t copied = ::copy_file_range(m_fd.get(), &from, fd, &to,
                                                     std::size_t(std::min<std::uint64_t>(length - done, kMaxCopy)), 0);
            if (copied > 0) {
                done += std::uint64_t(copied);
                continue;
            }
            if (copied == 0)
                break; // the file has shrunk
            if (errno == EINTR)
                continue;
            // Kinds of file or file systems the system does not copy between:
            // the bytes pass through memory.
            if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF)
                return done + ByteSource::copyTo(offset + done, length - done, fd, at + done);
            throw WriteError(errno);
        }
        return done;
    }
    std::span<const std::uint8_t> bytes() const override
    {
        // Threads asking at the same moment wait for one load. If the load throws, the flag stays
        // unset and the next call tries again.
        std::call_once(m_loaded, [this] {
            m_bytes.resize(m_size);
            // Trims the vector to what was really read, should the file have become shorter since
            // it was opened.
            m_bytes.resize(preadFully(m_fd.get(), 0, m_bytes.data(), m_size));
        });
        return m_bytes;
    }

private:
    // One call's worth, well inside what a size_t and the system take.
    static constexpr std::uint64_t kMaxCopy = std::uint64_t(1) << 30;

    Fd m_fd;
    std::uint64_t m_size = 0;
    mutable std::once_flag m_loaded;
    mutable std::vector<std::uint8_t> m_bytes;
};

// A stream's bytes in one anonymous mapping that grows in place (mremap
// moves pages, never copies them), so that reading costs the bytes read and
// no second buffer while it grows.
class StreamSource final : public ByteSource {
public:
    StreamSource() = default;
    ~StreamSource() override
    {
        if (m_data)
            ::munmap(m_data, m_capacity);
    }
    StreamSource(const StreamSource &) = delete;
    StreamSource &operator=(const StreamSource &) = delete;

    std::uint64_t size() const override { return m_used; }
    std::size_t read(std::uint64_t offset, std::span<std::uint8_t> out) const override
    {
        if (offset >= m_used || out.empty())
            return 0;
        const std::size_t n = std::min<std::uint64_t>(out.size(), m_used - offset);
        std::memcpy(out.data(), m_data + offset, n);
        return n;
    }
    std::span<const std::uint8_t> bytes() const override { return {m_data, m_used}; }

    // The reading loop asks for room(), has read() write at end(), then reports the count to
    // filled(), which must not exceed that room. Pointers from end() or bytes() do not outlast
    // grow(), since the mapping may move.
    std::size_t room() const { return m_capacity - m_used; }
    std::uint8_t *end() { return m_data + m_used; }
    void filled(std::size_t bytes) { m_used += bytes; }

    // Twice the room, at most `most` bytes in all; false when already there.
    bool grow(std::uint64_t most)
    {
        const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
        // With 4096-byte pages and most = 5,000,001 the capacity runs 1, 2 and 4 MiB, then
        // 5,001,216 bytes, the cap rounded up to a page. The next call works out the same figure
        // and returns false.
        std::uint64_t wanted = std::min<std::uint64_t>(std::max<std::uint64_t>(2 * m_capacity, kFirstBytes), most);
        wanted = (wanted + page - 1) / page * page;
        if (wanted <= m_capacity)
            return false;
        void *p = m_data ? ::mremap(m_data, m_capacity, std::size_t(wanted), MREMAP_MAYMOVE)
                         : ::mmap(nullptr, std::size_t(wanted), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                                  -1, 0);
        // The members are still untouched here, so after a failed mremap the destructor frees the
        // old mapping.
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        m_data = static_cast<std::uint8_t *>(p);
        m_capacity = std::size_t(wanted);
        return true;
    }

    // Gives back the whole pages past the bytes read.
    void shrinkToFit()
    {
        const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
        // At least one page stays, even for an empty stream, because mremap refuses a new length
        // of zero. With 4096-byte pages, 5000 bytes used keep 8192.
        const std::size_t keep = std::max<std::size_t>((m_used + page - 1) / page * page, page);
        // Without MREMAP_MAYMOVE the data stays where it is. On failure the capacity is left as it
        // was, so that munmap still covers the whole mapping.
        if (m_data && keep < m_capacity && ::mremap(m_data, m_capacity, keep, 0) != MAP_FAILED)
            m_capacity = keep;
    }

private:
    static constexpr std::uint64_t kFirstBytes = std::uint64_t(1) << 20;

    std::uint8_t *m_data = nullptr;
    std::size_t m_capacity = 0;
    std::size_t m_used = 0;
};

} // namespace

std::size_t ByteSource::readPieces(std::uint64_t offset, std::span<const std::span<std::uint8_t>> pieces) const
{
    std::size_t done = 0;
    for (const std::span<std::uint8_t> piece : pieces) {
        // An empty piece gets 0 of 0 bytes and does not end the loop; only a piece left partly
        // unfilled means the end.
        const std::size_t got = read(offset + done, piece);
        done += got;
        if (got < piece.size())
            break;
    }
    return done;
}

std::uint64_t ByteSource::copyTo(std::uint64_t offset, std::uint64_t length, int fd, std::uint64_t at) const
{
    constexpr std::uint64_t kChunk = std::uint64_t(1) << 20;
    // No larger than the copy needs, and at most 1 MiB. A length of 2.5 MiB takes three rounds,
    // the last of half a MiB.
    std::vector<std::uint8_t> buffer(std::size_t(std::min(length, kChunk)));
    std::uint64_t done = 0;
    while (done < length) {
        const std::size_t want = std::size_t(std::min<std::uint64_t>(buffer.size(), length - done));
        const std::size_t got = read(offset + done, {buffer.data(), want});
        pwriteFully(fd, at + done, buffer.data(), got);
        done += got;
        if (got < want)
            break;
    }
    return done;
}

std::shared_ptr<const ByteSource> memorySource(std::vector<std::uint8_t> bytes)
{
    return std::make_shared<MemorySource>(std::move(bytes));
}

std::shared_ptr<const ByteSource> fileSource(const std::filesystem::path &path)
{
    return std::make_shared<FileSource>(path);
}

std::shared_ptr<const ByteSource> readStream(const std::filesystem::path &path, std::uint64_t limit,
                                             const std::function<void(std::uint64_t)> &growing)
{
    // The cap also keeps limit + 1 below from wrapping to 0 when a caller passes the largest
    // 64-bit value.
    limit = std::min(limit, kMaxStreamBytes);
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0)
        throw IoError(messages::cannotOpenFile(path.string()), path, errno);
    auto stream = std::make_shared<StreamSource>();
    // What `growing` has been told of: the bytes are told ahead in steps of
    // an eighth of those read, and read no further.
    constexpr std::uint64_t kFirstStep = std::uint64_t(1) << 20;
    std::uint64_t told = 0;
    for (;;) {
        // One byte past the limit tells a stream that ends there from a longer one.
        if (stream->room() == 0 && !stream->grow(limit + 1))
            break;
        std::size_t wanted = stream->room();
        if (growing) {
            if (told == stream->size()) {
                // The steps are 1 MiB until 8 MiB have been told, then an eighth: from 16 MiB the
                // next figure is 18 MiB.
                told = std::min(told + std::max(kFirstStep, told / 8), limit + 1);
                growing(told);
            }
            // Once limit + 1 bytes are in, told can rise no further and this becomes 0. The read
            // then returns 0 and ends the loop, and the length check below rejects the stream.
            wanted = std::size_t(std::min<std::uint64_t>(wanted, told - stream->size()));
        }
        const ssize_t got = ::read(fd.get(), stream->end(), wanted);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw IoError(messages::cannotOpenFile(path.string()), path, errno);
        if (got == 0)
            break;
        stream->filled(std::size_t(got));
    }
    if (stream->size() > limit)
        throw UnsupportedError("The stream is longer than " + std::to_string(limit >> 20) + " MiB, " +
                               (limit == kMaxStreamBytes ? "more than any picture file"
                                                         : "the memory the picture may take"));
    stream->shrinkToFit();
    return stream;
}

std::vector<std::uint8_t> readFile(const std::filesystem::path &path)
{
    Fd fd(openForReading(path));
    struct stat st;
    ::fstat(fd.get(), &st);
    std::vector<std::uint8_t> bytes(std::size_t(st.st_size));
    // The size from fstat is only a first guess; a file that gives fewer bytes yields a shorter
    // vector.
    bytes.resize(preadFully(fd.get(), 0, bytes.data(), bytes.size()));
    return bytes;
}

} // namespace tavirel
