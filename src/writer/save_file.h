#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <sys/uio.h>

namespace tavirel {

struct SaveOptions {
    // The new file and its folder reach the disk before the save returns, so
    // a saved picture survives a power cut.
    bool durable = false;
    // A hidden named temporary even where unnamed files are possible, as on
    // file systems without them (the tests take this path on purpose).
    bool namedTemporary = false;
};

// Writes a file's bytes to an open descriptor; WriteError when a write fails.
using WriteToFd = std::function<void(int fd)>;

// The one way every format saves. The bytes go to an unnamed file in the
// target's folder (or, where the file system has none, a hidden one beside
// the target), which takes the target's name only once it is complete: a
// failed save keeps the old file, and where no such file can be made the save
// fails rather than write over the old one. Links are followed to the file
// they name, created if missing; devices and pipes are written directly.
// SIGINT, SIGTERM, SIGHUP and SIGPIPE, unless the program handles or ignores
// them, end it without leaving a temporary of any thread behind.
// "Cannot create file %s" where the file cannot be made or take its name,
// "Stream write error" (WriteError) where its bytes cannot be written or
// synced; both IoError with the system's reason.
void saveFile(const std::filesystem::path &path, const SaveOptions &options, const WriteToFd &write);

// A write past the file size limit fails instead of killing the process;
// left as it is where the program already handles or ignores SIGXFSZ.
void ignoreFileSizeSignal();

// Runs the writer onto a descriptor open on `path`, so that its WriteError
// names the file.
void writeNamed(const WriteToFd &write, int fd, const std::filesystem::path &path);

// All the bytes, retrying short writes and interruptions; WriteError on
// failure.
void writeBytes(int fd, const std::uint8_t *data, std::size_t size);

// All the pieces in order, as writeBytes does for one; moves through `iov`.
void writeVectors(int fd, iovec *iov, std::size_t count);

} // namespace tavirel
