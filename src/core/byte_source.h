#pragma once

#include "core/image.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace tavirel {

// The bytes of a picture file. The window keeps them in memory so that its
// source picture never changes behind its back; the batch tool reads a large
// file's pixel rows on demand instead of holding a second copy of them.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t size() const = 0;
    // Copies up to out.size() bytes from offset; fewer only at the end.
    virtual std::size_t read(std::uint64_t offset, std::span<std::uint8_t> out) const = 0;
    // Reads the bytes from offset on into each piece in turn, as read()
    // would into one buffer as long as all of them; fewer only at the end.
    // A file reads them with few system calls and no copy in between.
    virtual std::size_t readPieces(std::uint64_t offset, std::span<const std::span<std::uint8_t>> pieces) const;
    // Copies `length` bytes from offset on to the descriptor at `at`, as
    // read() and pwrite() would, and says how many; fewer only at the end.
    // WriteError when a write fails. A file copies inside the system, its
    // bytes never passing through this process's memory.
    virtual std::uint64_t copyTo(std::uint64_t offset, std::uint64_t length, int fd, std::uint64_t at) const;
    // The whole content; a file source reads it into memory on first use.
    virtual std::span<const std::uint8_t> bytes() const = 0;
};

std::shared_ptr<const ByteSource> memorySource(std::vector<std::uint8_t> bytes);

// Opens the file now ("Cannot open file %s" on failure, also for anything
// but a regular file) and reads it later.
std::shared_ptr<const ByteSource> fileSource(const std::filesystem::path &path);

// The whole file, or IoError "Cannot open file %s". Only regular files are
// read: named pipes and devices are refused without waiting on them.
std::vector<std::uint8_t> readFile(const std::filesystem::path &path);

// More than the largest picture file there can be is not a picture.
inline constexpr std::uint64_t kMaxStreamBytes = 2 * kMaxImageBytes + (std::uint64_t(1) << 20);

// Everything a pipe, device or file gives until its end, as `cat` reads it,
// held in memory; "Cannot open file %s" when it cannot be read. Reading stops
// one byte past `limit` or kMaxStreamBytes, whichever is less, and such a
// stream fails with UnsupportedError saying which it passed. Before more is
// read, `growing` is told how many bytes the stream may then hold, a step
// ahead of those read (at most one past the limit); it may wait, or throw
// to stop the reading.
std::shared_ptr<const ByteSource> readStream(const std::filesystem::path &path,
                                             std::uint64_t limit = kMaxStreamBytes,
                                             const std::function<void(std::uint64_t)> &growing = {});

} // namespace tavirel
